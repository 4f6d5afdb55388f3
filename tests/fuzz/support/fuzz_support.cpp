// The shared pieces of the fuzz targets: the process's system root, the typed reader of
// the fuzzer's bytes and the socket feeder that hands a reader its bytes piece by piece.
#include "tests/fuzz/support/fuzz_support.h"

#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

constexpr uint32_t kLargestRandomPiece = 64;   // pieces of 1 to 64 bytes

std::string gRootPath;

void RemoveFuzzRoot() {
  std::error_code ignored;
  if (!gRootPath.empty()) std::filesystem::remove_all(gRootPath, ignored);
}

// Waits until the reader has taken every byte sent so far or has stopped reading.
// The reader usually takes a piece within microseconds, far below the least sleep, so the
// wait yields the processor first and sleeps only when the reader is slow.
void WaitUntilTaken(const SocketFeeder& feeder) {
  constexpr int kYieldsBeforeSleeping = 2000;
  for (int tries = 0;; ++tries) {
    if (feeder.readerDone.load()) return;
    int pending = 0;
    if (ioctl(feeder.readerSocket, FIONREAD, &pending) != 0 || pending == 0) return;
    if (tries < kYieldsBeforeSleeping) {
      sched_yield();
    } else {
      usleep(100);
    }
  }
}

bool SendAll(int socket, const char* data, size_t size) {
  while (size > 0) {
    ssize_t sent = send(socket, data, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<size_t>(sent);
  }
  return true;
}

void RunFeeder(SocketFeeder* feeder) {
  const std::string& bytes = feeder->bytes;
  uint32_t state = feeder->seed | 1;
  size_t at = 0;
  while (at < bytes.size()) {
    size_t piece = bytes.size() - at;
    // Once the reader has stopped, the rest goes in one piece: many small pieces left
    // unread would fill the socket's buffer (each costs far more than its bytes) and the
    // feeder would wait for a reader that never comes.
    if (feeder->readerDone.load()) {
    } else if (feeder->mode == FeedMode::kByteByByte) {
      piece = 1;
    } else if (feeder->mode == FeedMode::kRandomPieces) {
      state ^= state << 13;   // xorshift: the same input always gives the same pieces
      state ^= state >> 17;
      state ^= state << 5;
      piece = std::min<size_t>(piece, 1 + state % kLargestRandomPiece);
    }
    if (!SendAll(feeder->socket, bytes.data() + at, piece)) break;
    at += piece;
    if (feeder->mode != FeedMode::kWhole) WaitUntilTaken(*feeder);
  }
  if (feeder->closeAfter) shutdown(feeder->socket, SHUT_WR);
}

}  // namespace

const std::string& FuzzRoot() {
  if (!gRootPath.empty()) return gRootPath;
  // The registry commits every write to disk; in memory a commit costs nothing.
  const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string pattern = std::string(base) + "/wendrake-fuzz-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) abort();
  gRootPath = pattern;
  setenv("WENDRAKE_ROOT", gRootPath.c_str(), 1);
  atexit(RemoveFuzzRoot);
  return gRootPath;
}

std::string FuzzFolder(const std::string& relative) {
  std::string path = FuzzRoot() + "/" + relative;
  std::error_code ignored;
  std::filesystem::create_directories(path, ignored);
  return path;
}

bool WriteFuzzFile(const std::string& path, std::string_view contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  return static_cast<bool>(out.flush());
}

uint8_t FuzzInput::TakeByte() {
  if (bytes.empty()) return 0;
  uint8_t byte = static_cast<uint8_t>(bytes[0]);
  bytes.remove_prefix(1);
  return byte;
}

uint32_t FuzzInput::TakeNumber() {
  uint32_t number = 0;
  for (int shift = 0; shift < 32; shift += 8) number |= static_cast<uint32_t>(TakeByte()) << shift;
  return number;
}

std::string_view FuzzInput::TakeUntil(char separator) {
  size_t end = bytes.find(separator);
  std::string_view piece = bytes.substr(0, end);
  bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
  return piece;
}

std::string_view FuzzInput::TakeRest() {
  std::string_view rest = bytes;
  bytes = {};
  return rest;
}

FeedMode FeedModeFromByte(uint8_t byte) {
  switch (byte % 3) {
    case 0: return FeedMode::kWhole;
    case 1: return FeedMode::kByteByByte;
    default: return FeedMode::kRandomPieces;
  }
}

PiecewiseFeed TakePiecewiseFeed(FuzzInput& input, size_t byteByByteLimit) {
  PiecewiseFeed feed{FeedModeFromByte(input.TakeByte()), 0, ""};
  if (feed.mode == FeedMode::kWhole) feed.mode = FeedMode::kByteByByte;
  feed.seed = input.TakeNumber();
  feed.bytes = std::string(input.TakeRest());
  if (feed.mode == FeedMode::kByteByByte && feed.bytes.size() > byteByByteLimit) {
    feed.mode = FeedMode::kRandomPieces;
  }
  return feed;
}

SocketFeeder::SocketFeeder(int socketToWrite, int readerEnd, std::string bytesToSend,
                           FeedMode feedMode, uint32_t pieceSeed, bool closeWhenSent)
    : socket(socketToWrite), readerSocket(readerEnd), bytes(std::move(bytesToSend)),
      mode(feedMode), seed(pieceSeed), closeAfter(closeWhenSent) {
  thread = std::thread(RunFeeder, this);
}

SocketFeeder::~SocketFeeder() { Finish(); }

void SocketFeeder::Finish() {
  readerDone.store(true);
  if (thread.joinable()) thread.join();
}

// Events reported while fuzzing go to the event log of the fuzzing root; the mirror to the
// system log would put millions of them into the journal, so it goes nowhere here.
extern "C" void syslog(int, const char*, ...) {}
extern "C" void openlog(const char*, int, int) {}
