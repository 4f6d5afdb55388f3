// What the fuzz targets share: one system root per fuzzing process (in memory where the
// machine has /dev/shm), a reader that takes typed pieces off the fuzzer's bytes, and a
// feeder that hands bytes to a socket in pieces, each piece read before the next is sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <string>
#include <string_view>
#include <thread>

// The Linux path of this process's system root, created on first use with WENDRAKE_ROOT
// naming it, and removed when the process exits normally.
const std::string& FuzzRoot();

// A folder below the root (created, with its parents), as a Linux path.
std::string FuzzFolder(const std::string& relative);

// Writes a whole file (replacing it); false when that failed.
bool WriteFuzzFile(const std::string& path, std::string_view contents);

// Takes typed pieces off the front of the fuzzer's bytes; past the end every piece is 0 or
// empty, so a target never reads outside what it was given.
struct FuzzInput {
  FuzzInput(const uint8_t* data, size_t size)
      : bytes(reinterpret_cast<const char*>(data), size) {}

  uint8_t TakeByte();
  uint32_t TakeNumber();   // four bytes, little-endian
  // The bytes up to the next separator (which is consumed) or the end.
  std::string_view TakeUntil(char separator);
  // Everything not taken yet.
  std::string_view TakeRest();
  bool Empty() const { return bytes.empty(); }

  std::string_view bytes;
};

// Stops the run when a fixed text buffer was left without its terminator: every bounded
// text of the suite must stay terminated, whatever its input.
template <size_t N>
void CheckText(const char (&text)[N]) {
  if (strnlen(text, N) == N) abort();
}

// How a feeder hands its bytes over: all at once, one byte at a time, or in pieces whose
// sizes come from a seed.
enum class FeedMode { kWhole, kByteByByte, kRandomPieces };

// The mode a target's first byte selects.
FeedMode FeedModeFromByte(uint8_t byte);

// What a target that compares a reader fed in pieces with the same reader fed whole takes
// from its input: a mode byte, a seed and the rest as the bytes. The mode is never kWhole
// (that becomes byte by byte), and bytes longer than byteByByteLimit go in random pieces
// rather than one at a time, which would be slow.
struct PiecewiseFeed {
  FeedMode mode;
  uint32_t seed;
  std::string bytes;
};
PiecewiseFeed TakePiecewiseFeed(FuzzInput& input, size_t byteByByteLimit);

// Writes bytes to a socket from a thread of its own. In the piecewise modes each piece is
// sent only when the reader has taken every byte sent before (or Finish was called), so the
// reader sees exactly these pieces arrive. Finish closes the sending side (when asked) and
// waits for the thread.
struct SocketFeeder {
  SocketFeeder(int socket, int readerSocket, std::string bytes, FeedMode mode, uint32_t seed,
               bool closeAfter);
  ~SocketFeeder();
  SocketFeeder(const SocketFeeder&) = delete;
  SocketFeeder& operator=(const SocketFeeder&) = delete;

  // Tells the feeder that the reader has stopped reading, and waits for it to end.
  void Finish();

  int socket;
  int readerSocket;
  std::string bytes;
  FeedMode mode;
  uint32_t seed;
  bool closeAfter;
  std::atomic<bool> readerDone{false};
  std::thread thread;
};
