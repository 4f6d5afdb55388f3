// The control socket conversation seen from the manager, the service's run/ file names,
// and exact reads and writes shared by both sides.
#include "platform/services/service_channel.h"

#include <cerrno>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "platform/paths/paths.h"
#include "platform/text/text.h"

namespace {

// "run/" + a 256-character name + ".lock" and the terminator.
constexpr size_t kRunRelativeCapacity = 4 + kServiceNameCapacity + 8;

}  // namespace

OwnedDescriptor::~OwnedDescriptor() { Reset(); }

void OwnedDescriptor::Reset(int descriptor) {
  if (value >= 0) close(value);
  value = descriptor;
}

int OwnedDescriptor::Release() {
  int released = value;
  value = -1;
  return released;
}

uint32_t GetServiceRunFile(const char* serviceName, const char* suffix, char* path,
                           size_t capacity) {
  char relative[kRunRelativeCapacity];
  TextAssign(relative, "run/");
  size_t length = 4;
  for (const char* letter = serviceName; *letter && length + 1 < sizeof relative; ++letter) {
    char folded = *letter;
    if (folded >= 'A' && folded <= 'Z') folded = static_cast<char>(folded - 'A' + 'a');
    relative[length++] = folded;
  }
  relative[length] = '\0';
  if (!TextAppend(relative, suffix)) return kErrorFilenameExceedsRange;
  return GetSystemRootFilePath(relative, path, capacity);
}

bool WriteExactly(int descriptor, const void* data, size_t length) {
  const char* bytes = static_cast<const char*>(data);
  while (length > 0) {
    ssize_t written = send(descriptor, bytes, length, MSG_NOSIGNAL);
    if (written < 0 && errno == ENOTSOCK) written = write(descriptor, bytes, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes += written;
    length -= static_cast<size_t>(written);
  }
  return true;
}

bool ReadExactly(int descriptor, void* data, size_t length) {
  char* bytes = static_cast<char*>(data);
  while (length > 0) {
    ssize_t got = read(descriptor, bytes, length);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    bytes += got;
    length -= static_cast<size_t>(got);
  }
  return true;
}

uint32_t ExchangeWithDispatcher(const char* socketPath, const ChannelRequest& request,
                                uint32_t timeoutMs, ChannelReply* reply) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (!TextAssign(address.sun_path, sizeof address.sun_path, socketPath))
    return kErrorFilenameExceedsRange;
  OwnedDescriptor channel(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (channel.value < 0) return ErrorFromErrno(errno);
  timeval timeout{};
  timeout.tv_sec = static_cast<time_t>(timeoutMs / 1000);
  timeout.tv_usec = static_cast<suseconds_t>((timeoutMs % 1000) * 1000);
  setsockopt(channel.value, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(channel.value, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  if (connect(channel.value, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // A full backlog that did not clear in time is a process that does not answer.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ETIMEDOUT)
      return kErrorServiceRequestTimeout;
    // Refused or missing: a socket file nobody listens on is what a killed service leaves.
    return kErrorServiceNotActive;
  }
  if (!WriteExactly(channel.value, &request, sizeof request)) return kErrorServiceNotActive;
  ChannelReply answer;
  errno = 0;
  if (!ReadExactly(channel.value, &answer, sizeof answer)) {
    // A dispatcher that closes without answering is one that is ending.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return kErrorServiceRequestTimeout;
    return kErrorServiceNotActive;
  }
  if (answer.magic != kChannelMagic) return kErrorInvalidData;
  *reply = answer;
  return 0;
}
