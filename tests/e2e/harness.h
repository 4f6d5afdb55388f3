// The end-to-end harness: a temporary system root holding a small site and the service
// "Wendrake" created on the built korax, a free loopback port, the korax command line run
// as an administrator runs it, a raw-socket client that returns every byte, curl, and
// readers of the transaction log and the event log. Teardown stops what was started.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/temp_root.h"

// What a program printed and how it ended.
struct ProgramRun {
  std::string output;   // standard output and standard error together
  int exitCode = -1;
};

// One event of the Application log, as the tests look at it.
struct LoggedEvent {
  uint32_t id;
  uint16_t type;
  std::vector<std::string> strings;
  std::string message;
};


// Sends `request` to 127.0.0.1:port, then reads until the server closes (at most
// `timeoutMs`); returns every byte received.
std::string ExchangeRaw(uint16_t port, const std::string& request, int timeoutMs = 10000);

// The same from the loopback address `source` (127.0.0.2 and up are this machine's too), so
// that host masks see another client.
std::string ExchangeFrom(const char* source, uint16_t port, const std::string& request);

// A connected client socket that the test drives piece by piece.
struct RawClient {
  explicit RawClient(uint16_t port);
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool Send(const std::string& bytes);
  // Bytes that arrive within `timeoutMs`; stops early when the server closes.
  std::string ReceiveFor(int timeoutMs);
  // Everything until the server closes (at most `timeoutMs`).
  std::string ReceiveAll(int timeoutMs = 10000);

  int socket = -1;
};

// Runs a shell command and returns its standard output.
std::string CommandOutput(const std::string& command);
// Runs a shell command and returns its standard output and error with its exit status.
ProgramRun RunCommand(const std::string& command);

// Writes a file that the kernel can start (mode 0755), creating its folders.
bool WriteExecutable(const std::string& path, const std::string& contents);

// The open descriptors of a process, and its children (zombies included), from /proc.
size_t CountOpenDescriptors(pid_t pid);
size_t CountChildProcesses(pid_t pid);

class KoraxTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs korax with the arguments (split at spaces) and returns its output.
  ProgramRun Korax(const std::string& arguments);
  // Runs ntctl likewise.
  ProgramRun Ntctl(const std::string& arguments);
  // "korax -start", expecting the started message.
  void StartService();
  // The service's process id, or 0 when none runs.
  pid_t ServicePid();

  std::string KoraxPath() const;
  // The text of today's transaction log file ("" when there is none).
  std::string TodayLogText() const;
  // Waits until today's log holds at least `lines` lines; returns its text.
  std::string WaitForLogLines(size_t lines, int timeoutMs = 5000) const;
  std::vector<LoggedEvent> Events() const;
  // Every event's message, one a line, for a failure's message.
  std::string EventsText() const;
  size_t CountEvents(uint32_t id) const;
  // private/secret.htm of the site, which only the realm's user "demo" (password
  // "Pa55-word", in the old stored form) may GET, and that user.
  void WriteProtectedDocument(const std::string& contents);

  TempRoot root;
  uint16_t port = 0;
  std::string site;   // the data directory (a Linux path)
};
