// The end-to-end harness: system root, service, command lines, clients and log readers.
#include "tests/e2e/harness.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <thread>

#include "common/realm.h"
#include "common/settings.h"
#include "platform/eventlog/eventlog.h"
#include "platform/registry/registry.h"
#include "platform/services/services.h"
#include "tests/e2e/proxy_peers.h"

namespace {

// Sets up a service to test in a root of its own, drives it through its command lines and talks to
// it over loopback sockets. SetUp writes the site, the event source, the service entry and the
// settings but starts nothing, so a test can still change settings before StartService. The
// helpers report most failures as an empty string, a zero count or an exit code of -1, and leave
// the judging to the test. TearDown stops whatever service process is still running.
constexpr const char* kEventSourceKey =
    "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Wendrake";

// The context must be the vector that Events passes in, since the cast back is unchecked.
bool CollectEvent(const EventRecord& record, void* context) {
  auto* events = static_cast<std::vector<LoggedEvent>*>(context);
  LoggedEvent event{record.eventId, record.type, {}, record.message};
  for (uint16_t i = 0; i < record.stringCount; ++i) event.strings.emplace_back(record.strings[i]);
  events->push_back(event);
  return true;
}

}  // namespace

// The exit status is dropped and only standard output is captured. A caller that needs more puts
// it in the command, as in "2>&1; echo \"exit $?\"".
std::string CommandOutput(const std::string& command) {
  std::string output;
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
  pclose(pipe);
  return output;
}

bool WriteExecutable(const std::string& path, const std::string& contents) {
  return WriteWholeFile(path, contents) && chmod(path.c_str(), 0755) == 0;
}

// Taking the error code keeps a process that has already gone from throwing here; the loop then
// has no entries and the count is 0.
size_t CountOpenDescriptors(pid_t pid) {
  size_t count = 0;
  std::error_code error;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    (void)entry;
    ++count;
  }
  return count;
}

// Counts direct children only. One that has ended still counts until its parent reaps it, because
// its stat entry stays until then.
size_t CountChildProcesses(pid_t pid) {
  size_t count = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string stat = ReadWholeFile(entry.path().string() + "/stat");
    // "pid (name) state ppid ...": the name may hold spaces, so read after its ")".
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    int parent = 0;
    char state = 0;
    // For "12 (my prog) S 7 ..." the scan starts after the last ")" and reads state S and parent
    // 7.
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == pid)
      ++count;
  }
  return count;
}

// A failed connection leaves the socket at -1, which makes Send return false and the receivers
// return an empty string. Close-on-exec keeps programs started meanwhile, such as a "-stop" from
// another thread, from inheriting the connection and holding it open.
RawClient::RawClient(uint16_t port) {
  socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = LoopbackSocketAddress(port);
  if (connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(socket);
    socket = -1;
  }
}

RawClient::~RawClient() {
  if (socket >= 0) close(socket);
}

bool RawClient::Send(const std::string& bytes) {
  size_t done = 0;
  while (socket >= 0 && done < bytes.size()) {
    // The kernel may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a connection
    // the server has closed into an error return instead of a SIGPIPE that would end the test
    // program.
    const ssize_t sent = send(socket, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    done += static_cast<size_t>(sent);
  }
  return socket >= 0;
}

// The time limit covers the whole call, not each read: with 1000 ms given and bytes arriving after
// 300, the next poll waits at most 700. End of data, an error and the time running out all return
// what has arrived so far, so the caller can't tell them apart.
std::string RawClient::ReceiveFor(int timeoutMs) {
  std::string received;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (socket >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd ready{socket, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[65536];
    const ssize_t got = recv(socket, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    received.append(buffer, static_cast<size_t>(got));
  }
  return received;
}

// Returns early only when the server closes or the connection fails; on a connection kept open it
// waits out the full time.
std::string RawClient::ReceiveAll(int timeoutMs) { return ReceiveFor(timeoutMs); }

ProgramRun RunCommand(const std::string& commandLine) {
  ProgramRun run;
  std::FILE* pipe = popen((commandLine + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, got);
  const int status = pclose(pipe);
  // pclose returns a wait status, not the exit code: a program that exits with 3 gives 3 here, and
  // a shell ended by a signal gives -1.
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

std::string ExchangeRaw(uint16_t port, const std::string& request, int timeoutMs) {
  RawClient client(port);
  if (!client.Send(request)) return "";
  return client.ReceiveAll(timeoutMs);
}

std::string ExchangeFrom(const char* source, uint16_t port, const std::string& request) {
  const int client = socket(AF_INET, SOCK_STREAM, 0);
  if (client < 0) return "";
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, source, &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  std::string answer;
  // The source port is left at zero, so the kernel picks a free one and only the address is fixed.
  if (bind(client, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
      connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
    SendBytes(client, request);
    // This limit applies to each recv, unlike the overall deadline in ReceiveFor.
    timeval limit{10, 0};
    setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char buffer[4096];
    for (ssize_t got; (got = recv(client, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, got);
  }
  close(client);
  return answer;
}

void KoraxTest::WriteProtectedDocument(const std::string& contents) {
  ASSERT_TRUE(WriteWholeFile(site + "/private/secret.htm", contents));
  // The access file has the document's own name, inside a $KORAX$.ACL directory beside it. The
  // user it allows must match the one added to the realm below.
  ASSERT_TRUE(WriteWholeFile(site + "/private/$KORAX$.ACL/secret.htm",
                             "Allow-user:\tGET, demo, *\n"));
  RealmDatabase realm{};
  char encoded[kEncodedPasswordCapacity];
  ASSERT_TRUE(EncodePassword("Pa55-word", encoded, sizeof encoded));
  ASSERT_EQ(AddRealmUser(&realm, "demo", encoded), 0u);
  ASSERT_EQ(SaveRealmDatabase(&realm), 0u);
  FreeRealmDatabase(&realm);
}

void KoraxTest::SetUp() {
  port = FindFreeLoopbackPort();
  ASSERT_NE(port, 0);
  site = root.Below("site");
  ASSERT_TRUE(WriteWholeFile(site + "/default.htm", "<HTML>home</HTML>\n"));
  ASSERT_TRUE(WriteWholeFile(site + "/docs/readme.txt", "plain text\n"));

  // The event source and the service, as the installer registers them.
  HKEY source = nullptr;
  ASSERT_EQ(RegCreateKey(kLocalMachine, kEventSourceKey, &source), 0u);
  const std::string korax = KoraxPath();
  // The size counts the terminating null, as registry strings do.
  ASSERT_EQ(RegSetValue(source, "EventMessageFile", kRegExpandSz, korax.c_str(),
                        static_cast<uint32_t>(korax.size() + 1)),
            0u);
  const uint32_t types = 7;
  ASSERT_EQ(RegSetValue(source, "TypesSupported", kRegDword, &types, sizeof types), 0u);
  RegCloseKey(source);

  const ProgramRun created =
      Ntctl("svc create Wendrake " + korax + " --display 'Wendrake Server'");
  ASSERT_EQ(created.exitCode, 0) << created.output;

  // The settings below the service key, once the key exists.
  ASSERT_EQ(SaveSettingText(kValueDirectory, site.c_str()), 0u);
  ASSERT_EQ(SaveSettingNumber(kValuePortNo, port), 0u);
  ASSERT_EQ(SaveSettingNumber(kValueLoggingEnabled, 1), 0u);
  // This path lies at drives/c/WINDOWS below the root, where TodayLogText looks for the log.
  ASSERT_EQ(SaveSettingText(kValueLogDirectory, "C:\\WINDOWS"), 0u);
}

void KoraxTest::TearDown() {
  // Read before the stop, because a stopped service no longer has a process id to wait for.
  const pid_t pid = ServicePid();
  if (pid == 0) return;
  Korax("-stop");
  // Signal 0 only asks whether the process exists. After 50 rounds of 100 ms, about five seconds,
  // a process still there is killed so that it can't outlive the test.
  for (int i = 0; i < 50 && kill(pid, 0) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (kill(pid, 0) == 0) kill(pid, SIGKILL);
}


std::string KoraxTest::KoraxPath() const { return BuiltProgramDirectory() + "/korax"; }

ProgramRun KoraxTest::Korax(const std::string& arguments) {
  return RunCommand(KoraxPath() + " " + arguments);
}

ProgramRun KoraxTest::Ntctl(const std::string& arguments) {
  return RunCommand(BuiltProgramDirectory() + "/ntctl " + arguments);
}

// The output must match exactly, and a mismatch prints the logged events. A failed assertion
// returns from this method only; the calling test goes on to its next line.
void KoraxTest::StartService() {
  const ProgramRun started = Korax("-start");
  ASSERT_EQ(started.output, "Wendrake Server service started\n") << EventsText();
}

std::string KoraxTest::EventsText() const {
  std::string text = "events:\n";
  for (const LoggedEvent& event : Events()) text += "  " + event.message + "\n";
  return text;
}

pid_t KoraxTest::ServicePid() {
  ServiceHandle manager = nullptr;
  ServiceHandle service = nullptr;
  pid_t pid = 0;
  // Each call needs the handle from the one before, so the chain stops at the first failure and
  // the result stays 0, which callers take as not running.
  if (OpenServiceManager(kManagerConnect, &manager) == 0 &&
      OpenService(manager, "Wendrake", kServiceQueryStatus, &service) == 0 &&
      QueryServiceProcessId(service, &pid) != 0) {
    pid = 0;
  }
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return pid;
}

std::string KoraxTest::TodayLogText() const {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char name[32];
  // The name follows the local day, so a test that runs past midnight reads the new day's file.
  std::strftime(name, sizeof name, "KX%y%m%d.LOG", &local);
  return ReadWholeFile(root.Below(std::string("drives/c/WINDOWS/") + name));
}

// Counts line ends, so an unfinished last line doesn't count. The file is read at least once, and
// a limit of 100 ms gives reads at 0, 50 and 100. When time runs out the text comes back with too
// few lines, so the caller must check it.
std::string KoraxTest::WaitForLogLines(size_t lines, int timeoutMs) const {
  std::string text;
  for (int waited = 0; waited <= timeoutMs; waited += 50) {
    text = TodayLogText();
    size_t count = 0;
    for (char c : text) count += c == '\n';
    if (count >= lines) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return text;
}

std::vector<LoggedEvent> KoraxTest::Events() const {
  std::vector<LoggedEvent> events;
  (void)ReadEventLog(CollectEvent, &events);
  return events;
}

// Compares the full 32-bit id, so a test passes 0xC000000A and not just its low part.
size_t KoraxTest::CountEvents(uint32_t id) const {
  size_t count = 0;
  for (const LoggedEvent& event : Events()) count += event.id == id;
  return count;
}
