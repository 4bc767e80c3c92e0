#include <gtest/gtest.h>

#include <iterator>
#include <utility>
#include <vector>

#include "driver/file_utils.h"
#include "driver/qvor_main.h"
#include "platform/files.h"
#include "support/exception.h"
#include "support/temp_dir.h"

namespace qb {
namespace {

using test::PlatformPath;
using test::ScopedTempDir;
using test::WriteFile;

// A configuration document around the given configData content.
std::string Config(const std::string& configData) {
  return "<?xml version=\"1.0\"?>\r\n<settings><configData>" + configData + "</configData></settings>";
}

// The two folders every configuration needs, in `dir`.
std::string Folders(const ScopedTempDir& dir) {
  return "<SourceFolder>" + dir.file("out") + "</SourceFolder><ConfigFolder>" + dir.file("state") + "</ConfigFolder>";
}

TQvorMain Load(const ScopedTempDir& dir, const std::string& xml) {
  WriteFile(dir.file("upload.xml"), xml);
  TQvorMain main;
  main.LoadConfiguration(dir.file("upload.xml"));
  return main;
}

TEST(ConfigurationTest, ReadsTheFiveValuesWithFolderDelimiters) {
  ScopedTempDir dir;
  const std::string state = dir.file("State");
  const TQvorMain main =
      Load(dir, Config("<SourceFolder>\r\n  " + dir.file("Outbox") +
                       "  \r\n</SourceFolder>"
                       "<ConfigFolder>" +
                       state + PlatformPath("/") +
                       "</ConfigFolder>"
                       "<UploadServer><UploadAT> https://192.0.2.10/upload/receive.php?queue=7 </UploadAT>"
                       "<Username>branch12</Username><Password/></UploadServer>"));
  EXPECT_EQ(dir.file("Outbox") + PlatformPath("/"), main.SourceFolder);
  EXPECT_EQ(state + PlatformPath("/"), main.ConfigFolder);
  EXPECT_TRUE(platform::DirectoryExists(state));
  EXPECT_EQ("https://192.0.2.10/upload/receive.php?queue=7", main.UploadAT);
  EXPECT_EQ("branch12", main.Username);
  EXPECT_EQ("", main.Password);
}

// XML whose path texts are written with "/": those become the platform's delimiter, the
// "/" of the markup ("</x>", "<x/>") stays.
std::string WithPlatformPaths(std::string xml) {
  for (std::size_t i = 0; i < xml.size(); ++i) {
    const bool markup = (i > 0 && xml[i - 1] == '<') || (i + 1 < xml.size() && xml[i + 1] == '>');
    if (xml[i] == '/' && !markup) xml[i] = platform::PathDelimiter();
  }
  return xml;
}

TEST(ConfigurationTest, FolderValueRules) {
  struct Case {
    std::string sourceElement;
    std::string expected;
  };
  // Written with "/", which stands for the platform's delimiter.
  const Case cases[] = {
      {"<SourceFolder>/srv/out</SourceFolder>", "/srv/out/"},
      {"<SourceFolder>/srv/out/</SourceFolder>", "/srv/out/"},
      {"<SourceFolder>/a</SourceFolder><SourceFolder>/b</SourceFolder>", "/a/"},
      {"<SourceFolder>/srv/<!-- note -->out</SourceFolder>", "/srv/ out/"},
      {"<SourceFolder><![CDATA[/srv/a&b]]></SourceFolder>", "/srv/a&b/"},
      {"<SourceFolder>/srv/a&amp;b</SourceFolder>", "/srv/a&b/"},
  };
  for (const Case& c : cases) {
    ScopedTempDir dir;
    const TQvorMain main =
        Load(dir, Config(WithPlatformPaths(c.sourceElement) + "<ConfigFolder>" + dir.file("s") +
                         "</ConfigFolder><UploadServer><UploadAT>http://h/</UploadAT></UploadServer>"));
    EXPECT_EQ(PlatformPath(c.expected), main.SourceFolder) << c.sourceElement;
  }
  // Only the platform's delimiter counts as the end of a folder.
  const std::string other = platform::PathDelimiter() == '/' ? "C:\\Out\\" : "C:/Out/";
  ScopedTempDir dir;
  const TQvorMain main =
      Load(dir, Config("<SourceFolder>" + other + "</SourceFolder><ConfigFolder>" + dir.file("s") +
                       "</ConfigFolder><UploadServer><UploadAT>http://h/</UploadAT></UploadServer>"));
  EXPECT_EQ(other + platform::PathDelimiter(), main.SourceFolder);
}

TEST(ConfigurationTest, MissingCredentialsGiveEmptyValues) {
  ScopedTempDir dir;
  const TQvorMain main =
      Load(dir, Config(Folders(dir) + "<UploadServer><UploadAT>http://h/</UploadAT></UploadServer>"));
  EXPECT_EQ("", main.Username);
  EXPECT_EQ("", main.Password);
}

TEST(ConfigurationTest, ServerOptionValues) {
  ScopedTempDir dir;
  WriteFile(dir.file("ca.pem"), "");
  struct Case {
    std::string options;  // inside UploadServer, after an https UploadAT
    bool verify;
    std::string certificateFile;
    int connectMs, readMs, answerMs;
    bool keepConnection = true;
    std::string proxyHost = "";
    int proxyPort = 0;
    std::string proxyUsername = "";
    bool http11 = false;
    std::uint64_t rateLimit = 0;
    int connections = 1;
  };
  const Case cases[] = {
      {"", false, "", 0, 0, 0},  // absent: the behaviour without them
      {"<VerifyCertificate/><ConnectTimeout></ConnectTimeout><KeepConnection/>", false, "", 0, 0, 0},
      {"<VerifyCertificate>True</VerifyCertificate><CertificateFile> " + dir.file("ca.pem") + " </CertificateFile>",
       true, dir.file("ca.pem"), 0, 0, 0},
      {"<VerifyCertificate>false</VerifyCertificate><VerifyCertificate>bad</VerifyCertificate>", false, "", 0, 0, 0},
      {"<ConnectTimeout>30</ConnectTimeout><ReadTimeout>2.5</ReadTimeout><AnswerTimeout>0.001</AnswerTimeout>", false,
       "", 30000, 2500, 1},
      {"<ReadTimeout>2147483.647</ReadTimeout><AnswerTimeout>0</AnswerTimeout>", false, "", 0, 2147483647, 0},
      {"<KeepConnection> False </KeepConnection>", false, "", 0, 0, 0, false},
      {"<KeepConnection>TRUE</KeepConnection><KeepConnection>false</KeepConnection>", false, "", 0, 0, 0, true},
      {"<Proxy> proxy.example.org:3128 </Proxy>", false, "", 0, 0, 0, true, "proxy.example.org", 3128},
      {"<Proxy>HTTP://10.0.0.1:8080/</Proxy><ProxyUsername>branch12</ProxyUsername><ProxyPassword/>", false, "", 0, 0,
       0, true, "10.0.0.1", 8080, "branch12"},
      {"<Proxy>http://[2001:db8::7]:1080</Proxy><Proxy>bad</Proxy>", false, "", 0, 0, 0, true, "2001:db8::7", 1080},
      {"<Proxy>[::1]:65535</Proxy>", false, "", 0, 0, 0, true, "::1", 65535},
      {"<Proxy></Proxy><ProxyUsername/>", false, "", 0, 0, 0, true},
      {"<HttpVersion> 1.1 </HttpVersion>", false, "", 0, 0, 0, true, "", 0, "", true},
      {"<HttpVersion>1.0</HttpVersion><HttpVersion>1.1</HttpVersion>", false, "", 0, 0, 0, true},
      {"<HttpVersion/>", false, "", 0, 0, 0, true},
      {"<RateLimit>1048576</RateLimit>", false, "", 0, 0, 0, true, "", 0, "", false, 1048576},
      {"<RateLimit> 64K </RateLimit>", false, "", 0, 0, 0, true, "", 0, "", false, 64 * 1024},
      {"<RateLimit>10m</RateLimit>", false, "", 0, 0, 0, true, "", 0, "", false, 10 * 1024 * 1024},
      {"<RateLimit>0</RateLimit>", false, "", 0, 0, 0, true},
      {"<Connections> 8 </Connections><Connections>0</Connections>", false, "", 0, 0, 0, true, "", 0, "", false, 0, 8},
      {"<Connections>064</Connections>", false, "", 0, 0, 0, true, "", 0, "", false, 0, 64},
      {"<Connections>1</Connections>", false, "", 0, 0, 0, true, "", 0, "", false, 0, 1},
      {"<Connections/>", false, "", 0, 0, 0, true, "", 0, "", false, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const TQvorMain main = Load(dir, Config(Folders(dir) + "<UploadServer><UploadAT>https://h/</UploadAT>" + c.options +
                                            "</UploadServer>"));
    EXPECT_EQ(c.verify, main.ServerOptions.VerifyCertificate);
    EXPECT_EQ(c.certificateFile, main.ServerOptions.CertificateFile);
    EXPECT_EQ(c.connectMs, main.ServerOptions.ConnectTimeout);
    EXPECT_EQ(c.readMs, main.ServerOptions.ReadTimeout);
    EXPECT_EQ(c.answerMs, main.ServerOptions.AnswerTimeout);
    EXPECT_EQ(c.keepConnection, main.ServerOptions.KeepConnection);
    EXPECT_EQ(c.proxyHost, main.ServerOptions.ProxyHost);
    EXPECT_EQ(c.proxyPort, main.ServerOptions.ProxyPort);
    EXPECT_EQ(c.proxyUsername, main.ServerOptions.ProxyUsername);
    EXPECT_EQ(c.http11, main.ServerOptions.Http11);
    EXPECT_EQ(c.rateLimit, main.ServerOptions.RateLimit);
    EXPECT_EQ(c.connections, main.ServerOptions.Connections);
  }
  // Values that cannot be read: the error names the element.
  const struct {
    const char* element;
    std::vector<const char*> values;
  } bad[] = {
      {"ReadTimeout", {"1.", ".5", "1.2.3", "1e3", "+1", "99999999999999999999999", "1 000"}},
      {"HttpVersion", {"abc", "1", "1.10", "2.0"}},
      {"RateLimit", {"K", "1G", "1 K", "+5", "2000000000M"}},
  };
  for (const auto& [element, values] : bad) {
    for (const char* value : values) {
      SCOPED_TRACE(std::string(element) + " " + value);
      try {
        Load(dir, Config(Folders(dir) + "<UploadServer><UploadAT>http://h/</UploadAT><" + element + ">" + value + "</" +
                         element + "></UploadServer>"));
        ADD_FAILURE() << "no error";
      } catch (const Exception& error) {
        EXPECT_NE(error.Message().find(std::string("\"") + element + "\""), std::string::npos) << error.Message();
      }
    }
  }
}

TEST(ConfigurationTest, CreatesADeepLedgerFolderBeforeLookingForUploadServer) {
  ScopedTempDir dir;
  const std::string deep = dir.file(PlatformPath("a/b/c/d"));
  WriteFile(dir.file("upload.xml"),
            Config("<SourceFolder>" + dir.file("out") + "</SourceFolder><ConfigFolder>" + deep + "</ConfigFolder>"));
  TQvorMain main;
  try {
    main.LoadConfiguration(dir.file("upload.xml"));
    FAIL() << "no error";
  } catch (const Exception& error) {
    EXPECT_STREQ("Exception", error.ClassName());
    EXPECT_EQ("Error: Child node \"UploadServer\" not found", error.Message());
  }
  EXPECT_TRUE(platform::DirectoryExists(deep));
  EXPECT_EQ(deep + PlatformPath("/"), main.ConfigFolder);
}

TEST(ConfigurationTest, ErrorsOfTheLoad) {
  struct Case {
    std::string content;  // empty: no file at all
    std::string className;
    std::string messageStart;
  };
  const Case cases[] = {
      {"<configData><UploadServer/></configData>", "Exception", "Error: Child node \"configData\" not found"},
      {"<settings/>", "Exception", "Error: Child node \"configData\" not found"},
      {"<!-- nothing -->", "Exception", "Error: Configuration file \""},
      {"<settings><configData></settings>", "Exception", "Text \"configData\" expected at [1:25]"},
      {"", "EFOpenError", "Cannot open file \""},
      {Config("<UploadServer><UploadAT>http://h/</UploadAT><ProxyPassword>s3cret</ProxyPassword></UploadServer>"),
       "Exception", "Error: \"ProxyPassword\" is given, but \"Proxy\" is not"},
  };
  // A proxy must be named as http://host:port; a password written into it is masked.
  const std::pair<std::string, std::string> refusedProxies[] = {
      {"https://proxy.example.org:3128", ""},
      {"socks5://proxy.example.org:1080", ""},
      {"proxy.example.org", ""},
      {"http://proxy.example.org:/", ""},
      {"proxy.example.org:0", ""},
      {"proxy.example.org:65536", ""},
      {"proxy.example.org:+80", ""},
      {"http://proxy.example.org:3128/proxy", ""},
      {"http://proxy.example.org:3128/?x=1", ""},
      {"::1:3128", ""},
      {"[]:3128", ""},
      {"[::1]", ""},
      {"proxy example.org:3128", ""},
      {"proxy&#127;example.org:3128", "proxy\177example.org:3128"},
      {"branch12:s3cret@proxy.example.org:3128", "branch12:***@proxy.example.org:3128"},
      {"http://branch12:s3/cret@proxy.example.org:3128", "http://branch12:***@proxy.example.org:3128"},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  for (const std::string value : {"0", "65", "-1", "abc", "8x", "1.5", "+8", "4294967297"}) {
    all.push_back(
        {Config("<UploadServer><UploadAT>https://h/</UploadAT><Connections>" + value + "</Connections></UploadServer>"),
         "Exception", "Error: \"Connections\" must be a whole number from 1 to 64, not \"" + value + "\""});
  }
  for (const auto& [value, shown] : refusedProxies) {
    all.push_back({Config("<UploadServer><UploadAT>https://h/</UploadAT><Proxy>" + value + "</Proxy></UploadServer>"),
                   "Exception",
                   "Error: \"Proxy\" must be http://host:port, not \"" + (shown.empty() ? value : shown) + "\""});
  }
  for (Case& c : all) {
    ScopedTempDir dir;
    // The folders, unless the case is about them.
    const std::size_t at = c.content.find("<configData>");
    if (at != std::string::npos && c.content.find("<UploadServer") != std::string::npos) {
      c.content.insert(at + 12, Folders(dir));
    }
    if (!c.content.empty()) WriteFile(dir.file("upload.xml"), c.content);
    TQvorMain main;
    try {
      main.LoadConfiguration(dir.file("upload.xml"));
      ADD_FAILURE() << "no error for " << c.content;
    } catch (const Exception& error) {
      EXPECT_EQ(c.className, error.ClassName()) << c.content;
      EXPECT_EQ(c.messageStart, error.Message().substr(0, c.messageStart.size())) << error.Message();
    }
  }
}

// Refused before anything is listed, made or sent: no ledger folder appears.
TEST(ConfigurationTest, ConfigurationsThatCannotBeRightAreRefusedBeforeAnythingIsMade) {
  struct Case {
    std::string configData;  // "~" stands for the test's folder and its delimiter, "|" for the delimiter
    std::string className;
    std::string messageStart;  // "~" and "|" as above
  };
  const std::string server = "<UploadServer><UploadAT>http://h/</UploadAT></UploadServer>";
  const std::string out = "<SourceFolder>~out</SourceFolder>";
  const std::string state = "<ConfigFolder>~state</ConfigFolder>";
  const std::string missing = "\" is missing or empty";
  const auto url = [&](const std::string& value) {
    return out + state + "<UploadServer><UploadAT>" + value + "</UploadAT></UploadServer>";
  };
  const auto badUrl = [](const std::string& value) {
    return "Error: \"UploadAT\" must be an http or https URL, not \"" + value + "\"";
  };
  const Case cases[] = {
      {state + server, "Exception", "Error: \"SourceFolder" + missing},
      {"<SourceFolder> \r\n </SourceFolder>" + state + server, "Exception", "Error: \"SourceFolder" + missing},
      {"<sourcefolder>~out</sourcefolder>" + state + server, "Exception", "Error: \"SourceFolder" + missing},
      {out + server, "Exception", "Error: \"ConfigFolder" + missing},
      {out + "<ConfigFolder/>" + server, "Exception", "Error: \"ConfigFolder" + missing},
      {out + state + "<UploadServer/>", "Exception", "Error: \"UploadAT" + missing},
      {url(" "), "Exception", "Error: \"UploadAT" + missing},
      {url("127.0.0.1:8081/upload"), "Exception", badUrl("127.0.0.1:8081/upload")},
      {url("ftp://h/upload"), "Exception", badUrl("ftp://h/upload")},
      {url("http:///upload"), "Exception", badUrl("http:///upload")},
      {url("ftp://user:secret@h/upload"), "Exception", badUrl("ftp://user:***@h/upload")},
      {out + state +
           "<UploadServer><UploadAT>https://h/</UploadAT><VerifyCertificate>true</VerifyCertificate>"
           "<CertificateFile>~none.pem</CertificateFile></UploadServer>",
       "Exception", "Error: \"CertificateFile\" cannot be read: Cannot open file \"~none.pem\". "},
      // A file where a folder should be.
      {"<SourceFolder>~plain</SourceFolder>" + state + server, "EFOpenError", "Cannot open folder \"~plain|\". "},
      {out + "<ConfigFolder>~plain|state</ConfigFolder>" + server, "EFCreateError",
       "Cannot create folder \"~plain|state|\". "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.configData);
    ScopedTempDir dir;
    const std::string prefix = dir.file("");
    const auto expand = [&](const std::string& text) {
      std::string expanded;
      for (const char ch : text) {
        expanded += ch == '~' ? prefix : ch == '|' ? std::string(1, platform::PathDelimiter()) : std::string(1, ch);
      }
      return expanded;
    };
    WriteFile(dir.file("plain"), "");
    WriteFile(dir.file("upload.xml"), Config(expand(c.configData)));
    TQvorMain main;
    try {
      main.LoadConfiguration(dir.file("upload.xml"));
      ADD_FAILURE() << "no error";
    } catch (const Exception& error) {
      EXPECT_EQ(c.className, error.ClassName());
      const std::string start = expand(c.messageStart);
      EXPECT_EQ(start, error.Message().substr(0, start.size()));
    }
    EXPECT_FALSE(platform::GetFileStatus(dir.file("state")));
  }
}

// The elements the program does not read, which are most likely misspelt ones.
TEST(ConfigurationTest, UnknownElementsAreNamedInDocumentOrder) {
  struct Case {
    std::string xml;
    std::vector<std::string> unknown;
  };
  const Case cases[] = {
      {Config("<SourceFolder>/a</SourceFolder><ConfigFolder>/b</ConfigFolder><UploadServer><UploadAT>http://h/"
              "</UploadAT><Username>u</Username><Password/><VerifyCertificate/><CertificateFile/><ConnectTimeout/>"
              "<ReadTimeout/><AnswerTimeout/><KeepConnection/><Proxy/><ProxyUsername/><ProxyPassword/>"
              "</UploadServer>"),
       {}},
      {Config("<SourceFoldr>/a</SourceFoldr><UploadServer><Pasword>x</Pasword><password/></UploadServer>"),
       {"configData/SourceFoldr", "UploadServer/Pasword", "UploadServer/password"}},
      {"<anyName><configData><UploadServer/></configData><notes><SourceFolder/></notes></anyName>", {"anyName/notes"}},
      {Config("<SourceFolder>/a<sub/></SourceFolder><!-- <Comment/> --><?pi?>"), {"SourceFolder/sub"}},
  };
  for (const Case& c : cases) {
    auto document = MakeRef<TXmlDocument>();
    document->LoadXml(c.xml);
    EXPECT_EQ(c.unknown, UnknownConfigurationElements(*document)) << c.xml;
  }
}

TEST(FileUtilsTest, EnsureDirectoriesRules) {
  ScopedTempDir dir;
  EXPECT_THROW(EnsureDirectories(""), EQbFileUtilsError);
  EXPECT_TRUE(EnsureDirectories(PlatformPath("/")));
  EXPECT_TRUE(EnsureDirectories(dir.file(PlatformPath("x/y/"))));
  EXPECT_TRUE(platform::DirectoryExists(dir.file(PlatformPath("x/y"))));
  test::WriteFile(dir.file("plain"), "");
  EXPECT_TRUE(EnsureDirectories(dir.file("plain")));  // an existing name counts as created
  EXPECT_FALSE(EnsureDirectories(dir.file(PlatformPath("plain/below"))));
}

}  // namespace
}  // namespace qb

namespace qb {
namespace {

// The example shipped with the program stays a valid configuration.
TEST(ConfigurationTest, ShippedExampleHoldsEveryValue) {
  auto document = MakeRef<TXmlDocument>();
  document->LoadFromFile(QUOBRINA_SOURCE_DIR "/examples/upload.xml");
  const auto configData = document->GetDocumentElement()->RequireChild("configData");
  EXPECT_EQ("/srv/exchange/outbox", XmlTextOfValue(configData->GetValue("SourceFolder")));
  const auto server = configData->RequireChild("UploadServer");
  EXPECT_EQ("https://upload.example.org/receive.php?queue=7", XmlTextOfValue(server->GetValue("UploadAT")));
  EXPECT_EQ("branch12", XmlTextOfValue(server->GetValue("Username")));
  EXPECT_EQ("1.1", XmlTextOfValue(server->GetValue("HttpVersion")));
}

}  // namespace
}  // namespace qb
