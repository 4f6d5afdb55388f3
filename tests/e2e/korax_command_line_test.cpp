// The command line of korax against a real service: every option, the conflicts, the
// states -status names, and the refusal to remove a running service.
#include <string>

#include "tests/e2e/harness.h"

namespace {

// The options appear in a fixed alphabetical order, and the program is named by the path the
// caller passes, because the expected texts are compared byte for byte.
std::string Usage(const std::string& program) {
  std::string text = "Usage:\n";
  for (const char* option : {"-ipaddress", "-pause", "-remove", "-resume", "-start", "-status",
                             "-stop", "-version"}) {
    text += "  " + program + " " + option + "\n";
  }
  return text;
}

TEST_F(KoraxTest, OptionsThatRunNothingPrintTheirExactTexts) {
  const std::string program = KoraxPath();
  // The rows pair a command line with its complete output. They also show that option names ignore
  // case, that the order of two conflicting options does not change the message, and that -version
  // still prints before an unknown argument is reported.
  struct Case {
    const char* arguments;
    std::string output;
  } cases[] = {
      {"-version", "Wendrake Server 1.0\n"},
      {"-VERSION", "Wendrake Server 1.0\n"},
      {"-version -bogus", "Wendrake Server 1.0\nUnrecognised argument -bogus\n" + Usage(program)},
      {"-start -stop", "You cannot specify both the -start and the -stop options\n"},
      // The fixed order of actions does not make this pair allowed: nothing runs.
      {"-STOP -START", "You cannot specify both the -start and the -stop options\n"},
      {"-remove -status", "You cannot specify both the -status and the -remove options\n"},
      {"-resume -pause", "You cannot specify both the -pause and the -resume options\n"},
      {"-remove -start", "You cannot specify both the -start and the -remove options\n"},
      // The first forbidden pair in the order of testing is the one named.
      {"-start -stop -status -remove",
       "You cannot specify both the -status and the -remove options\n"},
      {"", program + " should not be executed from the command prompt without arguments\n" +
               Usage(program)},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.arguments);
    const ProgramRun run = Korax(test.arguments);
    EXPECT_EQ(run.output, test.output);
    // The exit code is 0 even for conflicts and unknown arguments, so here only the text tells the
    // outcomes apart.
    EXPECT_EQ(run.exitCode, 0);
  }
  // Several rows contain -start, so a service still stopped at the end shows that none of them
  // acted on it.
  EXPECT_EQ(Korax("-status").output, "Service stopped\n") << "a conflict must start nothing";
}

TEST_F(KoraxTest, IpaddressListsTheAddressesTheServerWouldUse) {
  const ProgramRun run = Korax("-ipaddress");
  // This has to be an ASSERT: calling back() on an empty string below would be undefined.
  ASSERT_FALSE(run.output.empty());
  // One "address name" line per address; the address is dotted decimal.
  EXPECT_NE(run.output.find('.'), std::string::npos) << run.output;
  EXPECT_EQ(run.output.back(), '\n');
}

TEST_F(KoraxTest, ServiceLifecycleThroughTheCommandLine) {
  StartService();
  EXPECT_EQ(Korax("-status").output, "Service running\n");
  // Starting a running service passes on the system's error number and its message text.
  EXPECT_EQ(Korax("-start").output,
            "StartService failed with error: 1056\nAn instance of the service is already "
            "running.\n");
  // The refusal must leave the service running, which the pause that follows relies on.
  EXPECT_EQ(Korax("-remove").output,
            "Wendrake Server service is running.\nStop the service before attempting to remove "
            "it.\n");

  EXPECT_EQ(Korax("-pause").output, "Wendrake Server service paused\n");
  EXPECT_EQ(Korax("-pause").output, "Wendrake Server service paused\n") << "already paused";
  EXPECT_EQ(Korax("-status").output, "Service paused\n");
  EXPECT_EQ(Korax("-resume").output, "Wendrake Server service running\n");
  // Like the second -pause, a repeated -resume reports the state reached rather than an error.
  EXPECT_EQ(Korax("-resume").output, "Wendrake Server service running\n");

  // Several actions run in their fixed order: stop first, then status.
  EXPECT_EQ(Korax("-status -stop").output, "Wendrake Server service stopped\nService stopped\n");
  // Unlike a repeated pause, stopping a stopped service is reported as an error.
  EXPECT_EQ(Korax("-stop").output,
            "ControlService failed with error: 1062\nThe service has not been started.\n");

  EXPECT_EQ(Korax("-remove").output, "Wendrake Server removed successfully\n");
  // After the removal even a status query fails, because there is no service left to open.
  EXPECT_EQ(Korax("-status").output,
            "OpenService failed with error: 1060\nThe specified service does not exist as an "
            "installed service.\n");
  EXPECT_EQ(Ntctl("reg get 'HKLM\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\"
                  "Wendrake' TypesSupported")
                .exitCode,
            1)
      << "the event source is removed with the service";
}

TEST_F(KoraxTest, RemoveAlsoDropsTheFileManagerRegistration) {
  const std::string addOns =
      "'HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\File Manager\\AddOns'";
  // Two values are placed under the same key, so the test can tell removing one registration from
  // deleting the whole key.
  ASSERT_EQ(Ntctl("reg set " + addOns + " 'KORAX File Manager Extension' REG_SZ zephlin").exitCode,
            0);
  ASSERT_EQ(Ntctl("reg set " + addOns + " Other REG_SZ other").exitCode, 0);
  EXPECT_EQ(Korax("-remove").output, "Wendrake Server removed successfully\n");
  EXPECT_NE(Ntctl("reg get " + addOns + " 'KORAX File Manager Extension'").exitCode, 0);
  // The other program's value must survive the removal unchanged.
  EXPECT_EQ(Ntctl("reg get " + addOns + " Other").output, "other\n");
}

}  // namespace
