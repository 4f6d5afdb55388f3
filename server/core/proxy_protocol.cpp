// The PROXY protocol header reader: the text line of version 1 ("PROXY TCP4 ..."), the
// binary block of version 2 with its address block and its extensions (of which the SSL
// one counts here), each read from the bytes received so far.
#include "server/core/proxy_protocol.h"

#include <cstring>

#include "platform/net/net.h"
#include "platform/text/text.h"

namespace {

constexpr char kVersion1Signature[] = "PROXY ";
constexpr size_t kVersion1SignatureLength = sizeof kVersion1Signature - 1;
constexpr uint8_t kVersion2Signature[] = {0x0D, 0x0A, 0x0D, 0x0A, 0x00, 0x0D,
                                          0x0A, 0x51, 0x55, 0x49, 0x54, 0x0A};
constexpr size_t kVersion2SignatureLength = sizeof kVersion2Signature;

// The protocol words a version 1 line may name, each with what follows it.
constexpr const char* kVersion1Protocols[] = {"TCP4 ", "TCP6 ", "UNKNOWN"};
// A field of a version 1 line: an IPv6 address at most, or a port.
constexpr size_t kVersion1FieldCapacity = kIpv6TextCapacity;
constexpr size_t kPortDigitsLimit = 5;   // 65535

// The fixed part of version 2: byte 12 the version (high half) and command (low half),
// byte 13 the address family (high half) and transport (low half), bytes 14-15 the length
// of what follows, most significant byte first.
constexpr size_t kVersionCommandByte = 12;
constexpr size_t kFamilyByte = 13;
constexpr size_t kLengthByte = 14;
constexpr uint8_t kVersion2 = 0x2;
constexpr uint8_t kCommandLocal = 0x0;
constexpr uint8_t kCommandProxy = 0x1;
constexpr uint8_t kHighestFamily = 0x3;      // UNSPEC, INET, INET6, UNIX
constexpr uint8_t kHighestTransport = 0x2;   // UNSPEC, STREAM, DGRAM
constexpr uint8_t kUnspecified = 0x00;
constexpr uint8_t kTcpOverIpv4 = 0x11;
constexpr uint8_t kTcpOverIpv6 = 0x21;
constexpr uint8_t kStreamOverUnix = 0x31;
// The address blocks: two addresses and, for IP, two ports.
constexpr size_t kIpv4AddressBlock = 12;
constexpr size_t kIpv6AddressBlock = 36;
constexpr size_t kUnixAddressBlock = 216;

// An extension: its type, its length (two bytes, most significant first), its value.
constexpr size_t kExtensionHeadLength = 3;
constexpr uint8_t kExtensionSsl = 0x20;
// The SSL extension's value: the client flags, the verification result (four bytes), and
// extensions of its own.
constexpr size_t kSslFixedLength = 5;
constexpr uint8_t kSslClientSpokeTls = 0x01;

// How `bytes` stand against a signature: all of it there (kComplete), a start of it so
// far (kNeedMore), or something else (kMalformed).
ProxyHeaderResult MatchSignature(const uint8_t* bytes, size_t count, const void* signature,
                                 size_t length) {
  const size_t compared = count < length ? count : length;
  if (std::memcmp(bytes, signature, compared) != 0) return ProxyHeaderResult::kMalformed;
  return count >= length ? ProxyHeaderResult::kComplete : ProxyHeaderResult::kNeedMore;
}

uint16_t ReadBigEndian16(const uint8_t* bytes) {
  return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
}

// ---- Version 1 ----------------------------------------------------------------------------

// Whether the bytes after "PROXY " can still begin one of the protocol words: a line that
// cannot is refused at once rather than after its time-out.
bool StartsKnownProtocol(const uint8_t* bytes, size_t count) {
  for (const char* protocol : kVersion1Protocols) {
    const size_t length = std::strlen(protocol);
    const size_t compared = count < length ? count : length;
    if (std::memcmp(bytes, protocol, compared) == 0) return true;
  }
  return false;
}

// Takes the field at *cursor up to the next space or the end into `field`; false when it
// is empty or longer than the field holds.
bool TakeField(const char*& cursor, char (&field)[kVersion1FieldCapacity]) {
  const size_t length = std::strcspn(cursor, " ");
  if (length == 0 || length >= sizeof field) return false;
  (void)TextAssignCounted(field, sizeof field, cursor, length);
  cursor += length;
  return true;
}

// Steps over the one space that separates two fields.
bool TakeSeparator(const char*& cursor) {
  if (*cursor != ' ') return false;
  ++cursor;
  return true;
}

// A port: decimal digits without a leading zero (but "0" itself), at most 65535.
bool ParsePort(const char* text, uint16_t* port) {
  const size_t length = std::strlen(text);
  if (length == 0 || length > kPortDigitsLimit || (text[0] == '0' && length > 1)) return false;
  uint32_t value = 0;
  for (const char* digit = text; *digit != '\0'; ++digit) {
    if (*digit < '0' || *digit > '9') return false;
    value = value * 10 + static_cast<uint32_t>(*digit - '0');
  }
  if (value > 0xFFFF) return false;
  *port = static_cast<uint16_t>(value);
  return true;
}

bool ParseAddress(const char* text, bool ipv6, uint8_t* address) {
  if (ipv6) return ParseIpv6Address(text, address);
  uint32_t ipv4 = 0;
  if (!ParseDottedAddress(text, &ipv4)) return false;
  std::memcpy(address, &ipv4, sizeof ipv4);
  return true;
}

// The fields after "TCP4 " or "TCP6 ": source and destination address, source and
// destination port, one space between each, nothing after them.
bool ParseTcpFields(const char* cursor, bool ipv6, ProxyHeader* header) {
  char source[kVersion1FieldCapacity];
  char destination[kVersion1FieldCapacity];
  char sourcePort[kVersion1FieldCapacity];
  char destinationPort[kVersion1FieldCapacity];
  uint8_t destinationAddress[kIpv6AddressLength];
  if (!TakeField(cursor, source) || !TakeSeparator(cursor) ||
      !TakeField(cursor, destination) || !TakeSeparator(cursor) ||
      !TakeField(cursor, sourcePort) || !TakeSeparator(cursor) ||
      !TakeField(cursor, destinationPort) || *cursor != '\0')
    return false;
  header->family = ipv6 ? ProxyClientFamily::kIpv6 : ProxyClientFamily::kIpv4;
  return ParseAddress(source, ipv6, header->clientAddress) &&
         ParseAddress(destination, ipv6, destinationAddress) &&
         ParsePort(sourcePort, &header->clientPort) &&
         ParsePort(destinationPort, &header->destinationPort);
}

// The line between "PROXY " and its CR LF, as text.
bool ParseVersion1Line(const char* line, ProxyHeader* header) {
  if (std::strncmp(line, "UNKNOWN", 7) == 0 && (line[7] == '\0' || line[7] == ' ')) {
    // The front could not tell whose connection it relays: whatever follows is ignored.
    header->family = ProxyClientFamily::kNone;
    return true;
  }
  if (std::strncmp(line, "TCP4 ", 5) == 0) return ParseTcpFields(line + 5, false, header);
  if (std::strncmp(line, "TCP6 ", 5) == 0) return ParseTcpFields(line + 5, true, header);
  return false;
}

ProxyHeaderResult ParseVersion1(const uint8_t* bytes, size_t count, ProxyHeader* header) {
  const ProxyHeaderResult signature =
      MatchSignature(bytes, count, kVersion1Signature, kVersion1SignatureLength);
  if (signature != ProxyHeaderResult::kComplete) return signature;
  const size_t seen = count < kProxyV1Limit ? count : kProxyV1Limit;
  size_t end = kVersion1SignatureLength;
  // Printable text up to a CR, and the CR straight before the LF.
  while (end < seen && bytes[end] >= 0x20 && bytes[end] < 0x7F) ++end;
  if (!StartsKnownProtocol(bytes + kVersion1SignatureLength, end - kVersion1SignatureLength))
    return ProxyHeaderResult::kMalformed;
  if (end == seen) {
    return count >= kProxyV1Limit ? ProxyHeaderResult::kMalformed
                                  : ProxyHeaderResult::kNeedMore;
  }
  if (bytes[end] != '\r') return ProxyHeaderResult::kMalformed;
  if (end + 1 == seen) {
    return count >= kProxyV1Limit ? ProxyHeaderResult::kMalformed
                                  : ProxyHeaderResult::kNeedMore;
  }
  if (bytes[end + 1] != '\n') return ProxyHeaderResult::kMalformed;

  char line[kProxyV1Limit];
  (void)TextAssignCounted(line, sizeof line,
                          reinterpret_cast<const char*>(bytes) + kVersion1SignatureLength,
                          end - kVersion1SignatureLength);
  if (!ParseVersion1Line(line, header)) return ProxyHeaderResult::kMalformed;
  header->version = 1;
  header->length = end + 2;
  return ProxyHeaderResult::kComplete;
}

// ---- Version 2 ----------------------------------------------------------------------------

// Whether the fixed bytes received so far hold a known version, command, family and
// transport, and a length within the bound.
bool FixedPartAcceptable(const uint8_t* bytes, size_t count) {
  if (count > kVersionCommandByte) {
    const uint8_t version = bytes[kVersionCommandByte] >> 4;
    const uint8_t command = bytes[kVersionCommandByte] & 0x0F;
    if (version != kVersion2 || (command != kCommandLocal && command != kCommandProxy))
      return false;
  }
  if (count > kFamilyByte) {
    const uint8_t family = bytes[kFamilyByte] >> 4;
    const uint8_t transport = bytes[kFamilyByte] & 0x0F;
    if (family > kHighestFamily || transport > kHighestTransport) return false;
  }
  if (count >= kProxyV2FixedLength &&
      ReadBigEndian16(bytes + kLengthByte) > kProxyV2PayloadLimit)
    return false;
  return true;
}

// The SSL extension's value: the client flags, and its own extensions, which must fit.
bool ReadSslExtension(const uint8_t* value, size_t length, ProxyHeader* header) {
  if (length < kSslFixedLength) return false;
  header->clientSpokeTls = (value[0] & kSslClientSpokeTls) != 0;
  for (size_t at = kSslFixedLength; at < length;) {
    if (length - at < kExtensionHeadLength) return false;
    const size_t inner = ReadBigEndian16(value + at + 1);
    if (length - at - kExtensionHeadLength < inner) return false;
    at += kExtensionHeadLength + inner;
  }
  return true;
}

// The extensions after the address block: each must fit what is left of the header.
bool ReadExtensions(const uint8_t* bytes, size_t length, ProxyHeader* header) {
  for (size_t at = 0; at < length;) {
    if (length - at < kExtensionHeadLength) return false;
    const uint8_t type = bytes[at];
    const size_t valueLength = ReadBigEndian16(bytes + at + 1);
    const uint8_t* value = bytes + at + kExtensionHeadLength;
    if (length - at - kExtensionHeadLength < valueLength) return false;
    if (type == kExtensionSsl && !ReadSslExtension(value, valueLength, header)) return false;
    at += kExtensionHeadLength + valueLength;
  }
  return true;
}

// The address block of the PROXY command and the extensions after it.
bool ReadProxyCommand(uint8_t familyAndTransport, const uint8_t* payload, size_t length,
                      ProxyHeader* header) {
  size_t addressBlock = 0;
  size_t addressLength = 0;
  switch (familyAndTransport) {
    case kUnspecified:
      // Nothing to go by: the front's own address stands, and the rest is not ours to read.
      header->family = ProxyClientFamily::kNone;
      return true;
    case kTcpOverIpv4:
      header->family = ProxyClientFamily::kIpv4;
      addressBlock = kIpv4AddressBlock;
      addressLength = 4;
      break;
    case kTcpOverIpv6:
      header->family = ProxyClientFamily::kIpv6;
      addressBlock = kIpv6AddressBlock;
      addressLength = kIpv6AddressLength;
      break;
    case kStreamOverUnix:
      // A client on the front's own machine: no address of ours to give it.
      header->family = ProxyClientFamily::kNone;
      addressBlock = kUnixAddressBlock;
      break;
    default:
      return false;   // datagrams, or a family without its transport
  }
  if (length < addressBlock) return false;
  if (addressLength > 0) {
    std::memcpy(header->clientAddress, payload, addressLength);
    header->clientPort = ReadBigEndian16(payload + 2 * addressLength);
    header->destinationPort = ReadBigEndian16(payload + 2 * addressLength + 2);
  }
  return ReadExtensions(payload + addressBlock, length - addressBlock, header);
}

ProxyHeaderResult ParseVersion2(const uint8_t* bytes, size_t count, ProxyHeader* header) {
  const ProxyHeaderResult signature =
      MatchSignature(bytes, count, kVersion2Signature, kVersion2SignatureLength);
  if (signature != ProxyHeaderResult::kComplete) return signature;
  if (!FixedPartAcceptable(bytes, count)) return ProxyHeaderResult::kMalformed;
  if (count < kProxyV2FixedLength) return ProxyHeaderResult::kNeedMore;
  const size_t length = ReadBigEndian16(bytes + kLengthByte);
  if (count - kProxyV2FixedLength < length) return ProxyHeaderResult::kNeedMore;

  const uint8_t command = bytes[kVersionCommandByte] & 0x0F;
  if (command == kCommandLocal) {
    // The front speaking for itself (its health check): its own address stands.
    header->family = ProxyClientFamily::kNone;
  } else if (!ReadProxyCommand(bytes[kFamilyByte], bytes + kProxyV2FixedLength, length,
                               header)) {
    return ProxyHeaderResult::kMalformed;
  }
  header->version = 2;
  header->length = kProxyV2FixedLength + length;
  return ProxyHeaderResult::kComplete;
}

}  // namespace

ProxyHeaderResult ParseProxyHeader(const uint8_t* bytes, size_t count, ProxyHeader* header) {
  *header = ProxyHeader{};
  if (count == 0) return ProxyHeaderResult::kNeedMore;
  if (bytes[0] == kVersion1Signature[0]) return ParseVersion1(bytes, count, header);
  if (bytes[0] == kVersion2Signature[0]) return ParseVersion2(bytes, count, header);
  return ProxyHeaderResult::kMalformed;
}
