// The set of verified Basic credentials: the keyed hash against its reference vectors, and
// checks through the set giving exactly the realm's answers - wrong passwords, a password
// changed under a remembered one, a new start, more users than the set holds, many threads.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/realm.h"
#include "server/core/credential_cache.h"

namespace {

std::string Hashed(const char* password) {
  char stored[kStoredPasswordCapacity];
  EXPECT_TRUE(HashPassword(password, stored, sizeof stored));
  return stored;
}

std::string Encoded(const std::string& password) {
  char encoded[kEncodedPasswordCapacity];
  EXPECT_TRUE(EncodePassword(password.c_str(), encoded, sizeof encoded));
  return encoded;
}

class CredentialCacheTest : public ::testing::Test {
 protected:
  void SetUp() override { ForgetVerifiedCredentials(); }
  void TearDown() override {
    FreeRealmDatabase(&realm);
    ForgetVerifiedCredentials();
  }
  RealmDatabase realm{};
};

TEST(SipHash128Test, ReferenceVectors) {
  // Key 00 01 .. 0f; messages 00 01 .. (n-1), as in the reference implementation's table.
  const uint64_t key[2] = {0x0706050403020100ull, 0x0f0e0d0c0b0a0908ull};
  unsigned char message[15];
  for (unsigned i = 0; i < sizeof message; ++i) message[i] = static_cast<unsigned char>(i);
  struct Row {
    size_t size;
    uint64_t low, high;
  } rows[] = {
      {0, 0xe6a825ba047f81a3ull, 0x930255c71472f66dull},
      {8, 0x61f55862baa9623bull, 0xb49714f364e2830full},
      {15, 0x11a8b03399e99354ull, 0xd9c3cf970fec087eull},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.size);
    KeyedHash128 hash = SipHash128(key, message, row.size);
    EXPECT_EQ(row.low, hash.low);
    EXPECT_EQ(row.high, hash.high);
  }
}

TEST_F(CredentialCacheTest, RememberedCredentialsGiveTheRealmsAnswers) {
  ASSERT_EQ(0u, AddRealmUser(&realm, "dora", Hashed("secret").c_str()));
  ASSERT_EQ(0u, AddRealmUser(&realm, "olga", Encoded("secret").c_str()));
  for (int round = 0; round < 2; ++round) {   // the second round is answered by the set
    SCOPED_TRACE(round);
    EXPECT_TRUE(CheckPasswordRemembered(&realm, "dora", "secret"));
    EXPECT_TRUE(CheckPasswordRemembered(&realm, "DORA", "secret"));
    EXPECT_FALSE(CheckPasswordRemembered(&realm, "dora", "secrdt"));
    EXPECT_FALSE(CheckPasswordRemembered(&realm, "dora", "secret "));
    EXPECT_FALSE(CheckPasswordRemembered(&realm, "nobody", "secret"));
    EXPECT_TRUE(CheckPasswordRemembered(&realm, "olga", "secret"));
    EXPECT_FALSE(CheckPasswordRemembered(&realm, "olga", "secreT"));
  }

  // A password set again no longer lets the remembered one in, even before a new start.
  ASSERT_TRUE(SetRealmUserPassword(&realm, "dora", Hashed("other").c_str()));
  EXPECT_FALSE(CheckPasswordRemembered(&realm, "dora", "secret"));
  EXPECT_TRUE(CheckPasswordRemembered(&realm, "dora", "other"));
  // A user removed is unknown at once.
  ASSERT_TRUE(RemoveRealmUser(&realm, "olga"));
  EXPECT_FALSE(CheckPasswordRemembered(&realm, "olga", "secret"));

  // A new reading of the realm empties the set; the answers stay the realm's.
  ForgetVerifiedCredentials();
  EXPECT_TRUE(CheckPasswordRemembered(&realm, "dora", "other"));
  EXPECT_FALSE(CheckPasswordRemembered(&realm, "dora", "secret"));
}

TEST_F(CredentialCacheTest, MoreUsersThanTheSetHoldsStillGetTheirAnswers) {
  // Old-form users check in microseconds; the set holds fewer than these. Their passwords
  // are whole groups of four, which the old form keeps whole.
  constexpr int kUsers = 700;
  auto name = [](int i) { return "user" + std::to_string(i); };
  auto password = [](char first, int i) { return first + std::to_string(1000 + i).substr(1); };
  for (int i = 0; i < kUsers; ++i)
    ASSERT_EQ(0u, AddRealmUser(&realm, name(i).c_str(), Encoded(password('p', i)).c_str()));
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < kUsers; ++i) {
      SCOPED_TRACE(name(i));
      ASSERT_TRUE(CheckPasswordRemembered(&realm, name(i).c_str(), password('p', i).c_str()));
      ASSERT_FALSE(CheckPasswordRemembered(&realm, name(i).c_str(), password('q', i).c_str()));
    }
  }
}

TEST_F(CredentialCacheTest, ManyThreadsAtOnce) {
  ASSERT_EQ(0u, AddRealmUser(&realm, "dora", Hashed("secret").c_str()));
  for (int i = 0; i < 40; ++i)
    ASSERT_EQ(0u, AddRealmUser(&realm, ("u" + std::to_string(i)).c_str(), Encoded("good").c_str()));
  std::atomic<int> wrongAnswers{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        std::string user = "u" + std::to_string((i + t) % 40);
        if (!CheckPasswordRemembered(&realm, "dora", "secret")) ++wrongAnswers;
        if (!CheckPasswordRemembered(&realm, user.c_str(), "good")) ++wrongAnswers;
        if (CheckPasswordRemembered(&realm, user.c_str(), "evil")) ++wrongAnswers;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(0, wrongAnswers.load());
}

}  // namespace
