// The shared data directory fixture with what access control needs on top: a realm saved
// through the realm library and loaded back, and an access cache with short pauses.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common/realm.h"
#include "server/core/access_cache.h"
#include "server/core/server_state.h"
#include "tests/server/support/data_directory_fixture.h"

class RealmDirectoryTest : public DataDirectoryTest {
 protected:
  void SetUp() override {
    DataDirectoryTest::SetUp();
    if (HasFatalFailure()) return;
    gAccessCache.retryPauseMilliseconds = 5;
    gAccessCache.waitMilliseconds = kAccessCacheWaitMs;
  }
  void TearDown() override {
    DataDirectoryTest::TearDown();
    gAccessCache.waitMilliseconds = kAccessCacheWaitMs;
    gAccessCache.retryPauseMilliseconds = kAccessListRetryPauseMs;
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
};
