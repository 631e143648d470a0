// SPDX-License-Identifier: Apache-2.0
// A user and a password in the configured address: they reach the server that they are
// for, and nothing else.
#include <cstdlib>
#include <filesystem>

#include "download-test.h"

namespace {

namespace fs = std::filesystem;
using ::testing::Each;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;

// Of "viewer:sec/ret", as a server sees it.
constexpr const char* kAuthorization = "Authorization: Basic dmlld2VyOnNlYy9yZXQ=\r\n";
constexpr const char* kFailingAnswers[] = {"404 Not Found", "503 Busy", "304 Not Modified"};

std::string withCredentials(std::string url) {
  return url.replace(url.find("://"), 3, "://viewer:sec%2Fret@");
}

std::string redirect(const std::string& target) {
  return httpAnswer("302 Found", {"Location: " + target, "Content-Length: 0"}, "");
}

class Credentials : public DownloadTest {
 protected:
  // The program's log comes on standard error too.
  static ProgramResult loggedDownload() {
    return runProgram({{FW_DOWNLOAD_PROGRAM, kWifi}, "/", 0, {"FW_UPDATE_LOG=stderr"}});
  }
  // All that the download wrote where others can read it.
  static std::string readableTraces(const ProgramResult& result) {
    std::string text = result.output + result.error;
    for (const std::string& directory : {std::string(fwplatform::kDownloadStatusDirectory), kPackages}) {
      for (const auto& entry : exists(directory) ? fs::recursive_directory_iterator(directory)
                                                 : fs::recursive_directory_iterator()) {
        text += entry.is_regular_file() ? readFile(entry.path()) : "";
      }
    }
    return text;
  }
  static void expectNothingLeaked(const ProgramResult& result) {
    const std::string traces = readableTraces(result);
    for (const char* secret : {"viewer", "sec%2Fret", "sec/ret", "ret@", "token"}) {
      EXPECT_THAT(traces, Not(HasSubstr(secret)));
    }
  }

  const std::string image = makeImage(2000);
};

TEST_F(Credentials, GoToTheServerAndIntoNoLogStatusOrNote) {
  OddServer server({{httpAnswer("200 OK", {"Content-Length: 2000", "ETag: \"x\""}, image.substr(0, 1000))}});
  configure(withCredentials(server.url()));

  const auto result = loggedDownload();

  EXPECT_THAT(result.error, HasSubstr("stopped after 1000 bytes"));
  EXPECT_TRUE(exists(kInfo));
  EXPECT_THAT(server.requests(), Each(HasSubstr(kAuthorization)));
  expectNothingLeaked(result);
}

TEST_F(Credentials, AreInNoSentenceAboutAFailure) {
  for (const char* answer : kFailingAnswers) {
    OddServer server({{httpAnswer(answer, {"Content-Length: 0"}, "")}});
    configure(withCredentials(server.url()));

    const auto result = loggedDownload();

    EXPECT_THAT(result.error, HasSubstr("does not give out http://127.0.0.1:"));
    expectNothingLeaked(result);
  }
}

TEST_F(Credentials, AreInNoSentenceAboutARedirect) {
  for (const char* target : {"ftp://viewer:sec%2Fret@h/x?token=1", "http://viewer:sec%2Fret@other/x?token=1",
                             "file:///token", "http://[token"}) {
    OddServer server({{redirect(target)}});
    configure(withCredentials(server.url()));

    const auto result = loggedDownload();

    EXPECT_THAT(result.error, HasSubstr("redirects to")) << target;
    if (std::string(target) != "file:///token") {
      expectNothingLeaked(result);
    }
  }
}

TEST_F(Credentials, FollowARedirectOnTheSameServerAlone) {
  OddServer other({{httpAnswer("200 OK", {"Content-Length: 2000"}, image)}});
  OddServer server({{redirect("/elsewhere")}, {redirect(other.url() + "x")}});
  configure(withCredentials(server.url()));

  EXPECT_EQ(download().exitCode, 0);

  EXPECT_THAT(server.requests(), SizeIs(2));
  EXPECT_THAT(server.requests(), Each(HasSubstr(kAuthorization)));
  EXPECT_THAT(other.requests(), SizeIs(1));
  EXPECT_THAT(other.requests(), Each(Not(HasSubstr("Authorization"))));
}

TEST_F(Credentials, AreInNoSentenceAboutAWrongConfiguration) {
  for (const char* line : {"url = https://viewer:sec/ret@h/x", "https://viewer:sec%2Fret@h/?token=1",
                           "url = https://viewer:sec%2Fret@h/#token", "ftp://viewer:sec%2Fret@h/"}) {
    writeFile("/etc/fw-update/download.conf", std::string(line) + "\n");

    const auto result = loggedDownload();

    EXPECT_EQ(result.exitCode, 1);
    EXPECT_THAT(result.error, HasSubstr("line 1 ")) << line;
    expectNothingLeaked(result);
  }
}

TEST_F(Credentials, AreNotMadeUp) {
  OddServer server({{httpAnswer("200 OK", {"Content-Length: 2000"}, image)}});
  configure(server.url());

  EXPECT_EQ(download().exitCode, 0);

  EXPECT_THAT(server.requests(), Each(Not(HasSubstr("Authorization"))));
}

}  // namespace
