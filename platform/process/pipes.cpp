// Anonymous pipes and the timed reads and writes on our ends. The ends stay blocking
// descriptors: a child given one through dup2 shares its file description, and with it
// O_NONBLOCK, so a nonblocking end would hand the child a pipe it does not expect (and
// ReadFileData of platform/files would see EAGAIN). Instead every read and write waits
// with poll first and then asks only for what poll has promised: after POLLIN one read
// returns at once (bytes, or 0 at the end), after POLLOUT a pipe has room for at least
// PIPE_BUF bytes, so a write of at most PIPE_BUF bytes completes whole without waiting.
// This holds because one reader and one writer use each of our ends at a time.
#include <cerrno>
#include <climits>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "platform/process/process.h"
#include "platform/text/text.h"

namespace {

int64_t MonotonicMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Waits for the events on the descriptor, at most timeoutMs; a signal that interrupts the
// wait does not lengthen it. Results: 0 (revents set), 258 time-out, or an NT code.
uint32_t WaitForDescriptor(int descriptor, short events, uint32_t timeoutMs, short& revents) {
  const bool forever = timeoutMs == kWaitForever;
  const int64_t deadline = forever ? 0 : MonotonicMilliseconds() + timeoutMs;
  for (;;) {
    int wait = -1;
    if (!forever) {
      const int64_t left = deadline - MonotonicMilliseconds();
      // Long time-outs exceed poll's int; a wait cut short just loops once more.
      wait = left <= 0 ? 0 : left > INT_MAX ? INT_MAX : static_cast<int>(left);
    }
    pollfd entry{descriptor, events, 0};
    const int ready = poll(&entry, 1, wait);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return ErrorFromErrno(errno);
    if (ready == 0 && !forever && MonotonicMilliseconds() < deadline) continue;
    if (ready == 0) return kErrorWaitTimeout;
    if (entry.revents & POLLNVAL) return kErrorInvalidHandle;
    revents = entry.revents;
    return kErrorSuccess;
  }
}

// Holds SIGPIPE off for the calling thread while it lives. A write to a pipe whose reader
// has gone raises SIGPIPE at the writing thread; blocked, it stays pending for that thread
// alone, and Consume takes it back with sigtimedwait, so neither a process that keeps the
// default disposition (a test, a tool) nor another thread ever sees it. A SIGPIPE that was
// pending before we began is left for its owner.
struct PipeSignalHold {
  sigset_t pipeSignal{};
  sigset_t previous{};
  bool pendingBefore = false;

  PipeSignalHold() {
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    sigset_t pending;
    sigemptyset(&pending);
    pendingBefore = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
  }
  ~PipeSignalHold() { pthread_sigmask(SIG_SETMASK, &previous, nullptr); }
  PipeSignalHold(const PipeSignalHold&) = delete;
  PipeSignalHold& operator=(const PipeSignalHold&) = delete;

  void Consume() {
    if (pendingBefore) return;
    const timespec noWait{};
    while (sigtimedwait(&pipeSignal, nullptr, &noWait) < 0 && errno == EINTR) {
    }
  }
};

}  // namespace

uint32_t CreateAnonymousPipe(File& readEnd, File& writeEnd) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    if (errno == ENFILE || errno == EMFILE) return kErrorTooManyOpenFiles;
    return ErrorFromErrno(errno);
  }
  CloseFile(readEnd);
  CloseFile(writeEnd);
  readEnd.descriptor = ends[0];
  writeEnd.descriptor = ends[1];
  return kErrorSuccess;
}

uint32_t ReadPipe(File& pipe, void* buffer, size_t size, size_t& done, uint32_t timeoutMs) {
  done = 0;
  if (!pipe.IsOpen()) return kErrorInvalidHandle;
  if (size == 0) return kErrorSuccess;
  short revents = 0;
  for (;;) {
    const uint32_t waited = WaitForDescriptor(pipe.descriptor, POLLIN, timeoutMs, revents);
    if (waited != kErrorSuccess) return waited;
    // POLLHUP alone means every writer has closed; the read then gives 0 at once.
    const ssize_t count = read(pipe.descriptor, buffer, size);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 && errno == EAGAIN) continue;   // someone else made the end nonblocking
    if (count < 0) return ErrorFromErrno(errno);
    done = static_cast<size_t>(count);
    return kErrorSuccess;
  }
}

uint32_t WritePipe(File& pipe, const void* data, size_t size, size_t& done,
                   uint32_t timeoutMs) {
  done = 0;
  if (!pipe.IsOpen()) return kErrorInvalidHandle;
  const char* bytes = static_cast<const char*>(data);
  PipeSignalHold hold;
  while (done < size) {
    short revents = 0;
    const uint32_t waited = WaitForDescriptor(pipe.descriptor, POLLOUT, timeoutMs, revents);
    if (waited != kErrorSuccess) return waited;
    // POLLERR on a pipe's write end means the reader has gone; the write below says so.
    const size_t piece = size - done < PIPE_BUF ? size - done : PIPE_BUF;
    const ssize_t count = write(pipe.descriptor, bytes + done, piece);
    if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (count < 0 && errno == EPIPE) {
      hold.Consume();
      return kErrorBrokenPipe;
    }
    if (count < 0) return ErrorFromErrno(errno);
    if (count == 0) return kErrorWriteFault;
    done += static_cast<size_t>(count);
  }
  return kErrorSuccess;
}
