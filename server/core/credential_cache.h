// Verified Basic credentials: a bounded in-memory set of keyed hashes of a user's name, the
// password that passed and the user's stored Pass, so that a request with credentials
// already verified costs no password hash. It never holds a password, and it is emptied
// (with a new key) each time the server reads the realm.
#pragma once

#include <cstddef>
#include <cstdint>

struct RealmDatabase;

// Draws a new key and empties the set. The server calls it each time it has read the
// realm; until the first call every check goes to the realm.
void ForgetVerifiedCredentials();

// CheckPassword for the realm "Default", answered from the set when the same credentials
// passed before against the same stored Pass; a check that passes joins the set. Safe on
// any number of connection threads at once.
[[nodiscard]] bool CheckPasswordRemembered(const RealmDatabase* realm, const char* userName,
                                           const char* password);

// SipHash-2-4 with its 128-bit output (low: bytes 0-7, high: bytes 8-15 of the reference
// output, little-endian), the keyed hash behind the set.
struct KeyedHash128 {
  uint64_t low;
  uint64_t high;
};
[[nodiscard]] KeyedHash128 SipHash128(const uint64_t (&key)[2], const void* data, size_t size);
