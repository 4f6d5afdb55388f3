// Opening with share modes and creation dispositions, reading and writing, deleting
// while open, and mapped views.
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

#include "platform/files/files.h"
#include "platform/text/text.h"
#include "tests/support/temp_root.h"

namespace {

constexpr uint32_t kReadWrite = kFileAccessRead | kFileAccessWrite;
// Gives up nothing to others, so when an opener with this mode is refused, the cause must be the
// handle that was there first.
constexpr uint32_t kShareAll = kFileShareRead | kFileShareWrite | kFileShareDelete;

// Both opens ask for reading alone, so the outcome turns on the share modes. The check runs both
// ways: the second opener must be allowed by the first, and must itself allow the access the first
// already has.
TEST(OpenFileShared, SecondOpenConflictsUnlessBothShare) {
  struct Case {
    const char* name;
    uint32_t firstShare;
    uint32_t secondShare;
    uint32_t expected;
  };
  const Case cases[] = {
      {"both share reads", kFileShareRead, kFileShareRead, 0},
      {"both share everything", kShareAll, kShareAll, 0},
      {"first shares nothing", 0, kFileShareRead, kErrorSharingViolation},
      {"second shares nothing", kFileShareRead, 0, kErrorSharingViolation},
      {"neither shares", 0, 0, kErrorSharingViolation},
  };
  TempRoot root;
  const std::string path = root.Below("shared.dat");
  ASSERT_TRUE(WriteWholeFile(path, "contents"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both files belong to the loop body and are closed at its end, so no row meets the handles of
    // the one before.
    File first;
    File second;
    ASSERT_EQ(OpenFileShared(path.c_str(), kFileAccessRead, c.firstShare, kOpenExisting, first), 0u);
    EXPECT_EQ(OpenFileShared(path.c_str(), kFileAccessRead, c.secondShare, kOpenExisting, second),
              c.expected);
    // A refused open must not leave the second file half open.
    EXPECT_EQ(second.IsOpen(), c.expected == 0);
  }
  // Once the holder closes, an exclusive open succeeds.
  File exclusive;
  // Asks for reading and writing and shares nothing, so any handle left over from the loop would
  // refuse it.
  EXPECT_EQ(OpenFileShared(path.c_str(), kReadWrite, 0, kOpenExisting, exclusive), 0u);
}

TEST(OpenFileShared, RefusedTruncatingOpenLeavesTheDataAlone) {
  TempRoot root;
  const std::string path = root.Below("busy.log");
  ASSERT_TRUE(WriteWholeFile(path, "precious"));
  File holder;
  ASSERT_EQ(OpenFileShared(path.c_str(), kFileAccessRead, 0, kOpenExisting, holder), 0u);
  // Both dispositions empty an existing file, so the sharing check has to come before the
  // truncation.
  for (uint32_t disposition : {kCreateAlways, kTruncateExisting}) {
    SCOPED_TRACE(disposition);
    File other;
    EXPECT_EQ(OpenFileShared(path.c_str(), kFileAccessWrite, kShareAll, disposition, other),
              kErrorSharingViolation);
  }
  // Truncating first and refusing afterwards would give the same result codes, and only the
  // contents show the difference.
  EXPECT_EQ(ReadWholeFile(path), "precious");
}

TEST(OpenFileShared, CreationDispositions) {
  struct Case {
    const char* name;
    bool exists;
    uint32_t disposition;
    uint32_t expected;
    // Set when the file was there and the disposition would have created it otherwise, that is for
    // create always and open always. Open existing and truncate existing leave it false, since
    // their success already says that the file existed.
    bool alreadyExisted;
    const char* contentsAfter;   // nullptr: no file afterwards
  };
  const Case cases[] = {
      {"create new, missing", false, kCreateNew, 0, false, ""},
      {"create new, exists", true, kCreateNew, kErrorFileExists, false, "old"},
      {"create always, missing", false, kCreateAlways, 0, false, ""},
      {"create always, exists", true, kCreateAlways, 0, true, ""},
      {"open existing, missing", false, kOpenExisting, kErrorFileNotFound, false, nullptr},
      {"open existing, exists", true, kOpenExisting, 0, false, "old"},
      {"open always, missing", false, kOpenAlways, 0, false, ""},
      {"open always, exists", true, kOpenAlways, 0, true, "old"},
      {"truncate existing, missing", false, kTruncateExisting, kErrorFileNotFound, false, nullptr},
      {"truncate existing, exists", true, kTruncateExisting, 0, false, ""},
      {"no such disposition", true, 6, kErrorInvalidParameter, false, "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row has a root of its own, so files made by one row do not exist for the next.
    TempRoot root;
    const std::string path = root.Below("file.txt");
    if (c.exists) {
      ASSERT_TRUE(WriteWholeFile(path, "old"));
    }
    {
      // The inner block closes the file before its presence and contents are checked below.
      File file;
      EXPECT_EQ(OpenFileShared(path.c_str(), kReadWrite, kFileShareRead, c.disposition, file),
                c.expected);
      EXPECT_EQ(file.alreadyExisted, c.alreadyExisted);
    }
    uint32_t attributes = 0;
    const bool present = GetFileAttributesOf(path.c_str(), attributes) == 0;
    // For refused opens this also shows that nothing was created or deleted. For instance, open
    // existing on a missing file must not leave an empty one.
    EXPECT_EQ(present, c.contentsAfter != nullptr);
    if (c.contentsAfter) {
      // The text written beforehand is "old", so "old" means the data was kept and an empty string
      // means that the file was emptied or newly made.
      EXPECT_EQ(ReadWholeFile(path), c.contentsAfter);
    }
  }
}

TEST(OpenFileShared, MissingFolderDirectoryAndNtPaths) {
  TempRoot root;
  File file;
  // Create always makes the file but not the folder above it.
  EXPECT_EQ(OpenFileShared(root.Below("none/x").c_str(), kReadWrite, 0, kCreateAlways, file),
            kErrorPathNotFound);
  EXPECT_EQ(OpenFileShared(root.Path().c_str(), kFileAccessRead, kFileShareRead, kOpenExisting, file),
            kErrorAccessDenied);
  // Written by its Linux path and opened below by its NT path, so the open must turn drive c: into
  // drives/c below the root.
  ASSERT_TRUE(WriteWholeFile(root.Below("drives/c/WIN32APP/a.txt"), "nt"));
  ASSERT_EQ(OpenFileShared("c:\\WIN32APP\\a.txt", kFileAccessRead, kFileShareRead, kOpenExisting,
                           file), 0u);
  char buffer[8] = {};
  size_t done = 0;
  ASSERT_EQ(ReadFileData(file, buffer, sizeof buffer, done), 0u);
  EXPECT_EQ(std::string(buffer, done), "nt");
}

TEST(FileData, WriteSeekReadSizeAndEnd) {
  TempRoot root;
  const std::string path = root.Below("data.bin");
  File file;
  ASSERT_EQ(OpenFileShared(path.c_str(), kReadWrite, 0, kCreateNew, file), 0u);
  size_t done = 0;
  ASSERT_EQ(WriteFileData(file, "0123456789", 10, done), 0u);
  EXPECT_EQ(done, 10u);
  uint64_t position = 0;
  // Four bytes before the end of ten is position 6, so the read that follows gives "6789".
  ASSERT_EQ(SeekFile(file, -4, kSeekEnd, position), 0u);
  EXPECT_EQ(position, 6u);
  char buffer[16] = {};
  ASSERT_EQ(ReadFileData(file, buffer, sizeof buffer, done), 0u);
  EXPECT_EQ(std::string(buffer, done), "6789");
  ASSERT_EQ(ReadFileData(file, buffer, sizeof buffer, done), 0u);
  EXPECT_EQ(done, 0u);   // the end of the file is a success with nothing read
  ASSERT_EQ(SeekFile(file, 3, kSeekBegin, position), 0u);
  // Moves on from where the last seek left off: 3 and 2 make 5.
  ASSERT_EQ(SeekFile(file, 2, kSeekCurrent, position), 0u);
  EXPECT_EQ(position, 5u);
  // A seek to before the start is refused, and so is the unknown origin on the next line. Both
  // must leave the position at 5, because the file is cut there afterwards.
  EXPECT_EQ(SeekFile(file, -1, kSeekBegin, position), kErrorInvalidParameter);
  EXPECT_EQ(SeekFile(file, 0, 7, position), kErrorInvalidParameter);
  // Cuts the file at the current position, leaving the five bytes "01234" that are read back at
  // the end.
  ASSERT_EQ(SetFileEnd(file), 0u);
  uint64_t size = 0;
  ASSERT_EQ(GetFileSizeOf(file, size), 0u);
  EXPECT_EQ(size, 5u);

  FileInformation information;
  ASSERT_EQ(GetFileInformation(file, information), 0u);
  EXPECT_EQ(information.size, 5u);
  EXPECT_EQ(information.attributes, kFileAttributeNormal);
  // Read after the write, so the write time cannot be later. The lower bound allows a minute,
  // which tells a real time from a zero or a wrongly converted one.
  const FileTime now = CurrentFileTime();
  EXPECT_LE(information.lastWrite, now);
  EXPECT_GT(information.lastWrite, now - 60 * kFileTimeTicksPerSecond);

  CloseFile(file);
  EXPECT_EQ(ReadFileData(file, buffer, sizeof buffer, done), kErrorInvalidHandle);
  EXPECT_EQ(ReadWholeFile(path), "01234");
}

TEST(FileData, MovingAFileHandsOverTheDescriptorAndItsLock) {
  TempRoot root;
  const std::string path = root.Below("moved");
  File original;
  ASSERT_EQ(OpenFileShared(path.c_str(), kReadWrite, 0, kCreateNew, original), 0u);
  File moved = std::move(original);
  EXPECT_FALSE(original.IsOpen());
  File other;
  // The moved file still holds the exclusive claim. Had the move dropped it, this open would
  // succeed, since it shares everything itself.
  EXPECT_EQ(OpenFileShared(path.c_str(), kFileAccessRead, kShareAll, kOpenExisting, other),
            kErrorSharingViolation);
  // Assigning an empty File closes the one held before and releases its claim, so the same open
  // succeeds on the next line.
  moved = File();
  EXPECT_EQ(OpenFileShared(path.c_str(), kFileAccessRead, kShareAll, kOpenExisting, other), 0u);
}

TEST(DeleteFileAt, RefusedWhileAnyHandleIsOpen) {
  TempRoot root;
  const std::string path = root.Below("victim");
  ASSERT_TRUE(WriteWholeFile(path, "x"));
  // A handle that shares everything, deletion included, refuses the deletion just as one that
  // shares nothing does.
  for (uint32_t share : {kShareAll, 0u}) {
    SCOPED_TRACE(share);
    File file;
    ASSERT_EQ(OpenFileShared(path.c_str(), kFileAccessRead, share, kOpenExisting, file), 0u);
    EXPECT_EQ(DeleteFileAt(path.c_str()), kErrorSharingViolation);
  }
  // The handle of the last round has been closed by now, so the deletion goes through, and a
  // second one finds nothing.
  EXPECT_EQ(DeleteFileAt(path.c_str()), 0u);
  EXPECT_EQ(DeleteFileAt(path.c_str()), kErrorFileNotFound);
  EXPECT_EQ(DeleteFileAt(root.Path().c_str()), kErrorAccessDenied);
}

TEST(DeleteFileAt, ReadOnlyFileIsRefusedAndLinksGoThemselves) {
  TempRoot root;
  const std::string path = root.Below("locked");
  ASSERT_TRUE(WriteWholeFile(path, "x"));
  ASSERT_EQ(SetFileAttributesOf(path.c_str(), kFileAttributeReadOnly), 0u);
  EXPECT_EQ(DeleteFileAt(path.c_str()), kErrorAccessDenied);
  // The flag alone caused the refusal; it is cleared so that the file can serve as the target of
  // the link below.
  ASSERT_EQ(SetFileAttributesOf(path.c_str(), kFileAttributeNormal), 0u);

  const std::string link = root.Below("link");
  ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
  File holder;
  // Keeps the target open, so a deletion that followed the link would be refused as a sharing
  // violation.
  ASSERT_EQ(OpenFileShared(path.c_str(), kFileAccessRead, kShareAll, kOpenExisting, holder), 0u);
  EXPECT_EQ(DeleteFileAt(link.c_str()), 0u);
  // The target and its contents survive, which shows that the link alone was removed.
  EXPECT_EQ(ReadWholeFile(path), "x");
}

// A file whose byte at offset i is a letter derived from i, so that any shift shows.
std::string PatternOf(size_t size) {
  std::string contents(size, '\0');
  // Neighbouring letters lie 7 apart, and each 4096-byte block adds one more step. Offset 0 gives
  // 'a', offset 1 gives 'h', and offset 4096 gives (28672 + 1) % 26 = 21, which is 'v'.
  for (size_t i = 0; i < size; ++i) contents[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
  return contents;
}

TEST(MapFileView, ViewsAtAnyOffsetShowTheRightBytes) {
  TempRoot root;
  const std::string path = root.Below("mapped");
  // Makes 12411 bytes, three full blocks and part of a fourth, so the end of the file does not
  // fall on a block boundary.
  const size_t fileSize = 3 * 4096 + 123;
  const std::string contents = PatternOf(fileSize);
  ASSERT_TRUE(WriteWholeFile(path, contents));
  File file;
  ASSERT_EQ(OpenFileShared(path.c_str(), kFileAccessRead, kFileShareRead, kOpenExisting, file), 0u);
  struct Case {
    uint64_t offset;
    size_t length;
    // A length of 0 means up to the end of the file, and a length that reaches past the end is cut
    // to what is there: from 12000 both 0 and 100000 give 411 bytes. The row at 4095 with length 2
    // crosses a block boundary.
    size_t expectedLength;
  };
  const Case cases[] = {
      {0, 0, fileSize},          {0, 10, 10},          {1, 4095, 4095},
      {4095, 2, 2},              {4096, 4096, 4096},   {5000, 100, 100},
      {12000, 0, fileSize - 12000}, {12000, 100000, fileSize - 12000},
      {fileSize - 1, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.length));
    MappedView view;
    ASSERT_EQ(MapFileView(file, c.offset, c.length, view), 0u);
    // Stops the test on a wrong length, because the next line reads that many bytes from the view.
    ASSERT_EQ(view.length, c.expectedLength);
    EXPECT_EQ(std::string(view.data, view.length),
              contents.substr(static_cast<size_t>(c.offset), c.expectedLength));
  }
  MappedView view;
  // An offset exactly at the end is allowed and gives an empty view; one byte further is refused.
  EXPECT_EQ(MapFileView(file, fileSize, 0, view), 0u);
  EXPECT_EQ(view.length, 0u);
  EXPECT_EQ(MapFileView(file, fileSize + 1, 0, view), kErrorInvalidParameter);
}

TEST(MapFileView, EmptyFilesWriteOnlyFilesAndMoves) {
  TempRoot root;
  const std::string path = root.Below("empty");
  File file;
  ASSERT_EQ(OpenFileShared(path.c_str(), kFileAccessWrite, 0, kCreateNew, file), 0u);
  MappedView view;
  // The file is open for writing alone, so it may not be mapped for reading, even though it is
  // empty and has no bytes to show.
  EXPECT_EQ(MapFileView(file, 0, 0, view), kErrorAccessDenied);
  CloseFile(file);
  ASSERT_EQ(OpenFileShared(path.c_str(), kFileAccessRead, 0, kOpenExisting, file), 0u);
  // An empty file maps successfully, and the view then has a null pointer and length 0, so callers
  // must go by the result and not by the pointer.
  ASSERT_EQ(MapFileView(file, 0, 0, view), 0u);
  EXPECT_EQ(view.data, nullptr);
  EXPECT_EQ(view.length, 0u);
  CloseFile(file);
  EXPECT_EQ(MapFileView(file, 0, 0, view), kErrorInvalidHandle);

  ASSERT_TRUE(WriteWholeFile(path, "mapped text"));
  ASSERT_EQ(OpenFileShared(path.c_str(), kFileAccessRead, 0, kOpenExisting, file), 0u);
  // Skips the 7 bytes of "mapped " and runs to the end, leaving "text".
  ASSERT_EQ(MapFileView(file, 7, 0, view), 0u);
  MappedView moved = std::move(view);
  // The source gives up its pointer in the move, so the two views do not both own the mapping.
  EXPECT_EQ(view.data, nullptr);
  CloseFile(file);   // a view outlives the descriptor it came from
  EXPECT_EQ(std::string(moved.data, moved.length), "text");
}

TEST(OpenFileForAppend, EveryWriteLandsAtTheEndAndReachesTheDisk) {
  TempRoot root;
  const std::string path = root.Below("KX261223.LOG");
  File first;
  File second;
  ASSERT_EQ(OpenFileForAppend(path.c_str(), kShareAll, first), 0u);
  EXPECT_FALSE(first.alreadyExisted);
  // A second handle on the same file, allowed because both share everything. It finds the file
  // that the first open made.
  ASSERT_EQ(OpenFileForAppend(path.c_str(), kShareAll, second), 0u);
  EXPECT_TRUE(second.alreadyExisted);
  size_t done = 0;
  ASSERT_EQ(WriteFileData(first, "one\r\n", 5, done), 0u);
  ASSERT_EQ(WriteFileData(second, "two\r\n", 5, done), 0u);
  // The first handle itself has written 5 bytes, but the file now has 10. Writing at its own
  // position would overwrite "two"; appending puts the line after it.
  ASSERT_EQ(WriteFileData(first, "three\r\n", 7, done), 0u);
  EXPECT_EQ(FlushFileToDisk(first), 0u);
  EXPECT_EQ(ReadWholeFile(path), "one\r\ntwo\r\nthree\r\n");

  File exclusive;
  // The two open handles share everything, so the refusal comes from the new opener, which would
  // not tolerate them.
  EXPECT_EQ(OpenFileForAppend(path.c_str(), 0, exclusive), kErrorSharingViolation);
  CloseFile(first);
  EXPECT_EQ(FlushFileToDisk(first), kErrorInvalidHandle);
}

}  // namespace
