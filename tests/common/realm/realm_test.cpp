// The realm database: loading from a registry written into a temporary system root (order,
// limits, records left out), lookups, the password encoding, password checks and saving.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/realm.h"
#include "platform/registry/registry.h"
#include "tests/support/temp_root.h"

namespace {

// Covers users and groups on their way between the registry and the linked lists in memory, and
// the password encoding on which the user records depend. The fixture writes keys below this path,
// LoadRealmDatabase turns them into lists, and the lookups then work on memory alone. Other tests
// build the lists with the editing functions, save them and load them again. Loading reverses the
// order of the records, so expected names are listed back to front. The encoding is examined
// through a separate decoder, which shows the mixed bytes behind the text.
constexpr const char* kRealmPath =
    "SYSTEM\\CurrentControlSet\\Services\\Wendrake\\Parameters\\Realms\\Default";

// The buffer has the capacity meant for encodings, so passwords of up to 48 characters fit. A
// longer one fails the expectation here.
std::string Encoded(const std::string& password) {
  char encoded[kEncodedPasswordCapacity];
  EXPECT_TRUE(EncodePassword(password.c_str(), encoded, sizeof encoded));
  return encoded;
}

std::string Hashed(const std::string& password) {
  char stored[kStoredPasswordCapacity];
  EXPECT_TRUE(HashPassword(password.c_str(), stored, sizeof stored));
  return stored;
}

// A plain Base64 decoder, to look at the mixed bytes behind an encoding.
std::vector<unsigned char> DecodeBase64(const std::string& text) {
  // A character's position in this text is its 6-bit value. Other characters have no position, so
  // the input must be Base64.
  const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<unsigned char> bytes;
  unsigned bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    // Collects six bits per character and gives out a byte once eight are waiting. For "DA==", D
    // is 3 and A is 0, so bits is 192 with 12 waiting; shifting right by 4 gives the byte 12, and
    // the four bits left over are dropped at the "=".
    bits = (bits << 6) | static_cast<unsigned>(alphabet.find(c));
    count += 6;
    if (count >= 8) {
      count -= 8;
      // The cast keeps the low eight bits, so older bits still standing above them do no harm.
      bytes.push_back(static_cast<unsigned char>(bits >> count));
    }
  }
  return bytes;
}

// Splits a word by shifting, low byte first, whatever the byte order of the machine. 0x6C6C6568
// gives 68 65 6C 6C.
std::vector<unsigned char> WordBytes(uint32_t word) {
  return {static_cast<unsigned char>(word), static_cast<unsigned char>(word >> 8),
          static_cast<unsigned char>(word >> 16), static_cast<unsigned char>(word >> 24)};
}

// Pairs a temporary registry with one database in memory. The helpers write keys directly instead
// of using the functions under test, so records can be made that saving would not produce.
class RealmTest : public ::testing::Test {
 protected:
  void SetUp() override { RegCloseDatabase(); }
  // Also runs after tests that have freed and refilled the database themselves.
  void TearDown() override {
    FreeRealmDatabase(&realm);
    RegCloseDatabase();
  }

  // A null pass creates the user's key without a Pass value, which is different from an empty
  // password.
  void AddUserKey(const std::string& name, const std::string* pass) {
    HKEY key = nullptr;
    ASSERT_EQ(0u, RegCreateKey(kLocalMachine, (std::string(kRealmPath) + "\\Users\\" + name).c_str(), &key));
    if (pass != nullptr) {
      // The stored size counts the terminator, so a 64-character encoding is written as 65 bytes.
      ASSERT_EQ(0u, RegSetValue(key, "Pass", kRegSz, pass->c_str(),
                                static_cast<uint32_t>(pass->size() + 1)));
    }
    RegCloseKey(key);
  }
  // Takes the list as raw bytes, including its zeros, so that tests control its exact size.
  void AddGroupKey(const std::string& name, const std::string& members) {
    HKEY key = nullptr;
    ASSERT_EQ(0u, RegCreateKey(kLocalMachine, (std::string(kRealmPath) + "\\Groups\\" + name).c_str(), &key));
    ASSERT_EQ(0u, RegSetValue(key, "Members", kRegMultiSz, members.data(),
                              static_cast<uint32_t>(members.size())));
    RegCloseKey(key);
  }
  // Lists names from the head of the list, which makes the record order visible to the
  // expectations.
  std::vector<std::string> UserNames() {
    std::vector<std::string> names;
    for (const RealmUser* user = realm.users; user != nullptr; user = user->next)
      names.push_back(user->name);
    return names;
  }
  std::vector<std::string> GroupNames() {
    std::vector<std::string> names;
    for (const RealmGroup* group = realm.groups; group != nullptr; group = group->next)
      names.push_back(group->name);
    return names;
  }

  TempRoot root;
  // The braces set the list heads to null, so a test may add records without loading first.
  RealmDatabase realm{};
};

// Absent keys are no error. An unknown user is refused even with an empty password.
TEST_F(RealmTest, MissingKeysGiveAnEmptyDatabase) {
  LoadRealmDatabase(&realm);
  EXPECT_EQ(nullptr, realm.users);
  EXPECT_EQ(nullptr, realm.groups);
  EXPECT_FALSE(CheckPassword(&realm, "Default", "anyone", ""));
  EXPECT_FALSE(IsGroupMember(&realm, "anyone", "staff"));
}

TEST_F(RealmTest, ListsHoldRecordsInReverseEnumerationOrder) {
  const std::string pass = Encoded("x");
  for (const char* name : {"first", "second", "third"}) AddUserKey(name, &pass);
  AddGroupKey("g1", std::string("a\0", 2) + '\0');
  // A lone zero is a list without members; such a group is still loaded.
  AddGroupKey("g2", std::string("\0", 1));
  LoadRealmDatabase(&realm);
  EXPECT_EQ((std::vector<std::string>{"third", "second", "first"}), UserNames());
  EXPECT_EQ((std::vector<std::string>{"g2", "g1"}), GroupNames());
}

// Two kinds of failure are kept apart. A user with no Pass value or an encoding over 64 characters
// is skipped by itself, while a name over 64 characters stops the enumeration, so "after" is lost
// too.
TEST_F(RealmTest, UnreadableUsersAreLeftOutAndLongNamesEndTheList) {
  const std::string good = Encoded("pw");
  const std::string pass64(64, 'A');
  const std::string pass65(65, 'A');
  AddUserKey("nopass", nullptr);
  AddUserKey("longpass", &pass65);
  AddUserKey("fullpass", &pass64);
  AddUserKey("kept", &good);
  AddUserKey(std::string(64, 'n'), &good);
  AddUserKey(std::string(65, 'n'), &good);   // ends the list here
  AddUserKey("after", &good);
  LoadRealmDatabase(&realm);
  EXPECT_EQ((std::vector<std::string>{std::string(64, 'n'), "kept", "fullpass"}), UserNames());
}

TEST_F(RealmTest, OnlyTheHashedFormMayBeLongerThan64Characters) {
  const std::string hash = Hashed("pw");
  const std::string longest = "$y$" + std::string(kStoredPasswordCapacity - 4, 'h');
  const std::string tooLong = longest + "h";
  const std::string old65(65, 'A');
  AddUserKey("hashed", &hash);
  AddUserKey("longest", &longest);
  AddUserKey("toolong", &tooLong);
  AddUserKey("old65", &old65);
  LoadRealmDatabase(&realm);
  EXPECT_EQ((std::vector<std::string>{"longest", "hashed"}), UserNames());
  EXPECT_GT(hash.size(), 64u);
  EXPECT_EQ(hash, FindUser(&realm, "hashed")->password);
  EXPECT_TRUE(CheckPassword(&realm, "Default", "hashed", "pw"));
  // A value libcrypt cannot read matches nothing.
  EXPECT_FALSE(CheckPassword(&realm, "Default", "longest", "pw"));
}

TEST_F(RealmTest, HashingKeepsTheWholePasswordWithAFreshSalt) {
  const std::string first = Hashed("secret");
  const std::string second = Hashed("secret");
  EXPECT_EQ(0u, first.rfind("$y$", 0)) << first;
  EXPECT_NE(first, second);   // a fresh salt each time
  EXPECT_TRUE(IsHashedPassword(first.c_str()));
  EXPECT_FALSE(IsHashedPassword(Encoded("secret").c_str()));
  struct Row {
    const char* password;
    bool matches;
  } rows[] = {{"secret", true}, {"secrdt", false}, {"secrft", false}, {"Secret", false},
              {"secre", false}, {"", false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.password);
    EXPECT_EQ(row.matches, PasswordMatchesStored(row.password, first.c_str()));
  }
  EXPECT_TRUE(PasswordMatchesStored("secret", second.c_str()));
  // The old form loses part of the last characters, which is why it is no longer written.
  EXPECT_TRUE(PasswordMatchesStored("secrdt", Encoded("secret").c_str()));

  // The empty password stays empty, as in the old form; an over-long one is refused.
  EXPECT_EQ("", Hashed(""));
  char stored[kStoredPasswordCapacity] = "junk";
  EXPECT_FALSE(HashPassword(std::string(kLongestPassword + 1, 'p').c_str(), stored, sizeof stored));
  EXPECT_STREQ("", stored);
}

TEST_F(RealmTest, MembersOfExactly2048BytesLoadAndOneMoreDropsThatGroupOnly) {
  // Names of 9 characters and a terminator, then the final empty name.
  auto members = [](size_t total) {
    std::string list;
    while (list.size() + 10 + 1 <= total) list += std::string("member-xx") + '\0';
    // Zeros fill the list up to the wanted size. Both totals hold 204 names, or 2,040 bytes,
    // followed by 8 or 9 zeros, so the size alone decides whether the group loads.
    list.append(total - list.size(), '\0');
    return list;
  };
  AddGroupKey("fits", members(2048));
  AddGroupKey("over", members(2049));
  // Written after the oversized group to show that loading continues past it.
  AddGroupKey("small", std::string("bob\0\0", 5));
  LoadRealmDatabase(&realm);
  EXPECT_EQ((std::vector<std::string>{"small", "fits"}), GroupNames());
}

TEST_F(RealmTest, LookupsIgnoreLetterCase) {
  const std::string pass = Encoded("pw");
  AddUserKey("Alice", &pass);
  AddUserKey("bob", &pass);
  // The length is given because of the zeros inside: 4 bytes for BOB, 6 for ghost and 1 for the
  // final empty name. There is no user called ghost, yet the lookup reports a member, since it
  // consults the group's list alone.
  AddGroupKey("Staff", std::string("BOB\0ghost\0\0", 11));
  LoadRealmDatabase(&realm);
  struct Row {
    const char* user;
    const char* group;
    bool member;
  } rows[] = {
      {"bob", "staff", true},     {"Bob", "STAFF", true},   {"ghost", "staff", true},
      {"alice", "staff", false},  {"bo", "staff", false},   {"bobby", "staff", false},
      {"bob", "nogroup", false},  {"", "staff", false},
  };
  // Whole names are compared: neither "bo" nor "bobby" passes for "bob", and an empty user name is
  // not taken for the empty name that ends the list.
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.user) + " in " + row.group);
    EXPECT_EQ(row.member, IsGroupMember(&realm, row.user, row.group));
  }
  ASSERT_NE(nullptr, FindUser(&realm, "alice"));
  // The record keeps the spelling it was stored with, whatever spelling found it.
  EXPECT_STREQ("Alice", FindUser(&realm, "ALICE")->name);
  EXPECT_EQ(nullptr, FindUser(&realm, "alic"));
}

TEST_F(RealmTest, EncodingKeepsItsStoredForm) {
  // These encodings are stored in registries and must never change.
  struct Row {
    const char* password;
    const char* encoded;
  } rows[] = {
      {"", ""},
      {"a", "DA=="},
      {"abcd", "V08PEw=="},
      {"hello", "zu9GKw0="},
      {"Secret99", "sf+fKkfnLqM="},
  };
  // The encoding has as many bytes as the password, so "a" takes four characters with padding and
  // "hello" eight. An empty password encodes to empty text.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.password);
    EXPECT_EQ(row.encoded, Encoded(row.password));
  }
}

TEST_F(RealmTest, EncodingIsBase64OfTheMixedLittleEndianWords) {
  // Five bytes: the whole first group and the low byte of the second group's mixed word.
  std::vector<unsigned char> bytes = DecodeBase64(Encoded("hello"));
  ASSERT_EQ(5u, bytes.size());
  std::vector<unsigned char> first = WordBytes(MixWord(0x6C6C6568));   // "hell", low byte first
  EXPECT_EQ(first, std::vector<unsigned char>(bytes.begin(), bytes.begin() + 4));
  // The fifth character forms a word of its own with zeros above it. The whole word is mixed, but
  // just one byte is kept, as there was one character.
  EXPECT_EQ(WordBytes(MixWord('o'))[0], bytes[4]);
  EXPECT_EQ(8u, Encoded("hello").size());

  // A byte of 0x80 or above enters sign-extended and fills every bit above its own.
  bytes = DecodeBase64(Encoded("\x80" "abc"));
  // The sign extension has already set the upper three bytes to FF, so the letters a, b and c
  // leave no trace in the mixed word.
  EXPECT_EQ(WordBytes(MixWord(0xFFFFFF80)), bytes);
}

TEST_F(RealmTest, MixWordShiftsWithFeedback) {
  // Zero has no bits to feed back and must map to itself.
  EXPECT_EQ(0u, MixWord(0));
  // Each step moves the word one bit to the left; a single low bit never reaches a tap
  // within the fixed number of steps, so it just moves up.
  uint32_t moved = MixWord(1);
  // One bit still set means that the word was shifted without any feedback entering it.
  EXPECT_EQ(1u, __builtin_popcount(moved));
  EXPECT_GT(moved, 1u);
}

TEST_F(RealmTest, PasswordsUpTo48CharactersFitAndLongerOnesDoNot) {
  const std::string p48(48, 'p');
  // 48 bytes make 16 groups of three and so 64 characters. A 49th byte would need another group
  // and 68 characters.
  EXPECT_EQ(64u, Encoded(p48).size());
  // Starts with other text so that the last check proves the buffer is emptied on failure and not
  // merely left alone.
  char encoded[kEncodedPasswordCapacity] = "junk";
  EXPECT_FALSE(EncodePassword((p48 + "q").c_str(), encoded, sizeof encoded));
  EXPECT_STREQ("", encoded);
}

TEST_F(RealmTest, CheckPasswordCases) {
  const std::string p48(48, 'p');
  const std::string secret = Encoded("secret");
  const std::string hashedSecret = Hashed("secret");
  const std::string hashed48 = Hashed(p48);
  const std::string empty = Encoded("");
  const std::string long48 = Encoded(p48);
  std::string flipped = secret;
  for (char& c : flipped)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  AddUserKey("carol", &secret);
  AddUserKey("nobody", &empty);
  AddUserKey("long", &long48);
  AddUserKey("flipped", &flipped);
  AddUserKey("dora", &hashedSecret);
  AddUserKey("long-hashed", &hashed48);
  LoadRealmDatabase(&realm);
  struct Row {
    const char* name;
    const char* realmName;
    const char* user;
    std::string password;
    bool accepted;
  } rows[] = {
      {"right", "Default", "carol", "secret", true},
      {"user name case", "Default", "CAROL", "secret", true},
      {"wrong", "Default", "carol", "secreT", false},
      {"prefix", "Default", "carol", "secre", false},
      {"empty against non-empty", "Default", "carol", "", false},
      {"unknown user", "Default", "dave", "secret", false},
      {"other realm", "Other", "carol", "secret", false},
      {"realm case", "DEFAULT", "carol", "secret", true},
      {"empty matches empty", "Default", "nobody", "", true},
      {"48 characters", "Default", "long", p48, true},
      {"49 characters", "Default", "long", p48 + "p", false},
      {"encoding differing in letter case", "Default", "flipped", "secret", false},
      {"old form loses part of the last characters", "Default", "carol", "secrdt", true},
      {"hashed: right", "Default", "dora", "secret", true},
      {"hashed: user name case", "Default", "DORA", "secret", true},
      {"hashed: last character differs", "Default", "dora", "secrdt", false},
      {"hashed: other realm", "Other", "dora", "secret", false},
      {"hashed: 48 characters", "Default", "long-hashed", p48, true},
      {"hashed: 49 characters", "Default", "long-hashed", p48 + "p", false},
      {"unknown user beside hashed ones", "Default", "dave", "", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.accepted, CheckPassword(&realm, row.realmName, row.user, row.password.c_str()));
  }
}

TEST_F(RealmTest, SaveWritesWhatLoadReadsAndReplacesOlderRecords) {
  // Saved first so that the second save has older records to remove. Neither "old" nor "oldgroup"
  // may show up after loading.
  ASSERT_EQ(0u, AddRealmUser(&realm, "old", Encoded("x").c_str()));
  ASSERT_EQ(0u, AddRealmGroup(&realm, "oldgroup"));
  ASSERT_EQ(0u, SaveRealmDatabase(&realm));
  // Empties the database for reuse; without this, the old records would be saved again with the
  // new ones.
  FreeRealmDatabase(&realm);

  ASSERT_EQ(0u, AddRealmUser(&realm, "ann", Encoded("a1").c_str()));
  ASSERT_EQ(0u, AddRealmUser(&realm, "ben", Encoded("b2").c_str()));
  ASSERT_EQ(0u, AddRealmGroup(&realm, "staff"));
  ASSERT_EQ(0u, AddRealmGroup(&realm, "empty"));
  ASSERT_EQ(0u, AddGroupMember(&realm, "staff", "ann"));
  ASSERT_EQ(0u, AddGroupMember(&realm, "staff", "ben"));
  ASSERT_EQ(0u, SaveRealmDatabase(&realm));
  // Everything checked after this point has to come from the registry.
  FreeRealmDatabase(&realm);

  LoadRealmDatabase(&realm);
  // Saved in list order and loaded reversed: the order flips, nothing else changes.
  EXPECT_EQ((std::vector<std::string>{"ann", "ben"}), UserNames());
  EXPECT_EQ((std::vector<std::string>{"staff", "empty"}), GroupNames());
  EXPECT_TRUE(CheckPassword(&realm, "Default", "ann", "a1"));
  EXPECT_TRUE(CheckPassword(&realm, "Default", "ben", "b2"));
  EXPECT_TRUE(IsGroupMember(&realm, "ann", "staff"));
  EXPECT_TRUE(IsGroupMember(&realm, "ben", "staff"));
  EXPECT_FALSE(IsGroupMember(&realm, "ann", "empty"));

  // Members is REG_MULTI_SZ: the names with their terminators and one more zero.
  HKEY key = nullptr;
  ASSERT_EQ(0u, RegOpenKey(kLocalMachine, (std::string(kRealmPath) + "\\Groups\\staff").c_str(),
                           kKeyRead, &key));
  char data[64];
  // Holds the buffer's size on entry and the stored size afterwards, which the last comparison
  // uses as its length.
  uint32_t size = sizeof data;
  uint32_t type = 0;
  ASSERT_EQ(0u, RegQueryValue(key, "Members", &type, data, &size));
  RegCloseKey(key);
  EXPECT_EQ(kRegMultiSz, type);
  // Nine bytes are 4 for each name with its terminator and 1 for the closing zero. Members keep
  // the order in which they were added.
  EXPECT_EQ(std::string("ann\0ben\0\0", 9), std::string(data, size));
}

// Group and member names are matched in any letter case, so "A" in "G" is a duplicate of "a" in
// "g". Each kind of refusal has its own error code.
TEST_F(RealmTest, MemberEditingKeepsTheListWellFormed) {
  ASSERT_EQ(0u, AddRealmGroup(&realm, "g"));
  EXPECT_EQ(kErrorNotFound, AddGroupMember(&realm, "none", "a"));
  ASSERT_EQ(0u, AddGroupMember(&realm, "g", "a"));
  EXPECT_EQ(kErrorAlreadyExists, AddGroupMember(&realm, "G", "A"));
  ASSERT_EQ(0u, AddGroupMember(&realm, "g", "b"));
  ASSERT_EQ(0u, RemoveGroupMember(&realm, "g", "A"));
  // The name was removed just before, so a second removal must report that nothing was found,
  // while "b" remains in place.
  EXPECT_EQ(kErrorNotFound, RemoveGroupMember(&realm, "g", "a"));
  EXPECT_FALSE(IsGroupMember(&realm, "a", "g"));
  EXPECT_TRUE(IsGroupMember(&realm, "b", "g"));

  // Fill the area: 2046 bytes hold 186 names of 10 characters with terminators, the final
  // empty name needs one more byte; the next name does not fit.
  ASSERT_EQ(0u, RemoveGroupMember(&realm, "g", "b"));
  uint32_t result = 0;
  int added = 0;
  // Counting from 100000 keeps the number at six digits, so each name takes 11 bytes with its
  // terminator until the area is full.
  while ((result = AddGroupMember(&realm, "g", ("user" + std::to_string(100000 + added)).c_str())) == 0)
    ++added;
  EXPECT_EQ(kErrorInsufficientBuffer, result);
  // 186 names and the final empty name use 2,047 bytes; with a 187th, 2,058 would be needed.
  EXPECT_EQ(2047 / 11, added);
  // The refused name must not have damaged the list: the last accepted one is still found.
  EXPECT_TRUE(IsGroupMember(&realm, ("user" + std::to_string(100000 + added - 1)).c_str(), "g"));
}

// Punctuation is mostly allowed, as "!}" and "a{b|c}" show, but "$", "\" and "~" are not. Blanks,
// control characters, bytes outside ASCII and the empty name are refused too.
TEST_F(RealmTest, NameRule) {
  struct Row {
    const char* name;
    bool valid;
  } rows[] = {
      {"j.smith-2", true}, {"!}", true},         {"John Smith", false}, {"a$b", false},
      {"a\\b", false},     {"~ann", false},      {"", false},           {"caf\xc3\xa9", false},
      {"tab\t", false},    {"a{b|c}", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.valid, IsValidRealmName(row.name));
  }
}

}  // namespace
