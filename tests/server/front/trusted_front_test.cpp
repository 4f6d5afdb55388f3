// A trusted front's connection as the connection thread hands it over: the PROXY header
// taken off the socket and nothing more (the request stays for its reader), the client put
// in the front's place, and the refusals counted with one event per streak. Connections
// from other peers are not looked at; name masks never become trusted fronts.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/eventlog/eventlog.h"
#include "platform/text/text.h"
#include "server/core/connection.h"
#include "server/core/server_origin.h"
#include "server/core/server_state.h"
#include "server/core/trusted_front.h"
#include "server/resources/event_messages.h"
#include "tests/support/temp_root.h"

namespace {

// Differs from the destination ports in the headers below (80, 8000, 8443), so a urlPort of 8080
// shows that the header left the port alone.
constexpr uint16_t kListenerPort = 8080;
const std::string kRequest = "GET /doc.htm HTTP/1.0\r\n\r\n";
// Built with its length because of the NUL in the fifth byte.
const std::string kV2Signature("\r\n\r\n\0\r\nQUIT\n", 12);

// A connection from `peer` whose socket is one end of a pair; the test writes the other.
struct FrontConnection {
  // If the pair cannot be made, connection stays null and front stays -1, and the destructor then
  // closes neither end.
  explicit FrontConnection(const char* peer) {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
    connection = AllocateConnection();
    connection->socket = ends[0];
    front = ends[1];
    TextAssign(connection->clientAddressText, peer);
    StartServerOrigin(connection, false, kListenerPort);
  }
  ~FrontConnection() {
    // The server's end is closed first because its descriptor is read from the connection, which
    // is released on the next line.
    if (connection != nullptr) close(connection->socket);
    FreeConnection(connection);
    if (front >= 0) close(front);
  }
  void Send(const std::string& bytes) const {
    // MSG_NOSIGNAL turns a write to a closed peer into an error that the check reports; otherwise
    // SIGPIPE would end the whole test program.
    ASSERT_EQ(send(front, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  void CloseFront() {
    close(front);
    // Keeps the destructor from closing the number a second time, when it might already belong to
    // another file.
    front = -1;
  }
  // What is left in the server's end of the socket for the request reader.
  std::string Unread() const {
    std::string left;
    char buffer[256];
    ssize_t got;
    // MSG_DONTWAIT ends the loop once the socket is empty. The front's end is usually still open,
    // so a plain recv would block. The bytes are consumed: a second call does not return them
    // again.
    while ((got = recv(connection->socket, buffer, sizeof buffer, MSG_DONTWAIT)) > 0)
      left.append(buffer, static_cast<size_t>(got));
    return left;
  }

  Connection* connection = nullptr;
  int front = -1;
};

// The context is the vector handed in by EventStrings. Both event kinds carry what the tests
// compare in their first string: the front's address for a refusal, the mask for an entry left
// out.
bool CollectRefusals(const EventRecord& record, void* context) {
  if (record.eventId == kEventFrontHeaderRefused || record.eventId == kEventTrustedFrontNotAddress)
    static_cast<std::vector<std::string>*>(context)->push_back(record.strings[0]);
  return true;
}

class TrustedFrontTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TextAssign(gServerSettings.trustedFronts, "10.9.9.9,10.0.0.*");
    KeepAddressFronts();
  }
  // The settings are global and outlive the fixture, so the list is emptied for whatever test runs
  // next.
  void TearDown() override { gServerSettings.trustedFronts[0] = '\0'; }

  std::vector<std::string> EventStrings() const {
    std::vector<std::string> strings;
    (void)ReadEventLog(CollectRefusals, &strings);
    return strings;
  }

  // As a member it exists before SetUp and until after TearDown, and each test gets its own.
  TempRoot root;
};

TEST_F(TrustedFrontTest, TheClientOfTheHeaderTakesTheFrontsPlace) {
  // 16 + 16 address bytes, 4 of ports and an 18-byte SSL extension make 54, the 0x36 in the
  // header's length field. A change here must be carried over there. The ports are C7 38 (51000)
  // and 20 FB (8443).
  const std::string v6Payload =
      std::string("\x20\x01\x0d\xb8\0\0\0\0\0\0\0\0\0\0\0\x07", 16) + std::string(16, '\0') +
      std::string("\xC7\x38\x20\xFB", 4) +   // ports 51000 and 8443
      std::string("\x20\x00\x0F\x01\0\0\0\0\x21\x00\x07TLSv1.3", 18);
  struct Row {
    const char* name;
    std::string header;
    const char* client;
    bool secure;
    // The destination port named by the header, or the listener's own port when the header brings
    // no address.
    uint16_t urlPort;
    bool ipv6;
  } rows[] = {
      {"v1 TCP4", "PROXY TCP4 192.0.2.7 10.0.0.1 51000 8000\r\n", "192.0.2.7", false, 8000, false},
      {"v1 TCP6 with an IPv4 client in IPv6 form",
       "PROXY TCP6 ::ffff:192.0.2.8 ::ffff:10.0.0.1 51000 80\r\n", "192.0.2.8", false, 80, false},
      {"v1 UNKNOWN keeps the front", "PROXY UNKNOWN\r\n", "10.0.0.3", false, kListenerPort, false},
      {"v2 IPv6 over TLS", kV2Signature + "\x21\x21" + std::string("\x00\x36", 2) + v6Payload,
       "2001:db8::7", true, 8443, true},
      {"v2 LOCAL keeps the front", kV2Signature + "\x20" + std::string("\x00\x00\x00", 3),
       "10.0.0.3", false, kListenerPort, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FrontConnection front("10.0.0.3");
    ASSERT_NE(front.connection, nullptr);
    // Header and request go out together, so the request is already in the socket while the header
    // is taken. A reader that took a full buffer would swallow part of it, and the Unread check
    // below would fail.
    front.Send(row.header + kRequest);
    ASSERT_TRUE(TakeFrontHeader(front.connection));
    EXPECT_STREQ(front.connection->clientAddressText, row.client);
    EXPECT_EQ(front.connection->clientIsIpv6, row.ipv6);
    EXPECT_EQ(front.connection->secure, row.secure);
    EXPECT_EQ(front.connection->urlPort, row.urlPort);
    EXPECT_TRUE(front.connection->viaTrustedFront);
    EXPECT_EQ(front.Unread(), kRequest);
  }
}

TEST_F(TrustedFrontTest, AHeaderArrivingInPiecesIsTakenWhole) {
  FrontConnection front("10.0.0.3");
  const std::string header = "PROXY TCP4 192.0.2.7 10.0.0.1 51000 80\r\n";
  // Sending needs its own thread because TakeFrontHeader waits for the rest of the header. The 40
  // bytes with 2 ms after each take at least 80 ms, which has to fit within the header timeout.
  std::thread sender([&] {
    for (char byte : header) {
      front.Send(std::string(1, byte));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    front.Send(kRequest);
  });
  EXPECT_TRUE(TakeFrontHeader(front.connection));
  // The request is sent last, so the join must come before Unread, which does not wait for bytes
  // still on their way.
  sender.join();
  EXPECT_STREQ(front.connection->clientAddressText, "192.0.2.7");
  EXPECT_EQ(front.Unread(), kRequest);
}

TEST_F(TrustedFrontTest, OtherPeersAreNotLookedAt) {
  // A client that is no front may send what it likes: it is an ordinary request line.
  FrontConnection front("10.0.1.3");
  front.Send("PROXY TCP4 192.0.2.7 10.0.0.1 51000 80\r\n" + kRequest);
  EXPECT_TRUE(TakeFrontHeader(front.connection));
  EXPECT_STREQ(front.connection->clientAddressText, "10.0.1.3");
  EXPECT_FALSE(front.connection->viaTrustedFront);
  EXPECT_EQ(front.Unread(), "PROXY TCP4 192.0.2.7 10.0.0.1 51000 80\r\n" + kRequest);
}

TEST_F(TrustedFrontTest, RefusalsAreCountedWithOneEventPerStreak) {
  // The tests compare differences because other tests in the same process may already have raised
  // this counter.
  const uint64_t before = CountRefusedFrontHeaders();
  // Each call uses a new connection that is closed on return, so a streak runs across connections
  // and not within one.
  auto refuse = [](const std::string& bytes) {
    FrontConnection front("10.0.0.3");
    front.Send(bytes);
    return TakeFrontHeader(front.connection);
  };
  EXPECT_FALSE(refuse(kRequest));
  EXPECT_FALSE(refuse("PROXY TCP4 1.2.3.4\r\n"));
  // Two refusals but one event: the second belongs to the same streak.
  EXPECT_EQ(EventStrings(), std::vector<std::string>{"10.0.0.3"});
  {
    // A good header ends the streak, so the next refusal is reported again. That makes three
    // refusals counted and two events.
    FrontConnection good("10.0.0.3");
    good.Send("PROXY UNKNOWN\r\n");
    EXPECT_TRUE(TakeFrontHeader(good.connection));
  }
  EXPECT_FALSE(refuse(kRequest));
  EXPECT_EQ(EventStrings(), (std::vector<std::string>{"10.0.0.3", "10.0.0.3"}));
  EXPECT_EQ(CountRefusedFrontHeaders() - before, 3u);
}

TEST_F(TrustedFrontTest, AFrontThatSendsNothingIsClosedInTimeAndOnlyAnEmptyCheckGoesUncounted) {
  const uint64_t before = CountRefusedFrontHeaders();
  {
    // The front's port check: connect, close.
    FrontConnection check("10.0.0.3");
    // End of stream before the first byte: the connection is turned away, yet neither the counter
    // nor the event log may change.
    check.CloseFront();
    EXPECT_FALSE(TakeFrontHeader(check.connection));
  }
  EXPECT_EQ(CountRefusedFrontHeaders(), before);
  EXPECT_TRUE(EventStrings().empty());

  FrontConnection stalled("10.0.0.3");
  // The front's end stays open after these 11 bytes, so no end of stream comes to help and the
  // time limit has to end the wait. Having sent something, this front is counted.
  stalled.Send("PROXY TCP4 ");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(TakeFrontHeader(stalled.connection));
  const auto waited = std::chrono::steady_clock::now() - start;
  // The extra two seconds allow for a slow machine; the check is that the wait is bounded, not
  // that it is exact.
  EXPECT_LT(waited, std::chrono::milliseconds(kFrontHeaderTimeoutMs + 2000));
  EXPECT_EQ(CountRefusedFrontHeaders() - before, 1u);
}

TEST_F(TrustedFrontTest, NameMasksAreLeftOutAtStart) {
  // Names and addresses alternate, so the checks show that the kept entries close up without stray
  // commas and in their old order, and that each name left out gets its own event.
  TextAssign(gServerSettings.trustedFronts, "lb.example.com,10.0.0.*,*.example.com,192.168.1.5");
  KeepAddressFronts();
  EXPECT_STREQ(gServerSettings.trustedFronts, "10.0.0.*,192.168.1.5");
  EXPECT_EQ(EventStrings(), (std::vector<std::string>{"lb.example.com", "*.example.com"}));
}

}  // namespace
