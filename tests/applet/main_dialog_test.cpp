// "CONTROL Wendrake" under the scripted backend: the main dialog's checks and what OK
// writes (read back with ntctl), Cancel, Defaults, the restart offered after OK, the
// service buttons, the about box, help, the File Manager, and an applet with no service.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/applet/applet_session.h"

namespace {

// Drives the applet with scripts of one action per line: "type" fills the control with that
// number, "press" pushes it and "answer" closes a message box. Each run gives back an exit code
// and a record of what was shown, and the tests compare that record and then read the registry
// separately with ntctl, so the screen and the stored values are checked independently. Each
// fixture is a system root of its own, but runs within one test share it and build on what earlier
// runs saved. Message texts and control numbers here must match the applet's exactly.
constexpr const char* kPortInvalid = "The port number is invalid";
// The doubled backslashes are deliberate: the record quotes a line break as a backslash and an n,
// and MessageBoxes returns the text in that quoted form.
constexpr const char* kRestartQuestion =
    "Some configurations may have changed.\\nDo you want to stop and restart the\\n server for "
    "these changes to take effect?";

// One edit of the main dialog and what OK then does: the messages shown (in order; a
// refused OK is followed by Cancel) and the values found in the registry afterwards.
struct FieldCase {
  const char* name;
  // Each action must end in a line break, because CheckFieldCase appends further lines directly.
  std::string actions;
  // Also shapes the script: each message adds one "answer OK", and an empty list means that OK is
  // accepted and closes the dialog.
  std::vector<std::string> messages;
  // Value names below Parameters with their expected data. "PORT" is replaced by the fixture's
  // port, and "<missing>" expects that no such value exists.
  std::vector<std::pair<std::string, std::string>> values;
};

// Runs one case in a fresh root, completing the script from the expected messages. For an empty
// port the script becomes: type 105 "", press 111, answer OK, press 114. A failed ASSERT leaves
// only this helper, so the caller goes on with its next case.
void CheckFieldCase(const FieldCase& c) {
  SCOPED_TRACE(c.name);
  AppletRoot root;
  ASSERT_TRUE(root.serviceCreated);
  const std::string port = std::to_string(root.port);
  std::string actions = c.actions + "press 111\n";
  for (size_t i = 0; i < c.messages.size(); ++i) actions += "answer OK\n";
  // A refused OK leaves the dialog open, so Cancel must end the run; after an accepted OK there is
  // no dialog left to cancel.
  if (!c.messages.empty()) actions += "press 114\n";
  ScriptedRun run = root.Run(actions);
  ASSERT_EQ(run.exitCode, 0) << run.errors << run.record;
  // Compares the whole list, so an extra box, a missing one or a different order fails.
  EXPECT_EQ(MessageBoxes(run.record), c.messages) << run.record;
  for (const auto& [name, value] : c.values) {
    SCOPED_TRACE(name);
    // The port is known only once the fixture exists, after the table of cases was built, hence
    // the replacement here.
    EXPECT_EQ(root.Value(name), value == "PORT" ? port : value);
  }
}

TEST(AppletMainDialog, FieldsAreCheckedInOrderAndStoredOnOk) {
  const std::string longName(100, 'n');
  // The first case uses 65616 because 65616 - 65536 = 80: cut to 16 bits it would pass as a valid
  // port. Where two fields are wrong at once, the single expected message shows which check comes
  // first. One press of 103 turns logging on and a second turns it off again, which is why the
  // same missing log directory is refused in one case and stored in the other.
  const FieldCase cases[] = {
      {"a port above 65535 is refused, not cut to its low 16 bits", "type 105 65616\n",
       {kPortInvalid}, {{"PortNo", "PORT"}}},
      {"a port that is no number", "type 105 8o\n", {kPortInvalid}, {{"PortNo", "PORT"}}},
      {"an empty port", "type 105 \"\"\n", {kPortInvalid}, {{"PortNo", "PORT"}}},
      {"a port is stored", "type 105 8091\n", {},
       {{"PortNo", "8091"}, {"Directory", "C:\\site"}, {"DefaultFileName", "default.htm"}}},
      {"the highest port", "type 105 65535\n", {}, {{"PortNo", "65535"}}},
      {"index.htm", "type 803 index.htm\n", {}, {{"DefaultFileName", "index.htm"}}},
      {"every allowed special character", "type 803 \"a._^$~!#%&-{}()@'`\"\n", {},
       {{"DefaultFileName", "a._^$~!#%&-{}()@'`"}}},
      {"a blank in the default file name", "type 803 \"my page.htm\"\n",
       {"Invalid character in default file name"}, {{"DefaultFileName", "<missing>"}}},
      {"an empty default file name", "type 803 \"\"\n", {"You must specify a default file name"},
       {{"DefaultFileName", "<missing>"}}},
      {"only the first 72 characters are taken", "type 803 " + longName + "\n", {},
       {{"DefaultFileName", std::string(72, 'n')}}},
      {"a data directory that does not exist", "type 116 C:\\nowhere\n",
       {"The Data Directory does not exist"}, {{"Directory", "C:\\site"}}},
      {"the file name is checked before the directory", "type 116 C:\\nowhere\ntype 803 \"\"\n",
       {"You must specify a default file name"}, {}},
      {"logging on with a missing log directory", "press 103\ntype 120 C:\\nowhere\n",
       {"The Logging Directory does not exist"}, {{"LoggingEnabled", "<missing>"}}},
      {"logging off accepts a missing log directory", "press 103\ntype 120 C:\\nowhere\npress 103\n",
       {}, {{"LoggingEnabled", "0"}, {"LogDirectory", "C:\\nowhere"}}},
      {"logging on with a log directory", "press 103\ntype 120 C:\\logs\n", {},
       {{"LoggingEnabled", "1"}, {"LogDirectory", "C:\\logs"}}},
      {"the check boxes", "press 118\npress 801\n", {},
       {{"BrowsingEnabled", "1"}, {"DNSLookupEnabled", "1"}, {"LoggingEnabled", "0"}}},
  };
  // Each case builds its own root, so nothing one case stores can affect the next.
  for (const FieldCase& c : cases) CheckFieldCase(c);
}

// Covers both ways out of the dialog in one root: Cancel must leave the registry as it was, and OK
// must write the full set of tables even when no field was edited.
TEST(AppletMainDialog, OkWritesEveryTableAndCancelWritesNothing) {
  AppletRoot root;
  // Exports the whole service key rather than Parameters alone, so a stray write anywhere below it
  // would show up in the comparison.
  const std::string before = root.Ntctl({"reg", "export", "HKLM\\SYSTEM\\CurrentControlSet\\Services\\Wendrake"});
  // Edits fields and then presses Defaults as well, so that Cancel has both kinds of pending
  // change to drop.
  ScriptedRun cancelled = root.Run("type 105 9999\npress 118\ntype 803 x.htm\npress 112\npress 114\n");
  ASSERT_EQ(cancelled.exitCode, 0) << cancelled.errors;
  EXPECT_TRUE(MessageBoxes(cancelled.record).empty()) << cancelled.record;
  EXPECT_EQ(root.Ntctl({"reg", "export", "HKLM\\SYSTEM\\CurrentControlSet\\Services\\Wendrake"}), before);

  // Values the applet has no field for, set with ntctl, outlive its save.
  const std::string parameters = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\Wendrake\\Parameters";
  // Each word after the type becomes one string of the REG_MULTI_SZ value; ntctl prints them one
  // to a line, which gives the line break expected below.
  root.Ntctl({"reg", "set", parameters, "ProgramTypes", "REG_MULTI_SZ", "PHP=/usr/bin/php-cgi", "CGI="});
  root.Ntctl({"reg", "set", parameters, "ProgramVariables", "REG_DWORD", "1"});
  ScriptedRun saved = root.Run("press 111\n");
  ASSERT_EQ(saved.exitCode, 0) << saved.errors;
  EXPECT_TRUE(MessageBoxes(saved.record).empty()) << saved.record;
  EXPECT_EQ(root.Value("ProgramTypes"), "PHP=/usr/bin/php-cgi\nCGI=");
  EXPECT_EQ(root.Value("ProgramVariables"), "1");
  // The built-in tables are written out whole.
  EXPECT_EQ(root.Value("DefaultMIMEType"), "application/octet-string");
  // The second argument is the subkey, and the first is the value name within it, here the file
  // extension.
  EXPECT_EQ(root.Value("HTM", "ExtensionMapping"), "text/html");
  EXPECT_EQ(root.Value("MPEG", "ExtensionMapping"), "video/mpeg");
  EXPECT_EQ(root.Value("image/*", "MIMEIconMap"), "/icons/image.gif");
  EXPECT_EQ(root.Value("DefaultIcon"), "/icons/default.gif");
  EXPECT_EQ(root.Value("FolderIcon"), "/icons/folder.gif");
  EXPECT_EQ(root.Value("ProxyCAMHTTP"), "*");
  EXPECT_EQ(root.Value("ProxyCacheMaxSize"), "10000000");
  // This value holds two strings, a MIME type and an icon path, read back as two lines.
  EXPECT_EQ(root.Value("73", "ProxyGopherTypeMap"), "application/octet-string\n/icons/image.gif");
  EXPECT_TRUE(Holds(root.List("Realms\\Default"), "Users\\")) << root.List("Realms\\Default");
  // An empty listing is the expected result here, as no path has been mapped in this root.
  EXPECT_EQ(root.List("VirtualPathMap"), "");
}

// Starts from settings that differ from the defaults and a running service, so that both the
// replaced fields and the restart question can be observed.
TEST(AppletMainDialog, DefaultsFillTheFieldsAndMarkTheConfigurationChanged) {
  AppletRoot root;
  // The default data directory must exist, because OK refuses a data directory that does not.
  std::filesystem::create_directories(root.Below("drives/c/WIN32APP/HVX/Wendrake"));
  // Logging is on with another directory beforehand, so Defaults has something to reverse: 1
  // becomes 0 and C:\logs becomes C:\WINDOWS.
  root.Set("LoggingEnabled", "REG_DWORD", {"1"});
  root.Set("LogDirectory", "REG_SZ", {"C:\\logs"});
  ASSERT_TRUE(root.StartService()) << root.ServiceState();
  // The port is typed first to show that Defaults also replaces an unsaved edit: 1234 gives way to
  // 80.
  ScriptedRun run = root.Run("type 105 1234\npress 112\npress 111\nanswer No\n");
  ASSERT_EQ(run.exitCode, 0) << run.errors;
  // The three lines are matched as one block, which also fixes their order. The record doubles
  // each backslash, so the literal needs four for one in the path.
  EXPECT_TRUE(Holds(LastStateAfter(run.record, "press 112"),
                    "  116 edit \"C:\\\\WIN32APP\\\\HVX\\\\Wendrake\"\n  123 static \"TCP/IP P&ort:\"\n"
                    "  105 edit \"80\"\n"))
      << run.record;
  // The log directory is shown disabled because Defaults has turned logging off.
  EXPECT_TRUE(Holds(LastStateAfter(run.record, "press 112"), "  120 edit \"C:\\\\WINDOWS\" disabled\n"));
  EXPECT_EQ(MessageBoxes(run.record), std::vector<std::string>{kRestartQuestion});
  EXPECT_EQ(root.Value("PortNo"), "80");
  EXPECT_EQ(root.Value("Directory"), "C:\\WIN32APP\\HVX\\Wendrake");
  EXPECT_EQ(root.Value("LoggingEnabled"), "0");
  EXPECT_EQ(root.Value("LogDirectory"), "C:\\WINDOWS");
  EXPECT_TRUE(Holds(root.ServiceState(), "RUNNING"));

  // Defaults equal to what is stored still ask, since Defaults marks the change.
  ScriptedRun again = root.Run("press 112\npress 111\nanswer No\n");
  EXPECT_EQ(MessageBoxes(again.record), std::vector<std::string>{kRestartQuestion});
}

// The runs share one root and depend on their order: each starts from what the previous one saved,
// and the service is started only after the first.
TEST(AppletMainDialog, RestartIsOfferedOnlyWhenSomethingChangedAndTheServiceRuns) {
  AppletRoot root;
  // Stopped: OK after a change writes and asks nothing.
  ScriptedRun stopped = root.Run("press 118\npress 111\n");
  EXPECT_TRUE(MessageBoxes(stopped.record).empty()) << stopped.record;
  EXPECT_EQ(root.Value("BrowsingEnabled"), "1");

  ASSERT_TRUE(root.StartService()) << root.ServiceState();
  ScriptedRun unchanged = root.Run("press 111\n");
  EXPECT_TRUE(MessageBoxes(unchanged.record).empty()) << unchanged.record;
  // A field typed back to its opening value is no change either.
  ScriptedRun same = root.Run("type 105 1\ntype 105 " + std::to_string(root.port) + "\npress 111\n");
  EXPECT_TRUE(MessageBoxes(same.record).empty()) << same.record;

  ScriptedRun declined = root.Run("press 118\npress 111\nanswer No\n");
  EXPECT_EQ(MessageBoxes(declined.record), std::vector<std::string>{kRestartQuestion});
  // The first run stored 1, so this second press of the same check box stores 0. Answering No
  // declines the restart but not the save.
  EXPECT_EQ(root.Value("BrowsingEnabled"), "0");

  // A free port is picked so that the restarted server can listen on it.
  uint16_t newPort = FindFreeLoopbackPort();
  // Needs two answers: Yes to the restart question and OK to the report that follows the restart.
  ScriptedRun restarted = root.Run("type 105 " + std::to_string(newPort) + "\npress 111\nanswer Yes\nanswer OK\n");
  ASSERT_EQ(restarted.exitCode, 0) << restarted.errors;
  // The extra parentheses keep the commas inside the braces from being read as separators between
  // macro arguments.
  EXPECT_EQ(MessageBoxes(restarted.record),
            (std::vector<std::string>{kRestartQuestion,
                                      "The Wendrake Server has been restarted with the new configuration."}));
  // MessageBoxes returns only the texts, so the caption and icon are checked against the raw
  // record.
  EXPECT_TRUE(Holds(restarted.record, "message box \"The Wendrake Server has been restarted with the new "
                                      "configuration.\" caption \"Wendrake Server configuration\" icon "
                                      "information"));
  EXPECT_EQ(root.Value("PortNo"), std::to_string(newPort));
  EXPECT_TRUE(Holds(root.ServiceState(), "RUNNING"));
}

// Fetches a page with curl and returns the status line, headers and body as one string, giving up
// after five seconds. The exit status is not passed on, so a failed fetch appears to the caller as
// missing text. The path goes into a shell command unquoted and must therefore contain no spaces
// or characters special to the shell.
std::string CurlHeadersAndBody(uint16_t port, const std::string& path) {
  std::string output;
  std::string line = "curl -si -m 5 http://127.0.0.1:" + std::to_string(port) + path + " 2>&1";
  if (FILE* pipe = popen(line.c_str(), "r")) {
    char buffer[4096];
    size_t got = 0;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
    // Waits for curl to end and releases the pipe; popen streams must be closed with pclose, not
    // fclose.
    pclose(pipe);
  }
  return output;
}

// Checks the saved settings from the client's side: a path mapping, a MIME type and a default file
// name are entered through the dialogs, and the restarted server is then asked for pages that
// depend on them.
TEST(AppletMainDialog, TheRestartedServerServesWhatWasSaved) {
  AppletRoot root;
  WriteWholeFile(root.Below("drives/c/docs/index.htm"), "docs index\n");
  WriteWholeFile(root.Below("drives/c/docs/note.xyz"), "a note\n");
  ASSERT_TRUE(root.StartService()) << root.ServiceState();
  // Sets the default file name, maps ~docs to C:\docs, then gives the extension xyz the type
  // text/x-note. The last two "press 1" lines close the inner dialog and then the one around it,
  // since the main dialog's OK can be reached only after both.
  ScriptedRun run = root.Run(
      "type 803 index.htm\npress 201\ntype 504 ~docs\ntype 505 C:\\docs\npress 502\npress 1\n"
      "press 1026\npress 108\ntype 117 xyz\ntype 104 text/x-note\npress 1\npress 1\n"
      "press 111\nanswer Yes\nanswer OK\n");
  ASSERT_EQ(run.exitCode, 0) << run.errors << run.record;
  // The two boxes are the restart question and the report after it.
  ASSERT_EQ(MessageBoxes(run.record).size(), 2u) << run.record;
  std::string note = CurlHeadersAndBody(root.port, "/~docs/note.xyz");
  // Header names are case-insensitive in HTTP, so either spelling is accepted.
  EXPECT_TRUE(Holds(note, "Content-type: text/x-note") || Holds(note, "Content-Type: text/x-note")) << note;
  EXPECT_TRUE(Holds(note, "a note")) << note;
  // Asks for the directory itself, which yields this text only if both the mapping and the new
  // default file name are in effect.
  EXPECT_TRUE(Holds(CurlHeadersAndBody(root.port, "/~docs/"), "docs index")) << CurlHeadersAndBody(root.port, "/~docs/");
}

// Takes the service through start, pause, resume, flush and stop in a single run, then checks the
// recorded state after each press. The order matters, because each press needs the button that the
// earlier ones left enabled.
TEST(AppletMainDialog, ServiceButtonsFollowTheState) {
  AppletRoot root;
  ScriptedRun run = root.Run(
      "press 1012\npress 1014\npress 1015\npress 1019\npress 1013\npress 114\n");
  ASSERT_EQ(run.exitCode, 0) << run.errors << run.record;
  EXPECT_TRUE(MessageBoxes(run.record).empty()) << run.record;
  struct Expected {
    const char* action;
    const char* state;
    // Entries in enabled are written without a suffix, while those in disabled carry the word
    // "disabled" themselves.
    std::vector<std::string> enabled, disabled;
  };
  const Expected expectations[] = {
      {"press 1012", "Service running", {"1013 button \"S&top\"", "1014 button \"&Pause\"",
                                         "1019 button \"&Flush ACL Cache\""},
       {"1012 button \"&Start\" disabled", "1015 button \"&Resume\" disabled"}},
      {"press 1014", "Service paused", {"1015 button \"&Resume\""},
       {"1014 button \"&Pause\" disabled", "1019 button \"&Flush ACL Cache\" disabled"}},
      {"press 1015", "Service running", {"1014 button \"&Pause\""}, {"1015 button \"&Resume\" disabled"}},
      {"press 1019", "Service running", {"1019 button \"&Flush ACL Cache\""}, {}},
      {"press 1013", "Service stopped", {"1012 button \"&Start\""},
       {"1013 button \"S&top\" disabled", "1014 button \"&Pause\" disabled"}},
  };
  for (const Expected& e : expectations) {
    SCOPED_TRACE(e.action);
    // Each action occurs once in the script, so its text identifies a single press.
    std::string state = LastStateAfter(run.record, e.action);
    EXPECT_TRUE(Holds(state, std::string("1024 static \"") + e.state + "\"")) << state;
    for (const std::string& text : e.enabled) {
      EXPECT_TRUE(Holds(state, "  " + text)) << state;
      // An enabled button's line is also the beginning of its disabled line, so finding the text
      // is not enough; the suffix has to be ruled out too.
      EXPECT_FALSE(Holds(state, text + " disabled")) << state;
    }
    for (const std::string& text : e.disabled) EXPECT_TRUE(Holds(state, text)) << state;
  }
  EXPECT_TRUE(Holds(run.record, "cursor wait"));
  EXPECT_TRUE(Holds(root.ServiceState(), "STOPPED"));
}

TEST(AppletMainDialog, AServiceThatDoesNotStartIsReported) {
  AppletRoot root;
  // Without its data directory the server ends again during its start.
  root.Set("Directory", "REG_SZ", {"C:\\nowhere"});
  // The answer closes the failure message, and the dialog then stays open until Cancel.
  ScriptedRun run = root.Run("press 1012\nanswer OK\npress 114\n");
  ASSERT_EQ(run.exitCode, 0) << run.errors << run.record;
  EXPECT_EQ(MessageBoxes(run.record),
            std::vector<std::string>{"The service did not start.\\nPlease examine the Application Event "
                                     "Log\\nfor further information."})
      << run.record;
  // After the failure the dialog must show the service as stopped, not as still starting.
  EXPECT_TRUE(Holds(LastStateAfter(run.record, "press 1012"), "1024 static \"Service stopped\""));
}

TEST(AppletMainDialog, AboutHelpAndTheFileManager) {
  AppletRoot root;
  // The file manager is a separate program with its own script; choosing Exit lets it end without
  // anyone at the screen.
  WriteWholeFile(root.Below("child.txt"), "menu \"Exit\"\n");
  // Calls RunScripted directly because AppletRoot::Run has no parameter for the extra environment
  // variable that names the child's script.
  ScriptedRun run = RunScripted(root, "control", {"Wendrake"},
                                "press 1033\npress 1\npress 113\nkey Esc\npress 1032\npress 114\n",
                                {"WENDRAKE_UI_CHILD_SCRIPT=" + root.Below("child.txt")});
  ASSERT_EQ(run.exitCode, 0) << run.errors << run.record;
  EXPECT_TRUE(Holds(run.record, "open 1034 \"About Wendrake\"\n  1035 icon \"(W)\"\n  1036 static \"Wendrake "
                                "Version 1.0\"\n"))
      << run.record;
  // Matches only the end of the help file's path, so the test does not depend on where the root
  // lies.
  EXPECT_TRUE(Holds(run.record, "KORAX.HLP\" context 183\n")) << run.record;
  EXPECT_TRUE(Holds(run.record, "program \"WINFILE\" started\n")) << run.record;

  // Removes the program from this test's root to force the failure to start it.
  unlink(root.Program("winfile").c_str());
  ScriptedRun missing = root.Run("press 1032\nanswer OK\npress 114\n");
  EXPECT_EQ(MessageBoxes(missing.record),
            std::vector<std::string>{"Cannot start Microsoft file manager which contains\\nthe Wendrake "
                                     "access control menus."});
}

TEST(AppletMainDialog, WithoutTheServiceTheSettingsStillSave) {
  AppletRoot root(false);
  // The first answer closes the message about the absent service, before any field is edited. An
  // existing data directory is typed in because OK would refuse one that does not exist.
  ScriptedRun run = root.Run("answer OK\ntype 116 C:\\site\ntype 105 8088\npress 111\n");
  ASSERT_EQ(run.exitCode, 0) << run.errors << run.record;
  EXPECT_EQ(MessageBoxes(run.record),
            std::vector<std::string>{"The specified service does not exist as an installed service."});
  // Looks at the state after the last edit, while the dialog is still open, since OK closes it.
  std::string state = LastStateAfter(run.record, "type 105");
  EXPECT_TRUE(Holds(state, "1024 static \"Service state unknown\"")) << state;
  for (const char* button : {"1012 button \"&Start\" disabled", "1013 button \"S&top\" disabled",
                             "1014 button \"&Pause\" disabled", "1015 button \"&Resume\" disabled",
                             "1019 button \"&Flush ACL Cache\" disabled"})
    EXPECT_TRUE(Holds(state, button)) << button << state;
  EXPECT_EQ(root.Value("PortNo"), "8088");
}

// Checks help from both sides: the file must contain the sections, and the dialogs must open the
// viewer at their own.
TEST(AppletMainDialog, TheHelpFileHasASectionForEveryContextOpened) {
  AppletRoot root;
  const std::string help = ReadWholeFile(root.SystemDirectory() + "/KORAX.HLP");
  for (int context : {22, 34, 45, 46, 157, 170, 176, 177, 178, 183, 199}) {
    SCOPED_TRACE(context);
    // The line break and "@" tie the match to the start of a line, and the trailing space ends the
    // number, so 45 is not satisfied by a section such as 456.
    EXPECT_TRUE(Holds(help, "\n@" + std::to_string(context) + " ")) << help;
  }
  // Every dialog's help button and F1 reach the viewer at the dialog's own section.
  ScriptedRun run = root.Run("press 1026\npress 9\nkey Esc\npress 108\nkey F1\nkey Esc\npress 2\npress 2\n"
                             "press 202\npress 9\nkey Esc\npress 2\npress 204\npress 701\npress 707\npress 9\n"
                             "key Esc\npress 2\npress 2\npress 114\n");
  ASSERT_EQ(run.exitCode, 0) << run.errors << run.record;
  // Confirms that each of these sections was opened at some point in the run, without checking
  // their order.
  for (const char* context : {"context 199\n", "context 45\n", "context 176\n", "context 157\n"})
    EXPECT_TRUE(Holds(run.record, context)) << context << run.record;
  EXPECT_FALSE(Holds(run.record, "not found")) << run.record;
}

// Plays the part of a competing save by holding the lock file, and checks that the registry is
// untouched while the lock is held and fully updated once it is released.
TEST(AppletMainDialog, TwoSavesTakeTurnsAndTheLaterWinsWhole) {
  AppletRoot root;
  // Another applet's save holds the lock: this one waits for it before writing anything.
  int lock = open((root.SystemDirectory() + "/KORAX.LCK").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);
  ScriptedRun run;
  // The run has to go on a second thread, as it blocks until this one releases the lock. It writes
  // to run by reference, so run may be read only after the join.
  std::thread save([&] { run = root.Run("type 105 8123\npress 118\npress 111\n"); });
  // Gives the applet time to work through its script and reach the lock.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  // These checks use EXPECT, not ASSERT: returning here would destroy a thread that has not been
  // joined, which terminates the process.
  EXPECT_EQ(root.Value("PortNo"), std::to_string(root.port));
  EXPECT_EQ(root.Value("BrowsingEnabled"), "<missing>");
  // Must come before the join, or the save would wait for the lock while this thread waits for the
  // save.
  flock(lock, LOCK_UN);
  close(lock);
  save.join();
  ASSERT_EQ(run.exitCode, 0) << run.errors << run.record;
  EXPECT_EQ(root.Value("PortNo"), "8123");
  EXPECT_EQ(root.Value("BrowsingEnabled"), "1");
}

// Runs the applet under an unprivileged user id and expects one message, a normal exit and no
// dialog.
TEST(AppletMainDialog, AnOrdinaryUserIsToldAccessIsDeniedAndTheAppletEnds) {
  // Only root can switch to another user id, and setpriv does the switching, so the test is
  // skipped where either is lacking.
  if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs root and setpriv";
  AppletRoot root;
  // The root's folders may be passed through by anyone; registry.db stays 0600.
  chmod(root.Path().c_str(), 0755);
  const std::string shared = root.Below("shared");
  std::filesystem::create_directories(shared);
  // A separate chmod is needed because the umask limits the mode of a newly created directory. The
  // unprivileged user must be able to create the record file here.
  chmod(shared.c_str(), 0777);
  WriteWholeFile(shared + "/actions.txt", "answer OK\n");
  // Builds the command by hand because the run must take place under another user. The user, group
  // and supplementary groups are all replaced, so no right of root's remains through a group, and
  // env passes the root, the script and the record path.
  const std::string command = "setpriv --reuid=65534 --regid=65534 --clear-groups env WENDRAKE_ROOT=" +
                              root.Path() + " WENDRAKE_UI=script WENDRAKE_UI_SCRIPT=" + shared +
                              "/actions.txt WENDRAKE_UI_RECORD=" + shared + "/record.txt " +
                              root.Program("control") + " Wendrake >/dev/null 2>&1";
  int status = system(command.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::string record = ReadWholeFile(shared + "/record.txt");
  EXPECT_EQ(MessageBoxes(record), std::vector<std::string>{"Access denied"}) << record;
  // The record must not show dialog 101 being opened: the applet ends after the message.
  EXPECT_FALSE(Holds(record, "open 101")) << record;
}

}  // namespace
