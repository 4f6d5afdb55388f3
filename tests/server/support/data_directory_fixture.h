// The fixture the server's unit suites share: a data directory in a fresh system root,
// made the current directory as the server makes it, with the server's settings at their
// defaults and an open access cache. Each suite adds what it needs on top.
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
  }
  void TearDown() override {
    CloseAccessCache();
    FreeRealmDatabase(&gServerSettings.realm);
    if (chdir(previousDirectory.c_str()) != 0) ADD_FAILURE() << "cannot return";
  }

  // Writes a file below the data directory ("/" separators in the test's paths).
  void Write(const std::string& relative, const std::string& contents) {
    ASSERT_TRUE(WriteWholeFile(dataDirectory + "/" + relative, contents)) << relative;
  }

  TempRoot root;
  std::string dataDirectory;
  std::string previousDirectory;
};
