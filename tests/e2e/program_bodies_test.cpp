// Request bodies on their way to programs: a program, batch file or listed script starts
// only once its body has arrived whole, sees exactly the bytes sent whether they were held
// in memory or in a temporary file, and a client that stops in the middle of its body gets
// no program run and leaves nothing held behind.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "common/settings.h"
#include "tests/e2e/harness.h"

namespace {

constexpr size_t kInMemory = 1000;       // well inside what the server holds in memory
constexpr size_t kInFile = 200000;       // well past it: held in a temporary file

class ProgramBodyTest : public KoraxTest {
 protected:
  void SetUp() override {
    KoraxTest::SetUp();
    started = root.Below("started");
    // Notes that it ran, then answers with the size and checksum of its whole input.
    const std::string program = "#!/bin/sh\n: > '" + started + "'\nsum=$(md5sum | cut -c1-32)\n"
                                "printf 'Content-type: text/plain\\r\\n\\r\\n%s %s' "
                                "\"$CONTENT_LENGTH\" \"$sum\"\n";
    ASSERT_TRUE(WriteExecutable(site + "/cgi/sum.exe", program));
    ASSERT_TRUE(WriteExecutable(site + "/cgi/sum.bat", program));
    // And a script of a listed type, run through its interpreter.
    ASSERT_TRUE(WriteWholeFile(site + "/cgi/sum.sh", program));
    const std::string types = std::string("SH=/bin/sh") + '\0' + '\0';
    ASSERT_EQ(SaveSettingList(kValueProgramTypes, types.data(), types.size()), 0u);
  }

  static std::string Head(const std::string& url, size_t length) {
    return "POST " + url + " HTTP/1.0\r\nContent-length: " + std::to_string(length) + "\r\n\r\n";
  }

  static std::string BodyOf(size_t size) {
    std::string body(size, '\0');
    for (size_t i = 0; i < size; ++i) body[i] = static_cast<char>(i * 131 + i / 7);
    return body;
  }

  // What the program answers for a body: its length and checksum.
  std::string ExpectedAnswer(const std::string& body) const {
    const std::string path = root.Below("body.bin");
    EXPECT_TRUE(WriteWholeFile(path, body));
    return std::to_string(body.size()) + " " +
           CommandOutput("md5sum < '" + path + "' | cut -c1-32").substr(0, 32);
  }

  static std::string AnswerBody(const std::string& answer) {
    const size_t end = answer.find("\r\n\r\n");
    return end == std::string::npos ? "" : answer.substr(end + 4);
  }

  bool ProgramStarted() const { return access(started.c_str(), F_OK) == 0; }

  // The server's open files in the root's temporary folder.
  size_t HeldBodyFiles(pid_t server) const {
    size_t count = 0;
    std::error_code error;
    const std::string folder = root.Below("temp/");
    const std::string fds = "/proc/" + std::to_string(server) + "/fd";
    for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
      const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
      if (target.rfind(folder, 0) == 0) ++count;
    }
    return count;
  }

  // Waits up to five seconds for the server to hold `files` body files.
  bool WaitForHeldBodyFiles(pid_t server, size_t files) const {
    for (int i = 0; i < 100; ++i) {
      if (HeldBodyFiles(server) == files) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  std::string started;
};

TEST_F(ProgramBodyTest, ProgramStartsOnlyOnceItsBodyIsWhole) {
  StartService();
  const pid_t server = ServicePid();
  ASSERT_NE(server, 0);
  for (const char* url : {"/cgi/sum.exe", "/cgi/sum.bat", "/cgi/sum.sh"}) {
    for (size_t size : {kInMemory, kInFile}) {
      SCOPED_TRACE(std::string(url) + " " + std::to_string(size));
      (void)unlink(started.c_str());
      const std::string body = BodyOf(size);
      RawClient client(port);
      ASSERT_TRUE(client.Send(Head(url, size) + body.substr(0, size - 10)));
      // All but the last ten bytes are there: the server holds them, and nothing runs.
      EXPECT_TRUE(WaitForHeldBodyFiles(server, size == kInFile ? 1 : 0));
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      EXPECT_FALSE(ProgramStarted());
      EXPECT_EQ(CountChildProcesses(server), 0u);
      ASSERT_TRUE(client.Send(body.substr(size - 10)));
      EXPECT_EQ(AnswerBody(client.ReceiveAll()), ExpectedAnswer(body));
      EXPECT_TRUE(ProgramStarted());
      EXPECT_EQ(HeldBodyFiles(server), 0u) << "the body goes with its request";
    }
  }
}

TEST_F(ProgramBodyTest, BodiesAroundTheMemoryBoundArriveExact) {
  StartService();
  for (size_t size : {size_t{65535}, size_t{65536}, size_t{65537}, size_t{65536 + 300},
                      size_t{2 * 65536 + 1}, size_t{3000000}}) {
    SCOPED_TRACE(size);
    const std::string body = BodyOf(size);
    const std::string answer = ExchangeRaw(port, Head("/cgi/sum.exe", size) + body, 30000);
    EXPECT_EQ(AnswerBody(answer), ExpectedAnswer(body));
  }
}

TEST_F(ProgramBodyTest, AClientThatStopsMidBodyGetsNoProgram) {
  StartService();
  const pid_t server = ServicePid();
  ASSERT_NE(server, 0);
  for (size_t size : {kInMemory, kInFile}) {
    SCOPED_TRACE(size);
    RawClient client(port);
    ASSERT_TRUE(client.Send(Head("/cgi/sum.exe", size) + BodyOf(size / 2)));
    EXPECT_TRUE(WaitForHeldBodyFiles(server, size == kInFile ? 1 : 0));
    shutdown(client.socket, SHUT_WR);
    // No answer: the body never came whole, so there is nothing a program could answer.
    EXPECT_EQ(client.ReceiveAll(), "");
    EXPECT_TRUE(WaitForHeldBodyFiles(server, 0));
  }
  EXPECT_FALSE(ProgramStarted());
  EXPECT_EQ(CountChildProcesses(server), 0u);
}

}  // namespace
