// A child for the process tests: reports what it was started with, one fact a line, on
// standard output: its arguments, its environment, its open descriptors, whether it leads
// its own session, its SIGPIPE disposition, its blocked signals and whether its standard
// descriptors are blocking. Arguments and entries are escaped ("\n" for a line break,
// "\\" for a backslash) so that each stays on one line.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>

extern char** environ;

namespace {

std::string Escaped(const char* text) {
  std::string out;
  for (; *text != '\0'; ++text) {
    if (*text == '\n')
      out += "\\n";
    else if (*text == '\\')
      out += "\\\\";
    else
      out += *text;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string report;
  for (int i = 0; i < argc; ++i) report += "arg " + Escaped(argv[i]) + "\n";
  for (char** entry = environ; *entry != nullptr; ++entry)
    report += "env " + Escaped(*entry) + "\n";
  if (DIR* directory = opendir("/proc/self/fd")) {
    const int own = dirfd(directory);
    while (const dirent* entry = readdir(directory)) {
      if (entry->d_name[0] == '.') continue;
      if (atoi(entry->d_name) == own) continue;
      report += std::string("fd ") + entry->d_name + "\n";
    }
    closedir(directory);
  }
  report += getsid(0) == getpid() ? "session own\n" : "session shared\n";
  struct sigaction action {};
  sigaction(SIGPIPE, nullptr, &action);
  report += action.sa_handler == SIG_DFL ? "sigpipe default\n"
            : action.sa_handler == SIG_IGN ? "sigpipe ignored\n"
                                           : "sigpipe handled\n";
  sigset_t blocked;
  sigprocmask(SIG_SETMASK, nullptr, &blocked);
  int blockedCount = 0;
  for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber)
    if (sigismember(&blocked, signalNumber) == 1) ++blockedCount;
  report += "blocked " + std::to_string(blockedCount) + "\n";
  for (int descriptor = 0; descriptor < 3; ++descriptor) {
    const int flags = fcntl(descriptor, F_GETFL);
    report += "stdio " + std::to_string(descriptor) +
              (flags >= 0 && (flags & O_NONBLOCK) ? " nonblocking\n" : " blocking\n");
  }
  char directory[4096];
  if (getcwd(directory, sizeof directory) != nullptr)
    report += std::string("cwd ") + directory + "\n";
  fwrite(report.data(), 1, report.size(), stdout);
  return 0;
}
