#include <gtest/gtest.h>

#include <iterator>
#include <vector>

#include "support/child_process.h"
#include "support/error_texts.h"
#include "support/temp_dir.h"
#include "xml/xml_document.h"

namespace qb::test {
namespace {

// The error line the binary prints for a configuration that cannot be used.
TEST(ConfigurationErrorsTest, EachFailureIsOneErrorLineAndExitCodeOne) {
  ScopedTempDir dir;
  const std::string file = dir.file("upload.xml");
  const std::string state = dir.file("state");
  struct Case {
    std::string content;  // empty: the file does not exist
    std::string errorLine;
  };
  const Case cases[] = {
      {"", "[--:--:--] [ERRX] EFOpenError: Cannot open file \"" + file + "\". " + MissingFileText() + "\r\n"},
      {"<settings><configData></settings>", "[--:--:--] [ERRX] Exception: Text \"configData\" expected at [1:25]\r\n"},
      {"<settings><other/></settings>", "[--:--:--] [ERRX] Exception: Error: Child node \"configData\" not found\r\n"},
      {"<settings><configData><ConfigFolder>" + state + "</ConfigFolder></configData></settings>",
       "[--:--:--] [ERRX] Exception: Error: Child node \"UploadServer\" not found\r\n"},
  };
  // A server option that cannot be used ends the run before the queue is even listed.
  const std::string server = "<settings><configData><ConfigFolder>" + state +
                             "</ConfigFolder><UploadServer><UploadAT>https://127.0.0.1:9/</UploadAT>";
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
      {server + "<Connections>8x</Connections>" + end,
       "[--:--:--] [ERRX] Exception: Error: \"Connections\" must be a whole number from 1 to 64, not \"8x\"\r\n"},
      {server + "<ProxyUsername>branch12</ProxyUsername>" + end,
       "[--:--:--] [ERRX] Exception: Error: \"ProxyUsername\" is given, but \"Proxy\" is not\r\n"},
      {server + "<CertificateFile>ca.pem</CertificateFile>" + end,
       "[--:--:--] [ERRX] Exception: Error: \"CertificateFile\" is given, but \"VerifyCertificate\" is not true\r\n"},
      {"<settings><configData><ConfigFolder>" + state +
           "</ConfigFolder><UploadServer><UploadAT>http://127.0.0.1:9/</UploadAT>"
           "<VerifyCertificate>TRUE</VerifyCertificate>" +
           end,
       "[--:--:--] [ERRX] Exception: Error: \"VerifyCertificate\" is true, but the upload URL is not https\r\n"},
  };
  // A binary configuration holds typed values: a date out of range cannot become text.
  auto binary = MakeRef<TXmlDocument>();
  binary->LoadXml("<settings><configData><ConfigFolder/></configData></settings>");
  const Ref<TXmlNode> folder = binary->GetDocumentElement()->SelectFirst("configData\\ConfigFolder");
  folder->AppendChild(MakeRef<TXmlText>(binary->GetNameTable(), Variant::FromDateTime(1e300)));
  std::vector<Case> all(std::begin(cases), std::end(cases));
  all.push_back({binary->GetBinaryXml(), "[--:--:--] [ERRX] EConvertError: Invalid argument to date decode\r\n"});
  all.insert(all.end(), std::begin(optionCases), std::end(optionCases));
  for (const Case& c : all) {
    if (c.content.empty()) {
      std::remove(file.c_str());
    } else {
      WriteFile(file, c.content);
    }
    const ProgramResult result = RunQuobrina({"-configFile=" + file});
    EXPECT_EQ(1, result.exitCode);
    EXPECT_EQ("[--:--:--] [LOGX] commandLine = '" + QuobrinaPath() + " -configFile=" + file + "'\r\n" + c.errorLine,
              StripStamps(result.output));
  }
}

}  // namespace
}  // namespace qb::test
