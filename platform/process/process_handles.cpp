// Handles of started children: waiting, terminating, closing, and the reaper that takes
// over a child whose handle was closed before it ended. The reaper waits only for the
// pids handed to it (never waitpid(-1), so other code of the process can wait for its own
// children), and keeps no descriptor per child: an unreaped child's pid cannot be reused,
// so its pid is all it needs.
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <ctime>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/process/process.h"
#include "platform/text/text.h"

namespace {

// How often the reaper looks at its children: a zombie lingers at most this long.
constexpr auto kReaperInterval = std::chrono::milliseconds(50);
// The reaper's stack: it calls waitpid and little else, but sanitizer builds need room.
constexpr size_t kReaperStackSize = 256 * 1024;
// Polling steps of a timed wait where pidfds are not available.
constexpr int kWaitPollMilliseconds = 10;

// The reaper's list. Made once and never destroyed: the reaper thread may still run while
// the process ends, and must not find its lock gone.
struct Reaper {
  std::mutex lock;
  std::condition_variable wake;   // a pid was added
  std::vector<pid_t> children;
  bool started = false;
};

Reaper& TheReaper() {
  static Reaper* reaper = new Reaper;
  return *reaper;
}

void* RunReaper(void*) {
  Reaper& reaper = TheReaper();
  std::unique_lock<std::mutex> guard(reaper.lock);
  for (;;) {
    reaper.wake.wait(guard, [&] { return !reaper.children.empty(); });
    for (size_t i = 0; i < reaper.children.size();) {
      int status = 0;
      const pid_t done = waitpid(reaper.children[i], &status, WNOHANG);
      // ECHILD: someone else took the status; the child is gone all the same.
      if (done == reaper.children[i] || (done < 0 && errno == ECHILD)) {
        reaper.children[i] = reaper.children.back();
        reaper.children.pop_back();
      } else {
        ++i;
      }
    }
    if (!reaper.children.empty()) reaper.wake.wait_for(guard, kReaperInterval);
  }
  return nullptr;
}

// Starts the reaper thread once (with the lock held). It blocks every signal, so signals
// meant for the process go to the threads that wait for them. A failed start is tried
// again with the next child handed over.
void StartReaperLocked(Reaper& reaper) {
  if (reaper.started) return;
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return;
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attributes, kReaperStackSize);
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  pthread_t thread;
  reaper.started = pthread_create(&thread, &attributes, RunReaper, nullptr) == 0;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  pthread_attr_destroy(&attributes);
}

void HandToReaper(pid_t pid) {
  Reaper& reaper = TheReaper();
  std::lock_guard<std::mutex> guard(reaper.lock);
  reaper.children.push_back(pid);
  StartReaperLocked(reaper);
  reaper.wake.notify_one();
}

void RecordExit(Process& process, int status) {
  process.exited = true;
  if (process.terminated && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
    process.exitCode = process.terminationCode;
  else if (WIFEXITED(status))
    process.exitCode = static_cast<uint32_t>(WEXITSTATUS(status));
  else if (WIFSIGNALED(status))
    process.exitCode = 128 + static_cast<uint32_t>(WTERMSIG(status));
  else
    process.exitCode = kExitCodeUnknown;
}

// Reaps the child if it has ended (or waits for it with flags 0). Results: 0 reaped (or
// gone), 258 still running, or an NT code.
uint32_t TryReap(Process& process, int flags) {
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(process.pid, &status, flags);
    if (done == process.pid) {
      RecordExit(process, status);
      return kErrorSuccess;
    }
    if (done == 0) return kErrorWaitTimeout;
    if (errno == EINTR) continue;
    if (errno == ECHILD) {
      process.exited = true;
      process.exitCode = process.terminated ? process.terminationCode : kExitCodeUnknown;
      return kErrorSuccess;
    }
    return ErrorFromErrno(errno);
  }
}

int64_t MonotonicMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Waits until the child has ended or the deadline passed, without reaping it: a pidfd
// becomes readable at the child's end; where none can be had, short sleeps.
void WaitForEnd(const Process& process, int64_t deadline) {
  // Called through syscall: glibc 2.36 declares pidfd_open without C linkage for C++.
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, process.pid, 0));
  for (;;) {
    const int64_t left = deadline - MonotonicMilliseconds();
    if (left <= 0) break;
    if (pidfd >= 0) {
      pollfd entry{pidfd, POLLIN, 0};
      const int ready = poll(&entry, 1, left > INT_MAX ? INT_MAX : static_cast<int>(left));
      if ((ready < 0 && errno == EINTR) || (ready == 0 && left > INT_MAX)) continue;
      break;
    }
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(process.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == process.pid)
      break;
    const int64_t step = left < kWaitPollMilliseconds ? left : kWaitPollMilliseconds;
    const timespec pause{0, static_cast<long>(step) * 1000000L};
    nanosleep(&pause, nullptr);
  }
  if (pidfd >= 0) close(pidfd);
}

}  // namespace

Process::~Process() { CloseProcessHandle(*this); }

Process::Process(Process&& other) noexcept
    : pid(other.pid),
      exited(other.exited),
      exitCode(other.exitCode),
      terminated(other.terminated),
      terminationCode(other.terminationCode) {
  other.pid = -1;
  other.exited = false;
  other.exitCode = 0;
  other.terminated = false;
  other.terminationCode = 0;
}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    CloseProcessHandle(*this);
    pid = other.pid;
    exited = other.exited;
    exitCode = other.exitCode;
    terminated = other.terminated;
    terminationCode = other.terminationCode;
    other.pid = -1;
    other.exited = false;
    other.exitCode = 0;
    other.terminated = false;
    other.terminationCode = 0;
  }
  return *this;
}

uint32_t TerminateChildProcess(Process& process, uint32_t exitCode) {
  if (!process.IsOpen()) return kErrorInvalidHandle;
  if (process.exited) return kErrorSuccess;
  // Safe while unreaped: neither the pid nor the group it leads can be given to another
  // process before we have taken its status. The child leads its own session, so its group
  // holds only what it started.
  if (kill(-process.pid, SIGKILL) != 0) kill(process.pid, SIGKILL);
  if (!process.terminated) {
    process.terminated = true;
    process.terminationCode = exitCode;
  }
  return kErrorSuccess;
}

uint32_t WaitForChildProcess(Process& process, uint32_t timeoutMs) {
  if (!process.IsOpen()) return kErrorInvalidHandle;
  if (process.exited) return kErrorSuccess;
  if (timeoutMs == kWaitForever) return TryReap(process, 0);
  const int64_t deadline = MonotonicMilliseconds() + timeoutMs;
  uint32_t result = TryReap(process, WNOHANG);
  if (result != kErrorWaitTimeout || timeoutMs == 0) return result;
  WaitForEnd(process, deadline);
  return TryReap(process, WNOHANG);
}

void CloseProcessHandle(Process& process) {
  if (!process.IsOpen()) return;
  if (!process.exited && TryReap(process, WNOHANG) == kErrorWaitTimeout)
    HandToReaper(process.pid);
  process.pid = -1;
  process.exited = false;
  process.exitCode = 0;
  process.terminated = false;
  process.terminationCode = 0;
}

size_t CountUnreapedChildren() {
  Reaper& reaper = TheReaper();
  std::lock_guard<std::mutex> guard(reaper.lock);
  return reaper.children.size();
}
