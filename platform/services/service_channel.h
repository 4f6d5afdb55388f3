// What the manager side and a service's dispatcher say to each other: the control socket
// run/<name>.ctl and its request and reply records, the start channel that a started
// process inherits, and the file names below run/ that belong to one service.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/un.h>

#include "platform/services/services.h"

// The environment variable that hands a started process its start channel:
// "<descriptor>:<service name>".
constexpr const char* kServiceChannelVariable = "WENDRAKE_SERVICE_CHANNEL";

// A Unix socket path: the kernel's sun_path holds 108 bytes, terminator included.
constexpr size_t kSocketPathCapacity = sizeof(sockaddr_un::sun_path);

// Start arguments a manager passes on: NT has no limit; these bound what a dispatcher
// reads from a channel it did not open itself.
constexpr uint32_t kStartArgumentLimit = 64;
constexpr uint32_t kStartArgumentLengthLimit = 4096;

constexpr uint32_t kChannelMagic = 0x5744534D;   // marks our records on the socket

enum class ChannelRequestKind : uint32_t { Query = 1, Control = 2 };

struct ChannelRequest {
  uint32_t magic = kChannelMagic;
  ChannelRequestKind kind = ChannelRequestKind::Query;
  uint32_t control = 0;
};

struct ChannelReply {
  uint32_t magic = kChannelMagic;
  uint32_t result = 0;
  ServiceStatus status;
  uint32_t processId = 0;
};

// The file of one service below run/: "<lower-case name><suffix>" (".ctl", ".lock",
// ".out"). Names compare without case, so one service has one set of files. Returns 0,
// 206 when the path does not fit, or the path module's code.
[[nodiscard]] uint32_t GetServiceRunFile(const char* serviceName, const char* suffix,
                                         char* path, size_t capacity);

// Sends one request to the dispatcher listening on the socket and reads its reply,
// waiting at most timeoutMs for it. Returns 0 with *reply filled; kErrorServiceNotActive
// (1062) when no process listens there (no socket file, or one left by a dead process);
// kErrorServiceRequestTimeout (1053) when the process does not answer in time.
[[nodiscard]] uint32_t ExchangeWithDispatcher(const char* socketPath,
                                              const ChannelRequest& request,
                                              uint32_t timeoutMs, ChannelReply* reply);

// Writes or reads exactly `length` bytes on a descriptor, retrying partial transfers and
// interruptions. Return true when all bytes went through.
bool WriteExactly(int descriptor, const void* data, size_t length);
bool ReadExactly(int descriptor, void* data, size_t length);

// Owns one descriptor and closes it at the end of its scope.
struct OwnedDescriptor {
  OwnedDescriptor() = default;
  explicit OwnedDescriptor(int descriptor) : value(descriptor) {}
  ~OwnedDescriptor();
  OwnedDescriptor(const OwnedDescriptor&) = delete;
  OwnedDescriptor& operator=(const OwnedDescriptor&) = delete;
  void Reset(int descriptor = -1);
  int Release();

  int value = -1;
};
