#include "http/uri.h"

#include <gtest/gtest.h>

#include "platform/codepage.h"

namespace qb {
namespace {

struct ParseCase {
  const char* url;
  const char* protocol;
  const char* username;
  const char* password;
  const char* host;
  const char* port;
  const char* path;
  const char* document;
  const char* params;
  const char* bookmark;
  TNetIPVersion ipVersion;
  const char* pathAndParams;
};

TEST(UriTest, ParsesEveryPart) {
  const ParseCase cases[] = {
      {"https://192.0.2.10/upload/receive.php?queue=7", "https", "", "", "192.0.2.10", "", "/upload/", "receive.php",
       "queue=7", "", Net_IPv4, "/upload/receive.php?queue=7"},
      {"https://192.0.2.10", "https", "", "", "192.0.2.10", "", "/", "", "", "", Net_IPv4, "/"},
      {"http://bob:s3cret@192.0.2.10:8080/a/b/", "http", "bob", "s3cret", "192.0.2.10", "8080", "/a/b/", "", "", "",
       Net_IPv4, "/a/b/"},
      // User name without password; the last "@" ends the user information.
      {"http://bob@host/x", "http", "bob", "", "host", "", "/", "x", "", "", Net_IPv4, "/x"},
      {"http://a@b:p@q@host/", "http", "a@b", "p@q", "host", "", "/", "", "", "", Net_IPv4, "/"},
      // An empty user name clears the password.
      {"http://:secret@host/", "http", "", "", "host", "", "/", "", "", "", Net_IPv4, "/"},
      {"https://[2001:db8::1]:8443/x", "https", "", "", "2001:db8::1", "8443", "/", "x", "", "", Net_IPv6, "/x"},
      {"http://u:p@[::1]/d/", "http", "u", "p", "::1", "", "/d/", "", "", "", Net_IPv6, "/d/"},
      // Text between "]" and the port colon is dropped; an unclosed "[" is an ordinary host.
      {"http://[::1]junk:81/", "http", "", "", "::1", "81", "/", "", "", "", Net_IPv6, "/"},
      {"http://[::1/", "http", "", "", "[", ":1", "/", "", "", "", Net_IPv4, "/"},
      // Backslashes become "/" before "?" and stay after it.
      {"http://192.0.2.10\\dir\\file.php?a=b\\c", "http", "", "", "192.0.2.10", "", "/dir/", "file.php", "a=b\\c", "",
       Net_IPv4, "/dir/file.php?a=b\\c"},
      {"http:\\\\host\\d\\f", "http", "", "", "host", "", "/d/", "f", "", "", Net_IPv4, "/d/f"},
      {"http://h/p#x\\y", "http", "", "", "h", "", "/", "p", "", "x\\y", Net_IPv4, "/p"},
      // Whichever of "#" and "?" comes first decides.
      {"http://192.0.2.10/a#frag?x", "http", "", "", "192.0.2.10", "", "/", "a", "", "frag?x", Net_IPv4, "/a"},
      {"http://192.0.2.10/a?x#frag", "http", "", "", "192.0.2.10", "", "/", "a", "x", "frag", Net_IPv4, "/a?x"},
      {"http://h?q=/a/b", "http", "", "", "h", "", "/", "", "q=/a/b", "", Net_IPv4, "/?q=/a/b"},
      // The port is taken as written; no percent-decoding, spaces and UTF-8 stay.
      {"http://h:abc/%41 b/\xC3\xA9.txt", "http", "", "", "h", "abc", "/%41 b/", "\xC3\xA9.txt", "", "", Net_IPv4,
       "/%41 b/\xC3\xA9.txt"},
      // Without "://": path, document, parameters and bookmark only.
      {"/upload/r.php?x=1#b", "", "", "", "", "", "/upload/", "r.php", "x=1", "b", Net_IPv4, "/upload/r.php?x=1"},
      {"r.php", "", "", "", "", "", "", "r.php", "", "", Net_IPv4, "r.php"},
      // Backslashes count only after the first ":".
      {"a\\b:8080\\dir\\f", "", "", "", "", "", "a\\b:8080/dir/", "f", "", "", Net_IPv4, "a\\b:8080/dir/f"},
      {"", "", "", "", "", "", "", "", "", "", Net_IPv4, ""},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.url);
    const TNetURI uri(c.url);
    EXPECT_EQ(c.protocol, uri.Protocol());
    EXPECT_EQ(c.username, uri.Username());
    EXPECT_EQ(c.password, uri.Password());
    EXPECT_EQ(c.host, uri.Host());
    EXPECT_EQ(c.port, uri.Port());
    EXPECT_EQ(c.path, uri.Path());
    EXPECT_EQ(c.document, uri.Document());
    EXPECT_EQ(c.params, uri.Params());
    EXPECT_EQ(c.bookmark, uri.Bookmark());
    EXPECT_EQ(c.ipVersion, uri.IPVersion());
    EXPECT_EQ(c.pathAndParams, uri.PathAndParams());
  }
}

// The request line is 7-bit: non-ASCII characters of path and parameters go as their
// UTF-8 bytes, percent-encoded; everything ASCII, "%" and blanks included, as written.
TEST(UriTest, WireFormEncodesOnlyNonAscii) {
  const struct {
    const char* url;
    const char* wire;
  } cases[] = {
      {"http://h/up load/caf\xC3\xA9.php?q=\xC3\xA9", "/up load/caf%C3%A9.php?q=%C3%A9"},
      {"http://h/\xD0\xBE\xD1\x82\xD1\x87\xD1\x91\xD1\x82/?\xE6\x8A\xA5=1",
       "/%D0%BE%D1%82%D1%87%D1%91%D1%82/?%E6%8A%A5=1"},
      {"http://h/a%41b/c?x=%zz&y=\\#\xC3\xA9", "/a%41b/c?x=%zz&y=\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // The URL in the program's code page, where that can hold it.
    const std::string url = platform::ConvertCodePage(platform::kCodePageUtf8, 0, c.url);
    if (platform::ConvertCodePage(0, platform::kCodePageUtf8, url) != c.url) continue;
    EXPECT_EQ(TNetURI(url).WirePathAndParams(), c.wire);
  }
  // A byte that starts no UTF-8 character goes as it is.
  if (platform::AnsiCodePage() == platform::kCodePageUtf8) {
    EXPECT_EQ(TNetURI("http://h/\xFF").WirePathAndParams(), "/%FF");
  }
}

TEST(UriTest, ParseClearsTheFieldsOfThePreviousUrl) {
  TNetURI uri("https://u:p@[::1]:8443/a/b?c#d");
  uri.Parse("x/y");
  EXPECT_EQ("", uri.Protocol());
  EXPECT_EQ("", uri.Username());
  EXPECT_EQ("", uri.Password());
  EXPECT_EQ("", uri.Host());
  EXPECT_EQ("", uri.Port());
  EXPECT_EQ("", uri.Params());
  EXPECT_EQ("", uri.Bookmark());
  EXPECT_EQ(Net_IPv4, uri.IPVersion());
  EXPECT_EQ("x/y", uri.URI());
  // Parsing the object's own text again is safe.
  uri.Parse("http://h\\a\\b");
  uri.Parse(uri.URI());
  EXPECT_EQ("http://h/a/b", uri.URI());
  EXPECT_EQ("/a/", uri.Path());
}

TEST(UriTest, ComposesWithTheRequestedParts) {
  struct Case {
    const char* url;
    bool withUserInfo;
    bool withBookmark;
    const char* expected;
  };
  const Case cases[] = {
      {"https://192.0.2.10/upload/receive.php?queue=7", false, false, "https://192.0.2.10/upload/receive.php?queue=7"},
      {"http://u:p@h:8080/a/?x#b", true, true, "http://u:p@h:8080/a/?x#b"},
      {"http://u:p@h:8080/a/?x#b", false, false, "http://h:8080/a/?x"},
      {"http://u@h/", true, false, "http://u@h/"},
      {"http://:p@h/", true, false, "http://h/"},
      {"https://[2001:db8::1]:8443/x", false, false, "https://[2001:db8::1]:8443/x"},
      // Default ports are left out: protocol ignoring case, port text exactly.
      {"HTTP://h:80/", false, false, "HTTP://h/"},
      {"https://h:443", false, false, "https://h/"},
      {"ftp://h:21/f", false, false, "ftp://h/f"},
      {"https://h:0443/", false, false, "https://h:0443/"},
      {"http://h:443/", false, false, "http://h:443/"},
      {"gopher://h:80/", false, false, "gopher://h:80/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(c.expected, TNetURI(c.url).Compose(c.withUserInfo, c.withBookmark));
  }
}

TEST(UriTest, ComposeNeedsProtocolAndHost) {
  struct Case {
    const char* url;
    const char* message;
  };
  const Case cases[] = {
      {"/upload/receive.php", "Protocol field is empty"},
      {"", "Protocol field is empty"},
      {"https:///upload/", "Host field is empty"},
      {"http://u:p@:8080/", "Host field is empty"},
      {"http://[]/", "Host field is empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    try {
      TNetURI(c.url).Compose();
      ADD_FAILURE() << "no exception";
    } catch (const ENetURIException& e) {
      EXPECT_EQ(c.message, e.Message());
      EXPECT_STREQ("ENetURIException", e.ClassName());
    }
  }
}

TEST(UriTest, MergesRelativePathsOntoTheCurrentOne) {
  struct Case {
    const char* base;
    const char* path;
    const char* expected;
  };
  const Case cases[] = {
      {"/a/b/", "/c/", "/c/"},
      {"/a/b/", "c/", "/a/b/c/"},
      {"/a/b/", "", "/a/b/"},
      {"/a/b/", "../c/", "/a/c/"},
      {"/a/b/", "./././", "/a/b/"},
      {"/a/", "../../../x/", "/x/"},
      {"//a//b/", "c//d/", "/a/b/c/d/"},
      {"", "", "/"},
      {"/a/", "..b/", "/a/..b/"},
      // An absolute path is taken exactly as the URL writes it.
      {"/a/b/", "/x/../y/./", "/x/../y/./"},
      {"/a/b/", "//c//d/", "//c//d/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " + " + c.path);
    EXPECT_EQ(c.expected, TNetURI::MergePaths(c.base, c.path));
  }
}

TEST(UriTest, MaskedUrlNeverShowsThePassword) {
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
      {"http://u:p/w?x@127.0.0.1:9/m", "http://u:***@127.0.0.1:9/m"},
      {"http://u:p/w#x@127.0.0.1:9/m", "http://u:***@127.0.0.1:9/m"},
      {"http://u:p\\w?x@127.0.0.1:9/m", "http://u:***@127.0.0.1:9/m"},
      // Without user information, a port and an "@" further on mask too: a password may
      // hold "/" and "?".
      {"http://host:8080/x?mail=a@b", "http://host:***@b"},
      // IPv6 hosts, with and without user information.
      {"http://u:pw@[::1]:8080/up", "http://u:***@[::1]:8080/up"},
      {"http://[::1]:8080/up", "http://[::1]:8080/up"},
      {"https://[fe80::1%25eth0]/up?a=b", "https://[fe80::1%25eth0]/up?a=b"},
      // No scheme.
      {"alice:S3pa/ss@host/up", "alice:***@host/up"},
      {"host/up", "host/up"},
      {"//alice:S3pa/ss@host/up", "//alice:***@host/up"},
      {"//host:8080/up", "//host:8080/up"},
  };
  for (const auto& [url, logged] : cases) EXPECT_EQ(logged, MaskUrlPassword(url)) << url;
}

}  // namespace
}  // namespace qb
