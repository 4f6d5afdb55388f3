// A request body received whole before anything is started for it: the bytes as the
// request reader hands them over, in memory up to a bound and beyond it in an unnamed
// temporary file below the system root, both given back when the record goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/files/files.h"
#include "server/core/connection.h"
#include "server/core/request_reader.h"

// The most of a body held in memory: the capacity of a pipe, so a body held in memory
// goes into a program's input in one write that never waits for the program, while a
// thousand slow clients at the bound still cost no more than 64 MiB. A client pays for
// what it holds with the bytes it sends: the memory grows as they arrive, whatever
// Content-length announced.
constexpr size_t kHeldBodyMemoryLimit = 64 * 1024;

struct HeldBody {
  std::unique_ptr<char[]> memory;
  size_t capacity = 0;   // bytes of memory
  size_t length = 0;     // bytes held, in memory or in the file
  File file;             // open once the body outgrew the memory
};

// Receives count further bytes of the request body (ReceiveBodyInto: every piece counted
// in the connection's bodyBytesReceived, the last one kept whole even where it passes
// count) and holds them. Results: 0; kResultReceiveFailed when the client closed or
// failed first; kResultFileWriteFailed when the bytes could not be held (no memory, or the
// temporary file could not be made or written), which is reported to the event log.
[[nodiscard]] uint32_t ReceiveWholeBody(Connection* connection, uint32_t count, HeldBody& body);

// Hands the held bytes to sink in order: the memory in one piece, a file in pieces of
// kHeldBodyMemoryLimit. Results: 0, the sink's code, or kResultFileReadFailed when the file
// could not be read back (reported to the event log).
[[nodiscard]] uint32_t PassHeldBody(HeldBody& body, BodySink sink, void* context);
