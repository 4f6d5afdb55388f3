// Verified Basic credentials: the keyed hash (SipHash-2-4-128 under a key drawn at each
// reading of the realm), the sharded set of the hashes of credentials that passed, and the
// check that consults it before the realm's password hash.
#include "server/core/credential_cache.h"

#include <sys/random.h>

#include <atomic>
#include <cstring>

#include "common/realm.h"
#include "platform/threads/threads.h"

namespace {

// Connection threads (up to 64) spread over this many locks; each holds its lock only to
// scan a few hashes. 16 shards of 32 remember 512 credentials, more than a realm's users
// sign in with at once; a full shard gives up its oldest entry.
constexpr size_t kShards = 16;
constexpr size_t kEntriesPerShard = 32;

// What the hash covers: the user's name, the password and the stored Pass, each with its
// terminator (none of them holds a zero, so the parts cannot be shifted into each other).
constexpr size_t kTagInputCapacity =
    kRealmNameCapacity + (kLongestPassword + 1) + kStoredPasswordCapacity;

struct Shard {
  CriticalSection lock;
  KeyedHash128 tags[kEntriesPerShard] = {};
  size_t used = 0;
  size_t next = 0;   // the entry a full shard replaces
};

struct VerifiedCredentials {
  std::atomic<bool> keyed{false};
  std::atomic<uint64_t> key[2] = {};
  Shard shards[kShards];
};

VerifiedCredentials gVerified;

uint64_t Rotate(uint64_t word, int bits) { return (word << bits) | (word >> (64 - bits)); }

struct SipState {
  uint64_t v0, v1, v2, v3;
};

void SipRound(SipState& s) {
  s.v0 += s.v1; s.v1 = Rotate(s.v1, 13); s.v1 ^= s.v0; s.v0 = Rotate(s.v0, 32);
  s.v2 += s.v3; s.v3 = Rotate(s.v3, 16); s.v3 ^= s.v2;
  s.v0 += s.v3; s.v3 = Rotate(s.v3, 21); s.v3 ^= s.v0;
  s.v2 += s.v1; s.v1 = Rotate(s.v1, 17); s.v1 ^= s.v2; s.v2 = Rotate(s.v2, 32);
}

void SipCompress(SipState& s, uint64_t block) {
  s.v3 ^= block;
  SipRound(s);
  SipRound(s);
  s.v0 ^= block;
}

uint64_t SipFinish(SipState& s) {
  for (int round = 0; round < 4; ++round) SipRound(s);
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

bool SameTag(const KeyedHash128& left, const KeyedHash128& right) {
  return left.low == right.low && left.high == right.high;
}

// The hash of the credentials as they are checked against this user's stored Pass, so an
// entry never outlives the stored value it was verified against.
KeyedHash128 CredentialTag(const RealmUser* user, const char* password) {
  char input[kTagInputCapacity];
  size_t length = 0;
  for (const char* part : {static_cast<const char*>(user->name), password,
                           static_cast<const char*>(user->password)}) {
    size_t size = strnlen(part, kTagInputCapacity - length - 1);
    memcpy(input + length, part, size);
    length += size;
    input[length++] = '\0';
  }
  const uint64_t key[2] = {gVerified.key[0].load(std::memory_order_relaxed),
                           gVerified.key[1].load(std::memory_order_relaxed)};
  KeyedHash128 tag = SipHash128(key, input, length);
  volatile char* wipe = input;
  for (size_t i = 0; i < length; ++i) wipe[i] = 0;
  return tag;
}

// The hashes are keyed with a secret drawn at start, so the time a comparison takes tells
// a client nothing it could use.
bool Holds(Shard& shard, const KeyedHash128& tag) {
  CriticalSectionLock hold(shard.lock);
  for (size_t i = 0; i < shard.used; ++i)
    if (SameTag(shard.tags[i], tag)) return true;
  return false;
}

void Remember(Shard& shard, const KeyedHash128& tag) {
  CriticalSectionLock hold(shard.lock);
  for (size_t i = 0; i < shard.used; ++i)
    if (SameTag(shard.tags[i], tag)) return;   // another thread verified it meanwhile
  if (shard.used < kEntriesPerShard) {
    shard.tags[shard.used++] = tag;
    return;
  }
  shard.tags[shard.next] = tag;
  shard.next = (shard.next + 1) % kEntriesPerShard;
}

}  // namespace

KeyedHash128 SipHash128(const uint64_t (&key)[2], const void* data, size_t size) {
  SipState s{key[0] ^ 0x736f6d6570736575ull, key[1] ^ 0x646f72616e646f6dull ^ 0xee,
             key[0] ^ 0x6c7967656e657261ull, key[1] ^ 0x7465646279746573ull};
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  size_t whole = size - size % 8;
  for (size_t offset = 0; offset < whole; offset += 8) {
    uint64_t block = 0;
    for (int i = 7; i >= 0; --i) block = (block << 8) | bytes[offset + i];
    SipCompress(s, block);
  }
  uint64_t last = static_cast<uint64_t>(size) << 56;
  for (size_t i = 0; i < size % 8; ++i) last |= static_cast<uint64_t>(bytes[whole + i]) << (8 * i);
  SipCompress(s, last);
  s.v2 ^= 0xee;
  KeyedHash128 hash{};
  hash.low = SipFinish(s);
  s.v1 ^= 0xdd;
  hash.high = SipFinish(s);
  return hash;
}

void ForgetVerifiedCredentials() {
  uint64_t key[2];
  bool drawn = getrandom(key, sizeof key, 0) == static_cast<ssize_t>(sizeof key);
  // Without a key there is no set: every check goes to the realm.
  gVerified.keyed.store(false);
  for (Shard& shard : gVerified.shards) {
    CriticalSectionLock hold(shard.lock);
    memset(shard.tags, 0, sizeof shard.tags);
    shard.used = 0;
    shard.next = 0;
  }
  if (!drawn) return;
  gVerified.key[0].store(key[0], std::memory_order_relaxed);
  gVerified.key[1].store(key[1], std::memory_order_relaxed);
  gVerified.keyed.store(true);
}

bool CheckPasswordRemembered(const RealmDatabase* realm, const char* userName,
                             const char* password) {
  const RealmUser* user = FindUser(realm, userName);
  if (!gVerified.keyed.load() || user == nullptr || strlen(password) > kLongestPassword)
    return CheckPassword(realm, kRealmName, userName, password);
  KeyedHash128 tag = CredentialTag(user, password);
  Shard& shard = gVerified.shards[tag.low % kShards];
  if (Holds(shard, tag)) return true;
  if (!CheckPassword(realm, kRealmName, userName, password)) return false;
  Remember(shard, tag);
  return true;
}
