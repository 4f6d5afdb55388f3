// Opens that describe the file as they found it: the description agrees with the file's own
// information, a truncating open describes the emptied file, and refusals keep the results
// and share modes of an ordinary open.
#include <gtest/gtest.h>

#include <string>

#include "platform/files/files.h"
#include "tests/support/temp_root.h"

namespace {

// Each row writes the file afresh, opens it with a description, and then asks the open handle for
// its information separately. The two must agree on size and times, and the size must also equal
// the row's own number, so that two equally wrong answers do not pass.
TEST(DescribedOpen, DescribesTheFileAsItsOwnInformationDoes) {
  TempRoot root;
  const std::string path = root.Below("doc.txt");
  ASSERT_TRUE(WriteWholeFile(path, "twelve bytes"));
  struct Row {
    const char* name;
    uint32_t access;
    uint32_t disposition;
    uint64_t size;
  } rows[] = {
      {"opened as it is", kFileAccessRead, kOpenExisting, 12},
      {"opened and kept", kFileAccessRead | kFileAccessWrite, kOpenAlways, 12},
      {"truncated by the open", kFileAccessWrite, kTruncateExisting, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Restores the 12 bytes before each open, so that no row depends on what an earlier one left
    // and the truncating row has something to empty.
    ASSERT_TRUE(WriteWholeFile(path, "twelve bytes"));
    File file;
    FileInformation described;
    ASSERT_EQ(OpenFileSharedDescribed(path.c_str(), row.access, kFileShareRead,
                                      row.disposition, file, described),
              0u);
    FileInformation own;
    // Asked after the open has finished, so for the truncating row both sizes must be 0 and the
    // last write time must be the one the truncation left.
    ASSERT_EQ(GetFileInformation(file, own), 0u);
    EXPECT_EQ(described.size, row.size);
    EXPECT_EQ(described.size, own.size);
    EXPECT_EQ(described.lastWrite, own.lastWrite);
    EXPECT_EQ(described.creation, own.creation);
    EXPECT_EQ(described.attributes, kInvalidFileAttributes) << "the DOS bits are not read";
  }
}

TEST(DescribedOpen, RefusesAsAnOrdinaryOpenRefuses) {
  TempRoot root;
  const std::string path = root.Below("held.txt");
  ASSERT_TRUE(WriteWholeFile(path, "held"));
  File holder;
  // The holder shares nothing and stays open to the end of the test, so the first row is refused
  // although it asks for reading alone and shares reading itself.
  ASSERT_EQ(OpenFileShared(path.c_str(), kFileAccessRead, 0, kOpenExisting, holder), 0u);
  struct Row {
    const char* name;
    std::string path;
    uint32_t result;
  } rows[] = {
      {"held by an opener that shares nothing", path, kErrorSharingViolation},
      {"missing", root.Below("none.txt"), kErrorFileNotFound},
      {"its folder missing", root.Below("none/none.txt"), kErrorPathNotFound},
      {"a folder", root.Path(), kErrorAccessDenied},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    File file;
    FileInformation described;
    EXPECT_EQ(OpenFileSharedDescribed(row.path.c_str(), kFileAccessRead, kFileShareRead,
                                      kOpenExisting, file, described),
              row.result);
    // A refused open must leave the File closed, whatever the reason for the refusal.
    EXPECT_FALSE(file.IsOpen());
  }
}

}  // namespace
