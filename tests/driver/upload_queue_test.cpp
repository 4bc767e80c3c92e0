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
      // Backslashes and the ":/" and ":\\" forms: the parser reads "\\" as "/".
      {"http:\\\\u:secret@host\\up", "http:\\\\u:***@host\\up"},
      {"http:\\u:secret@host/up", "http:\\u:***@host/up"},
      {"http:/u:secret@host/up", "http:/u:***@host/up"},
      {"http:\\/u:secret@host/up", "http:\\/u:***@host/up"},
      {"http://u:pw@host\\d?x=a\\b@c", "http://u:***@host\\d?x=a\\b@c"},
      // Passwords holding what ends an authority, "@", ":" and percent signs.
      {"http://alice:S3pa/ssPW@127.0.0.1/u", "http://alice:***@127.0.0.1/u"},
      {"http://alice:S3pa?ssPW@127.0.0.1/u", "http://alice:***@127.0.0.1/u"},
      {"http://alice:S3pa#ssPW@127.0.0.1/u", "http://alice:***@127.0.0.1/u"},
      {"http://alice:12?34@127.0.0.1/u", "http://alice:***@127.0.0.1/u"},
      {"http://alice:S3pa\\ssPW@127.0.0.1/u", "http://alice:***@127.0.0.1/u"},
      {"http://alice:a@b:c@127.0.0.1/u", "http://alice:***@127.0.0.1/u"},
      {"http://alice:100%25%2F@127.0.0.1/u", "http://alice:***@127.0.0.1/u"},
      {"http://u:pw@host/path?mail=a@b", "http://u:***@host/path?mail=a@b"},
      // IPv6 hosts, with and without user information.
      {"http://u:pw@[::1]:8080/up", "http://u:***@[::1]:8080/up"},
      {"http://[::1]:8080/up", "http://[::1]:8080/up"},
      {"https://[fe80::1%25eth0]/up?a=b", "https://[fe80::1%25eth0]/up?a=b"},
      // No scheme.
      {"alice:S3pa/ss@host/up", "alice:***@host/up"},
      {"host/up", "host/up"},
  };
  for (const auto& [url, logged] : cases) EXPECT_EQ(logged, MaskUrlPassword(url)) << url;
}

}  // namespace
}  // namespace qb
