#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <vector>

#include "e2e/upload_fixture.h"
#include "support/child_process.h"
#include "support/error_texts.h"
#include "support/scripted_peer.h"
#include "support/temp_dir.h"
#include "xml/xml_document.h"

namespace qb::test {
namespace {

// The error line the binary prints for a configuration that cannot be used.
TEST(ConfigurationErrorsTest, EachFailureIsOneErrorLineAndExitCodeOne) {
  ScopedTempDir dir;
  const std::string file = dir.file("upload.xml");
  const std::string state = dir.file("state");
  const std::string source = dir.file("source");
  struct Case {
    std::string content;    // empty: the file does not exist
    std::string errorLine;  // the lines after the command line
    int exitCode = 1;
    bool ledgerFolderMade = false;
  };
  const Case cases[] = {
      {"", "[--:--:--] [ERRX] EFOpenError: Cannot open file \"" + file + "\". " + MissingFileText() + "\r\n"},
      {"<settings><configData></settings>", "[--:--:--] [ERRX] Exception: Text \"configData\" expected at [1:25]\r\n"},
      {"<settings><other/></settings>", "[--:--:--] [ERRX] Exception: Error: Child node \"configData\" not found\r\n"},
      {"<settings><configData><SourceFolder>" + source + "</SourceFolder><ConfigFolder>" + state +
           "</ConfigFolder></configData></settings>",
       "[--:--:--] [ERRX] Exception: Error: Child node \"UploadServer\" not found\r\n", 1, true},
  };
  // A server option that cannot be used ends the run before the queue is even listed.
  const std::string folders =
      "<settings><configData><SourceFolder>" + source + "</SourceFolder><ConfigFolder>" + state + "</ConfigFolder>";
  const std::string server = folders + "<UploadServer><UploadAT>https://127.0.0.1:9/</UploadAT>";
  const std::string end = "</UploadServer></configData></settings>";
  const Case optionCases[] = {
      {server + "<VerifyCertificate> yes </VerifyCertificate>" + end,
       "[--:--:--] [ERRX] Exception: Error: \"VerifyCertificate\" must be true or false, not \"yes\"\r\n"},
      {server + "<KeepConnection>1</KeepConnection>" + end,
       "[--:--:--] [ERRX] Exception: Error: \"KeepConnection\" must be true or false, not \"1\"\r\n"},
      {server + "<ReadTimeout>-1</ReadTimeout>" + end,
       "[--:--:--] [ERRX] Exception: Error: \"ReadTimeout\" must be a number of seconds from 0 to 2147483.647, "
       "not \"-1\"\r\n"},
      {server + "<ConnectTimeout>2147484</ConnectTimeout>" + end,
       "[--:--:--] [ERRX] Exception: Error: \"ConnectTimeout\" must be a number of seconds from 0 to 2147483.647, "
       "not \"2147484\"\r\n"},
      {server + "<AnswerTimeout>0.0005</AnswerTimeout>" + end,
       "[--:--:--] [ERRX] Exception: Error: \"AnswerTimeout\" must be a number of seconds from 0 to 2147483.647, "
       "not \"0.0005\"\r\n"},
      {server + "<Proxy>http://branch12:s3cret@proxy.example.org</Proxy>" + end,
       "[--:--:--] [ERRX] Exception: Error: \"Proxy\" must be http://host:port, not "
       "\"http://branch12:***@proxy.example.org\"\r\n"},
      {server + "<HttpVersion>2</HttpVersion>" + end,
       "[--:--:--] [ERRX] Exception: Error: \"HttpVersion\" must be 1.0 or 1.1, not \"2\"\r\n"},
      {server + "<HttpVersion>HTTP/1.1</HttpVersion>" + end,
       "[--:--:--] [ERRX] Exception: Error: \"HttpVersion\" must be 1.0 or 1.1, not \"HTTP/1.1\"\r\n"},
      {server + "<HttpVersion>1.1.0</HttpVersion>" + end,
       "[--:--:--] [ERRX] Exception: Error: \"HttpVersion\" must be 1.0 or 1.1, not \"1.1.0\"\r\n"},
      {server + "<RateLimit>abc</RateLimit>" + end,
       "[--:--:--] [ERRX] Exception: Error: \"RateLimit\" must be bytes per second, a whole number with K or M after "
       "it for KiB or MiB, not \"abc\"\r\n"},
      {server + "<RateLimit>-5</RateLimit>" + end,
       "[--:--:--] [ERRX] Exception: Error: \"RateLimit\" must be bytes per second, a whole number with K or M after "
       "it for KiB or MiB, not \"-5\"\r\n"},
      {server + "<RateLimit>10X</RateLimit>" + end,
       "[--:--:--] [ERRX] Exception: Error: \"RateLimit\" must be bytes per second, a whole number with K or M after "
       "it for KiB or MiB, not \"10X\"\r\n"},
      {server + "<RateLimit>1.5M</RateLimit>" + end,
       "[--:--:--] [ERRX] Exception: Error: \"RateLimit\" must be bytes per second, a whole number with K or M after "
       "it for KiB or MiB, not \"1.5M\"\r\n"},
      {server + "<Connections>8x</Connections>" + end,
       "[--:--:--] [ERRX] Exception: Error: \"Connections\" must be a whole number from 1 to 64, not \"8x\"\r\n"},
      {server + "<ProxyUsername>branch12</ProxyUsername>" + end,
       "[--:--:--] [ERRX] Exception: Error: \"ProxyUsername\" is given, but \"Proxy\" is not\r\n"},
      {server + "<CertificateFile>ca.pem</CertificateFile>" + end,
       "[--:--:--] [ERRX] Exception: Error: \"CertificateFile\" is given, but \"VerifyCertificate\" is not true\r\n"},
      {folders + "<UploadServer><UploadAT>http://127.0.0.1:9/</UploadAT><VerifyCertificate>TRUE</VerifyCertificate>" +
           end,
       "[--:--:--] [ERRX] Exception: Error: \"VerifyCertificate\" is true, but the upload URL is not https\r\n"},
  };
  // Values a run cannot do without: refused before the folder is listed or the ledger's
  // folder made. A source folder that does not exist yet is no error (a parent may make
  // it later): nothing is queued.
  const std::string close = "</configData></settings>";
  const std::string upload = "<UploadServer><UploadAT>http://127.0.0.1:9/</UploadAT></UploadServer>";
  const auto missing = [](const char* name) {
    return "[--:--:--] [ERRX] Exception: Error: \"" + std::string(name) + "\" is missing or empty\r\n";
  };
  const Case requiredCases[] = {
      {"<settings><configData><ConfigFolder>" + state + "</ConfigFolder>" + upload + close, missing("SourceFolder")},
      {"<settings><configData><SourceFolder> </SourceFolder><ConfigFolder>" + state + "</ConfigFolder>" + upload +
           close,
       missing("SourceFolder")},
      {"<settings><configData><SourceFolder>" + source + "</SourceFolder>" + upload + close, missing("ConfigFolder")},
      {"<settings><configData><SourceFolder>" + source + "</SourceFolder><ConfigFolder/>" + upload + close,
       missing("ConfigFolder")},
      {folders + "<UploadServer/>" + close, missing("UploadAT")},
      {folders + "<UploadServer><UploadAT></UploadAT><Username>u</Username></UploadServer>" + close,
       missing("UploadAT")},
      {folders + "<UploadServer><UploadAT>127.0.0.1:8081/upload</UploadAT></UploadServer>" + close,
       "[--:--:--] [ERRX] Exception: Error: \"UploadAT\" must be an http or https URL, not "
       "\"127.0.0.1:8081/upload\"\r\n"},
      {"<settings><configData><SourceFolder>" + dir.file("none") + "</SourceFolder><ConfigFolder>" + state +
           "</ConfigFolder>" + upload + close,
       "[--:--:--] [LOGX] There are '0' files in queue\r\n[--:--:--] [LOGX] No files left: quiting\r\n", 0, true},
  };
  // A binary configuration holds typed values: a date out of range cannot become text.
  auto binary = MakeRef<TXmlDocument>();
  binary->LoadXml("<settings><configData><SourceFolder>s</SourceFolder><ConfigFolder/></configData></settings>");
  const Ref<TXmlNode> folder = binary->GetDocumentElement()->SelectFirst("configData\\ConfigFolder");
  folder->AppendChild(MakeRef<TXmlText>(binary->GetNameTable(), Variant::FromDateTime(1e300)));
  std::vector<Case> all(std::begin(cases), std::end(cases));
  all.push_back({binary->GetBinaryXml(), "[--:--:--] [ERRX] EConvertError: Invalid argument to date decode\r\n"});
  all.insert(all.end(), std::begin(optionCases), std::end(optionCases));
  all.insert(all.end(), std::begin(requiredCases), std::end(requiredCases));
  std::filesystem::create_directories(source);
  for (const Case& c : all) {
    std::filesystem::remove_all(state);
    if (c.content.empty()) {
      std::remove(file.c_str());
    } else {
      WriteFile(file, c.content);
    }
    const ProgramResult result = RunQuobrina({"-configFile=" + file});
    EXPECT_EQ(c.exitCode, result.exitCode);
    EXPECT_EQ("[--:--:--] [LOGX] commandLine = '" + QuobrinaPath() + " -configFile=" + file + "'\r\n" + c.errorLine,
              StripStamps(result.output));
    EXPECT_EQ(c.ledgerFolderMade, std::filesystem::exists(state)) << c.errorLine;
  }
}

// --check goes as far as a run goes before it sends or writes: one line per check, the
// connection closed before a request, no ledger or ledger folder made or changed.
TEST_F(UploadTest, CheckTriesWhatARunWouldMeetAndSendsNothing) {
  struct Case {
    const char* name;
    std::string options;  // inside UploadServer
    bool ledger = false;  // a ledger with one line exists
    bool sourceMissing = false;
    bool closedPort = false;
  };
  const Case cases[] = {
      {"misspelt elements", "<Pasword>secret</Pasword><Usrname>branch12</Usrname>"},
      {"a ledger that exists", "", true},
      {"a source folder not made yet", "", false, true},
      {"nobody listening", "", false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(State());
    std::filesystem::remove_all(Source());
    if (!c.sourceMissing) {
      std::filesystem::create_directories(Source());
      WriteFile(Path("a.txt"), "a");
    }
    const std::string line = Path("old.txt") + "\r\n";
    if (c.ledger) {
      std::filesystem::create_directories(State());
      WriteFile(Ledger(), line);
      std::filesystem::last_write_time(Ledger(), std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    }
    const auto ledgerTime = c.ledger ? std::filesystem::last_write_time(Ledger()) : std::filesystem::file_time_type();
    std::string received = "(no connection)";
    ScriptedPeer peer([&](PeerConnection& connection) { received = connection.ReceiveAll(); },
                      {.connections = c.closedPort ? 0 : 1});
    const std::string port = c.closedPort ? "9" : std::to_string(peer.port());
    WriteConfig("http://127.0.0.1:" + port + "/upload", c.options);
    const ProgramResult result = Run({"--check"});
    peer.Finish();

    std::string expected;
    if (!c.options.empty()) {
      expected +=
          "[--:--:--] [WRNX] Element \"UploadServer/Pasword\" is unknown: it is ignored\r\n"
          "[--:--:--] [WRNX] Element \"UploadServer/Usrname\" is unknown: it is ignored\r\n";
    }
    expected += "[--:--:--] [LOGX] Configuration \"" + Config() + "\" can be used\r\n";
    const std::string source = PlatformPath(Source() + "/");
    expected += c.sourceMissing
                    ? "[--:--:--] [WRNX] Source folder \"" + source +
                          "\" does not exist: a run finds no files until it is made\r\n"
                    : "[--:--:--] [LOGX] Source folder \"" + source + "\" can be listed; files in it: 1\r\n";
    const std::string state = PlatformPath(State() + "/");
    expected += c.ledger
                    ? "[--:--:--] [LOGX] Ledger folder \"" + state + "\" can be written\r\n"
                    : "[--:--:--] [LOGX] Ledger folder \"" + state + "\" does not exist yet: a run can make it\r\n";
    expected += c.closedPort ? "[--:--:--] [ERRX] ENetSocketError: Socket Error # 10061\r\nConnection refused.\r\n"
                             : "[--:--:--] [LOGX] Connected to 127.0.0.1:" + port +
                                   "; no request was sent\r\n[--:--:--] [LOGX] Every check passed\r\n";
    EXPECT_EQ(expected, StripStamps(result.output));
    EXPECT_EQ(c.closedPort ? 1 : 0, result.exitCode);
    EXPECT_EQ(c.closedPort ? "(no connection)" : "", received);  // connected, and not one byte sent
    EXPECT_EQ(c.ledger, std::filesystem::exists(State()));
    if (c.ledger) {
      EXPECT_EQ(line, ReadFile(Ledger()));
      EXPECT_TRUE(ledgerTime == std::filesystem::last_write_time(Ledger()));
    }
  }
}

}  // namespace
}  // namespace qb::test
