#include <gtest/gtest.h>

#include "driver/qvor_main.h"

namespace qb {
namespace {

TEST(UploadQueueTest, LoggedUrlNeverShowsThePassword) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://branch12:secret@192.0.2.10/upload?queue=7", "https://branch12:***@192.0.2.10/upload?queue=7"},
      {"http://u:p@ss@host:8080/x", "http://u:***@host:8080/x"},
      {"http://user@host/x", "http://user@host/x"},
      {"http://user:@host/x", "http://user:@host/x"},
      {"http://:pw@[::1]:81/", "http://:***@[::1]:81/"},
      {"http://host/path?to=a:b@c", "http://host/path?to=a:b@c"},
      {"http://u:pw@host\\dir\\file", "http://u:***@host\\dir\\file"},
      {"u:pw@host", "u:***@host"},
      {"", ""},
  };
  for (const auto& [url, logged] : cases) EXPECT_EQ(logged, MaskUrlPassword(url)) << url;
}

}  // namespace
}  // namespace qb
