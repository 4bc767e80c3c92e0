// The real binary against the reference receiver on loopback: the whole road of a file
// from the source folder to the receiver and into the ledger.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "e2e/upload_fixture.h"
#include "net/net_tcp_client.h"
#include "platform/files.h"
#include "support/child_process.h"
#include "support/error_texts.h"
#include "support/peer_socket.h"
#include "support/reference_proxy.h"
#include "support/reference_receiver.h"
#include "support/scripted_peer.h"
#include "support/temp_dir.h"
#include "xml/xml_document.h"

namespace qb::test {
namespace {

// Whether the system tells how much of what was sent is still on the machine (README:
// Windows cannot, and the answer's time starts when the last write returns).
#ifdef _WIN32
constexpr bool kCanTellUnsentBytes = false;
#else
constexpr bool kCanTellUnsentBytes = true;
#endif

TEST_F(UploadTest, FirstRunWithAnEmptyFolderLeavesAnEmptyLedger) {
  WriteConfig("http://127.0.0.1:9/");
  const ProgramResult result = Run();
  EXPECT_EQ(0, result.exitCode);
  EXPECT_EQ("[--:--:--] [LOGX] There are '0' files in queue\r\n[--:--:--] [LOGX] No files left: quiting\r\n",
            Log(result));
  EXPECT_EQ("", ReadFile(Ledger()));
  EXPECT_FALSE(std::filesystem::exists(Temp()));
}

TEST_F(UploadTest, TwoFilesAreSentInListingOrderAndRecorded) {
  ReferenceReceiver receiver(Received());
  WriteConfig(receiver.Url("/upload/receive.php?queue=7"));
  std::string binary;
  for (int i = 0; i < 256; ++i) binary += static_cast<char>(i);
  binary += "\r\n--------120826052132123--\r\n";
  WriteFile(Path("b.bin"), binary);
  WriteFile(Path("a.txt"), "hello");

  const ProgramResult result = Run();
  EXPECT_EQ(0, result.exitCode) << result.output;
  const std::string a = Path("a.txt");
  const std::string b = Path("b.bin");
  EXPECT_EQ(
      "[--:--:--] [LOGX] There are '2' files in queue\r\n"
      "[--:--:--] [LOGX] Uploading file '" +
          a + "' to server '" + receiver.Url("/upload/receive.php?queue=7") +
          "'\r\n"
          "[--:--:--] [LOGX] Uploading file \"" +
          a +
          "\"\r\n"
          "[--:--:--] [LOGX] There are '1' files in queue\r\n"
          "[--:--:--] [LOGX] Uploading file '" +
          b + "' to server '" + receiver.Url("/upload/receive.php?queue=7") +
          "'\r\n"
          "[--:--:--] [LOGX] Uploading file \"" +
          b +
          "\"\r\n"
          "[--:--:--] [LOGX] There are '0' files in queue\r\n"
          "[--:--:--] [LOGX] No files left: quiting\r\n",
      Log(result));
  EXPECT_EQ(a + "\r\n" + b + "\r\n", ReadFile(Ledger()));
  EXPECT_FALSE(std::filesystem::exists(Temp()));  // lines are appended: no copy of the ledger is left
  EXPECT_EQ("hello", ReadFile(receiver.StoredFile("a.txt")));
  EXPECT_EQ(binary, ReadFile(receiver.StoredFile("b.bin")));
  const auto requests = receiver.Requests();
  ASSERT_EQ(2u, requests.size());
  EXPECT_NE(std::string::npos, requests[0].find("\"content_type\": \"text/plain\""));
  EXPECT_NE(std::string::npos, requests[0].find("\"field\": \"file\""));
  EXPECT_NE(std::string::npos, requests[0].find("\"authorization\": null"));

  // Nothing is sent twice.
  const ProgramResult again = Run();
  EXPECT_EQ(0, again.exitCode);
  EXPECT_EQ("[--:--:--] [LOGX] There are '0' files in queue\r\n[--:--:--] [LOGX] No files left: quiting\r\n",
            Log(again));
  EXPECT_EQ(2u, receiver.Requests().size());
}

// The ledger is no file to send, whatever shows it in the source folder: the folder itself,
// another name of it, or a copy that an earlier version left as the temporary file.
TEST_F(UploadTest, TheLedgerIsNeverSentWhateverShowsItInTheFolder) {
  ReferenceReceiver receiver(Received());
  struct Case {
    const char* what;
    bool ledgerInSource;
    std::function<void()> prepare;  // with the ledger made, before the run
  };
  const Case cases[] = {
      {"the configuration folder is the source folder", true, nullptr},
      {"a temporary file left beside it", true, [&] { WriteFile(Temp(), Path("old.txt") + "\r\n"); }},
      {"a hard link to it", false, [&] { std::filesystem::create_hard_link(Ledger(), Path("copy.lst")); }},
#ifndef _WIN32  // symbolic links need a privilege on Windows
      {"a symbolic link to it", false, [&] { std::filesystem::create_symlink(Ledger(), Path("link.lst")); }},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    stateFolder_.clear();
    ClearSource();
    if (c.ledgerInSource) stateFolder_ = Source();
    WriteConfig(receiver.Url());
    WriteFile(Path("a.txt"), "a");
    if (c.prepare) {
      std::filesystem::create_directories(State());
      WriteFile(Ledger(), "");
      c.prepare();
    }
    const std::size_t before = receiver.Requests().size();
    for (int run = 0; run < 2; ++run) {  // the second one with a ledger that holds a line
      const ProgramResult result = Run();
      EXPECT_EQ(0, result.exitCode) << result.output;
      const std::string count = "[--:--:--] [LOGX] There are '" + std::to_string(1 - run) + "' files in queue\r\n";
      EXPECT_EQ(0u, Log(result).find(count)) << Log(result);
    }
    EXPECT_EQ(Path("a.txt") + "\r\n", ReadFile(Ledger()));
    EXPECT_EQ(before + 1, receiver.Requests().size());
  }
}

TEST_F(UploadTest, ABinaryConfigurationDrivesTheUploadLikeText) {
  ReferenceReceiver receiver(Received());
  WriteConfig(receiver.Url("/binary"), "<Username>branch12</Username>");
  auto document = MakeRef<TXmlDocument>();
  document->LoadFromFile(Config());
  document->SaveBinaryToFile(Config(), 0);
  ASSERT_EQ("< binary-xml >", ReadFile(Config()).substr(0, 14));
  WriteFile(Path("a.txt"), "a");
  const ProgramResult result = Run();
  EXPECT_EQ(0, result.exitCode) << result.output;
  EXPECT_EQ(Path("a.txt") + "\r\n", ReadFile(Ledger()));
  ASSERT_EQ(1u, receiver.Requests().size());
  EXPECT_NE(std::string::npos, receiver.Requests()[0].find("\"authorization\": \"Basic YnJhbmNoMTI6\""));
}

TEST_F(UploadTest, RefusalsEndTheRunWithTheStatusLineAndRecordNothing) {
  ReferenceReceiver receiver(Received());
  WriteFile(Path("a.txt"), "a");
  const std::pair<std::string, std::string> cases[] = {
      {"/status/302", "HTTP/1.0 302 Found"},
      {"/status/404", "HTTP/1.0 404 Not Found"},
      {"/status/500", "HTTP/1.0 500 Internal Server Error"},
  };
  for (const auto& [path, statusLine] : cases) {
    WriteConfig(receiver.Url(path));
    const ProgramResult result = Run();
    EXPECT_EQ(1, result.exitCode);
    const std::string log = Log(result);
    EXPECT_EQ("[--:--:--] [ERRX] ENetHTTPProtocolException: " + statusLine + "\r\n",
              log.substr(log.rfind("[--:--:--]")))
        << log;
    EXPECT_EQ("", ReadFile(Ledger()));
  }
  // The next start sends the failed file first.
  WriteFile(Path("b.txt"), "b");
  WriteConfig(receiver.Url());
  const ProgramResult result = Run();
  EXPECT_EQ(0, result.exitCode);
  EXPECT_EQ(Path("a.txt") + "\r\n" + Path("b.txt") + "\r\n", ReadFile(Ledger()));
}

// With SkipRefusedFiles a file that the server refuses for itself (a 4xx but 401, 407,
// 408 and 429; the reference receiver refuses a file named "status-NNN-...") is logged,
// left unrecorded and passed over; once the queue is empty the run ends with one line that
// counts them, and the next start sends only them. Everything else ends the run at once,
// as without the element, and so do ten refusals in a row.
TEST_F(UploadTest, RefusedFilesArePassedOverOnlyWhenAsked) {
  ReferenceReceiver receiver(Received());
  const std::string skip = "<SkipRefusedFiles>true</SkipRefusedFiles>";
  const auto refusedLine = [&](int count, const std::string& first, const std::string& status) {
    return "[--:--:--] [ERRX] EQbFilesRefusedError: " +
           (count == 1 ? std::string("1 file was") : std::to_string(count) + " files were") +
           " refused and not recorded; the first, \"" + Path(first) + "\": " + status + "\r\n";
  };
  struct Case {
    const char* name;
    std::string options;
    std::vector<std::string> refused;  // sorted before the ten others
    std::string lastLine;
    std::size_t recorded;  // of the ten others
    std::size_t requests;  // the receiver answered
    std::string url = "";  // none: the receiver's
  };
  std::vector<std::string> tenInARow;
  for (int i = 0; i < 11; ++i) tenInARow.push_back("status-400-" + std::to_string(10 + i) + ".txt");
  const Case cases[] = {
      {"off: the first refusal ends the run",
       "",
       {"status-400-a.txt", "status-413-b.txt"},
       "[--:--:--] [ERRX] ENetHTTPProtocolException: HTTP/1.0 400 Bad Request\r\n",
       0,
       1},
      {"on: the others go",
       skip,
       {"status-400-a.txt", "status-413-b.txt"},
       refusedLine(2, "status-400-a.txt", "HTTP/1.0 400 Bad Request"),
       10,
       12},
      {"on, four at once",
       skip + "<Connections>4</Connections>",
       {"status-413-b.txt"},
       refusedLine(1, "status-413-b.txt", "HTTP/1.0 413 Request Entity Too Large"),
       10,
       11},
      {"on: 401 ends the run",
       skip,
       {"status-401-a.txt"},
       "[--:--:--] [ERRX] ENetHTTPProtocolException: HTTP/1.0 401 Unauthorized\r\n",
       0,
       1},
      {"on: 500 ends the run",
       skip,
       {"status-500-a.txt"},
       "[--:--:--] [ERRX] ENetHTTPProtocolException: HTTP/1.0 500 Internal Server Error\r\n",
       0,
       1},
      {"on: ten refusals in a row end the run", skip, tenInARow,
       refusedLine(10, "status-400-10.txt", "HTTP/1.0 400 Bad Request"), 0, 10},
      // A file that cannot be opened (another writer holds it) is passed over the same way.
      {"on: a file that cannot be opened",
       skip,
       {"held.txt"},
       refusedLine(1, "held.txt", "EFOpenError: Cannot open file \"" + Path("held.txt") + "\".").substr(0, 90),
       10,
       10},
      {"on: a network error ends the run",
       skip,
       {"status-400-a.txt"},
       "[--:--:--] [ERRX] ENetSocketError: Socket Error # 10061\r\nConnection refused.\r\n",
       0,
       0,
       "http://127.0.0.1:9/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearSource();
    for (const std::string& name : c.refused) WriteFile(Path(name), name);
    std::set<std::string> others;
    for (int i = 1; i <= 10; ++i) {
      const std::string name = "t" + std::to_string(10 + i) + ".txt";
      WriteFile(Path(name), name);
      others.insert(Path(name));
    }
    WriteConfig(c.url.empty() ? receiver.Url("/upload") : c.url, c.options);
    std::unique_ptr<platform::TFileStream> held;
    if (c.refused.front() == "held.txt") held = platform::TFileStream::OpenAppendLocked(Path("held.txt"));
    // Twice: the second start sends only what the first did not record.
    for (int start = 0; start < (c.recorded == 10 ? 2 : 1); ++start) {
      const std::size_t before = receiver.Requests().size();
      const ProgramResult result = Run();
      EXPECT_EQ(1, result.exitCode);
      const std::string log = Log(result);
      // A line without its end: the start of the line (what follows is the system's text).
      const std::string lastLine = log.substr(log.rfind("[--:--:--]"));
      EXPECT_EQ(c.lastLine, c.lastLine.ends_with("\r\n") ? lastLine : lastLine.substr(0, c.lastLine.size())) << log;
      std::size_t warnings = 0;
      for (std::size_t at = log.find("[WRNX] File \""); at != std::string::npos; at = log.find("[WRNX] File", at + 1)) {
        ++warnings;
      }
      // One warning a refusal that is passed over: those of the first start come again.
      const bool passedOver = c.lastLine.find("EQbFilesRefusedError") != std::string::npos;
      EXPECT_EQ(passedOver ? std::min<std::size_t>(c.refused.size(), 10) : 0, warnings);
      EXPECT_EQ(start == 0 ? c.requests : c.requests - c.recorded, receiver.Requests().size() - before);
      std::set<std::string> lines;
      std::istringstream ledger(ReadFile(Ledger()));
      for (std::string line; std::getline(ledger, line);) lines.insert(line.substr(0, line.size() - 1));
      EXPECT_EQ(c.recorded, lines.size());
      for (const std::string& line : lines) EXPECT_EQ(1u, others.count(line)) << line;
    }
  }
}

TEST_F(UploadTest, OnlyASuccessAnswerRecordsTheFile) {
  ReferenceReceiver receiver(Received());
  WriteFile(Path("a.txt"), "a");
  WriteConfig(receiver.Url("/status/101"));  // "switching protocols" is no acceptance of the file
  const ProgramResult result = Run();
  EXPECT_EQ(1, result.exitCode);
  const std::string log = Log(result);
  EXPECT_EQ("[--:--:--] [ERRX] ENetHTTPProtocolException: HTTP/1.0 101 Switching Protocols\r\n",
            log.substr(log.rfind("[--:--:--]")));
  EXPECT_EQ("", ReadFile(Ledger()));
}

TEST_F(UploadTest, FilesOfTwoGibibytesAndMoreAreSent) {
  const std::uint64_t size = (std::uint64_t{1} << 31) + 10;
  std::uint64_t received = 0;
  ScriptedPeer sink([&](PeerConnection& c) {
    const std::string head = c.ReceiveUntil("\r\n\r\n");
    const std::size_t at = head.find("Content-Length: ");
    if (at == std::string::npos) return;
    const std::uint64_t length = std::stoull(head.substr(at + 16));
    received = c.Discard(length);
    if (received == length) c.Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    c.Close();
  });
  {
    std::ofstream big(Path("big.bin"), std::ios::binary);  // sparse: no disk space needed
  }
  std::filesystem::resize_file(Path("big.bin"), size);
  WriteConfig("http://127.0.0.1:" + std::to_string(sink.port()) + "/");
  const ProgramResult result = Run();
  EXPECT_EQ("", sink.Finish());
  EXPECT_EQ(0, result.exitCode) << result.output;
  EXPECT_GT(received, size);  // the file and its framing
  EXPECT_EQ(Path("big.bin") + "\r\n", ReadFile(Ledger()));
}

TEST_F(UploadTest, BasicCredentialsAsTheReceiverSeesThem) {
  struct Case {
    const char* user;
    const char* password;
    std::string credentials;
    std::string authorization;
  };
  const Case cases[] = {
      {"branch12", "secret", "<Username>branch12</Username><Password>secret</Password>", "Basic YnJhbmNoMTI6c2VjcmV0"},
      {"branch12", nullptr, "<Username>branch12</Username>", "Basic YnJhbmNoMTI6"},
      {nullptr, "secret", "<Password>secret</Password>", "Basic OnNlY3JldA=="},
      // One byte per character where they fit (Latin-1), UTF-8 beyond.
      {"café", "secret", "<Username>café</Username><Password>secret</Password>", "Basic Y2Fm6TpzZWNyZXQ="},
#ifndef _WIN32  // the Windows program's text is in the ANSI code page, which has no Cyrillic under Wine
      {"Пётр", "secret", "<Username>Пётр</Username><Password>secret</Password>", "Basic 0J/RkdGC0YA6c2VjcmV0"},
#endif
  };
  for (const Case& c : cases) {
    ScopedTempDir received;
    ReferenceReceiver receiver(received.path(), {false, c.user, c.password});
    std::filesystem::remove_all(State());
    WriteFile(Path("a.txt"), "a");
    WriteConfig(receiver.Url(), c.credentials);
    const ProgramResult result = Run();
    EXPECT_EQ(0, result.exitCode) << result.output;
    ASSERT_EQ(1u, receiver.Requests().size());
    EXPECT_NE(std::string::npos, receiver.Requests()[0].find("\"authorization\": \"" + c.authorization + "\""))
        << receiver.Requests()[0];
  }
}

TEST_F(UploadTest, RefusedCredentialsEndTheRunAndRecordNothing) {
  ReferenceReceiver receiver(Received(), {false, "branch12", "secret"});
  WriteFile(Path("a.txt"), "a");
  for (const std::string credentials : {"", "<Username>branch12</Username><Password>wrong</Password>"}) {
    WriteConfig(receiver.Url(), credentials);
    const ProgramResult result = Run();
    EXPECT_EQ(1, result.exitCode);
    const std::string log = Log(result);
    EXPECT_EQ("[--:--:--] [ERRX] ENetHTTPProtocolException: HTTP/1.0 401 Unauthorized\r\n",
              log.substr(log.rfind("[--:--:--]")));
    EXPECT_EQ("", ReadFile(Ledger()));
  }
}

TEST_F(UploadTest, HttpsWithASelfSignedCertificate) {
  if (!kTlsPeers) {
    GTEST_SKIP() << "no OpenSSL in this build (Windows without the OpenSSL DLLs): https cannot work";
  }
  const std::string credentials = "<Username>branch12</Username><Password>secret</Password>";
  const struct {
    bool tls12;  // the receiver offers TLS 1.2 at the most
    bool credentials;
    std::string version;
  } cases[] = {{false, false, "TLSv1.3"}, {true, false, "TLSv1.2"}, {false, true, "TLSv1.3"}, {true, true, "TLSv1.2"}};
  for (const auto& c : cases) {
    ScopedTempDir received;
    ReferenceReceiver receiver(received.path(), {true, c.credentials ? "branch12" : nullptr,
                                                 c.credentials ? "secret" : nullptr, c.tls12});
    std::filesystem::remove_all(State());
    WriteConfig(receiver.Url("/secure"), c.credentials ? credentials : "");
    WriteFile(Path("report.txt"), "hello over TLS");
    const ProgramResult result = Run();
    EXPECT_EQ(0, result.exitCode) << result.output;
    EXPECT_EQ("hello over TLS", ReadFile(receiver.StoredFile("report.txt")));
    const auto requests = receiver.Requests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_NE(std::string::npos, requests[0].find("\"tls\": \"" + c.version + "\"")) << requests[0];
  }
}

// Through an HTTP proxy (squid): http goes to it in the absolute form, and over one
// connection for the run; https through a tunnel that the proxy only passes on. The
// proxy's credentials go to the proxy, the server's to the server. A proxy that refuses
// (407 for its credentials, 403 for a tunnel) ends the run with its status line, and
// nothing is recorded.
TEST_F(UploadTest, ThroughAnHttpProxy) {
  ReferenceProxy proxy(dir_.path());
  if (!proxy.missing().empty()) GTEST_SKIP() << proxy.missing();
  ASSERT_EQ("", proxy.failure());
  const std::string proxyCredentials = std::string("<ProxyUsername>") + kProxyUser + "</ProxyUsername><ProxyPassword>" +
                                       kProxyPassword + "</ProxyPassword>";
  const std::string serverCredentials = "<Username>branch12</Username><Password>secret</Password>";
  const struct {
    const char* name;
    bool tls;
    bool credentials;          // the proxy asks for them, and they are configured
    const char* proxyOptions;  // what the configuration says of the proxy beyond its address
    const char* refusal;       // the proxy's status line, or none
    bool refusedPort = false;  // the server's port is one the proxy refuses tunnels to
    int atOnce = 1;            // Connections: each upload at once has a tunnel of its own
  } cases[] = {
      {"http through the open port", false, false, "", nullptr},
      {"https with both credentials", true, true, nullptr, nullptr},
      {"http with wrong credentials", false, true,
       "<ProxyUsername>proxyuser</ProxyUsername>"
       "<ProxyPassword>wrong</ProxyPassword>",
       "HTTP/1.1 407 Proxy Authentication Required"},
      {"https without credentials", true, true, "", "HTTP/1.1 407 Proxy Authentication Required"},
      {"https to a port the proxy refuses", true, false, "", "HTTP/1.1 403 Forbidden", true},
      {"https with both credentials, two at once", true, true, nullptr, nullptr, false, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.tls && !kTlsPeers) continue;
    ScopedTempDir received;
    ReferenceReceiver receiver(received.path(), {c.tls, "branch12", "secret"});
    std::filesystem::remove_all(State());
    WriteFile(Path("a.txt"), "through the proxy");
    WriteFile(Path("b.txt"), "and again");
    const std::string url = c.refusedPort ? "https://127.0.0.1:9/via" : receiver.Url("/via");
    WriteConfig(url, serverCredentials + "<Proxy>http://" + proxy.Address(c.credentials) + "/</Proxy>" +
                         (c.proxyOptions ? c.proxyOptions : proxyCredentials) + "<Connections>" +
                         std::to_string(c.atOnce) + "</Connections>");
    const ProgramResult result = Run();
    const std::string log = Log(result);
    // One refusal, or each file over one connection, or the tunnels.
    const std::vector<std::string> logged = proxy.Log(c.refusal ? 1 : c.tls ? c.atOnce : 2);
    ASSERT_FALSE(logged.empty());
    if (c.refusal) {
      EXPECT_EQ(1, result.exitCode);
      EXPECT_EQ("[--:--:--] [ERRX] ENetHTTPProtocolException: " + std::string(c.refusal) + "\r\n",
                log.substr(log.rfind("[--:--:--]")));
      EXPECT_EQ("", ReadFile(Ledger()));
      EXPECT_TRUE(receiver.Requests().empty());
      // What the proxy was asked, with its refusal.
      const std::string status = std::string(c.refusal).substr(9, 3);
      const std::string asked = c.tls ? "CONNECT " + url.substr(8, url.find('/', 8) - 8) : "POST " + url;
      EXPECT_EQ(0u, logged[0].find(status + " " + asked + " ")) << logged[0];
      continue;
    }
    EXPECT_EQ(0, result.exitCode) << result.output;
    EXPECT_EQ(SortedLines(Path("a.txt") + "\r\n" + Path("b.txt") + "\r\n"), SortedLines(ReadFile(Ledger())));
    EXPECT_EQ("through the proxy", ReadFile(receiver.StoredFile("a.txt")));
    EXPECT_EQ("and again", ReadFile(receiver.StoredFile("b.txt")));
    const auto requests = receiver.Requests();
    ASSERT_EQ(2u, requests.size());
    for (const std::string& request : requests) {
      EXPECT_NE(std::string::npos, request.find("\"authorization\": \"Basic YnJhbmNoMTI6c2VjcmV0\"")) << request;
    }
    // The proxy saw the absolute URL of each file over one connection (one client port),
    // or only the tunnels, as many as the server's connections.
    const std::string user = c.credentials ? kProxyUser : "-";
    const std::string authority = url.substr(8, url.find('/', 8) - 8);
    for (const std::string& line : logged) {
      const std::string expected =
          c.tls ? "200 CONNECT " + authority + " " + user + " " : "200 POST " + url + " " + user + " ";
      EXPECT_EQ(0u, line.find(expected)) << line;
    }
    if (!c.tls) {
      ASSERT_EQ(2u, logged.size());
      EXPECT_EQ(logged[0].substr(logged[0].rfind(' ')), logged[1].substr(logged[1].rfind(' ')));
    }
  }
}

#if QUOBRINA_TLS_PEERS
// An environment variable of the test process and so of the runs it starts; empty removes it.
void SetEnvironment(const std::string& name, const std::string& value) {
#ifdef _WIN32
  _putenv((name + "=" + value).c_str());
#else
  if (value.empty()) {
    ::unsetenv(name.c_str());
  } else {
    ::setenv(name.c_str(), value.c_str(), 1);
  }
#endif
}

TEST_F(UploadTest, VerificationAcceptsOnlyACertificateOfTheTrustedAuthorityForTheHost) {
  const TestCertificates made = TestCertificates::Make();
  const std::string trusted = dir_.file("trusted.pem");
  const std::string other = dir_.file("other.pem");
  WriteFile(trusted, made.authorityPem);
  WriteFile(other, made.selfSigned.certificatePem);
  enum class Trust { Off, File, OtherFile, MissingFile, SystemStore, EmptySystemStore };
  struct Case {
    const TestCertificates::Server* server;
    const char* host;
    Trust trust;
    const char* refusal;   // null: the file is sent
    bool proxied = false;  // through a proxy at 127.0.0.1, the peer, which tunnels to itself
  };
  const Case cases[] = {
      {&made.good, "localhost", Trust::File, nullptr},
      {&made.good, "127.0.0.1", Trust::File, nullptr},
      {&made.expired, "localhost", Trust::File, "certificate has expired"},
      {&made.expired, "127.0.0.1", Trust::File, "certificate has expired"},
      {&made.otherName, "localhost", Trust::File, "hostname mismatch"},
      {&made.otherName, "127.0.0.1", Trust::File, "IP address mismatch"},
      {&made.selfSigned, "localhost", Trust::File, "self-signed certificate"},
      {&made.selfSigned, "127.0.0.1", Trust::File, "self-signed certificate"},
      {&made.good, "localhost", Trust::SystemStore, nullptr},
      {&made.good, "localhost", Trust::EmptySystemStore, "unable to get local issuer certificate"},
      // The file replaces the system's store: it does not add to it.
      {&made.good, "localhost", Trust::OtherFile, "unable to get local issuer certificate"},
      {&made.good, "localhost", Trust::MissingFile, ""},
      {&made.otherName, "127.0.0.1", Trust::Off, nullptr},  // without verification, any certificate
      // Through a proxy the server's name is checked, never the proxy's address.
      {&made.otherName, "other.example", Trust::File, nullptr, true},
      {&made.good, "upload.example.invalid", Trust::File, "hostname mismatch", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " " + (c.refusal ? c.refusal : "accepted"));
    std::filesystem::remove(Ledger());
    std::string received;
    ScriptedTlsPeer peer(
        [&](PeerConnection& connection) {
          received = connection.ReceiveUntil("--\r\n");
          connection.Send("HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n");
          connection.Close();
        },
        {.certificate = c.server,
         .beforeHandshake = !c.proxied ? nullptr : std::function<bool(PeerConnection&)>([](PeerConnection& connection) {
           connection.ReceiveUntil("\r\n\r\n");
           return connection.Send("HTTP/1.1 200 Connection established\r\n\r\n");
         })},
        {.connections = c.trust == Trust::MissingFile ? 0 : 1});
    std::string options = "<Username>branch12</Username><Password>secret</Password>";
    if (c.proxied) options += "<Proxy>127.0.0.1:" + std::to_string(peer.port()) + "</Proxy>";
    if (c.trust != Trust::Off) options += "<VerifyCertificate>true</VerifyCertificate>";
    const std::string file = c.trust == Trust::File          ? trusted
                             : c.trust == Trust::OtherFile   ? other
                             : c.trust == Trust::MissingFile ? dir_.file("missing.pem")
                                                             : "";
    if (!file.empty()) options += "<CertificateFile>" + file + "</CertificateFile>";
    WriteConfig("https://" + std::string(c.host) + ":" + std::to_string(peer.port()) + "/", options);
    WriteFile(Path("a.txt"), "a");
    // OpenSSL's default paths, which the run inherits, stand for the system's store.
    SetEnvironment("SSL_CERT_FILE", c.trust == Trust::SystemStore ? trusted : other);
    SetEnvironment("SSL_CERT_DIR", dir_.file("no-such-dir"));
    const ProgramResult result = Run();
    SetEnvironment("SSL_CERT_FILE", "");
    SetEnvironment("SSL_CERT_DIR", "");
    peer.Finish();
    const std::string log = Log(result);
    const std::string last = log.substr(log.rfind("[--:--:--]"));
    if (!c.refusal) {
      EXPECT_EQ(0, result.exitCode) << result.output;
      EXPECT_EQ(Path("a.txt") + "\r\n", ReadFile(Ledger()));
      continue;
    }
    EXPECT_EQ(1, result.exitCode);
    if (c.trust == Trust::MissingFile) {
      // Refused with the configuration, before anything connects.
      EXPECT_EQ("[--:--:--] [ERRX] Exception: Error: \"CertificateFile\" cannot be read: Cannot open file \"" + file +
                    "\". " + MissingFileText() + "\r\n",
                last);
    } else {
      EXPECT_EQ("[--:--:--] [ERRX] ENetOSSLConnectError: Error connecting with SSL.\r\n" + std::string(c.refusal) +
                    "\r\n",
                last);
    }
    EXPECT_EQ("", received);  // neither the credentials nor the file left the program
    if (c.trust == Trust::MissingFile) {
      EXPECT_FALSE(std::filesystem::exists(Ledger()));
    } else {
      EXPECT_EQ("", ReadFile(Ledger()));
    }
  }
}
#endif

TEST_F(UploadTest, TimeLimitsAgainstServersThatStallOrTrickle) {
  // A stalling peer would go on far longer than the limit and then answer 200 (or close):
  // without the limit the run ends otherwise than with the time-out.
  constexpr int kSteps = 100;  // of 100 ms
  const auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); };
  const std::string readTimeout = "[--:--:--] [ERRX] ENetReadTimeout: Read timed out.\r\n";
  // When a proxy had the CONNECT request: the run has started and its connect time runs.
  using Clock = std::chrono::steady_clock;
  std::atomic<Clock::rep> asked{0};
  const auto markAsked = [&asked] { asked = Clock::now().time_since_epoch().count(); };
  // A peer that reads the request's head and then nothing, for ten seconds or until the
  // run has ended: without a bound on the send the run would end only with its close.
  std::atomic<bool> ran{false};
  const auto readNothingOfTheBody = [&](PeerConnection& c) {
    c.ReceiveUntil("\r\n\r\n");
    markAsked();
    for (int i = 0; i < kSteps && !ran; ++i) pause();
  };
  const auto endlessInterimAnswers = [&](PeerConnection& c) {
    c.ReceiveUntil("--\r\n");
    markAsked();
    for (int i = 0; i < kSteps && c.Send("HTTP/1.1 100 Continue\r\n\r\n"); ++i) pause();
    c.Send("HTTP/1.0 200 OK\r\n\r\n");
  };
  const std::string stalledWrite =
      "[--:--:--] [ERRX] ENetSocketError: Socket Error # 10060\r\nConnection timed out.\r\n";
  // Peers that go on long after the limit and then reset the connection: without the
  // limit such a run ends with the reset instead of the upload the status reported.
  const auto dripThenReset = [&](std::string head, std::string piece) {
    return [&pause, head = std::move(head), piece = std::move(piece)](PeerConnection& c) {
      c.ReceiveUntil("--\r\n");
      c.Send(head);
      for (int i = 0; i < kSteps && c.Send(piece); ++i) pause();
      c.Reset();
    };
  };
  std::string trailerLines;
  for (int i = 0; i < 64; ++i) trailerLines += "X-Trailer: " + std::string(1000, 'y') + "\r\n";
  struct Case {
    const char* name;
    const char* limits;
    bool tls;
    std::size_t fileSize;
    std::function<void(PeerConnection&)> script;
    std::string error;
    PeerOptions options = {};
    const char* proxied = nullptr;  // the peer is a proxy, and this the URL
    // The run ends this soon after the peer had the request (0: not timed), however
    // long its start took.
    std::chrono::milliseconds within{0};
  };
  const std::string connectTimeout = "[--:--:--] [ERRX] ENetConnectTimeout: Connect timed out.\r\n";
  const Case cases[] = {
      {"hang before the status line", "<ReadTimeout>0.5</ReadTimeout>", false, 1,
       [](PeerConnection& c) {
         c.ReceiveUntil("--\r\n");
         c.WaitForClose();
       },
       readTimeout},
      {"hang, answer limit alone", "<AnswerTimeout>0.5</AnswerTimeout>", false, 1,
       [](PeerConnection& c) {
         c.ReceiveUntil("--\r\n");
         c.WaitForClose();
       },
       readTimeout},
      {"trickling header", "<ReadTimeout>1</ReadTimeout><AnswerTimeout>1</AnswerTimeout>", false, 1,
       [&](PeerConnection& c) {
         c.ReceiveUntil("--\r\n");
         c.Send("HTTP/1.0 200 OK\r\nX-Slow: ");
         for (int i = 0; i < kSteps && c.Send("z"); ++i) pause();
         c.Send("\r\n\r\n");
       },
       readTimeout},
      // ReadTimeout bounds each wait, not the whole line: a slow line that keeps coming is read.
      {"slow header within the read limit", "<ReadTimeout>0.5</ReadTimeout>", false, 1,
       [&](PeerConnection& c) {
         c.ReceiveUntil("--\r\n");
         c.Send("HTTP/1.0 200 OK\r\nX-Slow: ");
         for (int i = 0; i < 12 && c.Send("z"); ++i) pause();
         c.Send("\r\nContent-Length: 0\r\n\r\n");
       },
       ""},
      {"endless interim answers", "<AnswerTimeout>0.5</AnswerTimeout>", false, 1, endlessInterimAnswers, readTimeout},
      // Each interim answer restarts the wait for the next line: they are counted.
      {"endless interim answers, read limit alone",
       "<ReadTimeout>0.5</ReadTimeout>",
       false,
       1,
       endlessInterimAnswers,
       "[--:--:--] [ERRX] ENetException: More than 10 interim answers, the last \"HTTP/1.1 100 Continue\"\r\n",
       {},
       nullptr,
       std::chrono::milliseconds(2500)},
      // Bytes of the body that stop leaving: the read limit, and without it the answer's.
      {"a server that reads nothing of the body",
       "<ReadTimeout>0.5</ReadTimeout>",
       false,
       64 << 20,
       readNothingOfTheBody,
       stalledWrite,
       {},
       nullptr,
       std::chrono::milliseconds(1500)},
      {"a server that reads nothing of the body, TLS",
       "<ReadTimeout>0.5</ReadTimeout>",
       true,
       64 << 20,
       readNothingOfTheBody,
       stalledWrite,
       {},
       nullptr,
       std::chrono::milliseconds(1500)},
      {"a server that reads nothing of the body, answer limit alone",
       "<AnswerTimeout>0.5</AnswerTimeout>",
       false,
       64 << 20,
       readNothingOfTheBody,
       stalledWrite,
       {},
       nullptr,
       std::chrono::milliseconds(1500)},
      {"a server that reads nothing of the body, answer limit alone, TLS",
       "<AnswerTimeout>0.5</AnswerTimeout>",
       true,
       64 << 20,
       readNothingOfTheBody,
       stalledWrite,
       {},
       nullptr,
       std::chrono::milliseconds(1500)},
      {"stalled TLS record", "<ReadTimeout>0.5</ReadTimeout>", true, 1,
       [](PeerConnection& c) {
         c.ReceiveUntil("--\r\n");
         // The header of a record of 32 bytes, and none of them: the client waits inside it.
         const std::string header("\x17\x03\x03\x00\x20", 5);
         peer_socket::Write(c.socket(), header.data(), header.size());
         c.WaitForClose();
       },
       readTimeout},
      {"TLS record trickling", "<ReadTimeout>1</ReadTimeout><AnswerTimeout>1</AnswerTimeout>", true, 1,
       [&](PeerConnection& c) {
         c.ReceiveUntil("--\r\n");
         // A record of 16000 bytes, one byte at a time: every wait is short, the record endless.
         const std::string header("\x17\x03\x03\x3e\x80", 5);
         peer_socket::Write(c.socket(), header.data(), header.size());
         for (int i = 0; i < kSteps && peer_socket::Write(c.socket(), "z", 1) == 1; ++i) pause();
       },
       readTimeout},
      // The limits of the answer cut its body; the 200 that had arrived decides.
      {"endless trailer", "<ReadTimeout>1</ReadTimeout><AnswerTimeout>1</AnswerTimeout>", true, 1,
       dripThenReset("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n", trailerLines), ""},
      {"body trickling under the 64 KiB cap", "<ReadTimeout>1</ReadTimeout><AnswerTimeout>1</AnswerTimeout>", false, 1,
       dripThenReset("HTTP/1.1 200 OK\r\nContent-Length: 65536\r\n\r\n", "x"), ""},
      {"body trickling under the 64 KiB cap over TLS", "<ReadTimeout>1</ReadTimeout><AnswerTimeout>1</AnswerTimeout>",
       true, 1, dripThenReset("HTTP/1.1 200 OK\r\nContent-Length: 65536\r\n\r\n", "x"), ""},
      // The program's own pacing is no silence of the server's: a rate far below the limits.
      {"a rate limit far below the time limits",
       "<ReadTimeout>0.3</ReadTimeout><AnswerTimeout>0.3</AnswerTimeout><RateLimit>64K</RateLimit>", true, 96 << 10,
       [](PeerConnection& c) {
         c.ReceiveUntil("--\r\n");
         c.Send("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
       },
       ""},
      // A slow link, made by a server that reads about 1 MB a second into a small buffer:
      // the last write returns long before the body has left, and the answer's time
      // starts only then (where the system can tell).
      {"answer right after a slow body", "<AnswerTimeout>0.4</AnswerTimeout>", false, 1 << 20,
       [](PeerConnection& c) {
         const std::string head = c.ReceiveUntil("\r\n\r\n");
         const std::size_t at = head.find("Content-Length: ");
         if (at == std::string::npos) return;
         for (std::size_t left = std::stoul(head.substr(at + 16)), got = 1; left > 0 && got > 0; left -= got) {
           got = c.Discard(std::min<std::size_t>(left, 16384));
           std::this_thread::sleep_for(std::chrono::milliseconds(15));
         }
         c.Send("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
       },
       kCanTellUnsentBytes ? "" : readTimeout, PeerOptions{.receiveBuffer = 16384}},
      // ConnectTimeout bounds the connect to the proxy, its answer to CONNECT and the
      // handshake through the tunnel together.
      {"proxy silent after CONNECT",
       "<ConnectTimeout>0.5</ConnectTimeout>",
       false,
       1,
       [&](PeerConnection& c) {
         c.ReceiveUntil("\r\n\r\n");
         markAsked();
         c.WaitForClose();
       },
       connectTimeout,
       {},
       "https://upload.example.invalid/"},
      {"proxy trickling its answer to CONNECT",
       "<ConnectTimeout>1</ConnectTimeout><ReadTimeout>1</ReadTimeout>",
       false,
       1,
       [&](PeerConnection& c) {
         c.ReceiveUntil("\r\n\r\n");
         markAsked();
         c.Send("HTTP/1.1 200 Connection established\r\nX-Slow: ");
         for (int i = 0; i < kSteps && c.Send("z"); ++i) pause();
       },
       connectTimeout,
       {},
       "https://upload.example.invalid/"},
      {"handshake through the tunnel stalls",
       "<ConnectTimeout>2</ConnectTimeout>",
       false,
       1,
       [&](PeerConnection& c) {
         c.ReceiveUntil("\r\n\r\n");
         markAsked();
         for (int i = 0; i < 18; ++i) pause();
         c.Send("HTTP/1.1 200 Connection established\r\n\r\n");
         c.WaitForClose();
       },
       connectTimeout,
       {},
       "https://upload.example.invalid/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if ((c.tls || c.proxied) && !kTlsPeers) continue;
    std::unique_ptr<ScriptedPeer> peer;
#if QUOBRINA_TLS_PEERS
    if (c.tls) peer = std::make_unique<ScriptedTlsPeer>(c.script, TlsPeerOptions{}, c.options);
#endif
    if (!peer) peer = std::make_unique<ScriptedPeer>(c.script, c.options);
    const std::string address = "127.0.0.1:" + std::to_string(peer->port());
    if (c.proxied) {
      WriteConfig(c.proxied, c.limits + std::string("<Proxy>") + address + "</Proxy>");
    } else {
      WriteConfig(std::string(c.tls ? "https" : "http") + "://" + address + "/", c.limits);
    }
    asked = 0;
    ran = false;
    std::filesystem::remove(Ledger());
    WriteFile(Path("a.txt"), std::string(c.fileSize, 'a'));
    const ProgramResult result = Run();
    if (c.within.count() > 0) {
      EXPECT_LT(Clock::now() - Clock::time_point(Clock::duration(asked.load())), c.within);
    }
    ran = true;
    const std::string log = Log(result);
    // One deadline for all that connecting takes: a proxy that takes 1.8 s of 2 leaves
    // 0.2 s for the handshake, not 2 s of its own (3.8 s). Timed from the CONNECT, so that
    // a slow start of the program (under Wine, on a busy machine) does not count.
    if (c.proxied) {
      EXPECT_LT(Clock::now() - Clock::time_point(Clock::duration(asked.load())), std::chrono::seconds(3));
    }
    if (c.error.empty()) {
      EXPECT_EQ(0, result.exitCode) << result.output;
      EXPECT_EQ(Path("a.txt") + "\r\n", ReadFile(Ledger()));
    } else {
      EXPECT_EQ(1, result.exitCode);
      EXPECT_EQ(c.error, log.substr(log.rfind("[--:--:--]")));
      EXPECT_EQ("", ReadFile(Ledger()));
    }
    EXPECT_EQ("", peer->Finish());
  }
}

// The connections of a run as its server counts them: one for every file where the server
// keeps it, a new one wherever the last answer, the server or the configuration ends it. A
// kept connection that dies before it answers costs a new connection, never the run: the
// log and the ledger are those of a run without trouble. Over TLS each new connection
// resumes the session of the one before, also after a close without the closing notice.
TEST_F(UploadTest, ConnectionsAcrossTheFilesOfARun) {
  const std::string names[] = {"a.txt", "b.txt", "c.txt", "d.txt"};
  const std::string kept =
      "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nSet-Cookie: session=1\r\nContent-Length: 2\r\n\r\nok";
  const std::string closing = "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok";
  const std::string overLimit =
      "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Length: 102400\r\n\r\n" + std::string(102400, 'x');
  // Requests that differ from those of a client per file: another request line or
  // Connection line, a cookie sent back.
  std::atomic<int> strangeRequests = 0;
  std::string requestStart;  // of every request of the case
  // Reads one request and answers it; false when the client closed instead.
  const auto answer = [&strangeRequests, &requestStart](PeerConnection& c, const std::string& text) {
    const std::string request = c.ReceiveUntil("--\r\n");
    if (request.size() < 4 || request.compare(request.size() - 4, 4, "--\r\n") != 0) return false;
    if (request.rfind(requestStart, 0) != 0 || request.find("\r\nCookie:") != std::string::npos) {
      ++strangeRequests;
    }
    return c.Send(text);
  };
  const auto serveAll = [&](const std::string& text) {
    return [&answer, text](PeerConnection& c) {
      while (answer(c, text)) {
      }
    };
  };
  struct Case {
    const char* name;
    int tls;  // 0: http; else the highest TLS version the server offers
    const char* options;
    int connections;  // the server accepts exactly these, one script each
    std::function<void(PeerConnection&)> script;
    int resumed;         // over TLS: the handshakes that resumed a session
    int atOnce = 1;      // Connections: uploads at the same time, each on a connection of its own
    bool stray = false;  // the server sends what no request asked for: one warning, no kept connection
  };
  const Case cases[] = {
      {"kept for the run", 0, "", 1, serveAll(kept), 0},
      {"kept for the run, TLS", 0x0304, "", 1, serveAll(kept), 0},
      {"opt-out", 0, "<KeepConnection>FALSE</KeepConnection>", 4, serveAll(kept), 0},
      {"opt-out, TLS", 0x0304, "<KeepConnection>false</KeepConnection>", 4, serveAll(kept), 3},
      {"closed silently after every second answer", 0, "", 2,
       [&](PeerConnection& c) {
         if (answer(c, kept)) answer(c, kept);
       },
       0},
      {"closed silently after every second answer, TLS 1.2", 0x0303, "", 2,
       [&](PeerConnection& c) {
         if (answer(c, kept)) answer(c, kept);
       },
       1},
      {"reset when the next request starts", 0, "", 4,
       [&](PeerConnection& c) {
         if (answer(c, kept)) c.ReceiveUntil("\r\n\r\n");
         c.Reset();
       },
       0},
      {"reset when the next request starts, TLS with a read limit", 0x0304, "<ReadTimeout>20</ReadTimeout>", 4,
       [&](PeerConnection& c) {
         if (answer(c, kept)) c.ReceiveUntil("\r\n\r\n");
         c.Reset();
       },
       3},
      {"close without the closing notice, TLS 1.2", 0x0303, "", 4, [&](PeerConnection& c) { answer(c, closing); }, 3},
      {"close without the closing notice, TLS 1.3", 0x0304, "", 4, [&](PeerConnection& c) { answer(c, closing); }, 3},
      {"bytes after the answer", 0, "", 4, serveAll(kept + "HTTP/1.1 200 OK\r\n"), 0, 1, true},
      // HTTP/1.1 requests keep the connection by its rules, with the same retry and resumption.
      {"HTTP/1.1, kept without asking", 0, "<HttpVersion>1.1</HttpVersion>", 1,
       serveAll("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"), 0},
      {"HTTP/1.1, reset when the next request starts", 0, "<HttpVersion>1.1</HttpVersion>", 4,
       [&](PeerConnection& c) {
         if (answer(c, kept)) c.ReceiveUntil("\r\n\r\n");
         c.Reset();
       },
       0},
      {"HTTP/1.1, close without the closing notice, TLS 1.3", 0x0304, "<HttpVersion>1.1</HttpVersion>", 4,
       [&](PeerConnection& c) { answer(c, closing); }, 3},
      {"answer body over the limit", 0, "", 4, serveAll(overLimit), 0},
      // Two at once: two kept connections, or one per file; the first two handshakes find
      // no session yet, the others resume one. A kept connection that dies costs its
      // upload a new one, never the run.
      {"kept for the run, two at once", 0, "", 2, serveAll(kept), 0, 2},
      {"opt-out, TLS, two at once", 0x0304, "<KeepConnection>false</KeepConnection>", 4, serveAll(kept), 2, 2},
      {"reset when the next request starts, two at once", 0, "", 4,
       [&](PeerConnection& c) {
         if (answer(c, kept)) c.ReceiveUntil("\r\n\r\n");
         c.Reset();
       },
       0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.tls && !kTlsPeers) continue;
    // Before the peer starts: its thread reads it.
    requestStart = std::string(c.options).find("<HttpVersion>1.1") != std::string::npos
                       ? "POST /upload HTTP/1.1\r\nContent-Type: "
                       : "POST /upload HTTP/1.0\r\nConnection: keep-alive\r\n";
    std::unique_ptr<ScriptedPeer> peer;
    const PeerOptions options{.connections = c.connections, .concurrent = c.atOnce > 1};
#if QUOBRINA_TLS_PEERS
    if (c.tls) peer = std::make_unique<ScriptedTlsPeer>(c.script, TlsPeerOptions{.maxVersion = c.tls}, options);
#endif
    if (!peer) peer = std::make_unique<ScriptedPeer>(c.script, options);
    const std::string url =
        std::string(c.tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(peer->port()) + "/upload";
    WriteConfig(url, c.options + (c.atOnce > 1 ? "<Connections>" + std::to_string(c.atOnce) + "</Connections>" : ""));
    std::filesystem::remove(Ledger());
    // Files start in the queue's order, and with the lines of one step each; those at once
    // are recorded in the order they end.
    std::string log;
    std::string ledger;
    for (std::size_t i = 0; i < std::size(names); ++i) {
      WriteFile(Path(names[i]), names[i]);
      log += "[--:--:--] [LOGX] There are '" + std::to_string(std::size(names) - i) + "' files in queue\r\n" +
             "[--:--:--] [LOGX] Uploading file '" + Path(names[i]) + "' to server '" + url + "'\r\n" +
             "[--:--:--] [LOGX] Uploading file \"" + Path(names[i]) + "\"\r\n";
      if (c.stray && i == 1) {
        log += "[--:--:--] [WRNX] Bytes arrived on an idle connection: every later file goes on a new connection\r\n";
      }
      ledger += Path(names[i]) + "\r\n";
    }
    log += "[--:--:--] [LOGX] There are '0' files in queue\r\n[--:--:--] [LOGX] No files left: quiting\r\n";
    strangeRequests = 0;
    const ProgramResult result = Run();
    EXPECT_EQ("", peer->Finish());
    EXPECT_EQ(0, strangeRequests);
    EXPECT_EQ(0, result.exitCode);
    EXPECT_EQ(log, Log(result));
    EXPECT_EQ(SortedLines(ledger), SortedLines(ReadFile(Ledger())));
    if (c.atOnce == 1) {
      EXPECT_EQ(ledger, ReadFile(Ledger()));
    }
#if QUOBRINA_TLS_PEERS
    if (c.tls) {
      EXPECT_EQ(c.resumed, static_cast<ScriptedTlsPeer&>(*peer).resumedSessions());
    }
#endif
  }
}

// Uploads on several connections at once: a server that answers them in another order
// gets the ledger's lines in the order its answers came. The first error decides the run:
// nothing starts after it, the uploads in flight end and those the server took are
// recorded, and one that does not end is cut off after a grace (the longest time limit
// set), unrecorded; then the run ends with the first error's line.
TEST_F(UploadTest, UploadsOnSeveralConnectionsAtOnce) {
  using Clock = std::chrono::steady_clock;
  const std::string refused = "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n";
  const std::string accepted = "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Length: 2\r\n\r\nok";
  // The file name of the next request on the connection; empty when the client closed.
  const auto nextFile = [](PeerConnection& c) {
    const std::string request = c.ReceiveUntil("--\r\n");
    const std::size_t at = request.find("filename=\"");
    if (at == std::string::npos || !request.ends_with("--\r\n")) return std::string();
    return request.substr(at + 10, request.find('"', at + 10) - at - 10);
  };
  using Names = std::vector<std::string>;
  struct Case {
    const char* what;
    int atOnce;
    Names files;
    const char* limits;
    Names answered;       // the files the server takes, in the order it answers them
    const char* failing;  // answered 500 at once, or none
    const char* stalled;  // never answered: cut off
  };
  const Case cases[] = {
      {"answered in the reverse order",
       4,
       {"a.txt", "b.txt", "c.txt", "d.txt"},
       "",
       {"d.txt", "c.txt", "b.txt", "a.txt"},
       nullptr,
       nullptr},
      {"the others in flight end and are recorded",
       3,
       {"a.txt", "b.txt", "c.txt", "d.txt"},
       "",
       {"c.txt", "a.txt"},
       "b.txt",
       nullptr},
      {"one that is never answered is cut off after the grace",
       2,
       {"a.txt", "b.txt"},
       "<ConnectTimeout>1</ConnectTimeout>",
       {},
       "b.txt",
       "a.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClearSource();
    for (const std::string& name : c.files) WriteFile(Path(name), name);
    std::promise<void> failed;  // the failing file's answer is sent and its connection closed
    std::shared_future<void> failedSeen = failed.get_future().share();
    std::atomic<Clock::rep> failedAt{0};
    std::mutex lock;
    std::condition_variable turn;
    std::size_t answers = 0;  // of the files the server takes
    std::atomic<int> startedAfter{0};
    std::atomic<bool> stalledClosed{false};
    ScriptedPeer peer(
        [&](PeerConnection& connection) {
          const std::string name = nextFile(connection);
          const auto position = std::find(c.answered.begin(), c.answered.end(), name) - c.answered.begin();
          if (c.failing && name == c.failing) {
            connection.Send(refused);
            connection.WaitForClose();
            failedAt = Clock::now().time_since_epoch().count();
            failed.set_value();
          } else if (c.stalled && name == c.stalled) {
            stalledClosed = connection.WaitForClose();
          } else if (position < static_cast<std::ptrdiff_t>(c.answered.size())) {
            // Each answer well after the one before (or after the error): the run has seen
            // it by then.
            if (position == 0 && c.failing &&
                failedSeen.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
              return;
            }
            {
              std::unique_lock held(lock);
              if (!turn.wait_for(held, std::chrono::seconds(30), [&] { return answers == std::size_t(position); })) {
                return;
              }
            }
            if (position > 0 || c.failing)
              std::this_thread::sleep_for(std::chrono::milliseconds(c.failing ? 1000 : 300));
            for (bool first = true; connection.Send(accepted); first = false) {
              if (first) {
                const std::lock_guard held(lock);
                ++answers;
                turn.notify_all();
              } else {
                ++startedAfter;
              }
              if (nextFile(connection).empty()) break;
            }
          }
        },
        {.connections = c.atOnce, .concurrent = true});
    const std::string url = "http://127.0.0.1:" + std::to_string(peer.port()) + "/";
    WriteConfig(url, c.limits + std::string("<Connections>") + std::to_string(c.atOnce) + "</Connections>");
    const ProgramResult result = Run();
    const Clock::time_point ended = Clock::now();
    EXPECT_EQ("", peer.Finish());
    EXPECT_EQ(c.failing ? 1 : 0, result.exitCode);
    // Files start in the queue's order, each with the lines of a step.
    std::string log;
    for (int i = 0; i < c.atOnce; ++i) {
      log += "[--:--:--] [LOGX] There are '" + std::to_string(c.files.size() - i) + "' files in queue\r\n" +
             "[--:--:--] [LOGX] Uploading file '" + Path(c.files[i]) + "' to server '" + url + "'\r\n" +
             "[--:--:--] [LOGX] Uploading file \"" + Path(c.files[i]) + "\"\r\n";
    }
    log += c.failing ? "[--:--:--] [ERRX] ENetHTTPProtocolException: HTTP/1.1 500 Internal Server Error\r\n"
                     : "[--:--:--] [LOGX] There are '0' files in queue\r\n[--:--:--] [LOGX] No files left: quiting\r\n";
    EXPECT_EQ(log, Log(result));
    std::string recorded;
    for (const std::string& name : c.answered) recorded += Path(name) + "\r\n";
    EXPECT_EQ(recorded, ReadFile(Ledger()));
    EXPECT_EQ(0, startedAfter);
    if (c.stalled) {
      EXPECT_TRUE(stalledClosed);
      EXPECT_LT(ended - Clock::time_point(Clock::duration(failedAt.load())), std::chrono::seconds(6));
    }
  }
}

TEST_F(UploadTest, ConnectTimeoutEndsAConnectThatIsNeverAnswered) {
  // A listener whose accept queue is full drops further connection requests.
  ScriptedPeer listener(nullptr, {.connections = 0, .backlog = 0});
  std::vector<TNetTCPClient> queued(8);  // connected, never accepted, until one hangs
  const bool full = std::any_of(queued.begin(), queued.end(), [&](TNetTCPClient& client) {
    client.Host = "127.0.0.1";
    client.Port = listener.port();
    client.ConnectTimeout = 300;
    try {
      client.OpenConnection();
    } catch (const ENetConnectTimeout&) {
      return true;
    }
    return false;
  });
  if (!full) GTEST_SKIP() << "this network stack does not drop connection requests";
  WriteConfig("http://127.0.0.1:" + std::to_string(listener.port()) + "/", "<ConnectTimeout>0.5</ConnectTimeout>");
  WriteFile(Path("a.txt"), "a");
  const ProgramResult result = Run();
  EXPECT_EQ(1, result.exitCode);
  const std::string log = Log(result);
  EXPECT_EQ("[--:--:--] [ERRX] ENetConnectTimeout: Connect timed out.\r\n", log.substr(log.rfind("[--:--:--]")));
}

TEST_F(UploadTest, UnreachablePortEndsTheRunWithTheSocketError) {
  WriteFile(Path("a.txt"), "a");
  WriteConfig("http://127.0.0.1:9/");  // the discard port: nobody listens on loopback
  const ProgramResult result = Run();
  EXPECT_EQ(1, result.exitCode);
  const std::string log = Log(result);
  EXPECT_EQ("[--:--:--] [ERRX] ENetSocketError: Socket Error # 10061\r\nConnection refused.\r\n",
            log.substr(log.rfind("[--:--:--]")));
  EXPECT_EQ("", ReadFile(Ledger()));
}

// Control characters in the configured URL end the run before anything connects (nobody
// listens on the port anyway).
TEST_F(UploadTest, ControlCharactersInTheUrlEndTheRunBeforeConnecting) {
  WriteFile(Path("a.txt"), "a");
  const std::pair<std::string, std::string> cases[] = {
      {"http://127.0.0.1:9/up\x01load", "http://127.0.0.1:9/up%01load"},
      {"http://user:pw@127.0.0.1:9/a\x1B"
       "b?x=\x7F",
       "http://user:***@127.0.0.1:9/a%1Bb?x=%7F"},
      {"http://127.0.0.1:9/a\tb", "http://127.0.0.1:9/a%09b"},
      {"http://u:p/w?x@127.0.0.1:9/m\x01n", "http://u:***@127.0.0.1:9/m%01n"},
  };
  for (const auto& [url, shown] : cases) {
    SCOPED_TRACE(url);
    WriteConfig(url);
    const ProgramResult result = Run();
    EXPECT_EQ(1, result.exitCode);
    const std::string log = Log(result);
    EXPECT_EQ("[--:--:--] [ERRX] ENetURIException: URL \"" + shown + "\" contains a control character\r\n",
              log.substr(log.rfind("[--:--:--]")))
        << log;
    EXPECT_EQ("", ReadFile(Ledger()));
  }
}

TEST_F(UploadTest, AnUnusableLedgerEndsTheRunInsteadOfSendingAgain) {
  ReferenceReceiver receiver(Received());
  WriteConfig(receiver.Url());
  WriteFile(Path("a.txt"), "a");
  std::filesystem::create_directories(Ledger());  // the ledger's name is taken by a directory
  const ProgramResult result = Run();
  EXPECT_EQ(1, result.exitCode);
  const std::string log = Log(result);
  EXPECT_EQ("[--:--:--] [ERRX] EFCreateError: Cannot create file \"" + Ledger() + "\". A directory has that name\r\n",
            log.substr(log.rfind("[--:--:--]")));
  EXPECT_TRUE(receiver.Requests().empty());
}

// What no line break ends (the remains of a write cut short) and what follows a 0 byte are
// cut before the next line; a last line that lost only its LF is completed; lines that a
// bare LF ends are kept as they are.
TEST_F(UploadTest, ALedgerLineIsNeverAppendedToAnUnfinishedOne) {
  ReferenceReceiver receiver(Received());
  WriteConfig(receiver.Url());
  WriteFile(Path("a.txt"), "a");
  WriteFile(Path("b.txt"), "b");
  const std::string a = Path("a.txt");
  const std::string b = Path("b.txt");
  const std::pair<std::string, std::string> cases[] = {
      {a + "\r\n" + b.substr(0, b.size() - 3), a + "\r\n" + b + "\r\n"},
      {a + "\r\n" + std::string(1, '\0') + b + "\r\n", a + "\r\n" + b + "\r\n"},
      {a + "\n", a + "\n" + b + "\r\n"},
      {a + "\r", a + "\r\n" + b + "\r\n"},
  };
  std::size_t sent = 0;
  for (const auto& [before, after] : cases) {
    std::filesystem::create_directories(State());
    WriteFile(Ledger(), before);
    const ProgramResult result = Run();
    EXPECT_EQ(0, result.exitCode) << result.output;
    EXPECT_EQ(after, ReadFile(Ledger()));
    EXPECT_EQ(++sent, receiver.Requests().size());
  }
}

TEST_F(UploadTest, AFileAddedDuringTheRunIsSentInTheSameRun) {
  ReferenceReceiver receiver(Received());
  WriteConfig(receiver.Url("/slow/1"));
  WriteFile(Path("a.txt"), "a");
  const auto before = BodiesInReceiver(ReceivedFiles(receiver));
  std::thread adder([&] {
    WaitForNewBody(ReceivedFiles(receiver), before);  // a is being sent: the folder has been listed
    WriteFile(Path("b.txt"), "b");
  });
  const ProgramResult result = Run();
  adder.join();
  EXPECT_EQ(0, result.exitCode) << result.output;
  EXPECT_EQ(Path("a.txt") + "\r\n" + Path("b.txt") + "\r\n", ReadFile(Ledger()));
}

}  // namespace
}  // namespace qb::test
