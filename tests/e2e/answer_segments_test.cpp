// How an answer leaves on the wire: every answer written whole (a small and a large
// document, a HEAD, a listing, an error page, a redirect) ends with one segment carrying its
// last bytes and the end of data together, never with a segment of its own for the end.
// The segments are watched on the loopback interface with a packet socket, which needs the
// right to capture (root); without it the test is skipped.
#include <arpa/inet.h>
#include <linux/filter.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "common/settings.h"
#include "tests/e2e/harness.h"

namespace {

constexpr uint8_t kFin = 0x01;
constexpr size_t kCaptureBufferBytes = 8 << 20;   // room while other programs use loopback

// One TCP segment the server sent: its flags and payload length.
struct Segment {
  uint8_t flags;
  size_t payload;
};

// A packet socket on the loopback interface that takes only TCP packets from one port
// (a filter in the kernel, so other programs' loopback traffic never fills its buffer).
class ServerSegments {
 public:
  explicit ServerSegments(uint16_t serverPort) {
    socket_ = ::socket(AF_PACKET, SOCK_DGRAM, htons(ETH_P_IP));
    if (socket_ < 0) return;
    // IPv4 at offset 0 (cooked packets): protocol TCP, not a fragment, source port.
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 9),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, IPPROTO_TCP, 0, 5),
        BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 6),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, 0x1fff, 3, 0),
        BPF_STMT(BPF_LDX | BPF_B | BPF_MSH, 0),
        BPF_STMT(BPF_LD | BPF_H | BPF_IND, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, serverPort, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, 0),
        BPF_STMT(BPF_RET | BPF_K, 0xFFFF),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    const int buffer = static_cast<int>(kCaptureBufferBytes);
    sockaddr_ll address{};
    address.sll_family = AF_PACKET;
    address.sll_protocol = htons(ETH_P_IP);
    address.sll_ifindex = static_cast<int>(if_nametoindex("lo"));
    if (setsockopt(socket_, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) != 0 ||
        setsockopt(socket_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer) != 0 ||
        bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close(socket_);
      socket_ = -1;
    }
  }
  ~ServerSegments() {
    if (socket_ >= 0) close(socket_);
  }
  bool open() const { return socket_ >= 0; }

  // The server's segments captured so far toward the client's port, in order. Loopback
  // shows every packet twice, leaving and arriving; only the arrivals are kept.
  std::vector<Segment> TakeToward(uint16_t clientPort) {
    std::vector<Segment> segments;
    unsigned char packet[65536];
    for (;;) {
      sockaddr_ll from{};
      socklen_t fromLength = sizeof from;
      const ssize_t length = recvfrom(socket_, packet, sizeof packet, MSG_DONTWAIT,
                                      reinterpret_cast<sockaddr*>(&from), &fromLength);
      if (length < 0) break;
      if (from.sll_pkttype == PACKET_OUTGOING || length < 40) continue;
      const size_t ipLength = (packet[0] & 0x0F) * 4u;
      const size_t total = packet[2] * 256u + packet[3];
      const unsigned char* tcp = packet + ipLength;
      if (tcp[2] * 256u + tcp[3] != clientPort) continue;
      const size_t tcpLength = (tcp[12] >> 4) * 4u;
      segments.push_back(Segment{tcp[13], total - ipLength - tcpLength});
    }
    return segments;
  }

 private:
  int socket_ = -1;
};

uint16_t LocalPort(int socket) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

// A connection that sends the request, reads the answer to its end and closes.
struct Exchanged {
  uint16_t clientPort = 0;
  size_t received = 0;
};
Exchanged Exchange(uint16_t port, const std::string& request) {
  Exchanged result;
  const int client = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval wait{10, 0};
  setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  if (connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      send(client, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size())) {
    result.clientPort = LocalPort(client);
    char buffer[65536];
    ssize_t count;
    while ((count = recv(client, buffer, sizeof buffer, 0)) > 0) result.received += count;
  }
  close(client);
  return result;
}

std::string Describe(const std::vector<Segment>& segments) {
  std::string text;
  for (const Segment& segment : segments) {
    text += (segment.flags & kFin) ? " [FIN " : " [";
    text += std::to_string(segment.payload) + "]";
  }
  return text;
}

TEST_F(KoraxTest, AnAnswerWrittenWholeEndsWithItsLastBytesAndTheEndOfDataInOneSegment) {
  ServerSegments capture(port);
  if (!capture.open()) GTEST_SKIP() << "no packet socket: " << std::strerror(errno);
  ASSERT_EQ(SaveSettingNumber(kValueBrowsingEnabled, 1), 0u);
  ASSERT_TRUE(WriteWholeFile(site + "/small.htm", std::string(1024, 's')));
  ASSERT_TRUE(WriteWholeFile(site + "/large.bin", std::string(300 * 1024 + 17, 'l')));
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(WriteWholeFile(site + "/list/file" + std::to_string(i) + ".txt", "x"));
  }
  StartService();

  const struct {
    const char* name;
    std::string request;
  } answers[] = {
      {"a small document", "GET /small.htm HTTP/1.0\r\n\r\n"},
      {"a document larger than one segment", "GET /large.bin HTTP/1.0\r\n\r\n"},
      {"the headers alone", "HEAD /small.htm HTTP/1.0\r\n\r\n"},
      {"a listing", "GET /list/ HTTP/1.0\r\n\r\n"},
      {"an error page", "GET /missing.htm HTTP/1.0\r\n\r\n"},
      {"a redirect", "GET /list HTTP/1.0\r\n\r\n"},
      {"a document to a simple request", "GET /small.htm\r\n"},
  };
  for (const auto& answer : answers) {
    SCOPED_TRACE(answer.name);
    const Exchanged exchanged = Exchange(port, answer.request);
    ASSERT_NE(exchanged.clientPort, 0);
    ASSERT_GT(exchanged.received, 0u);
    const std::vector<Segment> segments = capture.TakeToward(exchanged.clientPort);
    size_t sent = 0;
    size_t ends = 0;
    for (const Segment& segment : segments) {
      sent += segment.payload;
      ends += (segment.flags & kFin) != 0;
    }
    EXPECT_EQ(sent, exchanged.received) << Describe(segments);
    ASSERT_EQ(ends, 1u) << Describe(segments);
    // The last segment that carries bytes carries the end of data too.
    const Segment* lastWithBytes = nullptr;
    for (const Segment& segment : segments) {
      if (segment.payload > 0) lastWithBytes = &segment;
    }
    ASSERT_NE(lastWithBytes, nullptr);
    EXPECT_TRUE(lastWithBytes->flags & kFin) << Describe(segments);
  }
}

}  // namespace
