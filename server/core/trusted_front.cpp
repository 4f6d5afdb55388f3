// Trusted fronts: the address masks kept from TrustedFronts at start, the PROXY header
// taken off a front's connection before its request, the client it names put in place of
// the front, and the count of fronts' connections refused for want of a valid header.
#include "server/core/trusted_front.h"

#include <atomic>
#include <chrono>
#include <cstring>

#include "common/access_list.h"
#include "platform/net/net.h"
#include "platform/text/text.h"
#include "server/core/connection.h"
#include "server/core/connection_thread.h"   // kConnectionTimeoutMs
#include "server/core/event_report.h"
#include "server/core/proxy_protocol.h"
#include "server/core/server_origin.h"
#include "server/core/server_state.h"

namespace {

// One mask of the list: at most 254 characters, as the proxy's client lists cut theirs.
constexpr size_t kFrontMaskCapacity = 255;

// What was wrong with a refused connection, as the event names it.
constexpr const char* kHeaderMalformed = "its PROXY header was missing or malformed";
constexpr const char* kHeaderIncomplete = "no whole PROXY header came in time";

// Refusals since start, and whether the last connection from a front was one: the first
// of a streak is reported, the rest only counted, until a front sends a valid header.
std::atomic<uint64_t> gRefusedHeaders{0};
std::atomic<bool> gRefusalStreak{false};

enum class FrontHeaderOutcome { kReceived, kNothingSent, kMalformed, kIncomplete };

// Takes the next mask of a list separated by "," into `mask` and returns where the one
// after it begins.
const char* TakeMask(const char* list, char (&mask)[kFrontMaskCapacity]) {
  const size_t length = std::strcspn(list, ",");
  const size_t taken = length < kFrontMaskCapacity - 1 ? length : kFrontMaskCapacity - 1;
  (void)TextAssignCounted(mask, sizeof mask, list, taken);
  list += taken;
  return *list == ',' ? list + 1 : list;
}

bool IsTrustedFront(const char* peerAddressText) {
  for (const char* next = gServerSettings.trustedFronts; *next != '\0';) {
    char mask[kFrontMaskCapacity];
    next = TakeMask(next, mask);
    if (MatchAddressMask(mask, peerAddressText)) return true;
  }
  return false;
}

uint32_t MillisecondsLeft(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<uint32_t>(left.count()) : 0;
}

// Takes `count` bytes that a look has seen off the socket.
bool ConsumeSeen(SocketHandle socket, uint8_t* bytes, size_t count) {
  while (count > 0) {
    size_t received = 0;
    if (ReceiveSocket(socket, bytes, count, 0, &received) != 0 || received == 0) return false;
    bytes += received;
    count -= received;
  }
  return true;
}

// Reads the header off the socket, looking at what has come and taking only the header's
// own bytes: those of a header still incomplete all belong to it, and of a whole one
// exactly its length. A front sends its header with its first bytes, so the first look
// takes what is there without waiting; only when more must come does the receive wait,
// within the header's time-out, and *waited says that its time-out was changed.
FrontHeaderOutcome ReceiveFrontHeader(SocketHandle socket, ProxyHeader* header, bool* waited) {
  uint8_t bytes[kProxyHeaderLimit];
  size_t taken = 0;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kFrontHeaderTimeoutMs);
  *waited = false;
  while (taken < sizeof bytes) {
    int flags = kReceivePeek;
    if (*waited) {
      const uint32_t left = MillisecondsLeft(deadline);
      if (left == 0 || SetReceiveTimeout(socket, left) != 0) return FrontHeaderOutcome::kIncomplete;
    } else {
      flags |= kReceiveNoWait;
    }
    size_t seen = 0;
    const uint32_t error = ReceiveSocket(socket, bytes + taken, sizeof bytes - taken, flags, &seen);
    if (error == kWsaTimedOut && !*waited) {
      *waited = true;   // nothing yet: wait for it
      continue;
    }
    // A front checking that the port is open connects and closes (or resets) at once.
    if (taken == 0 && ((error == 0 && seen == 0) || error == kWsaConnectionReset))
      return FrontHeaderOutcome::kNothingSent;
    if (error != 0 || seen == 0) return FrontHeaderOutcome::kIncomplete;
    switch (ParseProxyHeader(bytes, taken + seen, header)) {
      case ProxyHeaderResult::kComplete:
        return ConsumeSeen(socket, bytes + taken, header->length - taken)
                   ? FrontHeaderOutcome::kReceived
                   : FrontHeaderOutcome::kIncomplete;
      case ProxyHeaderResult::kNeedMore:
        if (!ConsumeSeen(socket, bytes + taken, seen)) return FrontHeaderOutcome::kIncomplete;
        taken += seen;
        *waited = true;
        break;
      case ProxyHeaderResult::kMalformed:
        return FrontHeaderOutcome::kMalformed;
    }
  }
  return FrontHeaderOutcome::kMalformed;
}

void CountRefusal(const Connection* connection, const char* reason) {
  gRefusedHeaders.fetch_add(1, std::memory_order_relaxed);
  if (!gRefusalStreak.exchange(true))
    LogEvent(kEventWarning, kEventFrontHeaderRefused, connection->clientAddressText, reason);
}

void EndRefusalStreak() {
  if (gRefusalStreak.load(std::memory_order_relaxed)) gRefusalStreak.store(false);
}

// Whether an IPv6 address is an IPv4 one in IPv6 form (::ffff:a.b.c.d), as a front
// listening on IPv6 may relay an IPv4 client.
bool IsMappedIpv4(const uint8_t* address) {
  static constexpr uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  return std::memcmp(address, kMappedPrefix, sizeof kMappedPrefix) == 0;
}

// The client's address and its text in place of the front's.
void PutClientAddress(Connection* connection, ProxyClientFamily family, const uint8_t* address) {
  if (family == ProxyClientFamily::kIpv6 && IsMappedIpv4(address)) {
    // The masks of the access-control files and the proxy's lists are for such a client.
    family = ProxyClientFamily::kIpv4;
    address += kIpv6AddressLength - sizeof connection->clientAddress.address;
  }
  switch (family) {
    case ProxyClientFamily::kNone:
      return;
    case ProxyClientFamily::kIpv4:
      std::memcpy(&connection->clientAddress.address, address,
                  sizeof connection->clientAddress.address);
      FormatDottedAddress(connection->clientAddress.address, connection->clientAddressText,
                          sizeof connection->clientAddressText);
      return;
    case ProxyClientFamily::kIpv6:
      connection->clientAddress.address = 0;
      connection->clientIsIpv6 = true;
      std::memcpy(connection->clientIpv6Address, address, kIpv6AddressLength);
      FormatIpv6Address(connection->clientIpv6Address, connection->clientAddressText,
                        sizeof connection->clientAddressText);
      return;
  }
}

// The client the header names takes the front's place; without one (the front's own
// check, or a client it could not name) the front's address and the listener's port stand.
void PutClientInPlace(Connection* connection, const ProxyHeader& header) {
  connection->viaTrustedFront = true;
  if (header.family == ProxyClientFamily::kNone) return;
  PutClientAddress(connection, header.family, header.clientAddress);
  connection->clientAddress.port = header.clientPort;
  // A front that passes TLS through to the HTTPS listener sends no SSL extension: the
  // listener's own TLS still counts.
  StartServerOrigin(connection, header.clientSpokeTls || connection->onSecureListener,
                    header.destinationPort);
}

}  // namespace

void KeepAddressFronts() {
  char kept[kClientMaskListCapacity] = "";
  for (const char* next = gServerSettings.trustedFronts; *next != '\0';) {
    char mask[kFrontMaskCapacity];
    next = TakeMask(next, mask);
    if (!IsAddressMask(mask)) {
      LogEvent(kEventWarning, kEventTrustedFrontNotAddress, mask);
      continue;
    }
    if (kept[0] != '\0') TextAppend(kept, ",");
    TextAppend(kept, mask);
  }
  TextAssign(gServerSettings.trustedFronts, kept);
  gRefusalStreak.store(false);
}

bool TakeFrontHeader(Connection* connection) {
  if (gServerSettings.trustedFronts[0] == '\0' ||
      !IsTrustedFront(connection->clientAddressText))
    return true;
  ProxyHeader header{};
  bool waited = false;
  const FrontHeaderOutcome outcome = ReceiveFrontHeader(connection->socket, &header, &waited);
  switch (outcome) {
    case FrontHeaderOutcome::kReceived:
      break;
    case FrontHeaderOutcome::kNothingSent:
      return false;
    case FrontHeaderOutcome::kMalformed:
      CountRefusal(connection, kHeaderMalformed);
      return false;
    case FrontHeaderOutcome::kIncomplete:
      CountRefusal(connection, kHeaderIncomplete);
      return false;
  }
  if (waited) (void)SetReceiveTimeout(connection->socket, kConnectionTimeoutMs);
  EndRefusalStreak();
  PutClientInPlace(connection, header);
  return true;
}

uint64_t CountRefusedFrontHeaders() { return gRefusedHeaders.load(std::memory_order_relaxed); }
