// Starting children: what a child is given (arguments, environment, descriptors, session,
// signals, directory), the program search, "CMD /C" with batch files and command texts,
// and the results of starts that fail.
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/paths/paths.h"
#include "platform/process/process.h"
#include "platform/text/text.h"
#include "tests/platform/process/process_test_support.h"
#include "tests/support/temp_root.h"

// Starts real children and compares what they saw or printed with what the start asked for. The
// fixture prepares a root and a current folder; a test writes scripts there, fills a
// ProcessStartInfo and usually lets RunToEnd start the child and collect its output and exit code.
// Tests that place descriptors themselves call CreateChildProcess and drain the pipes by hand.
// Where the script is not enough, a probe program reports its own state and ParseProbeReport
// splits that up. Environment, descriptors, signals and current directory belong to the whole test
// process, so changes to them are undone by scoped objects or explicitly.
extern char** environ;

namespace {

// A fresh root with drive C, a working folder made current, and no ComSpec of the test's
// own environment in the way.
class ChildProcessTest : public ::testing::Test {
 protected:
  // The layout comes first because tests write into SYSTEM32 below it. A failed ASSERT here keeps
  // the test body from running.
  void SetUp() override {
    ASSERT_EQ(PrepareSystemRoot(), 0u);
    ASSERT_EQ(mkdir(root.Below("work").c_str(), 0755), 0);
    current = std::make_unique<ScopedDirectory>(root.Below("work"));
  }

  std::string SystemDirectory() const { return root.Below("drives/c/WINDOWS/SYSTEM32"); }

  // Members are destroyed in reverse order, so current and the variable guards are gone before
  // root is.
  TempRoot root;
  // Environment names are case-sensitive on Linux, so the two spellings are separate variables and
  // both have to be removed.
  ScopedVariable noProcessor{"ComSpec", nullptr};
  ScopedVariable noProcessorUpper{"COMSPEC", nullptr};
  // Held by pointer because its folder exists only once SetUp has made it, after the members are
  // constructed.
  std::unique_ptr<ScopedDirectory> current;
};

// Prints each argument on its own line, between < and >.
constexpr const char* kArgumentScript =
    "#!/bin/sh\nfor a in \"$@\"; do printf '<%s>\\n' \"$a\"; done\n";

// Builds the output kArgumentScript gives for these words: {"a", ""} becomes "<a>", a line break,
// "<>" and another line break. An empty or lost word therefore shows up as a difference.
std::string Bracketed(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& word : words) out += "<" + word + ">\n";
  return out;
}

TEST_F(ChildProcessTest, ScriptSeesExactlyItsArgumentsEnvironmentAndStart) {
  // The probe is the script's interpreter: the kernel hands it the interpreter, the
  // script's path and the words after the program's name.
  const std::string script = root.Below("drives/c/WIN32APP/cgi/show.cgi");
  ASSERT_TRUE(WriteFileWithMode(script, "#!" + ProbePath() + "\n", 0755));
  char block[256];
  size_t used = 0;
  // The four calls share used, which starts at 0 and tells each append where the block stands, so
  // the start call has to come first.
  ASSERT_TRUE(EnvironmentBlockStart(block, sizeof block, used));
  ASSERT_TRUE(EnvironmentBlockAppend(block, sizeof block, used, "ONE", "1"));
  ASSERT_TRUE(EnvironmentBlockAppend(block, sizeof block, used, "Two", "two words"));
  ASSERT_TRUE(EnvironmentBlockAppend(block, sizeof block, used, "EMPTY", ""));
  ASSERT_EQ(mkdir(root.Below("drives/c/WIN32APP/data").c_str(), 0755), 0);

  // What the child must not inherit from us: an ignored SIGPIPE, a blocked signal, and
  // descriptors without close-on-exec.
  ScopedVariable leak("LEAKED_VARIABLE", "ours");
  // An ignored signal stays ignored across exec, and so does a blocked mask; without a reset in
  // the start, the probe would report both.
  struct sigaction ignore {}, previousPipe {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previousPipe);
  sigset_t user, previousMask;
  sigemptyset(&user);
  sigaddset(&user, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &user, &previousMask);
  // Opened without close-on-exec on purpose. These three descriptors would survive exec, yet the
  // report below must list just 0, 1 and 2.
  const int plainNull = open("/dev/null", O_RDONLY);
  int plainPipe[2];
  ASSERT_EQ(pipe(plainPipe), 0);

  ProcessStartInfo info;
  info.applicationName = "C:\\WIN32APP\\cgi\\show.cgi";
  // Covers the NT quoting rules: "a b" is one word, \" is a literal quote, a line break inside
  // quotes stays in its word, and "" is an empty word. The first word, show.cgi, is missing from
  // the report because the kernel replaces it when it starts a script's interpreter.
  info.commandLine = "show.cgi \"a b\" c\\\"d \"line1\nline2\" \"\"";
  info.environment = block;
  info.currentDirectory = "C:\\WIN32APP\\data";
  const ChildRun run = RunToEnd(info);

  // Undone before the first ASSERT on the result, since a failing ASSERT leaves the function and
  // later tests would run with SIGPIPE ignored and SIGUSR1 blocked.
  sigaction(SIGPIPE, &previousPipe, nullptr);
  pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
  close(plainNull);
  close(plainPipe[0]);
  close(plainPipe[1]);

  ASSERT_EQ(run.startResult, 0u);
  EXPECT_TRUE(run.ended);
  EXPECT_EQ(run.exitCode, 0u);
  const ProbeReport report = ParseProbeReport(run.output);
  EXPECT_EQ(report.arguments,
            (std::vector<std::string>{ProbePath(), script, "a b", "c\"d", "line1\nline2", ""}));
  // The block, and the system root we work in, so that the child maps paths as we do.
  EXPECT_EQ(report.environment,
            (std::vector<std::string>{"ONE=1", "Two=two words", "EMPTY=",
                                      "WENDRAKE_ROOT=" + root.Path()}));
  EXPECT_EQ(report.descriptors, (std::vector<std::string>{"0", "1", "2"}));
  EXPECT_EQ(report.session, "own");
  EXPECT_EQ(report.sigpipe, "default");
  EXPECT_EQ(report.blocked, "0");
  // Non-blocking mode belongs to the open file, not to the descriptor number, so it would pass
  // through dup2 and exec to a child that expects ordinary blocking reads and writes.
  EXPECT_EQ(report.standardModes,
            (std::vector<std::string>{"0 blocking", "1 blocking", "2 blocking"}));
  EXPECT_EQ(report.cwd, root.Below("drives/c/WIN32APP/data"));
}

TEST_F(ChildProcessTest, ProgramKeepsItsOwnNameAndOurEnvironmentWhenNoneIsGiven) {
  ScopedVariable mark("PROBE_MARK", "from the parent");
  // A root named relative to our directory reaches the child made absolute, since the
  // child may work elsewhere.
  ASSERT_EQ(symlink(root.Path().c_str(), root.Below("work/rootlink").c_str()), 0);
  // Resolved against the work folder, which is current. The child starts in "/", where "rootlink"
  // would name nothing. The expected value keeps the link's name: the path is made absolute, but
  // the link is not followed.
  ScopedVariable relativeRoot("WENDRAKE_ROOT", "rootlink");
  ProcessStartInfo info;
  // info holds bare pointers, so the string has to outlive both runs.
  const std::string probe = ProbePath();
  info.applicationName = probe.c_str();
  // The file to run comes from applicationName, while the child's own name is the first word here.
  // The probe is run directly, not as an interpreter, so that name reaches it unchanged.
  info.commandLine = "WHATEVER.EXE first";
  info.currentDirectory = "/";
  const ChildRun run = RunToEnd(info);
  ASSERT_EQ(run.startResult, 0u);
  const ProbeReport report = ParseProbeReport(run.output);
  EXPECT_EQ(report.arguments, (std::vector<std::string>{"WHATEVER.EXE", "first"}));
  std::vector<std::string> expected;
  // Built from environ after both scoped variables are set, with the root entry replaced in place,
  // so the comparison covers the order of the entries too. 14 is the length of "WENDRAKE_ROOT=".
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (strncmp(*entry, "WENDRAKE_ROOT=", 14) == 0)
      expected.push_back("WENDRAKE_ROOT=" + root.Below("work/rootlink"));
    else
      expected.push_back(*entry);
  }
  EXPECT_EQ(report.environment, expected);
  EXPECT_EQ(report.cwd, "/");

  // Without a command line the program's name is its only word.
  info.commandLine = nullptr;
  const ChildRun bare = RunToEnd(info);
  ASSERT_EQ(bare.startResult, 0u);
  EXPECT_EQ(ParseProbeReport(bare.output).arguments, (std::vector<std::string>{probe}));
}

TEST_F(ChildProcessTest, StandardDescriptorsGoWhereTheyAreNamed) {
  // The child's input comes from a pipe and its error goes to what is our descriptor 0:
  // that source must not be overwritten by the dup2 onto the child's 0 before it is used.
  const std::string script = root.Below("work/streams.sh");
  ASSERT_TRUE(WriteFileWithMode(
      script, "#!/bin/sh\necho out\necho err >&2\nread x && echo \"in:$x\"\n", 0755));
  File inputRead, inputWrite, outputRead, outputWrite, errorRead, errorWrite;
  ASSERT_EQ(CreateAnonymousPipe(inputRead, inputWrite), 0u);
  ASSERT_EQ(CreateAnonymousPipe(outputRead, outputWrite), 0u);
  ASSERT_EQ(CreateAnonymousPipe(errorRead, errorWrite), 0u);
  size_t done = 0;
  // Four bytes fit in the pipe's buffer, so this can be written before a reader exists.
  ASSERT_EQ(WritePipe(inputWrite, "fed\n", 4, done, 1000), 0u);
  CloseFile(inputWrite);
  // The copy gets a number of 10 or more, clear of the standard descriptors, and is closed on exec
  // so that the child cannot hold it.
  const int savedInput = fcntl(0, F_DUPFD_CLOEXEC, 10);   // -1 when we have no input
  // Descriptor 0 now is the error pipe's write end, and after the CloseFile below it is the only
  // one this process has.
  ASSERT_EQ(dup2(errorWrite.descriptor, 0), 0);
  CloseFile(errorWrite);

  ProcessStartInfo info;
  info.applicationName = script.c_str();
  info.commandLine = "streams.sh";
  info.standardInput = inputRead.descriptor;
  info.standardOutput = outputWrite.descriptor;
  info.standardError = 0;
  Process process;
  const uint32_t started = CreateChildProcess(info, process);
  // Runs before the check of started, so that a failed start still gives descriptor 0 back. It
  // also closes our last write end of the error pipe; with that open, readAll(errorRead) would
  // never meet the end of the pipe.
  if (savedInput >= 0) {
    ASSERT_EQ(dup2(savedInput, 0), 0);
    close(savedInput);
  } else {
    close(0);
  }
  // Our copy of the write end has to go for the same reason: the output ends only when every
  // writer has closed it.
  CloseFile(outputWrite);
  ASSERT_EQ(started, 0u);

  // Stops at the end of the pipe or at a failed read. A failure is not reported here but shows as
  // missing text in the comparison.
  auto readAll = [](File& end) {
    std::string text;
    char buffer[256];
    size_t got = 0;
    while (ReadPipe(end, buffer, sizeof buffer, got, 10000) == 0 && got > 0)
      text.append(buffer, got);
    return text;
  };
  EXPECT_EQ(readAll(outputRead), "out\nin:fed\n");
  EXPECT_EQ(readAll(errorRead), "err\n");
  EXPECT_EQ(WaitForChildProcess(process, 10000), 0u);
}

TEST_F(ChildProcessTest, OurOwnStandardErrorIsInheritedEvenWhenCloseOnExec) {
  // The server names its own standard error for the child's: the descriptor is given as
  // it is, so its close-on-exec flag must not keep it from the child.
  const std::string script = root.Below("work/error.sh");
  ASSERT_TRUE(WriteFileWithMode(script, "#!/bin/sh\necho to-error >&2\n", 0755));
  File errorRead, errorWrite;
  ASSERT_EQ(CreateAnonymousPipe(errorRead, errorWrite), 0u);
  // Unlike the input in the test above, standard error has to be open, since this copy is what
  // gets put back.
  const int savedError = fcntl(2, F_DUPFD_CLOEXEC, 10);
  ASSERT_GE(savedError, 0);
  // dup3 sets close-on-exec on descriptor 2 itself; dup2 would leave the flag clear and the test
  // would prove nothing.
  ASSERT_EQ(dup3(errorWrite.descriptor, 2, O_CLOEXEC), 2);
  CloseFile(errorWrite);
  ProcessStartInfo info;
  info.applicationName = script.c_str();
  info.commandLine = "error.sh";
  info.standardError = 2;
  Process process;
  const uint32_t started = CreateChildProcess(info, process);
  // Put back at once: until then, whatever this process writes to standard error goes into the
  // pipe. This also closes our last write end, so the read loop below can come to an end.
  dup2(savedError, 2);
  close(savedError);
  ASSERT_EQ(started, 0u);
  std::string text;
  char buffer[64];
  size_t done = 0;
  while (ReadPipe(errorRead, buffer, sizeof buffer, done, 10000) == 0 && done > 0)
    text.append(buffer, done);
  EXPECT_EQ(text, "to-error\n");
  EXPECT_EQ(WaitForChildProcess(process, 10000), 0u);
}

TEST_F(ChildProcessTest, ChildReadsItsInputFromAPipe) {
  const std::string script = root.Below("work/echo.sh");
  ASSERT_TRUE(WriteFileWithMode(
      script, "#!/bin/sh\nwhile read line; do echo \"got:$line\"; done\n", 0755));
  File inputRead, inputWrite;
  ASSERT_EQ(CreateAnonymousPipe(inputRead, inputWrite), 0u);
  size_t done = 0;
  ASSERT_EQ(WritePipe(inputWrite, "x\ny y\n", 6, done, 1000), 0u);
  // The script reads until its input ends, so a write end left open here would keep it waiting
  // after the second line.
  CloseFile(inputWrite);
  ProcessStartInfo info;
  info.applicationName = script.c_str();
  info.commandLine = "echo.sh";
  info.standardInput = inputRead.descriptor;
  const ChildRun run = RunToEnd(info);
  ASSERT_EQ(run.startResult, 0u);
  EXPECT_EQ(run.output, "got:x\ngot:y y\n");

  // No input named: /dev/null, read to its end at once.
  info.standardInput = -1;
  const ChildRun empty = RunToEnd(info);
  ASSERT_EQ(empty.startResult, 0u);
  // The loop in the script met the end of its input straight away instead of waiting for lines.
  EXPECT_TRUE(empty.ended);
  EXPECT_EQ(empty.output, "");
}

TEST_F(ChildProcessTest, BareNamesAreSearchedInOrderInAnyCaseAndWithExe) {
  const std::string work = root.Below("work");
  const std::string system = SystemDirectory();
  const std::string path1 = root.Below("path1"), path2 = root.Below("path2");
  // Each copy prints where it lies and then its arguments, so the output tells which file the
  // search chose.
  auto identity = [](const std::string& id) {
    return "#!/bin/sh\necho " + id + " \"$@\"\n";
  };
  ASSERT_TRUE(WriteFileWithMode(system + "/waislook", identity("system"), 0755));
  // The same name in two places and two cases: "Finder" matches neither exactly, so only the order
  // of the folders can decide.
  ASSERT_TRUE(WriteFileWithMode(work + "/finder", identity("cwd"), 0755));
  ASSERT_TRUE(WriteFileWithMode(system + "/FINDER", identity("system"), 0755));
  ASSERT_TRUE(WriteFileWithMode(system + "/both", identity("system"), 0755));
  ASSERT_TRUE(WriteFileWithMode(path1 + "/both", identity("path1"), 0755));
  // Comes first in PATH and matches exactly, but has no execute permission. "tool a" must go on to
  // TOOL.EXE in path2 and print "path2 a".
  ASSERT_TRUE(WriteFileWithMode(path1 + "/tool", identity("path1-not-executable"), 0644));
  ASSERT_TRUE(WriteFileWithMode(path2 + "/TOOL.EXE", identity("path2"), 0755));
  // Both candidates lack execute permission, so the search ends with file not found and not with
  // access denied.
  ASSERT_TRUE(WriteFileWithMode(path1 + "/perm", identity("never"), 0644));
  ASSERT_TRUE(WriteFileWithMode(path2 + "/Perm.exe", identity("never"), 0600));
  ASSERT_EQ(mkdir((path2 + "/folder").c_str(), 0755), 0);
  ASSERT_TRUE(WriteFileWithMode(root.Below("drives/c/OTHER/ntpath"), identity("ntpath"), 0755));
  ASSERT_TRUE(WriteFileWithMode(work + "/bin/run", identity("relative-path"), 0755));
  ASSERT_TRUE(WriteFileWithMode(root.Below("drives/c/TOOLS/x"), identity("drive-path"), 0755));

  struct SearchCase {
    const char* name;
    const char* path;          // PATH while the search runs
    const char* commandLine;
    uint32_t result;
    const char* output;
  };
  const std::string linuxPath = path1 + ":" + path2;
  // PATH comes in two forms here: Linux folders separated by ":" and NT folders separated by ";".
  // In "C:\TOOLS;C:\OTHER" the colons belong to the drive letters and must not split the list.
  // Ignoring case applies to bare names only: "NTPATH" finds ntpath, whereas "C:\TOOLS\X" does not
  // find x.
  const SearchCase cases[] = {
      {"system directory, any case", linuxPath.c_str(),
       "WAISLOOK -d docs\\index -t \"Search Result\"", 0,
       "system -d docs\\index -t Search Result\n"},
      {"current directory before the system directory", linuxPath.c_str(), "Finder", 0, "cwd\n"},
      {"system directory before PATH", linuxPath.c_str(), "both", 0, "system\n"},
      {"not executable is passed over; .EXE in any case", linuxPath.c_str(), "tool a", 0,
       "path2 a\n"},
      {"extension written", linuxPath.c_str(), "tool.exe", 0, "path2\n"},
      {"nothing executable anywhere", linuxPath.c_str(), "perm", kErrorFileNotFound, ""},
      {"a folder is no program", linuxPath.c_str(), "folder", kErrorFileNotFound, ""},
      {"nowhere", linuxPath.c_str(), "nosuchprogram", kErrorFileNotFound, ""},
      {"NT PATH with drive letters", "C:\\TOOLS;C:\\OTHER", "NTPATH", 0, "ntpath\n"},
      {"no PATH at all", nullptr, "both", 0, "system\n"},
      {"a relative path is not searched", linuxPath.c_str(), "bin\\run z", 0,
       "relative-path z\n"},
      {"a drive path is taken as it is", linuxPath.c_str(), "C:\\TOOLS\\x", 0, "drive-path\n"},
      {"a path is not tried in other cases", linuxPath.c_str(), "C:\\TOOLS\\X",
       kErrorFileNotFound, ""},
  };
  for (const SearchCase& test : cases) {
    SCOPED_TRACE(test.name);
    // Lives for one pass of the loop, so a case cannot see the PATH of the one before it. A null
    // path removes the variable.
    ScopedVariable path("PATH", test.path);
    // applicationName stays unset, which makes the first word of the command line the program to
    // look for.
    ProcessStartInfo info;
    info.commandLine = test.commandLine;
    const ChildRun run = RunToEnd(info);
    EXPECT_EQ(run.startResult, test.result);
    EXPECT_EQ(run.output, test.output);
  }
}

TEST_F(ChildProcessTest, BatchFileGetsOutsideWordsLiterallyAndRunsNothingOfThem) {
  // Mode 0644 on purpose: a batch file is handed to the command processor as a script to read, so
  // it needs no execute permission.
  ASSERT_TRUE(WriteFileWithMode(root.Below("work/cgi/query.bat"), kArgumentScript, 0644));
  ASSERT_TRUE(WriteFileWithMode(root.Below("work/cgi/UPPER.BAT"), kArgumentScript, 0644));
  // Exists only if a shell ran one of the touch commands hidden in the words.
  const std::string marker = root.Below("MARKER");
  // Each word would break out of a different kind of shell handling: separators, pipes, both forms
  // of command substitution, single and double quotes, a line break, then variables and wildcards.
  // The empty word must arrive as an argument of its own.
  const std::vector<std::string> words = {
      "; touch " + marker,
      "| touch " + marker,
      "$(touch " + marker + ")",
      "`touch " + marker + "`",
      "' ; touch " + marker + " '",
      "\" ; touch " + marker + " \"",
      "line\ntouch " + marker,
      "&& touch " + marker,
      "$HOME ${PATH} * ?",
      "",
      "plain",
  };
  std::string quoted;
  // Quoted by NT rules, not shell rules, so that splitting the command line gives back exactly
  // these words.
  for (const std::string& word : words) quoted += " " + QuoteNtWord(word);

  const char* spellings[] = {"CMD /C cgi\\query.bat", "cmd /c cgi/query.bat",
                             "Cmd.Exe /C cgi\\query.bat", "CMD /C cgi\\UPPER.BAT"};
  for (const char* spelling : spellings) {
    SCOPED_TRACE(spelling);
    const std::string line = spelling + quoted;
    ProcessStartInfo info;
    info.commandLine = line.c_str();
    const ChildRun run = RunToEnd(info);
    ASSERT_EQ(run.startResult, 0u);
    EXPECT_EQ(run.output, Bracketed(words));
    EXPECT_EQ(run.exitCode, 0u);
    // Needed beside the output check, because touch prints nothing when it succeeds.
    EXPECT_NE(access(marker.c_str(), F_OK), 0) << "a word was run by a shell";
  }

  // Unquoted outside words, as a query's words arrive, are separate arguments as well.
  ProcessStartInfo info;
  // Split at blanks alone, so ";" and "$(" carry no meaning: "a;touch" stays one argument, the
  // marker's path is the next, and "$(id)" is the last.
  const std::string unquoted = "CMD /C cgi\\query.bat a;touch " + marker + " $(id)";
  info.commandLine = unquoted.c_str();
  const ChildRun run = RunToEnd(info);
  ASSERT_EQ(run.startResult, 0u);
  EXPECT_EQ(run.output, Bracketed({"a;touch", marker, "$(id)"}));
  EXPECT_NE(access(marker.c_str(), F_OK), 0);
}

TEST_F(ChildProcessTest, BatchFileIsFoundFromTheChildsDirectory) {
  ASSERT_TRUE(WriteFileWithMode(root.Below("drives/c/WIN32APP/data/cgi/here.bat"),
                                kArgumentScript, 0644));
  ProcessStartInfo info;
  info.commandLine = "CMD /C cgi\\here.bat one";
  // Our own current folder is work, which has no cgi/here.bat. The relative name can be found only
  // from the directory given to the child.
  info.currentDirectory = "C:\\WIN32APP\\data";
  const ChildRun run = RunToEnd(info);
  ASSERT_EQ(run.startResult, 0u);
  EXPECT_EQ(run.output, "<one>\n");
}

TEST_F(ChildProcessTest, MissingBatchFileNeverReachesAShell) {
  const std::string marker = root.Below("MARKER");
  // Passed on as command text, this line would fail on the missing file and then run the touch
  // after the semicolon. The start has to fail before any shell sees it.
  const std::string line = "CMD /C cgi\\missing.bat ;touch " + marker;
  ProcessStartInfo info;
  info.commandLine = line.c_str();
  EXPECT_EQ(RunToEnd(info).startResult, kErrorFileNotFound);
  // A folder whose name ends in .bat does exist, so the result is access denied and not file not
  // found.
  ASSERT_EQ(mkdir(root.Below("work/folder.bat").c_str(), 0755), 0);
  info.commandLine = "CMD /C folder.bat x";
  EXPECT_EQ(RunToEnd(info).startResult, kErrorAccessDenied);
  EXPECT_NE(access(marker.c_str(), F_OK), 0);
}

TEST_F(ChildProcessTest, CommandTextGoesToTheCommandProcessorWhole) {
  struct TextCase {
    const char* name;
    const char* commandLine;
    const char* output;
  };
  // The two blanks in "a  b" survive only if the text after /C is passed on as it stands, not
  // split into words and joined again. "echo x.txt" shows that a file name further along does not
  // turn the text into a batch file start, and a bare "CMD /C" succeeds without output.
  const TextCase cases[] = {
      {"quotes reach the processor", "CMD /C printf '<%s>' \"a  b\"; echo; echo second",
       "<a  b>\nsecond\n"},
      {"lower case and tabs", "cmd\t/c\techo tabbed", "tabbed\n"},
      {"not a batch file: a command", "CMD /C echo x.txt", "x.txt\n"},
      {"nothing to run", "CMD /C", ""},
  };
  for (const TextCase& test : cases) {
    SCOPED_TRACE(test.name);
    ProcessStartInfo info;
    info.commandLine = test.commandLine;
    const ChildRun run = RunToEnd(info);
    ASSERT_EQ(run.startResult, 0u);
    EXPECT_EQ(run.output, test.output);
    EXPECT_EQ(run.exitCode, 0u);
  }
}

TEST_F(ChildProcessTest, ComSpecNamesTheCommandProcessor) {
  // Prints its first argument before handing everything to /bin/sh, which shows how the processor
  // was called.
  ASSERT_TRUE(WriteFileWithMode(SystemDirectory() + "/CMD.EXE",
                                "#!/bin/sh\necho processor \"$1\"\nexec /bin/sh \"$@\"\n", 0755));
  ASSERT_TRUE(WriteFileWithMode(root.Below("work/run.bat"), kArgumentScript, 0644));
  // Given as an NT path, so it has to be mapped to the root's drive C before it can be run.
  ScopedVariable processor("COMSPEC", "C:\\WINDOWS\\SYSTEM32\\CMD.EXE");
  ProcessStartInfo info;
  info.commandLine = "CMD /C echo text";
  ChildRun run = RunToEnd(info);
  ASSERT_EQ(run.startResult, 0u);
  // Command text arrives behind -c, as one string for the shell to interpret.
  EXPECT_EQ(run.output, "processor -c\ntext\n");
  info.commandLine = "CMD /C run.bat w";
  run = RunToEnd(info);
  ASSERT_EQ(run.startResult, 0u);
  // A batch file arrives as a full Linux path without -c. The words after it are plain arguments
  // then, which is why the shell does not interpret them.
  EXPECT_EQ(run.output, "processor " + root.Below("work/run.bat") + "\n<w>\n");
}

TEST_F(ChildProcessTest, FailedStartsGiveNtResults) {
  const std::string work = root.Below("work");
  ASSERT_TRUE(WriteFileWithMode(work + "/plain.txt", "not a program\n", 0644));
  // Executable, but neither a "#!" script nor a binary the kernel knows, so exec itself refuses
  // it. This start is expected to give 193.
  ASSERT_TRUE(WriteFileWithMode(work + "/garbage", std::string("\x7f\x01\x02junk", 7), 0755));
  // The script is there and executable; what is missing is its interpreter. The kernel reports
  // that like a missing file, and so does the result.
  ASSERT_TRUE(WriteFileWithMode(work + "/orphan.sh", "#!/nonexistent/interpreter\n", 0755));
  ASSERT_EQ(mkdir((work + "/folder").c_str(), 0755), 0);

  struct FailureCase {
    const char* name;
    const char* applicationName;
    const char* commandLine;
    const char* currentDirectory;
    int standardOutput;
    uint32_t result;
  };
  // A missing folder on the way gives file not found, but a plain file used as a folder gives path
  // not found. A blank command line is a program that cannot be found, while a null one is an
  // invalid parameter. The last rows use /bin/true, which would start, so that only the directory
  // or the descriptor can be the cause.
  const FailureCase cases[] = {
      {"missing program", "missing", "missing", nullptr, -1, kErrorFileNotFound},
      {"missing folder", "nowhere\\missing", "x", nullptr, -1, kErrorFileNotFound},
      {"a file as a folder", "plain.txt\\x", "x", nullptr, -1, kErrorPathNotFound},
      {"not executable", "plain.txt", "plain.txt", nullptr, -1, kErrorAccessDenied},
      {"a folder", "folder", "folder", nullptr, -1, kErrorAccessDenied},
      {"not a program", "garbage", "garbage", nullptr, -1, 193},
      {"missing interpreter", "orphan.sh", "orphan.sh", nullptr, -1, kErrorFileNotFound},
      {"missing program searched", nullptr, "NOSUCHPROGRAM arg", nullptr, -1, kErrorFileNotFound},
      {"empty command line", nullptr, "  ", nullptr, -1, kErrorFileNotFound},
      {"no command line", nullptr, nullptr, nullptr, -1, kErrorInvalidParameter},
      {"empty application name", "", "x", nullptr, -1, kErrorInvalidParameter},
      {"missing current directory", "/bin/true", "true", "C:\\NOWHERE", -1, kErrorPathNotFound},
      {"current directory a file", "/bin/true", "true", "plain.txt", -1, kErrorPathNotFound},
      {"standard output not open", "/bin/true", "true", nullptr, 987, kErrorInvalidHandle},
  };
  // Counted after the files are set up and before the first start, so that a difference at the end
  // comes from the failed starts alone.
  const size_t descriptorsBefore = CountOpenDescriptors();
  for (const FailureCase& test : cases) {
    SCOPED_TRACE(test.name);
    ProcessStartInfo info;
    info.applicationName = test.applicationName;
    info.commandLine = test.commandLine;
    info.currentDirectory = test.currentDirectory;
    info.standardOutput = test.standardOutput;
    Process process;
    EXPECT_EQ(CreateChildProcess(info, process), test.result);
    // A failed start must leave the caller nothing to wait for or close.
    EXPECT_FALSE(process.IsOpen());
  }
  EXPECT_EQ(CountOpenDescriptors(), descriptorsBefore);
  // A child created before its start failed has to be collected by CreateChildProcess itself,
  // since the caller gets no open Process to wait on.
  EXPECT_EQ(CountZombieChildren(), 0u);
}

}  // namespace
