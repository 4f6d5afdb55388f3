// Directory enumeration, finding a name in any letter case, and creating and removing
// directories.
#include <dirent.h>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/files/files.h"
#include "platform/text/text.h"
#include "tests/support/temp_root.h"

namespace {

// The names come in the order readdir gives them, with "." and ".." included. A folder that cannot
// be opened gives an empty list, which cannot equal a scan that found entries.
std::vector<std::string> RawListing(const std::string& path) {
  std::vector<std::string> names;
  DIR* directory = opendir(path.c_str());
  if (directory == nullptr) return names;
  while (const dirent* entry = readdir(directory)) names.push_back(entry->d_name);
  closedir(directory);
  return names;
}

TEST(DirectoryScan, ListsEveryEntryInFileSystemOrderWithAttributes) {
  TempRoot root;
  // Nothing else here makes the docs folder, so the rest of the test relies on WriteWholeFile
  // making the folders above the file.
  ASSERT_TRUE(WriteWholeFile(root.Below("docs/Index.htm"), "12345"));
  ASSERT_TRUE(WriteWholeFile(root.Below("docs/empty.txt"), ""));
  ASSERT_EQ(CreateDirectoryAt(root.Below("docs/sub").c_str()), 0u);
  ASSERT_EQ(SetFileAttributesOf(root.Below("docs/empty.txt").c_str(), kFileAttributeHidden), 0u);
  // The link's target does not exist, so a scan that needs the target of each entry would stop or
  // skip here. The entry must still be listed; its attributes are left unchecked.
  ASSERT_EQ(symlink("nowhere", root.Below("docs/dangling").c_str()), 0);

  DirectoryScan scan;
  ASSERT_EQ(OpenDirectoryScan(root.Below("docs").c_str(), scan), 0u);
  std::vector<std::string> names;
  std::map<std::string, DirectoryEntry> entries;
  DirectoryEntry entry;
  uint32_t result;
  // Zero means an entry was delivered. The loop ends on the first other result, which is kept so
  // that a normal end can be told from an error.
  while ((result = NextDirectoryEntry(scan, entry)) == 0) {
    names.push_back(entry.name);
    entries[entry.name] = entry;
  }
  EXPECT_EQ(result, kErrorNoMoreFiles);
  // A finished scan keeps giving the same result when asked again.
  EXPECT_EQ(NextDirectoryEntry(scan, entry), kErrorNoMoreFiles);
  // Compares the order as well as the names, so a scan that sorted or filtered its entries would
  // fail.
  EXPECT_EQ(names, RawListing(root.Below("docs")));
  // The six are ".", "..", Index.htm, empty.txt, sub and dangling. The map is checked besides the
  // list so that the lookups below find real entries and do not create blank ones.
  ASSERT_EQ(entries.size(), 6u);
  EXPECT_EQ(entries["."].attributes, kFileAttributeDirectory);
  EXPECT_EQ(entries[".."].attributes, kFileAttributeDirectory);
  EXPECT_EQ(entries["sub"].attributes, kFileAttributeDirectory);
  EXPECT_EQ(entries["sub"].size, 0u);
  EXPECT_EQ(entries["Index.htm"].attributes, kFileAttributeNormal);
  EXPECT_EQ(entries["Index.htm"].size, 5u);
  EXPECT_GT(entries["Index.htm"].lastWrite, kFileTimeUnixEpoch);
  EXPECT_EQ(entries["empty.txt"].attributes, kFileAttributeHidden);
  EXPECT_EQ(entries.count("dangling"), 1u);

  DirectoryScan missing;
  EXPECT_EQ(OpenDirectoryScan(root.Below("none").c_str(), missing), kErrorFileNotFound);
  // A scan whose opening failed holds no directory, and reading it gives an error of its own and
  // not the end of a listing.
  EXPECT_EQ(NextDirectoryEntry(missing, entry), kErrorInvalidHandle);
  // A file where a folder is expected gives a different result from a name that does not exist.
  EXPECT_EQ(OpenDirectoryScan(root.Below("docs/Index.htm").c_str(), missing), kErrorPathNotFound);
}

// Folder a holds one spelling and folder b three, so b shows that an exact match wins over the
// others whatever order the directory lists them in. A missing name, a name with a separator in it
// and a missing folder each have their own result.
TEST(FindNameInDirectory, FindsAnyLetterCaseAndPrefersTheExactName) {
  TempRoot root;
  ASSERT_TRUE(WriteWholeFile(root.Below("a/nobrowse"), ""));
  ASSERT_TRUE(WriteWholeFile(root.Below("b/NOBROWSE"), ""));
  ASSERT_TRUE(WriteWholeFile(root.Below("b/NoBrowse"), ""));
  ASSERT_TRUE(WriteWholeFile(root.Below("b/nobrowse"), ""));
  struct Case {
    const char* directory;
    const char* name;
    uint32_t expected;
    const char* actual;
  };
  const Case cases[] = {
      {"a", "NoBrowse", 0, "nobrowse"},
      {"b", "NoBrowse", 0, "NoBrowse"},
      {"b", "NOBROWSE", 0, "NOBROWSE"},
      {"a", "Other", kErrorFileNotFound, ""},
      {"a", "x/nobrowse", kErrorInvalidName, ""},
      {"none", "NoBrowse", kErrorPathNotFound, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.directory) + "/" + c.name);
    char actual[kFileNameCapacity] = {};
    EXPECT_EQ(FindNameInDirectory(root.Below(c.directory).c_str(), c.name, actual, sizeof actual),
              c.expected);
    // The buffer is compared after a success alone; what it holds after a refusal is not part of
    // the check.
    if (c.expected == 0) {
      EXPECT_STREQ(actual, c.actual);
    }
  }
  // Four bytes cannot hold "nobrowse", which needs eight and a terminator. The name does exist in
  // the folder, so the refusal is about room and not about a missing file.
  char small[4];
  EXPECT_EQ(FindNameInDirectory(root.Below("a").c_str(), "NoBrowse", small, sizeof small),
            kErrorInsufficientBuffer);
}

TEST(Directories, CreateRemoveAndCurrentDirectory) {
  TempRoot root;
  const std::string folder = root.Below("made");
  EXPECT_EQ(CreateDirectoryAt(folder.c_str()), 0u);
  EXPECT_EQ(CreateDirectoryAt(folder.c_str()), kErrorAlreadyExists);
  // The parent folder is missing, and it is not made on the way.
  EXPECT_EQ(CreateDirectoryAt(root.Below("no/such").c_str()), kErrorPathNotFound);
  ASSERT_TRUE(WriteWholeFile(folder + "/inside", "x"));
  EXPECT_EQ(RemoveDirectoryAt(folder.c_str()), kErrorDirNotEmpty);
  // The path exists but names a file, which is refused as a path and not as a missing name.
  EXPECT_EQ(RemoveDirectoryAt((folder + "/inside").c_str()), kErrorPathNotFound);
  // The folder has to be emptied first, since removing it does not remove its contents.
  ASSERT_EQ(DeleteFileAt((folder + "/inside").c_str()), 0u);
  EXPECT_EQ(RemoveDirectoryAt(folder.c_str()), 0u);
  EXPECT_EQ(RemoveDirectoryAt(folder.c_str()), kErrorFileNotFound);

  // NT paths name folders below the root's drives, and relative paths the current one.
  ASSERT_EQ(CreateDirectoryAt(root.Below("drives").c_str()), 0u);
  // The drive is itself a folder, drives/c below the root, as the read further down shows. It must
  // exist before WIN32APP can be made in it, because missing parents are refused.
  ASSERT_EQ(CreateDirectoryAt("C:\\"), 0u);
  ASSERT_EQ(CreateDirectoryAt("C:\\WIN32APP"), 0u);
  char previous[kLinuxPathCapacity];
  // The current directory belongs to the whole process, so it is kept here and put back at the end
  // for the tests that follow.
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  // Joins three things in one path: a lower-case drive letter, a folder in another letter case and
  // a step up with "..". It must still end in the one folder made above.
  ASSERT_EQ(SetCurrentDirectoryTo("c:\\win32app\\..\\WIN32APP"), 0u);
  ASSERT_TRUE(WriteWholeFile("relative.txt", "here"));
  // Reads the file back by its full Linux path, which proves where the relative write went.
  EXPECT_EQ(ReadWholeFile(root.Below("drives/c/WIN32APP/relative.txt")), "here");
  EXPECT_EQ(SetCurrentDirectoryTo(root.Below("none").c_str()), kErrorFileNotFound);
  ASSERT_EQ(SetCurrentDirectoryTo(previous), 0u);
}

TEST(Directories, MoveFileReplacingPutsTheNewFileInPlaceWhole) {
  TempRoot root;
  const std::string target = root.Below("list"), fresh = root.Below("list.new");
  ASSERT_TRUE(WriteWholeFile(target, "old"));
  ASSERT_TRUE(WriteWholeFile(fresh, "new contents"));
  EXPECT_EQ(MoveFileReplacing(fresh.c_str(), target.c_str()), 0u);
  EXPECT_EQ(ReadWholeFile(target), "new contents");
  // The first move took the source name away, so the same call now finds no source, and the target
  // must keep the contents it was given.
  EXPECT_EQ(MoveFileReplacing(fresh.c_str(), target.c_str()), kErrorFileNotFound);
  // The missing folder belongs to the destination, hence a path error. The source must stay where
  // it was, which the last line checks.
  EXPECT_EQ(MoveFileReplacing(target.c_str(), root.Below("none/list").c_str()), kErrorPathNotFound);
  EXPECT_EQ(ReadWholeFile(target), "new contents");
}

TEST(Directories, IdentityIsTheSameThroughEveryPathToAFile) {
  TempRoot root;
  ASSERT_EQ(CreateDirectoryAt(root.Below("a").c_str()), 0u);
  ASSERT_EQ(CreateDirectoryAt(root.Below("b").c_str()), 0u);
  ASSERT_EQ(symlink("a", root.Below("link").c_str()), 0);
  uint64_t volume = 0, index = 0, otherVolume = 0, otherIndex = 0;
  ASSERT_EQ(GetFileIdentityOf(root.Below("a").c_str(), volume, index), 0u);
  // Reaches folder a through the symbolic link, with an NT separator and a "." step added, so the
  // identity must be that of the folder and not that of the link.
  ASSERT_EQ(GetFileIdentityOf((root.Below("link") + "\\.").c_str(), otherVolume, otherIndex), 0u);
  EXPECT_EQ(volume, otherVolume);
  EXPECT_EQ(index, otherIndex);
  ASSERT_EQ(GetFileIdentityOf(root.Below("b").c_str(), otherVolume, otherIndex), 0u);
  // Compares the index alone, since two folders below one root may well lie on the same volume.
  EXPECT_NE(index, otherIndex);
  EXPECT_EQ(GetFileIdentityOf(root.Below("none").c_str(), otherVolume, otherIndex), kErrorFileNotFound);
}

}  // namespace
