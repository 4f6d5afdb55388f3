// setup as an administrator runs it: unattended and through scripted dialogs, into
// temporary system roots, followed by the server it installed answering curl; upgrades in
// each mode with a changed port, a realm user and a virtual path; the waits for the File
// Manager and the Control Panel; the ctl3d and msvcrt rules; failed copies; modes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/hosts/host_windows.h"
#include "platform/registry/registry.h"
#include "tests/support/temp_root.h"

namespace {

// Key that holds the server's settings. It is a plain C string, so a caller that wants a subkey
// wraps the suffix in std::string, because two character pointers cannot be added.
const char* const kParameters = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\Wendrake\\Parameters";

struct SetupRun {
  // Stays -1 when the shell did not exit normally, so that no real exit status can be confused
  // with it.
  int exitCode = -1;
  std::string output;
};

// Runs a shell command line with the test's root in its environment; output and status.
SetupRun Shell(const TempRoot& root, const std::string& command) {
  // The same capture file serves each command of a test. The shell truncates it every time, so the
  // output has to be read back before the next call.
  std::string capture = root.Below("output.txt");
  // The parentheses make the redirections cover the whole command, including pipelines and
  // background jobs such as the one in the Ctrl-C test. Standard input is /dev/null, so a program
  // that asks a question meets end of file instead of hanging the test.
  std::string line = "(" + command + ") >" + capture + " 2>&1 </dev/null";
  int status = std::system(line.c_str());
  SetupRun run;
  // std::system returns a wait status, not an exit code: an exit with 3 has to be unpacked with
  // WEXITSTATUS. A shell ended by a signal, or a std::system that failed with -1, gives -1 here.
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.output = ReadWholeFile(capture);
  return run;
}

std::string SetupProgram() { return BuiltProgramDirectory() + "/setup"; }
std::string Ntctl() { return BuiltProgramDirectory() + "/ntctl"; }

SetupRun Unattended(const TempRoot& root, const std::string& options = "") {
  // Setup is a separate process that works on the registry under the same root, so this process
  // lets go of its own database first.
  RegCloseDatabase();
  // The options go into the shell line as they are; a caller quotes whatever needs it, as
  // DestinationRefusals does to pass an empty argument.
  return Shell(root, SetupProgram() + " --unattended " + options);
}

// Runs setup under the scripted dialogs; the record of what was shown is in *record.
SetupRun Scripted(const TempRoot& root, const std::string& actions, std::string* record,
             const std::string& options = "") {
  RegCloseDatabase();
  std::string script = root.Below("actions.txt"), recordFile = root.Below("record.txt");
  WriteWholeFile(script, actions);
  // Without this, a setup that fails before it writes a record would leave the previous run's
  // record to be read as its own.
  unlink(recordFile.c_str());
  // The assignments stand before the program name, so they hold for setup and the programs it
  // starts, not for the test process.
  SetupRun run = Shell(root, "PAGER=cat WENDRAKE_UI=script WENDRAKE_UI_SCRIPT=" + script + " WENDRAKE_UI_RECORD=" + recordFile +
                            " " + SetupProgram() + " " + options);
  *record = ReadWholeFile(recordFile);
  return run;
}

// Returns what ntctl prints, not the bare data, so callers mostly search the result instead of
// comparing it. A failed lookup gives an empty string, which the tests take as "not there". The
// key is quoted here but the value name is not: a name with spaces has to bring its own quotes.
std::string RegistryValue(const TempRoot& root, const std::string& key, const std::string& value) {
  SetupRun run = Shell(root, Ntctl() + " reg get '" + key + "' " + value);
  return run.exitCode == 0 ? run.output : "";
}

void SetRegistry(const TempRoot& root, const std::string& key, const std::string& value,
                 const std::string& type, const std::string& data) {
  // ASSERT_EQ needs a function that returns void, and it leaves only this helper: the calling test
  // is marked as failed but carries on with its next line.
  ASSERT_EQ(Shell(root, Ntctl() + " reg set '" + key + "' " + value + " " + type + " '" + data + "'").exitCode, 0);
}

// Drive C: of the simulated system is the directory drives/c below the test's root, so the checks
// can use ordinary file calls on what setup installed.
std::string SystemFile(const TempRoot& root, const std::string& name) {
  return root.Below("drives/c/WINDOWS/SYSTEM32/" + name);
}
// An empty name gives the directory itself with its trailing slash, which the tests with their own
// media use for listing and mounting.
std::string SiteFile(const TempRoot& root, const std::string& name) {
  return root.Below("drives/c/WIN32APP/HVX/Wendrake/" + name);
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

mode_t ModeOf(const std::string& path) {
  // The mask keeps the set-user-ID, set-group-ID and sticky bits, so a stray one makes a
  // comparison with 0755 fail as well. A file that cannot be examined gives 0, which matches none
  // of the expected modes.
  struct stat status {};
  return stat(path.c_str(), &status) == 0 ? (status.st_mode & 07777) : 0;
}

// Starts the installed server on `port`, fetches `/`, stops it; returns the status line.
std::string ServeOnce(const TempRoot& root, uint16_t port) {
  // The port goes into the registry before the start, so the server comes up on a free port
  // instead of the installed default. The value stays behind afterwards; the upgrade test relies
  // on that.
  SetRegistry(root, kParameters, "PortNo", "REG_DWORD", std::to_string(port));
  std::string korax = SystemFile(root, "KORAX.EXE");
  SetupRun started = Shell(root, korax + " -start");
  EXPECT_EQ(started.exitCode, 0) << started.output;
  // With -i curl prints the response headers first, so the output begins with the status line. The
  // time limit keeps a server that accepts but never answers from blocking the test.
  SetupRun fetched = Shell(root, "curl -s -i --max-time 10 http://127.0.0.1:" + std::to_string(port) + "/");
  Shell(root, korax + " -stop");
  // Cuts at the first line end: "HTTP/1.0 200 OK\r\n..." becomes "HTTP/1.0 200 OK". When curl got
  // no answer there is no line end, and the whole output, normally empty, is returned and fails
  // the comparison.
  return fetched.output.substr(0, fetched.output.find("\r\n"));
}

}  // namespace

TEST(SetupUnattended, FreshInstallationServes) {
  TempRoot root;
  SetupRun run = Unattended(root);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("mode: new installation"), std::string::npos);
  EXPECT_NE(run.output.find("The read-me is "), std::string::npos);
  EXPECT_NE(run.output.find("control Wendrake"), std::string::npos);
  // The service with its name, display name, start and dependencies, as the manager stores it.
  std::string services = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\Wendrake";
  EXPECT_NE(RegistryValue(root, services, "ImagePath").find("C:\\WINDOWS\\SYSTEM32\\KORAX.EXE"), std::string::npos);
  EXPECT_NE(RegistryValue(root, services, "DisplayName").find("Wendrake Server"), std::string::npos);
  EXPECT_NE(RegistryValue(root, services, "Start").find("2"), std::string::npos);
  std::string dependencies = RegistryValue(root, services, "DependOnService");
  // The dependencies come back as one text, so each name is looked for separately and their order
  // does not matter.
  for (const char* name : {"Mup", "Tcpip", "Afd"}) EXPECT_NE(dependencies.find(name), std::string::npos) << name;
  std::string source = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Wendrake";
  EXPECT_NE(RegistryValue(root, source, "EventMessageFile").find("KORAX.EXE"), std::string::npos);
  EXPECT_NE(RegistryValue(root, source, "TypesSupported").find("7"), std::string::npos);
  EXPECT_NE(RegistryValue(root, kParameters, "Directory").find("C:\\WIN32APP\\HVX\\Wendrake\\"), std::string::npos);
  std::string addOns = "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\File Manager\\AddOns";
  // The inner single quotes are for the shell, since this value name contains spaces.
  EXPECT_NE(RegistryValue(root, addOns, "'KORAX File Manager Extension'").find("zephlin.dll"), std::string::npos);
  // Sane modes: programs 0755, the registry 0600, run/ 0700, documents 0644.
  EXPECT_EQ(ModeOf(SystemFile(root, "KORAX.EXE")), 0755u);
  EXPECT_EQ(ModeOf(root.Below("registry.db")), 0600u);
  EXPECT_EQ(ModeOf(root.Below("run")), 0700u);
  EXPECT_EQ(ModeOf(SiteFile(root, "default.htm")), 0644u);
  EXPECT_TRUE(Exists(SiteFile(root, "icons/default.gif")));
  EXPECT_EQ(ServeOnce(root, FindFreeLoopbackPort()), "HTTP/1.0 200 OK");
}

// The samples a new installation copies answer as their pages promise.
TEST(SetupUnattended, TheInstalledSamplesAnswer) {
  TempRoot root;
  ASSERT_EQ(Unattended(root).exitCode, 0);
  uint16_t port = FindFreeLoopbackPort();
  SetRegistry(root, kParameters, "PortNo", "REG_DWORD", std::to_string(port));
  std::string korax = SystemFile(root, "KORAX.EXE");
  ASSERT_EQ(Shell(root, korax + " -start").exitCode, 0);
  std::string url = "http://127.0.0.1:" + std::to_string(port);
  // `curl` is the tail of a curl command line, options included; `expected` must occur in the
  // body, and `absent`, unless null, must not.
  struct Case { std::string curl; const char* expected; const char* absent; };
  // The mail case posts a subject with an encoded line break, "Hi%0D%0ABcc:%20x". The message must
  // have a subject line that ends right after "Hi" and no "Bcc" anywhere, so form data cannot add
  // a header of its own.
  const Case cases[] = {
      {url + "/", "/comment/guestbk.htm", nullptr},
      {url + "/envecho.exe?word=kiwi", "argv[0]", nullptr},
      {"-d 'name=Ann&comment=hello' " + url + "/formsave.exe/comment/guestbk.hfo", "accepted", nullptr},
      {"-d 'from=a%40b.c&subject=Hi%0D%0ABcc:%20x&body=hello' " + url + "/perlmail/mailform.bat", "Subject: Hi\n",
       "Bcc"},
      {url + "/showtags/showtags.htp", "flastmod", "<TD></TD>"},   // every tag gave a value
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.curl);
    std::string body = Shell(root, "curl -s --max-time 10 " + c.curl).output;
    // EXPECT and not ASSERT: a failed case must not leave the function, or the server would never
    // be stopped.
    EXPECT_NE(body.find(c.expected), std::string::npos) << body;
    if (c.absent != nullptr) {
      EXPECT_EQ(body.find(c.absent), std::string::npos) << body;
    }
  }
  Shell(root, korax + " -stop");
  // The page only said "accepted"; this shows that the entry posted by the third case reached the
  // guest book on disk.
  EXPECT_NE(ReadWholeFile(SiteFile(root, "comment/guestbk.hfo")).find("Ann"), std::string::npos);
}

// Each upgrade mode against a configuration that a person changed after the installation.
TEST(SetupUnattended, UpgradeModesKeepOrResetTheConfigurationAndCopyOrSkipTheSamples) {
  // `keeps` says whether the changed settings survive the second run, `copies` whether the sample
  // documents are written again.
  struct Case { const char* options; bool keeps; bool copies; };
  const Case cases[] = {
      {"", true, false},
      {"--copy-samples", true, true},
      {"--reset-configuration", false, false},
      {"--reset-configuration --copy-samples", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    // A fresh root for each mode, so that one mode's reset or copied files cannot influence the
    // next.
    TempRoot root;
    ASSERT_EQ(Unattended(root).exitCode, 0);
    SetRegistry(root, kParameters, "PortNo", "REG_DWORD", "8123");
    SetRegistry(root, kParameters, "BrowsingEnabled", "REG_DWORD", "1");
    SetRegistry(root, kParameters + std::string("\\Realms\\Default\\Users\\alice"), "Pass", "REG_SZ", "c2VjcmV0");
    SetRegistry(root, kParameters + std::string("\\VirtualPathMap"), "~docs", "REG_SZ", "C:\\DOCS");
    SetRegistry(root, kParameters + std::string("\\MIMEIconMap"), "text/plain", "REG_SZ", "/icons/mine.gif");
    SetRegistry(root, kParameters, "ProxyCAMHTTP", "REG_SZ", "127.*.*.*");
    // With the page deleted, its presence after the upgrade depends only on whether the samples
    // were copied.
    unlink(SiteFile(root, "default.htm").c_str());
    // This text differs from what setup installs, so a copy over the guest book would show even in
    // the modes that copy samples.
    WriteWholeFile(SiteFile(root, "comment/guestbk.hfo"), "an entry\n");

    // The same root a second time: setup finds the earlier installation, which makes this run an
    // upgrade.
    SetupRun run = Unattended(root, c.options);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // Both sides are booleans, so one line tests both outcomes: with `keeps` true 8123 must still
    // be found, with `keeps` false it must be gone.
    EXPECT_EQ(RegistryValue(root, kParameters, "PortNo").find("8123") != std::string::npos, c.keeps);
    EXPECT_EQ(RegistryValue(root, kParameters, "BrowsingEnabled").find("1") != std::string::npos, c.keeps);
    EXPECT_EQ(RegistryValue(root, kParameters + std::string("\\Realms\\Default\\Users\\alice"), "Pass") != "", c.keeps);
    EXPECT_EQ(RegistryValue(root, kParameters + std::string("\\VirtualPathMap"), "~docs") != "", c.keeps);
    EXPECT_EQ(RegistryValue(root, kParameters + std::string("\\MIMEIconMap"), "text/plain") != "", c.keeps);
    EXPECT_EQ(RegistryValue(root, kParameters, "ProxyCAMHTTP").find("127.") != std::string::npos, c.keeps);
    EXPECT_EQ(Exists(SiteFile(root, "default.htm")), c.copies);
    // The guest book's entries survive every mode.
    EXPECT_EQ(ReadWholeFile(SiteFile(root, "comment/guestbk.hfo")), "an entry\n");
    // The built-in extension table is written in every mode.
    EXPECT_NE(RegistryValue(root, kParameters + std::string("\\ExtensionMapping"), "htm"), "");
  }
}

TEST(SetupUnattended, UpgradeKeepsAChangedPortAndARealmUserAndTheServerAnswers) {
  TempRoot root;
  ASSERT_EQ(Unattended(root).exitCode, 0);
  uint16_t port = FindFreeLoopbackPort();
  // This first serves as a check that the installation works, and it also stores the changed port
  // that the upgrade has to keep.
  ASSERT_EQ(ServeOnce(root, port), "HTTP/1.0 200 OK");
  // The password comes through the pipe, which replaces the /dev/null input that Shell gives to
  // the command as a whole.
  ASSERT_EQ(Shell(root, "printf 'pw1\\n' | " + BuiltProgramDirectory() + "/wendrake-realm user add bob --password-stdin").exitCode, 0);
  const std::string bobKey = kParameters + std::string("\\Realms\\Default\\Users\\bob");
  const std::string hashed = RegistryValue(root, bobKey, "Pass");   // a hash, over 64 characters
  ASSERT_NE(hashed.find("$y$"), std::string::npos) << hashed;
  std::string korax = SystemFile(root, "KORAX.EXE");
  ASSERT_EQ(Shell(root, korax + " -start").exitCode, 0);   // the upgrade stops a running service
  SetupRun upgrade = Unattended(root);
  ASSERT_EQ(upgrade.exitCode, 0) << upgrade.output;
  EXPECT_NE(upgrade.output.find("stopped the service"), std::string::npos);
  EXPECT_NE(RegistryValue(root, kParameters, "PortNo").find(std::to_string(port)), std::string::npos);
  // Compares the complete text, so a hash that was cut short or computed anew would be noticed,
  // not just a missing one.
  EXPECT_EQ(RegistryValue(root, bobKey, "Pass"), hashed);
  SetupRun started = Shell(root, korax + " -start");
  ASSERT_EQ(started.exitCode, 0) << started.output;
  // Drops the body and prints only the status code, so the output can be compared with "200"
  // exactly.
  SetupRun fetched = Shell(root, "curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1:" + std::to_string(port) + "/");
  Shell(root, korax + " -stop");
  EXPECT_EQ(fetched.output, "200");
}

// Only a missing --destination takes the proposal: an empty one is refused like any other.
TEST(SetupUnattended, DestinationRefusals) {
  struct Case { std::string destination; const char* message; };
  // The build directory appears with and without a trailing slash, since the two spellings name
  // the same place and both have to be refused.
  const Case cases[] = {
      {"", "no destination directory was given"},
      {BuiltProgramDirectory(), "the directory setup runs from"},
      {BuiltProgramDirectory() + "/", "the directory setup runs from"},
      {"relative", "not a valid directory path"},
      {"/proc/wendrake-cannot", "cannot be created"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.destination);
    TempRoot root;
    // The single quotes keep the empty destination as an argument of its own; without them the
    // option would have no value at all.
    SetupRun run = Unattended(root, "--destination '" + c.destination + "'");
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    // A refusal has to come before any copying, so the server program must not be in the system
    // directory.
    EXPECT_FALSE(Exists(SystemFile(root, "KORAX.EXE")));
  }
}

TEST(SetupUnattended, SystemLibrariesAreCopiedOnlyWhenNotThereYet) {
  TempRoot root;
  // Placed before setup has ever run in this root, with a text no real library contains, so an
  // overwrite is easy to see.
  ASSERT_TRUE(WriteWholeFile(SystemFile(root, "CTL3D32.DLL"), "the one that was there"));
  SetupRun run = Unattended(root);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(ReadWholeFile(SystemFile(root, "CTL3D32.DLL")), "the one that was there");
  EXPECT_NE(run.output.find("CTL3D32.DLL is in the system directory already"), std::string::npos);
  // The rule works for each library by itself: one that is present does not stop the missing one
  // from being copied.
  EXPECT_TRUE(Exists(SystemFile(root, "MSVCRT20.DLL")));
  // A second run finds both there.
  WriteWholeFile(SystemFile(root, "MSVCRT20.DLL"), "kept");
  ASSERT_EQ(Unattended(root).exitCode, 0);
  EXPECT_EQ(ReadWholeFile(SystemFile(root, "MSVCRT20.DLL")), "kept");
}

TEST(SetupUnattended, WaitsForFileManagerAndControlPanelThenGivesUp) {
  for (HostWindow window : {HostWindow::FileManager, HostWindow::ControlPanel}) {
    SCOPED_TRACE(HostLockFile(window));
    TempRoot root;
    ASSERT_EQ(Shell(root, Ntctl() + " reg list HKLM").exitCode, 0);   // a prepared root
    mkdir(root.Below("run").c_str(), 0700);
    // The lock stands for the open window. This process holds it through the descriptor until it
    // is closed, and setup, a separate process, sees it as taken.
    int held = TakeHostLock(window);
    ASSERT_GE(held, 0);
    SetupRun refused = Unattended(root, "--wait 1");
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.output.find("Waiting up to 1 s"), std::string::npos) << refused.output;
    EXPECT_NE(refused.output.find("still open"), std::string::npos) << refused.output;
    EXPECT_FALSE(Exists(SystemFile(root, "KORAX.EXE")));
    // Closed while setup waits: it goes on.
    std::thread closer([held] {
      std::this_thread::sleep_for(std::chrono::milliseconds(700));
      close(held);
    });
    SetupRun waited = Unattended(root, "--wait 20");
    // Joined before the assertion and before the loop goes on, because destroying a thread that is
    // still joinable ends the program.
    closer.join();
    EXPECT_EQ(waited.exitCode, 0) << waited.output;
  }
}

// A copy that fails half way replaces nothing: the old programs stay as they were.
TEST(SetupUnattended, AFailedCopyReplacesNothingAndUnbuiltFilesAreSkipped) {
  TempRoot root;
  std::string media = root.Below("media");
  // A.TXT comes before B.TXT, whose source is missing at first, so a setup that replaced files one
  // by one would already have overwritten A.TXT when it fails. LATER.DLL is missing too, but being
  // optional it is only skipped. The other sections are empty.
  std::string inf = "[Files]\nA.TXT = a.txt\nB.TXT = b.txt\nLATER.DLL = later.dll, optional\n"
                    "[control]\n[system]\n[custom]\n[comment]\n[eg1]\n[eg2]\n[perlmail]\n[showtags]\n"
                    "[wwwstat]\n[icons]\n[ctl3d]\n[msvcrt]\n";
  WriteWholeFile(media + "/setup.inf", inf);
  WriteWholeFile(media + "/a.txt", "new a");
  WriteWholeFile(SiteFile(root, "A.TXT"), "old a");
  // Narrower than the usual 0644 for documents, so the last mode check can tell a kept mode from a
  // newly assigned one.
  chmod(SiteFile(root, "A.TXT").c_str(), 0600);
  SetupRun failed = Unattended(root, "--source " + media);
  EXPECT_EQ(failed.exitCode, 1);
  EXPECT_NE(failed.output.find("b.txt is missing"), std::string::npos) << failed.output;
  EXPECT_EQ(ReadWholeFile(SiteFile(root, "A.TXT")), "old a");
  WriteWholeFile(media + "/b.txt", "new b");
  SetupRun done = Unattended(root, "--source " + media);
  ASSERT_EQ(done.exitCode, 0) << done.output;
  EXPECT_NE(done.output.find("skipped LATER.DLL: not built yet"), std::string::npos) << done.output;
  EXPECT_EQ(ReadWholeFile(SiteFile(root, "A.TXT")), "new a");
  // Never wider than the file it replaced.
  EXPECT_EQ(ModeOf(SiteFile(root, "A.TXT")), 0600u);
  // No file with "setup-" in its name may remain after the failed and the successful run. grep
  // exits with 1 when it counts zero, so the printed count is compared and not the status.
  EXPECT_EQ(Shell(root, "ls -a " + SiteFile(root, "") + " | grep -c setup-").output, "0\n");
}

// A destination that fills up while the files are written replaces nothing either.
TEST(SetupUnattended, AFullDiskReplacesNothing) {
  TempRoot root;
  std::string media = root.Below("media"), site = SiteFile(root, "");
  WriteWholeFile(media + "/setup.inf",
                 "[Files]\nA.TXT = a.txt\nBIG.BIN = big.bin\n[control]\n[system]\n[custom]\n[comment]\n[eg1]\n"
                 "[eg2]\n[perlmail]\n[showtags]\n[wwwstat]\n[icons]\n[ctl3d]\n[msvcrt]\n");
  WriteWholeFile(media + "/a.txt", "new a");
  // 1 << 20 is 1,048,576 bytes, four times the 256 KiB of the file system mounted below, so this
  // copy must run out of space while the small A.TXT before it fits.
  WriteWholeFile(media + "/big.bin", std::string(1 << 20, 'x'));
  std::filesystem::create_directories(site);
  // Mounting usually needs root privileges, so the test is skipped where it is refused.
  if (Shell(root, "mount -t tmpfs -o size=256k wendrake-full " + site).exitCode != 0) {
    GTEST_SKIP() << "a small file system cannot be mounted here";
  }
  // Written only after the mount, which hides whatever the directory held before.
  WriteWholeFile(site + "A.TXT", "old a");
  SetupRun run = Unattended(root, "--source " + media);
  // The file and the listing are read before the unmount, because the contents of a tmpfs vanish
  // with it. The assertions wait until after it, so that no failure leaves the mount behind.
  std::string after = ReadWholeFile(site + "A.TXT");
  std::string leftovers = Shell(root, "ls -a " + site + " | grep -c setup-").output;
  Shell(root, "umount " + site);
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_NE(run.output.find("No space left"), std::string::npos) << run.output;
  EXPECT_EQ(after, "old a");
  EXPECT_EQ(leftovers, "0\n");
}

// Ctrl-C while a file is being copied (here: a source that never ends) replaces nothing.
TEST(SetupUnattended, AnInterruptedCopyReplacesNothing) {
  TempRoot root;
  std::string media = root.Below("media");
  WriteWholeFile(media + "/setup.inf",
                 "[Files]\nA.TXT = a.txt\nB.TXT = b.fifo\n[control]\n[system]\n[custom]\n[comment]\n[eg1]\n"
                 "[eg2]\n[perlmail]\n[showtags]\n[wwwstat]\n[icons]\n[ctl3d]\n[msvcrt]\n");
  WriteWholeFile(media + "/a.txt", "new a");
  // Nothing ever writes to this FIFO, so reading it as a source blocks. Setup is therefore still
  // busy with the second file, with A.TXT already behind it, when the signal arrives.
  ASSERT_EQ(mkfifo((media + "/b.fifo").c_str(), 0600), 0);
  WriteWholeFile(SiteFile(root, "A.TXT"), "old a");
  // Done by hand here, since this test builds its own command line instead of calling Unattended.
  RegCloseDatabase();
  // `wait` passes setup's exit status on as that of the whole command, which is what Shell
  // returns. A shell without job control starts background commands with SIGINT ignored, so the
  // test also depends on setup installing its own handler.
  SetupRun run = Shell(root, SetupProgram() + " --unattended --source " + media +
                                 " & pid=$!; sleep 1; kill -INT $pid; wait $pid");
  EXPECT_EQ(run.exitCode, 3) << run.output;
  EXPECT_NE(run.output.find("nothing was replaced"), std::string::npos) << run.output;
  EXPECT_EQ(ReadWholeFile(SiteFile(root, "A.TXT")), "old a");
  EXPECT_EQ(Shell(root, "ls -a " + SiteFile(root, "") + " | grep -c setup-").output, "0\n");
  // An empty result means the value is not there: the interrupted run must not have registered the
  // service either.
  EXPECT_EQ(RegistryValue(root, "HKLM\\SYSTEM\\CurrentControlSet\\Services\\Wendrake", "ImagePath"), "");
}

TEST(SetupDialogs, NewInstallationThroughTheDialogs) {
  TempRoot root;
  std::string record;
  std::string source = BuiltProgramDirectory();
  // Each line answers the box that is open at that moment, so the order follows the dialogs
  // exactly. Two destinations are refused on the way, the source directory and an empty text; each
  // opens box 6400, whose OK leads back to the entry field before "C:\SITE" is accepted.
  SetupRun run = Scripted(root,
                     "press 3\n"                                  // welcome: Read Me
                     "press 1\n"                                  // welcome again: Continue
                     "type 201 \"" + source + "\"\n"              // the source itself
                     "press 1\n"
                     "press 1\n"                                  // 6400: OK
                     "type 201 \"\"\n"                             // nothing at all
                     "press 1\n"
                     "press 1\n"                                  // 6400 again: OK
                     "type 201 \"C:\\SITE\"\n"
                     "press 1\n"
                     "press 4\n",                                 // 105: Finish
                     &record);
  EXPECT_EQ(run.exitCode, 0) << run.output << record;
  // A fresh system root has no NOTEPAD yet: the one beside setup shows the read-me.
  EXPECT_NE(record.find("program \"NOTEPAD " + source + "/READ.ME\" not found"), std::string::npos) << record;
  // Follows from the check before it: the plain NOTEPAD is tried first, and only when that is not
  // found is the one in the source directory started.
  EXPECT_NE(record.find("program \"" + source + "/notepad " + source + "/READ.ME\" started"), std::string::npos)
      << record;
  for (const char* shown : {"open 100", "open 300", "open 6400", "open 150", "open 105"}) {
    EXPECT_NE(record.find(shown), std::string::npos) << shown << "\n" << record;
  }
  EXPECT_NE(record.find("destination refused: no destination directory was given"), std::string::npos) << record;
  EXPECT_NE(record.find("Halvex Wendrake Setup: Welcome"), std::string::npos);
  // The record writes backslashes doubled inside quotes, and the raw string matches that form
  // literally. It shows the proposed directory in the field, with the focus on it.
  EXPECT_NE(record.find(R"(201 edit "C:\\WIN32APP\\HVX\\Wendrake" focus)"), std::string::npos) << record;
  // The directory was typed without a final backslash, but the stored value has one.
  EXPECT_NE(RegistryValue(root, kParameters, "Directory").find("C:\\SITE\\"), std::string::npos);
  EXPECT_TRUE(Exists(root.Below("drives/c/SITE/default.htm")));
}

TEST(SetupDialogs, UpgradeBoxesAndTheWaitForFileManager) {
  TempRoot root;
  ASSERT_EQ(Unattended(root).exitCode, 0);
  SetRegistry(root, kParameters, "PortNo", "REG_DWORD", "8123");
  int held = TakeHostLock(HostWindow::FileManager);
  ASSERT_GE(held, 0);
  // The lock is released 1.5 s after this point. Setup has to reach box 119 and get its first
  // Retry before that, while the script's pause of 2.5 s makes sure the second Retry comes after
  // it.
  std::thread closer([held] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    close(held);
  });
  std::string record;
  SetupRun run = Scripted(root,
                     "press 1\n"          // welcome
                     "press 101\n"        // 112: reset the configuration
                     "press 1\n"
                     "press 1\n"          // 300: the proposal
                     "press 1\n"          // 119: Retry while File Manager is still open
                     "wait 2500\n"
                     "press 1\n"          // 119 again: Retry, now closed
                     "press 1\n",         // 105: open the applet
                     &record);
  closer.join();
  EXPECT_EQ(run.exitCode, 0) << run.output << record;
  EXPECT_GE(std::count(record.begin(), record.end(), '\n'), 1);
  // The second search starts one character after the first hit, so it needs a second opening of
  // the box. If the first search fails, npos + 1 wraps to 0 and the second fails as well, without
  // reading out of range.
  size_t first = record.find("open 119"), second = record.find("open 119", first + 1);
  EXPECT_NE(first, std::string::npos) << record;
  EXPECT_NE(second, std::string::npos) << record;
  EXPECT_NE(record.find("mode: upgrade, configuration reset, samples not copied"), std::string::npos) << record;
  // The script chose to reset the configuration, so the port set before the upgrade must be gone.
  EXPECT_EQ(RegistryValue(root, kParameters, "PortNo").find("8123"), std::string::npos);
  EXPECT_NE(record.find(R"(program "CONTROL \"Wendrake\"" started)"), std::string::npos) << record;
}

TEST(SetupDialogs, LeavingAsksFirst) {
  TempRoot root;
  std::string record;
  // Box 200 is answered both ways: Continue must lead back to the welcome, otherwise the third
  // line would have no Exit to press, and the second time Leave Setup ends the program.
  SetupRun run = Scripted(root,
                     "press 4\n"          // welcome: Exit
                     "press 1\n"          // 200: Continue, back to the welcome
                     "press 4\n"
                     "press 4\n",         // 200: Leave Setup
                     &record);
  // The same exit code as after Ctrl-C, and different from the 1 that refusals and failed copies
  // give.
  EXPECT_EQ(run.exitCode, 3) << run.output << record;
  EXPECT_NE(record.find("open 200"), std::string::npos);
  EXPECT_FALSE(Exists(SystemFile(root, "KORAX.EXE")));
}
