// The registry's NT behaviour: names without regard to case, creation order, buffer
// limits, deletion rules, read-only handles, and writers in other threads and processes.
#include "platform/registry/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/text/text.h"
#include "tests/support/temp_root.h"

namespace {

// Gives each test a registry in a temporary root of its own. The destructor's body runs before the
// members are destroyed, so the database is closed while its directory still exists.
struct RegistryTest : ::testing::Test {
  ~RegistryTest() override { RegCloseDatabase(); }

  // Gives the caller an open handle to close, or null after a recorded failure.
  HKEY Create(const char* path) {
    HKEY key = nullptr;
    EXPECT_EQ(0u, RegCreateKey(kLocalMachine, path, &key)) << path;
    return key;
  }
  void SetText(HKEY key, const char* name, const char* text) {
    // The stored size counts the terminator: "2" is two bytes of data.
    ASSERT_EQ(0u, RegSetValue(key, name, kRegSz, text, static_cast<uint32_t>(strlen(text) + 1)));
  }
  // An error comes back as "#" and its code, so a test can compare the end of a list, "#259", in
  // the same way as a name. The length goes in as the buffer's capacity and comes out as the
  // name's length without its terminator.
  std::string EnumKeyName(HKEY key, uint32_t index) {
    char name[kRegistryKeyNameCapacity];
    uint32_t length = sizeof name;
    uint32_t result = RegEnumKey(key, index, name, &length);
    return result == 0 ? std::string(name, length) : "#" + std::to_string(result);
  }
  std::string EnumValueName(HKEY key, uint32_t index) {
    char name[64];
    uint32_t length = sizeof name;
    // The null pointers leave out the type and the data, so a value of any size can be listed by
    // name.
    uint32_t result = RegEnumValue(key, index, name, &length, nullptr, nullptr, nullptr);
    return result == 0 ? std::string(name, length) : "#" + std::to_string(result);
  }

  TempRoot root;
};

TEST_F(RegistryTest, NamesMatchWithoutCaseAndKeepTheirFirstCase) {
  HKEY created = Create("SYSTEM\\CurrentControlSet\\Services\\Wendrake");
  SetText(created, "DataDirectory", "C:\\WWW");
  HKEY opened = nullptr;
  // The path differs in case from the one created at every level, not just in its last name.
  ASSERT_EQ(0u, RegOpenKey(kLocalMachine, "system\\CURRENTCONTROLSET\\services\\wENDRAKE", kKeyRead,
                           &opened));
  char data[32];
  uint32_t size = sizeof data;
  uint32_t type = 0;
  ASSERT_EQ(0u, RegQueryValue(opened, "DATADIRECTORY", &type, data, &size));
  EXPECT_EQ(kRegSz, type);
  EXPECT_STREQ("C:\\WWW", data);

  // Setting under another case replaces the value; its name and place stay.
  SetText(created, "Second", "2");
  SetText(created, "datadirectory", "D:\\");
  // Read through the handle opened before the change, which must see what was set through the
  // other one.
  EXPECT_EQ("DataDirectory", EnumValueName(opened, 0));
  EXPECT_EQ("Second", EnumValueName(opened, 1));
  size = sizeof data;
  ASSERT_EQ(0u, RegQueryValue(opened, "DataDirectory", nullptr, data, &size));
  EXPECT_STREQ("D:\\", data);

  // Creating an existing key under another case opens it rather than making a twin.
  bool isNew = true;
  HKEY again = nullptr;
  // The flag starts as true, so the false expected below must have come from the call.
  ASSERT_EQ(0u, RegCreateKey(kLocalMachine, "SYSTEM\\currentcontrolset", &again, &isNew));
  EXPECT_FALSE(isNew);
  EXPECT_EQ("Services", EnumKeyName(again, 0));
  // An answer at index 1 would mean that a twin had been made beside "Services".
  EXPECT_EQ("#259", EnumKeyName(again, 1));
  HKEY system = nullptr;
  ASSERT_EQ(0u, RegOpenKey(kLocalMachine, "SYSTEM", kKeyRead, &system));
  EXPECT_EQ("CurrentControlSet", EnumKeyName(system, 0));
  // Only ASCII letters fold: other bytes must match exactly.
  HKEY accented = Create("SYSTEM\\\xC9t\xE9");
  HKEY other = nullptr;
  // The two names differ in one byte, 0xC9 against 0xE9, which are the upper and lower case of one
  // letter in Latin-1. They must still be different keys.
  EXPECT_EQ(2u, RegOpenKey(kLocalMachine, "SYSTEM\\\xE9t\xE9", kKeyRead, &other));
  for (HKEY key : {created, opened, again, system, accented}) RegCloseKey(key);
}

TEST_F(RegistryTest, EnumerationFollowsCreationOrderAndEndsWith259) {
  HKEY parent = Create("SOFTWARE\\Order");
  // Subkeys and values get the same names, which shows that the two lists are kept apart, and the
  // names are out of alphabetical order so that sorting would be noticed.
  for (const char* name : {"Zeta", "alpha", "Mid"}) {
    HKEY child = Create((std::string("SOFTWARE\\Order\\") + name).c_str());
    RegCloseKey(child);
    SetText(parent, name, "x");
  }
  // Deleting one and making it anew puts it last, as a new key.
  ASSERT_EQ(0u, RegDeleteKey(parent, "Zeta"));
  // Deleted under another case, as a name is matched without case here too.
  ASSERT_EQ(0u, RegDeleteValue(parent, "zeta"));
  RegCloseKey(Create("SOFTWARE\\Order\\Zeta"));
  SetText(parent, "Zeta", "y");
  std::vector<std::string> keys, values;
  // Four indexes for three entries: the last must report the end.
  for (uint32_t index = 0; index < 4; ++index) {
    keys.push_back(EnumKeyName(parent, index));
    values.push_back(EnumValueName(parent, index));
  }
  EXPECT_EQ((std::vector<std::string>{"alpha", "Mid", "Zeta", "#259"}), keys);
  EXPECT_EQ((std::vector<std::string>{"alpha", "Mid", "Zeta", "#259"}), values);
  RegistryKeyInfo info = {};
  ASSERT_EQ(0u, RegQueryInfoKey(parent, &info));
  EXPECT_EQ(3u, info.subKeyCount);
  // Name lengths leave the terminator out, so "alpha" counts 5, while data sizes count what was
  // stored: "x" and its terminator are 2.
  EXPECT_EQ(5u, info.longestSubKeyName);
  EXPECT_EQ(3u, info.valueCount);
  EXPECT_EQ(2u, info.largestValueData);
  RegCloseKey(parent);
}

TEST_F(RegistryTest, BuffersThatAreTooSmallGive234AndTheSizeNeeded) {
  HKEY key = Create("SOFTWARE\\Limits\\Twelve-Chars");
  HKEY parent = nullptr;
  ASSERT_EQ(0u, RegOpenKey(kLocalMachine, "SOFTWARE\\Limits", kKeyAllAccess, &parent));
  const char data[] = "0123456789";   // 11 bytes with the terminator
  ASSERT_EQ(0u, RegSetValue(parent, "ValueName", kRegSz, data, sizeof data));

  struct Case {
    const char* what;
    uint32_t nameCapacity;
    uint32_t dataCapacity;
    uint32_t expected;
  };
  // "ValueName" is 9 characters and needs 10 bytes, and its data needs 11. The second and third
  // rows are each one byte short in a single buffer, and that alone must refuse the whole index.
  const Case cases[] = {
      {"both fit exactly", 10, 11, 0},
      {"name lacks room for its terminator", 9, 11, kErrorMoreData},
      {"data one byte short", 10, 10, kErrorMoreData},
      {"both short", 1, 0, kErrorMoreData},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.what);
    char name[32];
    char buffer[32];
    // Filled with a marker, so that a partial copy by a refused call would show.
    memset(name, '*', sizeof name);
    memset(buffer, '*', sizeof buffer);
    uint32_t nameLength = row.nameCapacity;
    uint32_t size = row.dataCapacity;
    uint32_t type = 99;
    EXPECT_EQ(row.expected, RegEnumValue(parent, 0, name, &nameLength, &type, buffer, &size));
    // Both sizes are reported in every row, even for the buffer that was large enough, so a caller
    // can make room for both and needs one more call.
    EXPECT_EQ(9u, nameLength);
    EXPECT_EQ(11u, size);
    if (row.expected == 0) {
      EXPECT_STREQ("ValueName", name);
      EXPECT_STREQ(data, buffer);
      EXPECT_EQ(kRegSz, type);
    } else {
      EXPECT_EQ('*', name[0]) << "a refused index copies nothing";
      EXPECT_EQ('*', buffer[0]);
    }
  }
  // Key names: capacity counts the terminator.
  char name[16];
  uint32_t length = 12;
  EXPECT_EQ(kErrorMoreData, RegEnumKey(parent, 0, name, &length));
  // The length reported leaves the terminator out, so a caller that asks again must pass one more:
  // 12 was refused and 13 fits.
  EXPECT_EQ(12u, length);
  length = 13;
  EXPECT_EQ(0u, RegEnumKey(parent, 0, name, &length));
  EXPECT_STREQ("Twelve-Chars", name);
  // Queries: a null buffer asks for the size only.
  uint32_t size = 0;
  // A size of 0 is no error when there is no buffer, unlike a real buffer that is too small, as
  // the next query shows with 4 bytes for 11.
  EXPECT_EQ(0u, RegQueryValue(parent, "valuename", nullptr, nullptr, &size));
  EXPECT_EQ(11u, size);
  size = 4;
  char small[4];
  EXPECT_EQ(kErrorMoreData, RegQueryValue(parent, "valuename", nullptr, small, &size));
  EXPECT_EQ(11u, size);
  EXPECT_EQ(kErrorFileNotFound, RegQueryValue(parent, "Missing", nullptr, nullptr, &size));
  EXPECT_EQ(kErrorNoMoreItems, RegEnumValue(parent, 1, name, &length, nullptr, nullptr, nullptr));
  RegCloseKey(key);
  RegCloseKey(parent);
}

TEST_F(RegistryTest, BytesAndTypesComeBackAsStored) {
  HKEY key = Create("SOFTWARE\\Bytes");
  struct Case {
    const char* name;
    uint32_t type;
    // A string with an explicit length, because some rows hold zeros inside or at the end that a
    // plain literal would lose.
    std::string data;
  };
  // The registry must not mend what it is given: text without a terminator gets none, a kRegDword
  // of two bytes stays two bytes, and an unfamiliar type number comes back unchanged.
  const Case cases[] = {
      {"", kRegSz, std::string("default\0", 8)},
      {"NoTerminator", kRegSz, "abc"},
      {"Embedded", kRegExpandSz, std::string("a\0b\0", 4)},
      {"ShortDword", kRegDword, std::string("\x01\x02", 2)},
      {"Empty", kRegBinary, ""},
      {"High", kRegBinary, std::string("\x00\xff\x80\x7f", 4)},
      {"OddType", 11, "12345678"},
  };
  for (const Case& row : cases) {
    ASSERT_EQ(0u, RegSetValue(key, row.name, row.type, row.data.data(),
                              static_cast<uint32_t>(row.data.size())));
  }
  // Read back in a second pass, after everything is stored, so a value that overwrote another
  // would be noticed.
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    char buffer[16] = {};
    uint32_t size = sizeof buffer;
    uint32_t type = 0;
    ASSERT_EQ(0u, RegQueryValue(key, row.name, &type, buffer, &size));
    EXPECT_EQ(row.type, type);
    // Compared over the size the call reported, which catches bytes added or lost as well as
    // changed ones.
    EXPECT_EQ(row.data, std::string(buffer, size));
  }
  // nullptr and "" both name the default value.
  uint32_t size = 0;
  EXPECT_EQ(0u, RegQueryValue(key, nullptr, nullptr, nullptr, &size));
  EXPECT_EQ(8u, size);
  RegCloseKey(key);
}

TEST_F(RegistryTest, DeletingRefusesKeysWithSubkeysUnlessTheWholeTreeGoes) {
  HKEY top = Create("SOFTWARE\\Tree\\Branch\\Leaf");
  SetText(top, "LeafValue", "1");
  HKEY software = nullptr;
  ASSERT_EQ(0u, RegOpenKey(kLocalMachine, "SOFTWARE", kKeyAllAccess, &software));
  // "Tree" still holds "Branch", so deleting it alone is refused and nothing below it is touched.
  EXPECT_EQ(kErrorAccessDenied, RegDeleteKey(software, "Tree"));
  EXPECT_EQ(kErrorFileNotFound, RegDeleteKey(software, "NoSuchKey"));
  // A path may lead down to the key to delete. Just "Leaf" goes; "Tree" and "Branch" stay for the
  // next step.
  EXPECT_EQ(0u, RegDeleteKey(software, "Tree\\Branch\\Leaf"));
  // The handle of a deleted key answers with the deleted-key code, not with stale data.
  EXPECT_EQ(kErrorKeyDeleted, RegSetValue(top, "x", kRegSz, "", 1));
  uint32_t size = 0;
  EXPECT_EQ(kErrorKeyDeleted, RegQueryValue(top, "LeafValue", nullptr, nullptr, &size));
  RegCloseKey(top);

  // The path goes through the "Branch" left from above. The handle is that of "Deeper", so the
  // value lies at the bottom of the tree that is about to go.
  HKEY branch = Create("SOFTWARE\\Tree\\Branch\\Again\\Deeper");
  SetText(branch, "Deep", "1");
  RegCloseKey(branch);
  EXPECT_EQ(0u, RegDeleteTree(software, "tree"));
  HKEY gone = nullptr;
  EXPECT_EQ(kErrorFileNotFound, RegOpenKey(kLocalMachine, "SOFTWARE\\Tree", kKeyRead, &gone));
  // A second deletion finds nothing, which is reported and not passed off as success.
  EXPECT_EQ(kErrorFileNotFound, RegDeleteTree(software, "Tree"));

  // With no subkey named, the tree below goes and the key itself stays.
  RegCloseKey(Create("SOFTWARE\\Keep\\Child"));
  // Opens the key that the line above made on the way to "Child".
  HKEY keep = Create("SOFTWARE\\Keep");
  SetText(keep, "v", "1");
  EXPECT_EQ(0u, RegDeleteTree(keep, nullptr));
  EXPECT_EQ("#259", EnumKeyName(keep, 0));
  EXPECT_EQ("#259", EnumValueName(keep, 0));
  // The same handle still works, so the key was emptied in place and not deleted and made again.
  SetText(keep, "StillThere", "1");
  RegCloseKey(keep);
  RegCloseKey(software);
}

TEST_F(RegistryTest, ReadOnlyHandlesRefuseEveryChange) {
  // Made through a handle with full rights, so that the refusals below have a real subkey to
  // protect.
  RegCloseKey(Create("SOFTWARE\\ReadOnly\\Child"));
  HKEY reader = nullptr;
  ASSERT_EQ(0u, RegOpenKey(kLocalMachine, "SOFTWARE\\ReadOnly", kKeyRead, &reader));
  HKEY child = nullptr;
  EXPECT_EQ(kErrorAccessDenied, RegSetValue(reader, "v", kRegSz, "", 1));
  // No value "v" exists, yet the answer is a refusal and not "not found": the handle's rights are
  // decided before the name is looked up.
  EXPECT_EQ(kErrorAccessDenied, RegDeleteValue(reader, "v"));
  EXPECT_EQ(kErrorAccessDenied, RegCreateKey(reader, "New", &child));
  EXPECT_EQ(kErrorAccessDenied, RegDeleteKey(reader, "Child"));
  EXPECT_EQ(kErrorAccessDenied, RegDeleteTree(reader, "Child"));
  // A refused call must also have changed nothing: the subkey is still there and no value was
  // added.
  EXPECT_EQ("Child", EnumKeyName(reader, 0));
  EXPECT_EQ("#259", EnumValueName(reader, 0));
  RegCloseKey(reader);
}

TEST_F(RegistryTest, PathsRefuseOverLongNamesAndMissingKeys) {
  // One character over the limit is refused, and with that one removed the name is accepted. The
  // limit is for a single name, not the path: "SOFTWARE\" in front makes the accepted path longer
  // than the limit.
  std::string longName(kRegistryKeyNameLimit + 1, 'k');
  HKEY key = nullptr;
  EXPECT_EQ(kErrorInvalidParameter, RegCreateKey(kLocalMachine, ("SOFTWARE\\" + longName).c_str(), &key));
  longName.pop_back();
  key = Create(("SOFTWARE\\" + longName).c_str());
  RegCloseKey(key);
  EXPECT_EQ(kErrorFileNotFound, RegOpenKey(kLocalMachine, "SOFTWARE\\Nothing\\Here", kKeyRead, &key));
}

TEST_F(RegistryTest, TheDatabaseIsPrivateToItsOwner) {
  // Creating a key makes sure that the database file exists before its mode is read.
  RegCloseKey(Create("SOFTWARE\\Private"));
  struct stat status;
  ASSERT_EQ(0, stat(root.Below("registry.db").c_str(), &status));
  // The mask drops the file type, leaving the permissions: read and write for the owner and
  // nothing for others.
  EXPECT_EQ(0600u, status.st_mode & 0777);
}

// Each writer sets its own values one transaction at a time; none may fail with a busy
// database, and every value must be there afterwards.
void WriteValues(const char* prefix, int count, int* failures) {
  // Each writer opens a handle of its own, so writers share the database but no handle.
  HKEY key = nullptr;
  if (RegCreateKey(kLocalMachine, "SOFTWARE\\Concurrent", &key) != 0) {
    // Failures are counted instead of asserted, because a forked child cannot pass a failed
    // assertion back to the test in its parent.
    ++*failures;
    return;
  }
  for (int index = 0; index < count; ++index) {
    // The prefix keeps the writers' names apart. With equal prefixes they would replace each
    // other's values and the final count would fall short.
    std::string name = prefix + std::to_string(index);
    uint32_t data = static_cast<uint32_t>(index);
    if (RegSetValue(key, name.c_str(), kRegDword, &data, 4) != 0) ++*failures;
  }
  RegCloseKey(key);
}

int CountValues(const char* path) {
  HKEY key = nullptr;
  // A failure gives -1, which cannot be mistaken for an expected count.
  if (RegOpenKey(kLocalMachine, path, kKeyRead, &key) != 0) return -1;
  RegistryKeyInfo info = {};
  int count = RegQueryInfoKey(key, &info) == 0 ? static_cast<int>(info.valueCount) : -1;
  RegCloseKey(key);
  return count;
}

TEST_F(RegistryTest, TwoProcessesWritingAtOnceBothSucceed) {
  RegCloseKey(Create("SOFTWARE"));   // the parent's connection is open when it forks
  constexpr int kValuesPerWriter = 150;
  std::vector<pid_t> children;
  for (const char* prefix : {"first", "second"}) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int failures = 0;
      WriteValues(prefix, kValuesPerWriter, &failures);
      // Leaves without running destructors or the rest of the test. An ordinary return would let
      // the child remove the temporary root that its parent and the other writer still use. The
      // exit status carries the result.
      _exit(failures == 0 ? 0 : 1);
    }
    children.push_back(child);
  }
  for (pid_t child : children) {
    int status = 0;
    // Both children must have ended before the values are counted; a count taken earlier could
    // miss some.
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // Two writers with 150 names each must leave 300 values, so a lost write shows even if its call
  // reported success.
  EXPECT_EQ(2 * kValuesPerWriter, CountValues("SOFTWARE\\Concurrent"));
}

TEST_F(RegistryTest, ThreadsShareTheRegistry) {
  constexpr int kThreads = 4;
  constexpr int kValuesPerThread = 50;
  // One counter for each thread, so the threads need no lock, and the counters are read only after
  // the joins.
  int failures[kThreads] = {};
  std::vector<std::thread> threads;
  const char* prefixes[kThreads] = {"a", "b", "c", "d"};
  for (int index = 0; index < kThreads; ++index) {
    threads.emplace_back(WriteValues, prefixes[index], kValuesPerThread, &failures[index]);
  }
  for (std::thread& thread : threads) thread.join();
  for (int count : failures) EXPECT_EQ(0, count);
  EXPECT_EQ(kThreads * kValuesPerThread, CountValues("SOFTWARE\\Concurrent"));
}

TEST_F(RegistryTest, FollowsTheSystemRootWhenItChanges) {
  HKEY key = Create("SOFTWARE\\InFirstRoot");
  RegCloseKey(key);
  // The second root takes over while the database of the first is still open, with no call to
  // close it. The registry must notice the change by itself, and the key made in the first root
  // must then be missing.
  TempRoot second;
  HKEY found = nullptr;
  EXPECT_EQ(kErrorFileNotFound, RegOpenKey(kLocalMachine, "SOFTWARE\\InFirstRoot", kKeyRead, &found));
}

}  // namespace
