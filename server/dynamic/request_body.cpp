// Holding a request body whole: memory that grows with the bytes received up to its
// bound, then an unnamed temporary file that takes everything, and the bytes handed on
// in order.
#include "server/dynamic/request_body.h"

#include <cstring>
#include <new>

#include "server/core/event_report.h"

namespace {

constexpr size_t kHeldBodyFirstCapacity = 4096;   // most form posts fit at once

bool GrowMemory(HeldBody& body, size_t needed) {
  if (needed <= body.capacity) return true;
  size_t capacity = body.capacity != 0 ? body.capacity : kHeldBodyFirstCapacity;
  while (capacity < needed) capacity *= 2;
  if (capacity > kHeldBodyMemoryLimit) capacity = kHeldBodyMemoryLimit;
  std::unique_ptr<char[]> grown(new (std::nothrow) char[capacity]);
  if (grown == nullptr) {
    LogEvent(kEventError, kEventRuntimeFunctionFailed, "malloc");
    return false;
  }
  if (body.length != 0) std::memcpy(grown.get(), body.memory.get(), body.length);
  body.memory = std::move(grown);
  body.capacity = capacity;
  return true;
}

bool WriteHeld(HeldBody& body, const char* data, size_t length) {
  size_t written = 0;
  const uint32_t error = WriteFileData(body.file, data, length, written);
  if (error != 0) ReportSystemError(kEventError, "WriteFile", error);
  return error == 0;
}

// The body outgrows its memory: what it held goes into a new temporary file, which takes
// every byte from now on.
bool MoveToFile(HeldBody& body) {
  if (const uint32_t error = OpenTemporaryFile(body.file)) {
    ReportSystemError(kEventError, "OpenTemporaryFile", error);
    return false;
  }
  if (body.length != 0 && !WriteHeld(body, body.memory.get(), body.length)) return false;
  body.memory.reset();
  body.capacity = 0;
  return true;
}

uint32_t HoldPiece(void* context, const char* data, size_t length) {
  HeldBody& body = *static_cast<HeldBody*>(context);
  const size_t needed = body.length + length;
  if (!body.file.IsOpen() && needed > kHeldBodyMemoryLimit && !MoveToFile(body))
    return kResultFileWriteFailed;
  if (body.file.IsOpen()) {
    if (!WriteHeld(body, data, length)) return kResultFileWriteFailed;
  } else {
    if (!GrowMemory(body, needed)) return kResultFileWriteFailed;
    std::memcpy(body.memory.get() + body.length, data, length);
  }
  body.length = needed;
  return 0;
}

uint32_t PassHeldFile(HeldBody& body, BodySink sink, void* context) {
  uint64_t position = 0;
  uint32_t error = SeekFile(body.file, 0, kSeekBegin, position);
  std::unique_ptr<char[]> piece(new (std::nothrow) char[kHeldBodyMemoryLimit]);
  if (error == 0 && piece == nullptr) error = kErrorNotEnoughMemory;
  for (size_t passed = 0; error == 0 && passed < body.length;) {
    size_t done = 0;
    error = ReadFileData(body.file, piece.get(), kHeldBodyMemoryLimit, done);
    if (error == 0 && done == 0) error = kErrorHandleEof;   // the file lost its end
    if (error != 0) break;
    if (const uint32_t result = sink(context, piece.get(), done)) return result;
    passed += done;
  }
  if (error == 0) return 0;
  ReportSystemError(kEventError, "ReadFile", error);
  return kResultFileReadFailed;
}

}  // namespace

uint32_t ReceiveWholeBody(Connection* connection, uint32_t count, HeldBody& body) {
  return ReceiveBodyInto(connection, count, &connection->bodyBytesReceived, HoldPiece, &body);
}

uint32_t PassHeldBody(HeldBody& body, BodySink sink, void* context) {
  if (body.file.IsOpen()) return PassHeldFile(body, sink, context);
  if (body.length == 0) return 0;
  return sink(context, body.memory.get(), body.length);
}
