// Attributes (mode bits and user.DOSATTRIB), on a file system with extended attributes
// and on one without (ramfs), and file times by path.
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include "platform/files/files.h"
#include "platform/text/text.h"
#include "tests/support/temp_root.h"

namespace {

// Checks file attributes and file times against what the file system really holds. Attributes are
// set and read through the platform functions, while the helpers here look at the extended
// attribute and the mode bits directly, so a test can tell where a bit was stored. Read-only lives
// in the mode, and hidden, system, archive and temporary live in user.DOSATTRIB. The tests on
// ramfs show what remains when that attribute cannot be kept. The time test sets last access by
// path and by open file and checks that the other times stay.
std::string DosAttributeOf(const std::string& path) {
  char value[64];
  const ssize_t length = getxattr(path.c_str(), "user.DOSATTRIB", value, sizeof value);
  // getxattr returns a length and adds no terminating zero, so the string is built from both. A
  // failure gives "(none)", which is how the tests recognise a removed attribute.
  return length < 0 ? "(none)" : std::string(value, static_cast<size_t>(length));
}

mode_t ModeOf(const std::string& path) {
  struct stat status = {};
  // The mask drops the file type and keeps the permission bits; a failed stat gives 0.
  return stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

uint32_t AttributesOf(const std::string& path) {
  uint32_t attributes = 0;
  return GetFileAttributesOf(path.c_str(), attributes) == 0 ? attributes : kInvalidFileAttributes;
}

TEST(FileAttributes, RoundTripThroughModeAndDosAttribute) {
  TempRoot root;
  const std::string path = root.Below("file.txt");
  ASSERT_TRUE(WriteWholeFile(path, "x"));
  // The mode is set explicitly because the mode of a new file depends on the umask.
  ASSERT_EQ(chmod(path.c_str(), 0664), 0);
  struct Case {
    const char* name;
    uint32_t set;
    uint32_t expected;
    const char* stored;
    mode_t mode;
  };
  // The rows run in order on one file, so their order matters: the mode left by one row is the
  // next one's start. Read-only turns 0664 into 0444, and taking it away gives back only the
  // owner's write bit, hence 0644 from then on. System and archive are stored together as 0x4 +
  // 0x20 = 0x24; with no bit left to store, the attribute is removed.
  const Case cases[] = {
      {"hidden", kFileAttributeHidden, kFileAttributeHidden, "0x2", 0664},
      {"system archive", kFileAttributeSystem | kFileAttributeArchive,
       kFileAttributeSystem | kFileAttributeArchive, "0x24", 0664},
      {"temporary", kFileAttributeTemporary, kFileAttributeTemporary, "0x100", 0664},
      {"read-only hidden", kFileAttributeReadOnly | kFileAttributeHidden,
       kFileAttributeReadOnly | kFileAttributeHidden, "0x2", 0444},
      {"read-only only", kFileAttributeReadOnly, kFileAttributeReadOnly, "(none)", 0444},
      {"archive after read-only", kFileAttributeArchive, kFileAttributeArchive, "0x20", 0644},
      {"directory and normal bits are ignored",
       kFileAttributeNormal | kFileAttributeDirectory | kFileAttributeHidden,
       kFileAttributeHidden, "0x2", 0644},
      {"normal clears", kFileAttributeNormal, kFileAttributeNormal, "(none)", 0644},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(SetFileAttributesOf(path.c_str(), c.set), 0u);
    EXPECT_EQ(AttributesOf(path), c.expected);
    EXPECT_EQ(DosAttributeOf(path), c.stored);
    EXPECT_EQ(ModeOf(path), c.mode);
  }
}

TEST(FileAttributes, ReadsWhatOthersStoredAndTheDirectoryBit) {
  TempRoot root;
  const std::string path = root.Below("samba.txt");
  ASSERT_TRUE(WriteWholeFile(path, "x"));
  struct Case {
    const char* stored;
    uint32_t expected;
  };
  // The stored text is hexadecimal with either case of the prefix: 0x22 is hidden 0x2 plus archive
  // 0x20. Text that cannot be read counts as no bits, not as an error, and a file with no bits
  // reports Normal.
  const Case cases[] = {
      {"0x22", kFileAttributeHidden | kFileAttributeArchive},
      {"0X4", kFileAttributeSystem},
      {"0x11", kFileAttributeNormal},   // read-only and directory come from the mode only
      {"garbage", kFileAttributeNormal},
      {"", kFileAttributeNormal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    // strlen leaves the terminating zero out of the stored value, and flags of 0 let the call
    // create the attribute or replace the previous row's.
    ASSERT_EQ(setxattr(path.c_str(), "user.DOSATTRIB", c.stored, strlen(c.stored), 0), 0);
    EXPECT_EQ(AttributesOf(path), c.expected);
  }
  const std::string folder = root.Below("folder");
  ASSERT_EQ(CreateDirectoryAt(folder.c_str()), 0u);
  // Normal stands for the absence of other bits, so a directory does not report it.
  EXPECT_EQ(AttributesOf(folder), kFileAttributeDirectory);
  ASSERT_EQ(SetFileAttributesOf(folder.c_str(), kFileAttributeHidden), 0u);
  EXPECT_EQ(AttributesOf(folder), kFileAttributeDirectory | kFileAttributeHidden);

  uint32_t attributes = 0;
  EXPECT_EQ(GetFileAttributesOf(root.Below("missing").c_str(), attributes), kErrorFileNotFound);
  EXPECT_EQ(SetFileAttributesOf(root.Below("missing").c_str(), 0), kErrorFileNotFound);
  // Here a file stands where a directory is needed, which is told apart from a missing last name.
  EXPECT_EQ(GetFileAttributesOf(root.Below("samba.txt/x").c_str(), attributes),
            kErrorPathNotFound);
}

// A ramfs mount below a temporary root: a file system that keeps no user extended
// attributes. Mounting needs privileges; without them the tests say so and skip.
class NoExtendedAttributes : public ::testing::Test {
 protected:
  void SetUp() override {
    mountPoint = root.Below("ramfs");
    ASSERT_EQ(mkdir(mountPoint.c_str(), 0755), 0);
    // Skipping in SetUp keeps the test body from running, but TearDown still runs, so the flag
    // records whether there is anything to unmount.
    if (mount("ramfs", mountPoint.c_str(), "ramfs", 0, nullptr) != 0)
      GTEST_SKIP() << "cannot mount a ramfs here (" << strerror(errno) << ")";
    mounted = true;
  }
  void TearDown() override {
    // The mount has to go before root is destroyed, which happens after TearDown. MNT_DETACH takes
    // it out of the tree even if it is still in use.
    if (mounted) umount2(mountPoint.c_str(), MNT_DETACH);
  }
  TempRoot root;
  std::string mountPoint;
  bool mounted = false;
};

TEST_F(NoExtendedAttributes, DosBitsReadClearAndCannotBeSet) {
  const std::string path = mountPoint + "/file.txt";
  ASSERT_TRUE(WriteWholeFile(path, "x"));
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  EXPECT_EQ(AttributesOf(path), kFileAttributeNormal);
  EXPECT_EQ(SetFileAttributesOf(path.c_str(), kFileAttributeHidden), kErrorNotSupported);
  // The mode could take the read-only bit, but archive has nowhere to go, so the whole request is
  // refused. The mode must still be 0644 afterwards: a half-applied change would show as 0444.
  EXPECT_EQ(SetFileAttributesOf(path.c_str(), kFileAttributeReadOnly | kFileAttributeArchive),
            kErrorNotSupported);
  EXPECT_EQ(ModeOf(path), 0644u);   // a refused change changes nothing
  // The bits that live in the mode still work.
  ASSERT_EQ(SetFileAttributesOf(path.c_str(), kFileAttributeReadOnly), 0u);
  EXPECT_EQ(AttributesOf(path), kFileAttributeReadOnly);
  // Clearing must succeed without extended attributes too, since there is nothing to store.
  ASSERT_EQ(SetFileAttributesOf(path.c_str(), kFileAttributeNormal), 0u);
  EXPECT_EQ(AttributesOf(path), kFileAttributeNormal);

  File file;
  ASSERT_EQ(OpenFileShared(path.c_str(), kFileAccessRead, kFileShareRead, kOpenExisting, file), 0u);
  FileInformation information;
  ASSERT_EQ(GetFileInformation(file, information), 0u);
  EXPECT_EQ(information.attributes, kFileAttributeNormal);
}

TEST(FileTimes, LastAccessIsSetAloneAndTimesAreRecent) {
  TempRoot root;
  const std::string path = root.Below("times.txt");
  // Two seconds of slack, because a file system may stamp files from a coarser clock than the one
  // read here.
  const FileTime before = CurrentFileTime() - 2 * kFileTimeTicksPerSecond;
  ASSERT_TRUE(WriteWholeFile(path, "x"));
  FileTimes times;
  ASSERT_EQ(GetFileTimesOf(path.c_str(), times), 0u);
  EXPECT_GE(times.lastWrite, before);
  // Creation is the birth time where the file system keeps one, else 0.
  EXPECT_TRUE(times.creation == 0 || times.creation >= before);

  const FileTime lastWrite = times.lastWrite;
  // A tick is 100 ns, so 1234500 ticks are 123.45 ms; the exact comparison below fails if the time
  // is cut to whole seconds or milliseconds.
  const FileTime chosen = FileTimeFromUnixSeconds(800000000) + 1234500;   // 1995, with 123.45 ms
  ASSERT_EQ(SetFileLastAccessOf(path.c_str(), chosen), 0u);
  ASSERT_EQ(GetFileTimesOf(path.c_str(), times), 0u);
  EXPECT_EQ(times.lastAccess, chosen);
  EXPECT_EQ(times.lastWrite, lastWrite);

  File file;
  ASSERT_EQ(OpenFileShared(path.c_str(), kFileAccessRead, kFileShareRead, kOpenExisting, file), 0u);
  // One second more than the time set by path, so the value read back can only come from this
  // call. The file is open for reading only, and that must be enough.
  ASSERT_EQ(SetFileLastAccess(file, chosen + kFileTimeTicksPerSecond), 0u);
  FileInformation information;
  ASSERT_EQ(GetFileInformation(file, information), 0u);
  EXPECT_EQ(information.lastAccess, chosen + kFileTimeTicksPerSecond);
  EXPECT_EQ(information.lastWrite, lastWrite);
  EXPECT_EQ(information.creation, times.creation);
  EXPECT_EQ(GetFileTimesOf(root.Below("missing").c_str(), times), kErrorFileNotFound);
}

}  // namespace
