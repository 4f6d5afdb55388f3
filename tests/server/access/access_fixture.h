// A data directory in a fresh system root, made the current directory as the server makes
// it, with the server's settings at their defaults, a realm saved through the realm
// library and loaded back, and an open access cache with short pauses.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <string>

#include "common/realm.h"
#include "common/settings.h"
#include "server/core/access_cache.h"
#include "server/core/server_state.h"
#include "tests/support/temp_root.h"

class DataDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char current[PATH_MAX];
    ASSERT_NE(getcwd(current, sizeof current), nullptr);
    previousDirectory = current;
    dataDirectory = root.Below("data");
    std::filesystem::create_directories(dataDirectory);
    ASSERT_EQ(chdir(dataDirectory.c_str()), 0);
    SetDefaultServerSettings(&gServerSettings);
    ASSERT_EQ(CreateAccessCacheMutex(), 0u);
    gAccessCache.retryPauseMilliseconds = 5;
    gAccessCache.waitMilliseconds = kAccessCacheWaitMs;
  }
  void TearDown() override {
    CloseAccessCache();
    FreeRealmDatabase(&gServerSettings.realm);
    gAccessCache.waitMilliseconds = kAccessCacheWaitMs;
    gAccessCache.retryPauseMilliseconds = kAccessListRetryPauseMs;
    if (chdir(previousDirectory.c_str()) != 0) ADD_FAILURE() << "cannot return";
  }

  // Writes a file below the data directory ("/" separators in the test's paths).
  void Write(const std::string& relative, const std::string& contents) {
    ASSERT_TRUE(WriteWholeFile(dataDirectory + "/" + relative, contents)) << relative;
  }

  // Saves the users (name, clear password) and groups (name, members) and loads them
  // into the server's realm, as start-up does.
  void SaveRealm(const std::vector<std::pair<std::string, std::string>>& users,
                 const std::vector<std::pair<std::string, std::vector<std::string>>>& groups) {
    RealmDatabase realm{};
    for (const auto& [name, password] : users) {
      char encoded[kEncodedPasswordCapacity];
      ASSERT_TRUE(EncodePassword(password.c_str(), encoded, sizeof encoded));
      ASSERT_EQ(AddRealmUser(&realm, name.c_str(), encoded), 0u);
    }
    for (const auto& [name, members] : groups) {
      ASSERT_EQ(AddRealmGroup(&realm, name.c_str()), 0u);
      for (const std::string& member : members) {
        ASSERT_EQ(AddGroupMember(&realm, name.c_str(), member.c_str()), 0u);
      }
    }
    ASSERT_EQ(SaveRealmDatabase(&realm), 0u);
    FreeRealmDatabase(&realm);
    LoadRealmDatabase(&gServerSettings.realm);
  }

  TempRoot root;
  std::string dataDirectory;
  std::string previousDirectory;
};
