// The service manager driven for real: services are created in a temporary system root,
// their process (wendrake_test_service) started, controlled, killed and deleted, and the
// NT results checked at each step.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "platform/registry/registry.h"
#include "platform/services/services.h"
#include "platform/text/text.h"
#include "tests/support/temp_root.h"

namespace {

std::string TestServiceProgram() { return BuiltProgramDirectory() + "/wendrake_test_service"; }

// The user and system time a process has used so far, in clock ticks.
long ProcessCpuTicks(pid_t processId) {
  // The program name stands in parentheses and may itself contain spaces or a closing parenthesis,
  // so the last one in the text is taken as its end. In "7 (x) S 1" that is index 4, and two
  // further on, at index 6, stands the state letter.
  std::string stat = ReadWholeFile("/proc/" + std::to_string(processId) + "/stat");
  size_t afterName = stat.rfind(')');
  if (afterName == std::string::npos) return -1;
  // After the name: state, then fields 4 to 13, then utime and stime.
  const char* at = stat.c_str() + afterName + 2;
  // fields[0] takes field 4 of the stat line, so field n lands in fields[n - 4]: utime, field 14,
  // in fields[10] and stime, field 15, in fields[11]. The state and these twelve numbers make the
  // 13 conversions that sscanf must report.
  long fields[13] = {};
  char state = 0;
  if (sscanf(at, "%c %ld %ld %ld %ld %ld %ld %ld %ld %ld %ld %ld %ld", &state, &fields[0],
             &fields[1], &fields[2], &fields[3], &fields[4], &fields[5], &fields[6], &fields[7],
             &fields[8], &fields[9], &fields[10], &fields[11]) != 13)
    return -1;
  return fields[10] + fields[11];
}

// Gives each test an open manager on its own system root. Tests create services with Create, get
// handles from Open, which notes them in opened, and TearDown uses that list to kill what still
// runs and close the handles. A service whose handle is not in the list is not killed at the end.
class ServiceManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tests share one process, so a registry database that an earlier one left open is closed
    // before the manager is opened for this test's root.
    RegCloseDatabase();
    // A failure here skips the test body, but TearDown still runs, with manager as it stands and
    // opened empty.
    ASSERT_EQ(0u, OpenServiceManager(kManagerAllAccess, &manager));
  }

  void TearDown() override {
    for (ServiceHandle service : opened) {
      pid_t processId = 0;
      // The pid must be above 0 because kill with pid 0 would signal the whole process group, this
      // test program included. A service that is not running makes the query fail and is passed
      // over.
      if (QueryServiceProcessId(service, &processId) == 0 && processId > 0)
        kill(processId, SIGKILL);
      CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
    RegCloseDatabase();
  }

  // Returns the manager's result instead of checking it, so tests can also use it for creations
  // that must be refused. The new handle is closed at once; a test that needs one calls Open.
  uint32_t Create(const char* name, const std::string& image,
                  uint32_t startType = kServiceDemandStart) {
    ServiceDefinition definition;
    definition.serviceName = name;
    definition.displayName = "Test Service";
    // Only a pointer into image is stored, which is enough because the string outlives the
    // CreateService call below.
    definition.binaryPath = image.c_str();
    definition.startType = startType;
    ServiceHandle service = nullptr;
    uint32_t result = CreateService(manager, definition, &service);
    CloseServiceHandle(service);
    return result;
  }

  // The handle belongs to the fixture from here on, and tests must not close it themselves. A
  // failure is recorded without ending the test, and the caller then gets the null handle, which
  // is not listed.
  ServiceHandle Open(const char* name, uint32_t access = kServiceAllAccess) {
    ServiceHandle service = nullptr;
    EXPECT_EQ(0u, OpenService(manager, name, access, &service)) << name;
    if (service) opened.push_back(service);
    return service;
  }

  uint32_t State(ServiceHandle service) {
    ServiceStatus status;
    EXPECT_EQ(0u, QueryServiceStatus(service, &status));
    return status.currentState;
  }

  // Polls until the service reports the state; false after ten seconds.
  bool WaitForState(ServiceHandle service, uint32_t state) {
    for (int attempt = 0; attempt < 200; ++attempt) {
      if (State(service) == state) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // Returns only after the service reports RUNNING or the wait has run out, because StartService
  // can return while the start is still pending.
  ServiceHandle CreateAndStart(const char* name) {
    EXPECT_EQ(0u, Create(name, TestServiceProgram()));
    ServiceHandle service = Open(name);
    EXPECT_EQ(0u, StartService(service, 0, nullptr));
    EXPECT_TRUE(WaitForState(service, kServiceRunning));
    return service;
  }

  // Declared first, so it is constructed before the other members and destroyed after them.
  TempRoot root;
  ServiceHandle manager = nullptr;
  std::vector<ServiceHandle> opened;
};

TEST_F(ServiceManagerTest, RunsTheWholeLifeOfAService) {
  ServiceHandle service = CreateAndStart("Probe");
  EXPECT_EQ(kErrorServiceAlreadyRunning, StartService(service, 0, nullptr));

  ServiceStatus status;
  // The status that comes back with a control already shows its effect: PAUSED is expected here
  // without any waiting. Interrogate then reads the same state without changing it.
  ASSERT_EQ(0u, ControlService(service, kServiceControlPause, &status));
  EXPECT_EQ(kServicePaused, status.currentState);
  ASSERT_EQ(0u, ControlService(service, kServiceControlInterrogate, &status));
  EXPECT_EQ(kServicePaused, status.currentState);
  ASSERT_EQ(0u, ControlService(service, kServiceControlContinue, &status));
  EXPECT_EQ(kServiceRunning, status.currentState);
  EXPECT_EQ(kServiceWin32OwnProcess, status.serviceType);
  EXPECT_EQ(kServiceAcceptStop | kServiceAcceptPauseContinue, status.controlsAccepted);

  ASSERT_EQ(0u, ControlService(service, 200, &status));
  EXPECT_EQ("200\n", WaitForFileText(root.Below("control-200"), "200\n"));
  EXPECT_EQ(kServiceRunning, status.currentState);

  // The test service does not accept shutdown; codes outside the ranges are no controls.
  EXPECT_EQ(kErrorInvalidServiceControl, ControlService(service, kServiceControlShutdown, &status));
  EXPECT_EQ(kErrorInvalidParameter, ControlService(service, 6, &status));
  EXPECT_EQ(kErrorInvalidParameter, ControlService(service, 256, &status));

  ASSERT_EQ(0u, ControlService(service, kServiceControlStop, &status));
  // Both states are right, since the service may or may not have finished stopping by the time it
  // answers. That is why the test waits for STOPPED before it sends another control.
  EXPECT_TRUE(status.currentState == kServiceStopPending || status.currentState == kServiceStopped);
  EXPECT_TRUE(WaitForState(service, kServiceStopped));
  EXPECT_EQ(kErrorServiceNotActive, ControlService(service, kServiceControlStop, &status));
  // The ending dispatcher takes its socket file with it, a moment after STOPPED.
  bool removed = false;
  for (int attempt = 0; attempt < 100 && !removed; ++attempt) {
    removed = !std::filesystem::exists(root.Below("run/probe.ctl"));
    if (!removed) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(removed);

  ASSERT_EQ(0u, DeleteService(service));
  ServiceHandle gone = nullptr;
  // Deleting a stopped service frees its name at once, although the handle used for the deletion
  // is still open.
  EXPECT_EQ(kErrorServiceDoesNotExist, OpenService(manager, "Probe", kServiceAllAccess, &gone));
}

TEST_F(ServiceManagerTest, FindsServicesByNameWithoutRegardToCase) {
  ASSERT_EQ(0u, Create("Wendrake", TestServiceProgram()));
  EXPECT_EQ(kErrorServiceExists, Create("WENDRAKE", TestServiceProgram()));
  // A third spelling opens the same service, and the key name read through it is the one given at
  // creation, not the one used to open it.
  ServiceHandle service = Open("wendrake");
  char keyName[kServiceNameCapacity];
  ASSERT_EQ(0u, GetServiceKeyName(service, keyName, sizeof keyName));
  EXPECT_STREQ("Wendrake", keyName);

  ServiceHandle missing = nullptr;
  EXPECT_EQ(kErrorServiceDoesNotExist, OpenService(manager, "Nobody", kServiceAllAccess, &missing));
  // A service name becomes part of a registry path and, in lower case, of the socket file's name,
  // as in run/probe.ctl; both kinds of slash are separators in one or the other.
  for (const char* bad : {"", "a\\b", "a/b", "tab\there"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(kErrorInvalidName, Create(bad, TestServiceProgram()));
  }
}

TEST_F(ServiceManagerTest, KeepsTheServiceDatabaseInTheRegistry) {
  ServiceDefinition definition;
  definition.serviceName = "Wendrake";
  definition.displayName = "Wendrake Server";
  // No such file exists here, and the service is never started: creation only records the path.
  definition.binaryPath = "C:\\WIN32APP\\WENDRAKE\\KORAX.EXE";
  definition.startType = kServiceAutoStart;
  const char* dependencies[] = {"Tcpip", "EventLog"};
  definition.dependencies = dependencies;
  definition.dependencyCount = 2;
  ServiceHandle service = nullptr;
  ASSERT_EQ(0u, CreateService(manager, definition, &service));
  opened.push_back(service);

  HKEY key = nullptr;
  ASSERT_EQ(0u, RegOpenKey(kLocalMachine, "SYSTEM\\CurrentControlSet\\Services\\Wendrake",
                           kKeyRead, &key));
  // The expected bytes are compared in full, with terminators and length, since other programs may
  // read these values straight from the registry.
  struct TextCase {
    const char* name;
    uint32_t type;
    std::string bytes;
  };
  // The strings with inner zero bytes need an explicit length, or they would end at the first
  // zero. DependOnService is 6 bytes for Tcpip, 9 for EventLog, each with its terminator, and 1
  // more zero to end the list: 16. Numbers are stored with the low byte first, so an automatic
  // start, 2, is 02 00 00 00. ObjectName and ErrorControl were not set above and show the
  // defaults.
  const TextCase texts[] = {
      {"ImagePath", kRegExpandSz, std::string("C:\\WIN32APP\\WENDRAKE\\KORAX.EXE") + '\0'},
      {"DisplayName", kRegSz, std::string("Wendrake Server") + '\0'},
      {"ObjectName", kRegSz, std::string("LocalSystem") + '\0'},
      {"DependOnService", kRegMultiSz, std::string("Tcpip\0EventLog\0\0", 16)},
      {"Type", kRegDword, std::string("\x10\0\0\0", 4)},
      {"Start", kRegDword, std::string("\x02\0\0\0", 4)},
      {"ErrorControl", kRegDword, std::string("\x01\0\0\0", 4)},
  };
  for (const TextCase& expected : texts) {
    SCOPED_TRACE(expected.name);
    char data[256];
    // size goes in as the room in data and comes back as the length of the value, so it has to be
    // set afresh for each query.
    uint32_t size = sizeof data;
    uint32_t type = 0;
    ASSERT_EQ(0u, RegQueryValue(key, expected.name, &type, data, &size));
    EXPECT_EQ(expected.type, type);
    EXPECT_EQ(expected.bytes, std::string(data, size));
  }

  // The change is made through the service handle and read through the key opened before it, so an
  // open key must see later writes.
  ASSERT_EQ(0u, ChangeServiceImagePath(service, "/usr/lib/wendrake/korax"));
  char data[256];
  uint32_t size = sizeof data;
  ASSERT_EQ(0u, RegQueryValue(key, "ImagePath", nullptr, data, &size));
  EXPECT_STREQ("/usr/lib/wendrake/korax", data);
  RegCloseKey(key);
}

TEST_F(ServiceManagerTest, TakesAKeyThatHoldsOnlySettingsAsNoService) {
  // An installer may write the service's Parameters before it creates the service.
  HKEY parameters = nullptr;
  // Creating the subkey also creates the Wendrake key above it, which then exists without the
  // values that describe a service.
  ASSERT_EQ(0u, RegCreateKey(kLocalMachine,
                             "SYSTEM\\CurrentControlSet\\Services\\Wendrake\\Parameters",
                             &parameters));
  ASSERT_EQ(0u, RegSetValue(parameters, "PortNo", kRegDword, "\x50\0\0\0", 4));
  RegCloseKey(parameters);
  ServiceHandle missing = nullptr;
  EXPECT_EQ(kErrorServiceDoesNotExist,
            OpenService(manager, "Wendrake", kServiceAllAccess, &missing));

  // Creation must fill in the existing key and not take it for a service; only the second attempt
  // finds one. The settings below it have to survive, which the query for PortNo checks.
  ASSERT_EQ(0u, Create("Wendrake", TestServiceProgram()));
  EXPECT_EQ(kErrorServiceExists, Create("Wendrake", TestServiceProgram()));
  ASSERT_EQ(0u, RegOpenKey(kLocalMachine,
                           "SYSTEM\\CurrentControlSet\\Services\\Wendrake\\Parameters",
                           kKeyRead, &parameters));
  uint32_t size = 0;
  // With no buffer given, the query only shows that the value is there and how long it is.
  EXPECT_EQ(0u, RegQueryValue(parameters, "PortNo", nullptr, nullptr, &size));
  RegCloseKey(parameters);
  Open("Wendrake");
}

TEST_F(ServiceManagerTest, GivesTheStartArgumentsToTheServiceMain) {
  ASSERT_EQ(0u, Create("Probe", TestServiceProgram()));
  ServiceHandle service = Open("Probe");
  const char* arguments[] = {"alpha", "beta gamma"};
  ASSERT_EQ(0u, StartService(service, 2, arguments));
  ASSERT_TRUE(WaitForState(service, kServiceRunning));
  // The file can be read without a wait because RUNNING was seen first, so the service has to
  // write it before it reports that state. The line begins with TestService although the service
  // was created as Probe.
  EXPECT_EQ("TestService alpha beta gamma\n", ReadWholeFile(root.Below("arguments")));
}

TEST_F(ServiceManagerTest, ReportsStartProgressAndRefusesControlsMeanwhile) {
  // The text after the program is passed to it as an argument, so an image path may be a whole
  // command line.
  ASSERT_EQ(0u, Create("Probe", TestServiceProgram() + " slow"));
  ServiceHandle service = Open("Probe");
  ASSERT_EQ(0u, StartService(service, 0, nullptr));
  ServiceStatus status;
  ASSERT_EQ(0u, QueryServiceStatus(service, &status));
  EXPECT_EQ(kServiceStartPending, status.currentState);
  // A starting service refuses even a stop, with an error of its own that differs from the one for
  // a service that is not active.
  EXPECT_EQ(kErrorServiceCannotAcceptControl, ControlService(service, kServiceControlStop, &status));
  uint32_t lastCheckPoint = 0;
  bool advanced = false;
  while (State(service) == kServiceStartPending) {
    ASSERT_EQ(0u, QueryServiceStatus(service, &status));
    // Only a rise from a value above 0 counts as progress: 0 to 1 is merely the first report,
    // while 1 to 2 shows that the service moved on during its start.
    if (status.checkPoint > lastCheckPoint && lastCheckPoint > 0) advanced = true;
    lastCheckPoint = status.checkPoint;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(advanced);
  EXPECT_EQ(kServiceRunning, State(service));
}

TEST_F(ServiceManagerTest, RunsConcurrentControlsOneAtATime) {
  ServiceHandle service = CreateAndStart("Probe");
  constexpr int kThreads = 4;
  constexpr int kControlsEach = 10;
  std::vector<std::thread> senders;
  // Each thread counts in its own element, so no lock is needed, and the main thread reads the
  // counts only after joining them all.
  std::vector<int> failures(kThreads, 0);
  for (int thread = 0; thread < kThreads; ++thread) {
    senders.emplace_back([&, thread] {
      for (int count = 0; count < kControlsEach; ++count) {
        ServiceStatus status;
        // All threads use the same service handle, so the handle itself has to stand concurrent
        // calls, with status queries mixed in between the controls.
        if (ControlService(service, 128, &status) != 0) ++failures[thread];
        if (QueryServiceStatus(service, &status) != 0) ++failures[thread];
      }
    });
  }
  for (std::thread& sender : senders) sender.join();
  for (int failed : failures) EXPECT_EQ(0, failed);
  std::string lines = ReadWholeFile(root.Below("control-128"));
  // The service writes one line for each control it handles, so 4 threads with 10 controls each
  // must leave 40; a lost or repeated control changes the count.
  EXPECT_EQ(static_cast<size_t>(kThreads * kControlsEach), static_cast<size_t>(std::count(lines.begin(), lines.end(), '\n')));
}

// While the service's process has no descriptor left, a manager's connection waits in the
// listener's backlog and keeps it readable; the listener must rest between its attempts to
// accept instead of spinning until a descriptor frees, and answer again afterwards.
TEST_F(ServiceManagerTest, RestsWhileDescriptorsRunOutInsteadOfSpinning) {
  constexpr uint32_t kExhaustControl = 200;   // the test service holds every descriptor 1.5 s
  ServiceHandle service = CreateAndStart("Probe");
  pid_t processId = 0;
  ASSERT_EQ(0u, QueryServiceProcessId(service, &processId));
  ServiceStatus status;
  ASSERT_EQ(0u, ControlService(service, kExhaustControl, &status));
  // Gives the service time to use up its descriptors, so that the connection below arrives when it
  // can no longer be accepted.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // A plain socket is used instead of ControlService because nothing will answer for now. connect
  // succeeds all the same: the kernel completes it once the connection is queued, without waiting
  // for accept.
  int waiting = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(waiting, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path is a short fixed array, so a temporary root with a very long path ends the test here.
  ASSERT_TRUE(TextAssign(address.sun_path, root.Below("run/probe.ctl").c_str()));
  ASSERT_EQ(0, connect(waiting, reinterpret_cast<const sockaddr*>(&address), sizeof address));
  // The measurement lies inside the 1.5 s without descriptors: it begins about 0.2 s after the
  // control and ends at about 1.0 s.
  long before = ProcessCpuTicks(processId);
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  long used = ProcessCpuTicks(processId) - before;
  close(waiting);
  ASSERT_GE(before, 0);
  // A spinning listener uses all of the 0.8 s; a resting one next to nothing.
  EXPECT_LT(used, sysconf(_SC_CLK_TCK) / 5);
  // Brings the total to about 1.9 s, past the 1.5 s, so the service has its descriptors back when
  // it is asked for its state.
  std::this_thread::sleep_for(std::chrono::milliseconds(900));
  EXPECT_EQ(kServiceRunning, State(service));
}

TEST_F(ServiceManagerTest, ReadsAKilledServiceAsStoppedAndStartsItAgain) {
  ServiceHandle service = CreateAndStart("Probe");
  pid_t processId = 0;
  ASSERT_EQ(0u, QueryServiceProcessId(service, &processId));
  ASSERT_GT(processId, 0);
  ASSERT_EQ(0, kill(processId, SIGKILL));
  // A killed process cannot report STOPPED itself, so the manager has to find out that it is gone.
  EXPECT_TRUE(WaitForState(service, kServiceStopped));
  // The killed process's socket file is still there; nobody answers on it.
  EXPECT_TRUE(std::filesystem::exists(root.Below("run/probe.ctl")));
  ServiceStatus status;
  EXPECT_EQ(kErrorServiceNotActive, ControlService(service, kServiceControlInterrogate, &status));
  // The start has to succeed although the old socket file still occupies the path that the new
  // process will use.
  ASSERT_EQ(0u, StartService(service, 0, nullptr));
  EXPECT_TRUE(WaitForState(service, kServiceRunning));
  pid_t second = 0;
  ASSERT_EQ(0u, QueryServiceProcessId(service, &second));
  EXPECT_NE(processId, second);
}

TEST_F(ServiceManagerTest, ReportsWhyAnImageCannotRun) {
  std::string directory = root.Below("folder");
  std::filesystem::create_directories(directory);
  std::string plain = root.Below("plain.txt");
  ASSERT_TRUE(WriteWholeFile(plain, "not a program\n"));
  std::string garbage = root.Below("garbage");
  // The literal is split after \x7f because the E of ELF is a hexadecimal digit and would be read
  // as part of the escape. The 10 bytes are the ELF mark followed by junk, and the chmod makes the
  // file executable, so that its content and not its mode is what fails.
  ASSERT_TRUE(WriteWholeFile(garbage, std::string("\x7f" "ELF\x01\x02junk", 10)));
  chmod(garbage.c_str(), 0755);
  struct ImageCase {
    const char* name;
    std::string image;
    uint32_t expected;
  };
  const ImageCase cases[] = {
      {"Missing", root.Below("no-such-program"), kErrorFileNotFound},
      {"Folder", directory, kErrorAccessDenied},
      {"NotExecutable", plain, kErrorAccessDenied},
      {"Garbage", garbage, kErrorBadExeFormat},
      // Runs, but ends without ever connecting a dispatcher: told at once, not in 30 s.
      {"EndsAtOnce", "/bin/false", kErrorServiceRequestTimeout},
  };
  for (const ImageCase& entry : cases) {
    SCOPED_TRACE(entry.name);
    // Creation succeeds for every one of these images; the error appears only in StartService.
    ASSERT_EQ(0u, Create(entry.name, entry.image));
    ServiceHandle service = Open(entry.name);
    auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(entry.expected, StartService(service, 0, nullptr));
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
    EXPECT_EQ(kServiceStopped, State(service));
  }
  // No child of ours is left behind, running or as a zombie.
  EXPECT_EQ(-1, waitpid(-1, nullptr, WNOHANG));
  EXPECT_EQ(ECHILD, errno);
}

TEST_F(ServiceManagerTest, RefusesStartsThatTheDatabaseForbids) {
  ASSERT_EQ(0u, Create("Off", TestServiceProgram(), kServiceDisabled));
  // The handle has full access, so the refusal comes from the start type alone. For Watcher below
  // it is the reverse: the service could start, but the handle carries only the right to query.
  EXPECT_EQ(kErrorServiceDisabled, StartService(Open("Off"), 0, nullptr));

  ASSERT_EQ(0u, Create("Watcher", TestServiceProgram()));
  ServiceHandle readOnly = Open("Watcher", kServiceQueryStatus);
  EXPECT_EQ(kErrorAccessDenied, StartService(readOnly, 0, nullptr));
  EXPECT_EQ(kErrorAccessDenied, DeleteService(readOnly));
  EXPECT_EQ(kServiceStopped, State(readOnly));
}

TEST_F(ServiceManagerTest, DeletesARunningServiceOnceItHasStopped) {
  ServiceHandle service = CreateAndStart("Probe");
  ASSERT_EQ(0u, DeleteService(service));
  // The first deletion only marks the service, because its process still runs. Until it stops, the
  // name stays taken and the handle still accepts controls, which the stop below relies on.
  EXPECT_EQ(kErrorServiceMarkedForDelete, DeleteService(service));
  EXPECT_EQ(kErrorServiceMarkedForDelete, Create("Probe", TestServiceProgram()));
  ServiceStatus status;
  ASSERT_EQ(0u, ControlService(service, kServiceControlStop, &status));
  ASSERT_TRUE(WaitForState(service, kServiceStopped));
  EXPECT_EQ(kErrorServiceMarkedForDelete, StartService(service, 0, nullptr));
  ServiceHandle gone = nullptr;
  // Once the service has stopped, the name is free even though the old handle is still open, and a
  // new service can take it.
  EXPECT_EQ(kErrorServiceDoesNotExist, OpenService(manager, "Probe", kServiceAllAccess, &gone));
  EXPECT_EQ(0u, Create("Probe", TestServiceProgram()));
}

TEST_F(ServiceManagerTest, AnswersForAServiceThatWasNeverStarted) {
  ASSERT_EQ(0u, Create("Idle", TestServiceProgram()));
  ServiceHandle service = Open("Idle");
  ServiceStatus status;
  ASSERT_EQ(0u, QueryServiceStatus(service, &status));
  EXPECT_EQ(kServiceStopped, status.currentState);
  EXPECT_EQ(kErrorServiceNotActive, ControlService(service, kServiceControlStop, &status));
  EXPECT_EQ(kErrorServiceNotActive, ControlService(service, 128, &status));
  pid_t processId = 0;
  // A service without a process gives an error and not a pid of 0 with success, so callers have to
  // check the result before they use the pid.
  EXPECT_EQ(kErrorServiceNotActive, QueryServiceProcessId(service, &processId));
}

TEST(ServiceDispatcherTest, FailsWhenNotStartedByTheManager) {
  // Removed so that the result does not depend on the environment the tests were started from.
  unsetenv("WENDRAKE_SERVICE_CHANNEL");
  // Lambdas without captures convert to the plain function pointers the table holds; the pair of
  // nulls marks its end.
  const ServiceTableEntry table[] = {{"Probe", [](uint32_t, char**) {}}, {nullptr, nullptr}};
  EXPECT_EQ(kErrorFailedServiceControllerConnect, StartServiceDispatcher(table));
  // And the same from a program of its own, run as from a command prompt.
  std::string command = TestServiceProgram() + " > /dev/null 2>&1";
  int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(63, WEXITSTATUS(status));
  ServiceStatusHandle handle = nullptr;
  // Without a running dispatcher there is no service to register for, so no usable handle comes
  // back and setting a status with it must fail as well.
  EXPECT_EQ(kErrorServiceDoesNotExist, RegisterServiceHandler("Probe", [](uint32_t) {}, &handle));
  EXPECT_EQ(kErrorInvalidHandle, SetServiceStatus(handle, ServiceStatus{}));
}

}  // namespace
