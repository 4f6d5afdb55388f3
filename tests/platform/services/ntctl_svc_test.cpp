// ntctl svc as an administrator uses it: each command run as a program in a temporary
// system root, its exit status, standard output and standard error checked.
#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/registry/registry.h"
#include "platform/services/services.h"
#include "tests/support/temp_root.h"

namespace {

// What one ntctl run left behind. status is the exit code, or -1 when the command did not end by
// exiting, so such an end matches neither the 0 nor the 1 the tests expect.
struct Outcome {
  int status;
  std::string out;
  std::string err;
};

class NtctlServiceTest : public ::testing::Test {
 protected:
  // Runs "ntctl svc ARGUMENTS" through the shell (the arguments are ours, quoted here).
  Outcome Svc(const std::string& arguments) {
    // Each call writes to the same two files and reads them back before it returns, so calls
    // within one test must follow one another and not overlap.
    std::string out = root.Below("stdout"), err = root.Below("stderr");
    std::string command = BuiltProgramDirectory() + "/ntctl svc " + arguments + " >" + out +
                          " 2>" + err;
    int status = std::system(command.c_str());
    return Outcome{WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadWholeFile(out),
                   ReadWholeFile(err)};
  }

  void TearDown() override {
    // Whatever is still running is ended by its pid, also when a check failed.
    ServiceHandle manager = nullptr, service = nullptr;
    pid_t processId = 0;
    // The chain stops at the first step that fails: in a test that deleted Probe or never created
    // it, OpenService fails and no signal is sent. The handles start as null because the closing
    // calls below run in either case.
    if (OpenServiceManager(kManagerConnect, &manager) == 0 &&
        OpenService(manager, "Probe", kServiceQueryStatus, &service) == 0 &&
        QueryServiceProcessId(service, &processId) == 0)
      kill(processId, SIGKILL);
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    RegCloseDatabase();
  }

  // The single quotes are for the shell, which removes them; a build directory with a space in its
  // path still arrives as one argument.
  std::string Service() { return "'" + BuiltProgramDirectory() + "/wendrake_test_service'"; }

  // A new fixture object is made for each test, so each gets its own root. It is destroyed after
  // TearDown, which therefore still finds the registry in place.
  TempRoot root;
};

TEST_F(NtctlServiceTest, CreatesStartsControlsAndStopsAService) {
  struct Step {
    const char* arguments;
    int status;
    const char* out;
    const char* errStart;   // the start of standard error
  };
  ASSERT_EQ(0, Svc("create Probe " + Service() + " --display 'Probe Service' --start demand").status);
  // The steps share one service and depend on their order: each starts from the state the one
  // before left. PROBE is refused because Probe still exists at that point, and the second pause
  // shows that pausing a paused service succeeds.
  const Step steps[] = {
      {"query probe", 0, "STOPPED\n", ""},
      {"start Probe", 0, "", ""},
      {"query Probe", 0, "RUNNING\n", ""},
      {"start Probe", 1, "", "ntctl: Probe: An instance of the service is already running."},
      {"pause Probe", 0, "", ""},
      {"query Probe", 0, "PAUSED\n", ""},
      {"pause Probe", 0, "", ""},
      {"continue Probe", 0, "", ""},
      {"control Probe 200", 0, "", ""},
      {"control Probe 127", 1, "", "ntctl: svc control: CODE must be"},
      {"control Probe 256", 1, "", "ntctl: svc control: CODE must be"},
      {"stop Probe", 0, "", ""},
      {"query Probe", 0, "STOPPED\n", ""},
      {"stop Probe", 1, "", "ntctl: Probe: "},
      {"create PROBE /bin/true", 1, "", "ntctl: PROBE: "},
      {"delete Probe", 0, "", ""},
      {"query Probe", 1, "", "ntctl: Probe: The specified service does not exist"},
      {"frobnicate Probe", 1, "", "ntctl: svc: unknown command"},
      {"create Other /bin/true --start sometimes", 1, "", "ntctl: svc create: unknown start"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.arguments);
    Outcome outcome = Svc(step.arguments);
    EXPECT_EQ(step.status, outcome.status);
    EXPECT_EQ(step.out, outcome.out);
    // rfind with position 0 can match only at the start, so this is a prefix test. An empty
    // errStart matches whatever was written.
    EXPECT_EQ(0u, outcome.err.rfind(step.errStart, 0)) << outcome.err;
    if (step.status != 0) {
      EXPECT_EQ('\n', outcome.err.back());
    }
  }
  EXPECT_EQ("200\n", WaitForFileText(root.Below("control-200"), "200\n"));
}

TEST_F(NtctlServiceTest, SaysWhyAServiceDidNotStart) {
  // The double quotes keep the program and its word fail together as the one image argument of
  // create; the service's command line is split later, when it is started.
  ASSERT_EQ(0, Svc("create Probe \"" + BuiltProgramDirectory() + "/wendrake_test_service fail\"").status);
  Outcome outcome = Svc("start Probe");
  EXPECT_EQ(1, outcome.status);
  EXPECT_EQ(0u, outcome.err.rfind("ntctl: Probe: ", 0)) << outcome.err;
  EXPECT_EQ("STOPPED\n", Svc("query Probe").out);

  // Creating a service does not look for its program, so the missing file is reported only by
  // start.
  ASSERT_EQ(0, Svc("create Missing /no/such/program").status);
  outcome = Svc("start Missing");
  EXPECT_EQ(1, outcome.status);
  EXPECT_EQ("ntctl: Missing: The system cannot find the file specified.\n", outcome.err);
}

TEST_F(NtctlServiceTest, AnswersHelpAtEveryLevel) {
  for (const char* arguments : {"--help", "create --help", "delete --help", "start --help",
                                "control --help", "query --help", "run --help"}) {
    SCOPED_TRACE(arguments);
    Outcome outcome = Svc(arguments);
    EXPECT_EQ(0, outcome.status);
    EXPECT_EQ(0u, outcome.out.rfind("Usage: ntctl svc", 0));
  }
}

TEST_F(NtctlServiceTest, RunsAServiceInTheForegroundUntilItIsStopped) {
  ASSERT_EQ(0, Svc("create Probe " + Service()).status);
  std::string program = BuiltProgramDirectory() + "/ntctl";
  pid_t runner = fork();
  ASSERT_GE(runner, 0);
  if (runner == 0) {
    // execl returns only on failure. The child then leaves through _exit, so it does not go on
    // running the parent's tests; its status 127 would fail the check for 0 below.
    execl(program.c_str(), "ntctl", "svc", "run", "Probe", static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string state;
  // Up to 100 waits of 50 ms, at least 5 s in all, as the runner needs time to start the service.
  // The query is a separate process, so it sees the state from outside the runner.
  for (int attempt = 0; attempt < 100 && state != "RUNNING\n"; ++attempt) {
    usleep(50 * 1000);
    state = Svc("query Probe").out;
  }
  EXPECT_EQ("RUNNING\n", state);
  EXPECT_EQ(1, Svc("start Probe").status);   // the foreground service counts as running
  kill(runner, SIGTERM);                     // as systemd stops it
  int status = 0;
  // Blocks until the runner has ended, so the last query cannot come before the service is down.
  ASSERT_EQ(runner, waitpid(runner, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
  EXPECT_EQ("STOPPED\n", Svc("query Probe").out);
}

}  // namespace
