// Helpers the process tests share: probe, scripts, running a child to its end, NT quoting,
// descriptor and zombie counts, and scoped environment and directory changes.
#include "tests/platform/process/process_test_support.h"

#include <cstdlib>
#include <dirent.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/temp_root.h"

namespace {

// The limit applies to each read and to the final wait separately, so a child that keeps writing
// may run for longer in all.
constexpr uint32_t kChildPatienceMs = 10000;   // far beyond any child of these tests

// Undoes the probe's escaping in one pass from left to right, so an escaped backslash followed by
// "n" gives a backslash and an "n", not a line break. A single backslash at the very end is kept.
std::string Unescaped(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      ++i;
      out += text[i] == 'n' ? '\n' : text[i];
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

std::string ProbePath() { return BuiltProgramDirectory() + "/process_probe"; }

// The mode is set after the contents are written, so the umask does not narrow it and a mode
// without write permission does not hinder the writing.
bool WriteFileWithMode(const std::string& path, const std::string& contents, unsigned mode) {
  return WriteWholeFile(path, contents) && chmod(path.c_str(), mode) == 0;
}

// The start information is taken by value because its standard output is replaced here; the
// caller's copy stays as it was.
ChildRun RunToEnd(ProcessStartInfo info) {
  ChildRun run;
  File readEnd, writeEnd;
  run.startResult = CreateAnonymousPipe(readEnd, writeEnd);
  if (run.startResult != 0) return run;
  info.standardOutput = writeEnd.descriptor;
  Process process;
  run.startResult = CreateChildProcess(info, process);
  // Our copy of the write end must go before the reading starts. While it is open the pipe has no
  // end, and the loop below would stop only at its time-out.
  CloseFile(writeEnd);
  if (run.startResult != 0) return run;
  char buffer[4096];
  for (;;) {
    size_t done = 0;
    // A time-out or error stops the reading just as the end of the pipe does; what came before it
    // is kept in the output.
    if (ReadPipe(readEnd, buffer, sizeof buffer, done, kChildPatienceMs) != 0 || done == 0)
      break;
    run.output.append(buffer, done);
  }
  // Waiting comes after reading: a child with more output than the pipe holds would block in its
  // write and not exit if it were waited for first.
  run.ended = WaitForChildProcess(process, kChildPatienceMs) == 0;
  run.exitCode = process.exitCode;
  // A child that outlasts the wait is ended here, so that it does not run on into later tests. The
  // exit code in the result counts only when ended is true.
  if (!run.ended) (void)TerminateChildProcess(process, 1);
  return run;
}

ProbeReport ParseProbeReport(const std::string& output) {
  ProbeReport report;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    // Without a space the kind is the whole line and the rest is empty. Lines of an unknown kind
    // are passed over.
    const size_t space = line.find(' ');
    const std::string kind = line.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    if (kind == "arg") report.arguments.push_back(Unescaped(rest));
    else if (kind == "env") report.environment.push_back(Unescaped(rest));
    else if (kind == "fd") report.descriptors.push_back(rest);
    else if (kind == "session") report.session = rest;
    else if (kind == "sigpipe") report.sigpipe = rest;
    else if (kind == "blocked") report.blocked = rest;
    else if (kind == "stdio") report.standardModes.push_back(rest);
    else if (kind == "cwd") report.cwd = rest;
  }
  return report;
}

// Quotes even plain words, so that empty words and blanks need no case of their own. Backslashes
// are held back until the next character shows whether they must be doubled: a\"b has one before
// its quote, which becomes three, giving "a\\\"b".
std::string QuoteNtWord(const std::string& word) {
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : word) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote itself escaped.
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');   // before the closing quote
  out += '"';
  return out;
}

size_t CountOpenDescriptors() {
  size_t count = 0;
  DIR* directory = opendir("/proc/self/fd");
  if (directory == nullptr) return 0;
  while (const dirent* entry = readdir(directory))
    if (entry->d_name[0] != '.') ++count;
  closedir(directory);
  return count - 1;   // the listing's own descriptor
}

size_t CountZombieChildren() {
  size_t count = 0;
  const std::string self = std::to_string(getpid());
  DIR* directory = opendir("/proc");
  if (directory == nullptr) return 0;
  while (const dirent* entry = readdir(directory)) {
    // Only the entries that start with a digit are processes.
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    // A process may end between the listing and the read: its stat then reads empty.
    const std::string contents = ReadWholeFile(std::string("/proc/") + entry->d_name + "/stat");
    // "pid (name) state ppid ...": the name may hold spaces, so read after the last ")".
    const size_t close = contents.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(contents.substr(close + 1));
    std::string state, parent;
    fields >> state >> parent;
    if (state == "Z" && parent == self) ++count;
  }
  closedir(directory);
  return count;
}

ScopedVariable::ScopedVariable(const char* variableName, const char* value) : name(variableName) {
  // The old value is copied before the change, since setenv may invalidate what getenv returned.
  // The flag tells a variable that was empty from one that was not set, which the destructor must
  // remove again.
  if (const char* old = getenv(variableName)) {
    previous = old;
    hadPrevious = true;
  }
  if (value != nullptr)
    setenv(variableName, value, 1);
  else
    unsetenv(variableName);
}

ScopedVariable::~ScopedVariable() {
  if (hadPrevious)
    setenv(name.c_str(), previous.c_str(), 1);
  else
    unsetenv(name.c_str());
}

ScopedDirectory::ScopedDirectory(const std::string& path) {
  char current[4096];
  if (getcwd(current, sizeof current) != nullptr) previous = current;
  // If the directory could not be entered there is nothing to undo, and the empty path tells the
  // destructor so.
  if (chdir(path.c_str()) != 0) previous.clear();
}

ScopedDirectory::~ScopedDirectory() {
  if (!previous.empty()) (void)!chdir(previous.c_str());
}
