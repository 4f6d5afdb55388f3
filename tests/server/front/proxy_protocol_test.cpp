// The PROXY header reader over bytes: headers of both versions, whole, byte by byte and in
// random pieces (every shorter start must ask for more, never decide), and the refusals of
// wrong signatures, versions, commands, families, addresses, lengths and extensions.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/net/net.h"
#include "server/core/proxy_protocol.h"

namespace {

using Bytes = std::string;

// The length is given because the fifth byte is NUL: built from the bare literal, the string would
// end after the first four bytes.
const Bytes kV2Signature("\r\n\r\n\0\r\nQUIT\n", 12);

// High byte first, so 51000 (0xC738) becomes C7 38. Bits above the low sixteen are dropped, which
// means a payload of 65536 bytes or more would get a wrong length field.
Bytes BigEndian16(size_t value) {
  return Bytes{static_cast<char>((value >> 8) & 0xFF), static_cast<char>(value & 0xFF)};
}

// A version 2 header: signature, version/command, family/transport, length, payload.
Bytes Version2(uint8_t versionCommand, uint8_t family, const Bytes& payload) {
  // The length field is taken from the payload, so it cannot disagree with it. A case that needs a
  // false length has to join the signature and raw bytes by hand, as "v2 length says 65535" does.
  // The whole header is 16 bytes plus the payload.
  return kV2Signature + static_cast<char>(versionCommand) + static_cast<char>(family) +
         BigEndian16(payload.size()) + payload;
}

// One type byte and two length bytes go before the value, so an extension adds its value's size
// plus 3. An empty value is allowed and gives 3 bytes.
Bytes Extension(uint8_t type, const Bytes& value) {
  return static_cast<char>(type) + BigEndian16(value.size()) + value;
}

// 192.0.2.7:51000 -> 198.51.100.1:443
const Bytes kIpv4Block = Bytes("\xC0\x00\x02\x07\xC6\x33\x64\x01", 8) + BigEndian16(51000) +
                         BigEndian16(443);
// 2001:db8::7:51000 -> 2001:db8::1:8443
const Bytes kIpv6Block = Bytes("\x20\x01\x0d\xb8\0\0\0\0\0\0\0\0\0\0\0\x07", 16) +
                         Bytes("\x20\x01\x0d\xb8\0\0\0\0\0\0\0\0\0\0\0\x01", 16) +
                         BigEndian16(51000) + BigEndian16(8443);
// The SSL extension as a front sends it: client flags, verify result, the version inside.
Bytes SslExtension(uint8_t clientFlags) {
  // The value is 1 byte of flags, 4 of verify result and an inner extension of 3 + 7 bytes, 15 in
  // all. With its own head the extension takes 18 bytes, the 18 added to the lengths in GoodCases.
  return Extension(0x20, Bytes{static_cast<char>(clientFlags)} + Bytes("\0\0\0\0", 4) +
                             Extension(0x21, "TLSv1.3"));
}

// What the reader must report for one good header. The ports are compared just for the IPv4 and
// IPv6 families; the zeros in the other rows are placeholders.
struct Expected {
  // Counts the whole header: through the CR LF in version 1, and through the last extension in
  // version 2.
  size_t length;
  int version;
  ProxyClientFamily family;
  const char* client;   // its text, "" for none
  uint16_t clientPort;
  uint16_t destinationPort;
  // Follows the lowest client flag of the SSL extension, not the extension's presence: flags 0x01
  // and 0x07 give true, while 0x00 gives false although the TLS version text is there too.
  bool tls;
};

struct GoodCase {
  const char* name;
  Bytes header;
  Expected expected;
};

// Turns the binary address back into text so that a mismatch can be read in the test's output.
// With no client family the text stays empty, which matches the "" in the table.
std::string ClientText(const ProxyHeader& header) {
  char text[kIpv6TextCapacity] = "";
  if (header.family == ProxyClientFamily::kIpv4) {
    uint32_t address = 0;
    // The four bytes are copied in memory order, without a byte swap. memcpy also avoids reading a
    // byte array through a uint32_t pointer.
    std::memcpy(&address, header.clientAddress, 4);
    FormatDottedAddress(address, text, sizeof text);
  } else if (header.family == ProxyClientFamily::kIpv6) {
    FormatIpv6Address(header.clientAddress, text, sizeof text);
  }
  return text;
}

// Passes the size along with the pointer, so NUL bytes inside a header count like other bytes.
ProxyHeaderResult Parse(const Bytes& bytes, ProxyHeader* header) {
  return ParseProxyHeader(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), header);
}

// The ends of the pieces a header arrives in: all at once, one byte at a time, or pieces
// of random sizes.
std::vector<size_t> PieceEnds(size_t total, int mode, std::mt19937& random) {
  // The results are offsets from the header's start, not piece sizes: a total of 3 in mode 1 gives
  // 1, 2, 3. For a total above zero the last offset is the total itself, so the caller's last step
  // sees the whole input.
  std::vector<size_t> ends;
  if (mode == 0) {
    ends.push_back(total);
  } else if (mode == 1) {
    for (size_t end = 1; end <= total; ++end) ends.push_back(end);
  } else {
    for (size_t end = 0; end < total;) {
      // Steps are 1 to 9 bytes, so the offsets always grow and the loop ends. A step past the end
      // is cut back: with a total of 15, steps of 9 and 8 give the offsets 9 and 15.
      end += 1 + random() % 9;
      ends.push_back(end < total ? end : total);
    }
  }
  return ends;
}

// 39 characters, the longest form in plain hexadecimal groups. "PROXY UNKNOWN " (14), two of these
// with a space (79), the ports with their spaces (12) and CR LF (2) make exactly 107 bytes; with
// "PROXY TCP6 " (11) the line has 104.
const Bytes kLongestIpv6 = "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff";

// Indexed by the mode passed to PieceEnds, so the order must match its branches.
const char* kModes[] = {"whole", "byte by byte", "random pieces"};

// The lengths are written out by hand as a check on the reader and on the builders above. The row
// at the payload bound has 12 address bytes, 3 of extension head and 497 of value, 512 in all; its
// partner with 498 is in the refused cases. LOCAL with an address block still counts those 12
// bytes in its length but must report no client.
std::vector<GoodCase> GoodCases() {
  return {
      {"v1 TCP4", "PROXY TCP4 192.0.2.7 198.51.100.1 51000 443\r\n",
       {45, 1, ProxyClientFamily::kIpv4, "192.0.2.7", 51000, 443, false}},
      {"v1 TCP6", "PROXY TCP6 2001:DB8:0:0::7 2001:db8::1 51000 8443\r\n",
       {51, 1, ProxyClientFamily::kIpv6, "2001:db8::7", 51000, 8443, false}},
      {"v1 UNKNOWN", "PROXY UNKNOWN\r\n", {15, 1, ProxyClientFamily::kNone, "", 0, 0, false}},
      {"v1 UNKNOWN with addresses", "PROXY UNKNOWN ffff:f...f 1.2.3.4 65535 65535\r\n",
       {46, 1, ProxyClientFamily::kNone, "", 0, 0, false}},
      {"v1 TCP6 with the longest addresses",
       "PROXY TCP6 " + kLongestIpv6 + " " + kLongestIpv6 + " 65535 65535\r\n",
       {104, 1, ProxyClientFamily::kIpv6, "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", 65535,
        65535, false}},
      {"v1 longest line", "PROXY UNKNOWN " + kLongestIpv6 + " " + kLongestIpv6 + " 65535 65535\r\n",
       {107, 1, ProxyClientFamily::kNone, "", 0, 0, false}},
      {"v1 port zero", "PROXY TCP4 10.0.0.1 10.0.0.2 0 80\r\n",
       {35, 1, ProxyClientFamily::kIpv4, "10.0.0.1", 0, 80, false}},
      {"v2 PROXY IPv4", Version2(0x21, 0x11, kIpv4Block),
       {28, 2, ProxyClientFamily::kIpv4, "192.0.2.7", 51000, 443, false}},
      {"v2 PROXY IPv6", Version2(0x21, 0x21, kIpv6Block),
       {52, 2, ProxyClientFamily::kIpv6, "2001:db8::7", 51000, 8443, false}},
      {"v2 IPv4 with SSL, client spoke TLS", Version2(0x21, 0x11, kIpv4Block + SslExtension(0x01)),
       {28 + 18, 2, ProxyClientFamily::kIpv4, "192.0.2.7", 51000, 443, true}},
      {"v2 SSL extension without the TLS flag",
       Version2(0x21, 0x11, kIpv4Block + SslExtension(0x00)),
       {28 + 18, 2, ProxyClientFamily::kIpv4, "192.0.2.7", 51000, 443, false}},
      {"v2 other extensions around SSL",
       Version2(0x21, 0x21,
                kIpv6Block + Extension(0x01, "http/1.1") + SslExtension(0x07) +
                    Extension(0x04, "")),
       {52 + 11 + 18 + 3, 2, ProxyClientFamily::kIpv6, "2001:db8::7", 51000, 8443, true}},
      {"v2 LOCAL (the front's check)", Version2(0x20, 0x00, ""),
       {16, 2, ProxyClientFamily::kNone, "", 0, 0, false}},
      {"v2 LOCAL with an address block", Version2(0x20, 0x11, kIpv4Block),
       {28, 2, ProxyClientFamily::kNone, "", 0, 0, false}},
      {"v2 PROXY UNSPEC", Version2(0x21, 0x00, Bytes(20, 'x')),
       {36, 2, ProxyClientFamily::kNone, "", 0, 0, false}},
      {"v2 PROXY Unix stream", Version2(0x21, 0x31, Bytes(216, '\0')),
       {232, 2, ProxyClientFamily::kNone, "", 0, 0, false}},
      {"v2 at the payload bound",
       Version2(0x21, 0x11, kIpv4Block + Extension(0x04, Bytes(497, 'p'))),
       {16 + 512, 2, ProxyClientFamily::kIpv4, "192.0.2.7", 51000, 443, false}},
  };
}

TEST(ProxyHeaderReader, ReadsEveryHeaderInAnyPieces) {
  // A fixed seed keeps the random pieces the same from run to run, so a failure can be repeated.
  std::mt19937 random(20);
  for (const GoodCase& each : GoodCases()) {
    // The request after the header is never part of it.
    const Bytes bytes = each.header + "GET / HTTP/1.0\r\n\r\n";
    for (int mode = 0; mode < 3; ++mode) {
      SCOPED_TRACE(std::string(each.name) + ", " + kModes[mode]);
      ProxyHeader header{};
      ProxyHeaderResult result = ProxyHeaderResult::kNeedMore;
      for (size_t end : PieceEnds(each.header.size(), mode, random)) {
        // Checks the answer to the previous, shorter start. The answer to the last piece is left
        // for the check after the loop, so a decision made one byte early fails here.
        ASSERT_EQ(result, ProxyHeaderResult::kNeedMore) << "decided before byte " << end;
        // Each call gets all the bytes from the start, not just the new piece, as the reader is
        // given the whole of what has arrived.
        result = Parse(bytes.substr(0, end), &header);
      }
      ASSERT_EQ(result, ProxyHeaderResult::kComplete);
      // Parses again with the request behind the header. The length checked below comes from this
      // call, so a reader that counted request bytes would fail.
      ASSERT_EQ(Parse(bytes, &header), ProxyHeaderResult::kComplete);
      EXPECT_EQ(header.length, each.expected.length);
      // Also guards the table: a hand-written length that does not fit its header string shows up
      // as a mismatch.
      EXPECT_EQ(header.length, each.header.size());
      EXPECT_EQ(header.version, each.expected.version);
      EXPECT_EQ(header.family, each.expected.family);
      EXPECT_EQ(ClientText(header), each.expected.client);
      // Without a client address the ports have no meaning, so their values are not pinned down.
      if (each.expected.family != ProxyClientFamily::kNone) {
        EXPECT_EQ(header.clientPort, each.expected.clientPort);
        EXPECT_EQ(header.destinationPort, each.expected.destinationPort);
      }
      EXPECT_EQ(header.clientSpokeTls, each.expected.tls);
    }
  }
}

struct BadCase {
  const char* name;
  Bytes bytes;
};

// The refusal may come at an early byte or at the last one, but it must come: an answer that still
// asks for more after the whole input would leave a connection waiting for bytes that never
// arrive.
TEST(ProxyHeaderReader, RefusesMalformedHeadersWithoutWaitingForMore) {
  // Several rows sit one step beyond a good case: 498 extension bytes instead of 497, a Unix block
  // of 215 instead of 216, an IPv4 block of 11 instead of 12. The row with length 65535 carries
  // just 12 payload bytes, so it must be refused from the length field alone.
  const std::vector<BadCase> cases = {
      {"an ordinary request", "GET / HTTP/1.0\r\n\r\n"},
      {"lower-case signature", "proxy TCP4 1.2.3.4 5.6.7.8 1 2\r\n"},
      {"no space after PROXY", "PROXYTCP4 1.2.3.4 5.6.7.8 1 2\r\n"},
      {"unknown protocol", "PROXY UDP4 1.2.3.4 5.6.7.8 1 2\r\n"},
      {"UNKNOWN run on", "PROXY UNKNOWNX\r\n"},
      {"IPv6 address under TCP4", "PROXY TCP4 ::1 ::1 1 2\r\n"},
      {"IPv4 address under TCP6", "PROXY TCP6 1.2.3.4 5.6.7.8 1 2\r\n"},
      {"leading zero in an address", "PROXY TCP4 01.2.3.4 5.6.7.8 1 2\r\n"},
      {"port too large", "PROXY TCP4 1.2.3.4 5.6.7.8 65536 2\r\n"},
      {"port with a leading zero", "PROXY TCP4 1.2.3.4 5.6.7.8 080 2\r\n"},
      {"port not a number", "PROXY TCP4 1.2.3.4 5.6.7.8 8x 2\r\n"},
      {"a field missing", "PROXY TCP4 1.2.3.4 5.6.7.8 1\r\n"},
      {"a field too many", "PROXY TCP4 1.2.3.4 5.6.7.8 1 2 3\r\n"},
      {"two spaces", "PROXY TCP4 1.2.3.4  5.6.7.8 1 2\r\n"},
      {"LF without CR", "PROXY TCP4 1.2.3.4 5.6.7.8 1 2\n"},
      {"CR without LF", "PROXY TCP4 1.2.3.4 5.6.7.8 1 2\rX"},
      {"a control byte", Bytes("PROXY TCP4 1.2.3.4\0 5.6.7.8 1 2\r\n", 33)},
      {"v1 longer than 107 bytes",
       "PROXY UNKNOWN " + kLongestIpv6 + " " + kLongestIpv6 + " 65535 655350\r\n"},
      {"v1 107 bytes and no line end", "PROXY UNKNOWN " + Bytes(93, 'a')},
      {"v2 signature wrong in its last byte", Bytes("\r\n\r\n\0\r\nQUIT\r", 12) + Bytes(16, 0)},
      {"v2 version 1", Version2(0x11, 0x11, kIpv4Block)},
      {"v2 version 3", Version2(0x31, 0x11, kIpv4Block)},
      {"v2 command 2", Version2(0x22, 0x11, kIpv4Block)},
      {"v2 family 4", Version2(0x21, 0x41, kIpv4Block)},
      {"v2 transport 3", Version2(0x21, 0x13, kIpv4Block)},
      {"v2 datagrams", Version2(0x21, 0x12, kIpv4Block)},
      {"v2 IPv4 without transport", Version2(0x21, 0x10, kIpv4Block)},
      {"v2 IPv4 block too short", Version2(0x21, 0x11, kIpv4Block.substr(0, 11))},
      {"v2 IPv6 block too short", Version2(0x21, 0x21, kIpv4Block)},
      {"v2 Unix block too short", Version2(0x21, 0x31, Bytes(215, '\0'))},
      {"v2 longer than the bound",
       Version2(0x21, 0x11, kIpv4Block + Extension(0x04, Bytes(498, 'p')))},
      {"v2 length says 65535", kV2Signature + "\x21\x11\xFF\xFF" + kIpv4Block},
      {"v2 extension overruns the header",
       Version2(0x21, 0x11, kIpv4Block + Bytes("\x04\x00\x05xx", 5))},
      {"v2 extension head cut", Version2(0x21, 0x11, kIpv4Block + Bytes("\x04\x00", 2))},
      {"v2 SSL extension too short",
       Version2(0x21, 0x11, kIpv4Block + Extension(0x20, Bytes("\x01\0\0", 3)))},
      {"v2 SSL inner extension overruns",
       Version2(0x21, 0x11,
                kIpv4Block +
                    Extension(0x20, Bytes("\x01\0\0\0\0", 5) + Bytes("\x21\x00\x09TLS", 6)))},
  };
  std::mt19937 random(21);
  for (const BadCase& each : cases) {
    for (int mode = 0; mode < 3; ++mode) {
      SCOPED_TRACE(std::string(each.name) + ", " + kModes[mode]);
      ProxyHeader header{};
      ProxyHeaderResult result = ProxyHeaderResult::kNeedMore;
      for (size_t end : PieceEnds(each.bytes.size(), mode, random)) {
        result = Parse(each.bytes.substr(0, end), &header);
        // Asking for more is a fair answer here, since a short start can still look like a good
        // header. Accepting one is wrong at every offset.
        ASSERT_NE(result, ProxyHeaderResult::kComplete) << "taken at byte " << end;
        // Once refused, the rest of the input does not matter; a longer start is not tried.
        if (result == ProxyHeaderResult::kMalformed) break;
      }
      EXPECT_EQ(result, ProxyHeaderResult::kMalformed);
    }
  }
}

TEST(ProxyHeaderReader, AsksForMoreWhileAHeaderIsCutShort) {
  // A header cut anywhere is not refused: the rest may still come. Nothing decides on the
  // empty start either.
  ProxyHeader header{};
  // A null pointer goes with size 0, so the reader has to look at the size before it touches the
  // bytes.
  EXPECT_EQ(ParseProxyHeader(nullptr, 0, &header), ProxyHeaderResult::kNeedMore);
  for (const GoodCase& each : GoodCases()) {
    SCOPED_TRACE(each.name);
    // Stops one byte short of the whole header, so for version 1 the last cut ends in CR with its
    // LF still to come.
    for (size_t cut = 1; cut < each.header.size(); ++cut)
      ASSERT_EQ(Parse(each.header.substr(0, cut), &header), ProxyHeaderResult::kNeedMore) << cut;
  }
}

}  // namespace
