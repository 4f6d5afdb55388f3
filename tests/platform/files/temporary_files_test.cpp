// Unnamed temporary files: read and write like any file, leave no name in the root's temp
// folder (made private when missing), and are files of their own each.
#include <dirent.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files/files.h"
#include "tests/support/temp_root.h"

namespace {

// Puts two unnamed files side by side under one temp root, writes a different text to each, and
// checks folder, contents and inode to show that they stay apart and nameless. EntriesIn leaves
// out the dot entries and gives 0 also for a folder that can't be opened, so its count means
// something here because stat has shown before that the folder exists.
size_t EntriesIn(const std::string& folder) {
  DIR* directory = opendir(folder.c_str());
  if (directory == nullptr) return 0;
  size_t count = 0;
  while (const dirent* entry = readdir(directory)) {
    if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") ++count;
  }
  closedir(directory);
  return count;
}

// Rewinds first, since the writes left the position at the end, then appends pieces until a read
// gives nothing. A failed read ends the loop too and shows up as missing text.
std::string ReadBack(File& file) {
  uint64_t position = 0;
  EXPECT_EQ(SeekFile(file, 0, kSeekBegin, position), 0u);
  std::string text;
  char piece[4096];
  size_t done = 0;
  while (ReadFileData(file, piece, sizeof piece, done) == 0 && done > 0) text.append(piece, done);
  return text;
}

TEST(OpenTemporaryFile, HoldsWhatIsWrittenUnderNoNameInAPrivateFolder) {
  TempRoot root;
  const std::string folder = root.Below("temp");
  File first;
  File second;
  ASSERT_EQ(OpenTemporaryFile(first), 0u);
  ASSERT_EQ(OpenTemporaryFile(second), 0u);
  struct stat status = {};
  ASSERT_EQ(stat(folder.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  EXPECT_EQ(EntriesIn(folder), 0u) << "the files have no names";

  const std::string large(300000, 'x');
  size_t done = 0;
  ASSERT_EQ(WriteFileData(first, large.data(), large.size(), done), 0u);
  ASSERT_EQ(WriteFileData(second, "other", 5, done), 0u);
  EXPECT_EQ(ReadBack(first), large);
  EXPECT_EQ(ReadBack(second), "other");
  ASSERT_EQ(fstat(first.descriptor, &status), 0);
  EXPECT_EQ(status.st_nlink, 0u) << "gone once closed";
  EXPECT_EQ(status.st_mode & 0777, 0600u);
}

}  // namespace
