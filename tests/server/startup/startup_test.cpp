// Start-up and stop of the server in-process: the checkpoints, a port that is taken, the
// settings it starts from, and the server host name a connection learns.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "common/realm.h"
#include "common/settings.h"
#include "platform/eventlog/eventlog.h"
#include "platform/text/text.h"
#include "server/core/connection.h"
#include "server/core/connection_thread.h"
#include "server/core/server_state.h"
#include "server/core/startup.h"
#include "tests/support/temp_root.h"

namespace {
std::vector<uint32_t> gCheckpoints;
}

bool ReportServiceStatus(uint32_t state, uint32_t, uint32_t checkpoint, uint32_t waitHint) {
  EXPECT_EQ(state, 2u);   // START_PENDING: the start reports nothing else
  EXPECT_EQ(waitHint, kStartWaitHintMs);
  gCheckpoints.push_back(checkpoint);
  return true;
}

namespace {

uint32_t Address(const char* dotted) {
  in_addr address{};
  inet_pton(AF_INET, dotted, &address);
  return address.s_addr;
}

TEST(ServerHostName, NameOfTheLocalAddressTheClientReached) {
  gLocalAddresses = LocalAddressTable{};
  gLocalAddresses.entries[0] = {Address("192.0.2.1"), "www.example", "192.0.2.1"};
  gLocalAddresses.entries[1] = {Address("192.0.2.2"), "", "192.0.2.2"};
  gLocalAddresses.count = 2;
  struct Case {
    const char* local;
    const char* expected;
  } cases[] = {
      {"192.0.2.1", "www.example"},
      {"192.0.2.2", "192.0.2.2"},        // an address without a name: its dotted text
      {"127.0.0.1", "127.0.0.1"},        // loopback is not in the table
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.local);
    Connection* connection = AllocateConnection();
    connection->localAddress.address = Address(test.local);
    TextAssign(connection->localAddressText, test.local);
    ChooseServerHostName(connection);
    EXPECT_STREQ(connection->serverHostName, test.expected);
    FreeConnection(connection);
  }
  gLocalAddresses = LocalAddressTable{};
}

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gCheckpoints.clear();
    ASSERT_TRUE(WriteWholeFile(root.Below("site/default.htm"), "home"));
    port = FindFreeLoopbackPort();
    ASSERT_EQ(SaveSettingText(kValueDirectory, root.Below("site").c_str()), 0u);
    ASSERT_EQ(SaveSettingNumber(kValuePortNo, port), 0u);
  }
  static bool Accepts(uint16_t port) {
    const int client = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = LoopbackSocketAddress(port);
    const bool connected =
        connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(client);
    return connected;
  }

  TempRoot root;
  uint16_t port = 0;
};

TEST_F(StartupTest, StartReportsEveryCheckpointAndListensUntilTheStop) {
  ASSERT_EQ(StartServer(), 0u);
  EXPECT_EQ(gCheckpoints, (std::vector<uint32_t>{4, 5, 6, 7, 8, 9, 10, 11, 12}));
  EXPECT_GT(gLocalAddresses.count, 0u);
  EXPECT_EQ(gServerSettings.port, port);
  EXPECT_TRUE(Accepts(port));
  StopServer();
  EXPECT_FALSE(Accepts(port));
  EXPECT_FALSE(gServerSettings.loggingEnabled.load());
}

bool NoteSystemCallFailure(const EventRecord& record, void* context) {
  if (record.eventId == 0xC0000011) static_cast<std::vector<std::string>*>(context)->push_back(record.strings[0]);
  return true;
}

TEST_F(StartupTest, APortInUseFailsAtBindWithItsEvent) {
  const int holder = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(holder, 1), 0);
  EXPECT_EQ(StartServer(), 10048u);   // WSAEADDRINUSE
  StopServer();
  close(holder);
  EXPECT_EQ(gCheckpoints, (std::vector<uint32_t>{4, 5, 6, 7, 8, 9, 10}));
  std::vector<std::string> failed;
  ASSERT_EQ(ReadEventLog(NoteSystemCallFailure, &failed), 0u);
  EXPECT_EQ(failed, std::vector<std::string>{"bind"});
}

// Saves one user of the realm with that password, as the realm tool does before a start.
void SaveOneUser(const char* name, const char* password) {
  RealmDatabase realm{};
  char encoded[kEncodedPasswordCapacity];
  ASSERT_TRUE(EncodePassword(password, encoded, sizeof encoded));
  ASSERT_EQ(AddRealmUser(&realm, name, encoded), 0u);
  ASSERT_EQ(SaveRealmDatabase(&realm), 0u);
  FreeRealmDatabase(&realm);
}

// Connection threads are not waited for at the stop and read the realm without a lock: a
// request still being answered must find the realm the server started with, not freed
// lists. The next start replaces it with what is saved then.
TEST_F(StartupTest, TheRealmOutlivesTheStopUntilTheNextStart) {
  SaveOneUser("alice", "secret");
  ASSERT_EQ(StartServer(), 0u);
  StopServer();
  EXPECT_TRUE(CheckPassword(&gServerSettings.realm, kRealmName, "alice", "secret"));

  SaveOneUser("bob", "other");
  ASSERT_EQ(StartServer(), 0u);
  StopServer();
  EXPECT_FALSE(CheckPassword(&gServerSettings.realm, kRealmName, "alice", "secret"));
  EXPECT_TRUE(CheckPassword(&gServerSettings.realm, kRealmName, "bob", "other"));
}

TEST_F(StartupTest, AMissingDataDirectoryFailsTheStart) {
  ASSERT_EQ(SaveSettingText(kValueDirectory, root.Below("nowhere").c_str()), 0u);
  EXPECT_NE(StartServer(), 0u);
  StopServer();
  EXPECT_EQ(gCheckpoints, (std::vector<uint32_t>{4, 5, 6, 7, 8}));
}

}  // namespace
