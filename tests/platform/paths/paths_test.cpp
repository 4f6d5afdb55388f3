// NT paths to Linux paths, the system root's location and its fresh layout.
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

#include "platform/paths/paths.h"
#include "platform/text/text.h"
#include "tests/support/temp_root.h"

namespace {

// Checks how NT path text becomes Linux paths, the lookups built on the system root, and the
// layout made in a fresh root. Mapping cases go through Mapped, which folds result and text into
// one string, so a failed call compares as "error 206" and not as whatever the buffer held. The
// root comes from the environment variable WENDRAKE_ROOT, so a test steers the code by holding a
// TempRoot or by calling setenv before the call under test.
std::string Mapped(const char* ntPath) {
  char linuxPath[kLinuxPathCapacity];
  const uint32_t result = MapNtPath(ntPath, linuxPath, sizeof linuxPath);
  return result == 0 ? std::string(linuxPath) : "error " + std::to_string(result);
}

TEST(MapNtPath, MapsDriveLinuxAndRelativePaths) {
  TempRoot root;
  const std::string r = root.Path();
  struct Case {
    const char* ntPath;
    std::string expected;
  };
  // Only the drive letter is lowered; the other names keep their case. With a drive, ".." stops at
  // the drive's folder, so "C:\a\..\..\..\b" gives drives/c/b, while without one it is kept, as in
  // "../up".
  const Case cases[] = {
      {"C:\\WINDOWS\\SYSTEM32", r + "/drives/c/WINDOWS/SYSTEM32"},
      {"c:/win32app/hvx", r + "/drives/c/win32app/hvx"},
      {"D:\\data\\Index.HTM", r + "/drives/d/data/Index.HTM"},
      {"z:\\a/b\\c", r + "/drives/z/a/b/c"},
      {"C:", r + "/drives/c"},
      {"C:\\", r + "/drives/c"},
      {"C:\\dir\\", r + "/drives/c/dir/"},
      {"C:docs\\x", r + "/drives/c/docs/x"},
      {"C:\\a\\.\\b", r + "/drives/c/a/b"},
      {"C:\\a\\..\\b", r + "/drives/c/b"},
      {"C:\\..\\..\\etc\\passwd", r + "/drives/c/etc/passwd"},
      {"C:\\a\\..\\..\\..\\b", r + "/drives/c/b"},
      {"C:\\a\\\\b", r + "/drives/c/a/b"},
      {"/usr/share/doc", "/usr/share/doc"},
      {"/srv/web\\docs\\a.htm", "/srv/web/docs/a.htm"},
      {"\\tmp\\x", "/tmp/x"},
      {"docs\\page.htm", "docs/page.htm"},
      {"$KORAX$.GAC", "$KORAX$.GAC"},
      {"..\\up", "../up"},
      {"", ""},
      {"1:\\x", "1:/x"},   // not a drive letter: a relative name
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ntPath);
    EXPECT_EQ(Mapped(c.ntPath), c.expected);
  }
}

TEST(MapNtPath, ReadsTheRootAtEveryCall) {
  {
    TempRoot first;
    EXPECT_EQ(Mapped("C:\\x"), first.Path() + "/drives/c/x");
  }
  // A root remembered from the first block would give first's path here.
  TempRoot second;
  EXPECT_EQ(Mapped("C:\\x"), second.Path() + "/drives/c/x");
  setenv("WENDRAKE_ROOT", "/srv/wendrake///", 1);
  EXPECT_EQ(Mapped("C:\\x"), "/srv/wendrake/drives/c/x");
  // An empty variable counts as unset: both give the default root.
  setenv("WENDRAKE_ROOT", "", 1);
  EXPECT_EQ(Mapped("C:\\x"), "/var/lib/wendrake/drives/c/x");
  unsetenv("WENDRAKE_ROOT");
  EXPECT_EQ(Mapped("C:\\x"), "/var/lib/wendrake/drives/c/x");
}

TEST(MapNtPath, TooLongForTheBufferIs206) {
  TempRoot root;
  // Counts the terminator, so needed is the smallest capacity that works and needed - 1 the
  // largest that fails, leaving needed - 2 characters of text.
  const size_t needed = root.Path().size() + strlen("/drives/c/abc") + 1;
  char small[256];
  ASSERT_LT(needed, sizeof small);
  EXPECT_EQ(MapNtPath("C:\\abc", small, needed), 0u);
  EXPECT_EQ(MapNtPath("C:\\abc", small, needed - 1), kErrorFilenameExceedsRange);
  EXPECT_EQ(strlen(small), needed - 2);   // cut, but terminated
  // "a/b/c" has five characters and needs six bytes.
  EXPECT_EQ(MapNtPath("a\\b\\c", small, 5), kErrorFilenameExceedsRange);
  EXPECT_EQ(MapNtPath(nullptr, small, sizeof small), kErrorInvalidParameter);
}

TEST(SystemRoot, FilePathsAndDirectoryTexts) {
  TempRoot root;
  char path[kLinuxPathCapacity];
  ASSERT_EQ(GetSystemRootPath(path, sizeof path), 0u);
  EXPECT_EQ(std::string(path), root.Path());
  ASSERT_EQ(GetSystemRootFilePath("run/Wendrake.ctl", path, sizeof path), 0u);
  EXPECT_EQ(std::string(path), root.Path() + "/run/Wendrake.ctl");
  // The name must be relative to the root; an absolute one is refused, not joined.
  EXPECT_EQ(GetSystemRootFilePath("/etc/passwd", path, sizeof path), kErrorInvalidParameter);
  EXPECT_EQ(GetSystemRootFilePath("registry.db", path, 4), kErrorFilenameExceedsRange);

  char text[32];
  ASSERT_EQ(GetWindowsDirectoryText(text, sizeof text), 0u);
  EXPECT_STREQ(text, "C:\\WINDOWS");
  ASSERT_EQ(GetSystemDirectoryText(text, sizeof text), 0u);
  EXPECT_STREQ(text, "C:\\WINDOWS\\SYSTEM32");
  // The text takes 19 characters and a terminator. These two calls report a short buffer with
  // another code than the path calls above.
  EXPECT_EQ(GetSystemDirectoryText(text, 10), kErrorInsufficientBuffer);
}

// Gives 0 when stat fails, so 0 stands for "not there" and S_ISDIR of it is false.
mode_t ModeOf(const std::string& path) {
  struct stat status = {};
  if (stat(path.c_str(), &status) != 0) return 0;
  return status.st_mode;
}

TEST(SystemRoot, PrepareCreatesTheLayoutAndIsIdempotent) {
  TempRoot root;
  // A folder not yet made, so that PrepareSystemRoot has to create the root itself as well; the
  // empty name in the loop checks it.
  const std::string base = root.Path() + "/fresh";
  setenv("WENDRAKE_ROOT", base.c_str(), 1);
  ASSERT_EQ(PrepareSystemRoot(), 0u);
  for (const char* folder : {"", "/eventlog", "/run", "/drives/c/WINDOWS/SYSTEM32"}) {
    SCOPED_TRACE(folder);
    EXPECT_TRUE(S_ISDIR(ModeOf(base + folder)));
  }
  EXPECT_EQ(ModeOf(base + "/run") & 0777, 0700u);
  EXPECT_EQ(ModeOf(base + "/registry.db"), 0u);   // left to the registry

  // A second call keeps what is there, and makes run/ private again.
  ASSERT_TRUE(WriteWholeFile(base + "/drives/c/WINDOWS/keep.ini", "x"));
  // Widened on purpose: a second call that merely skipped existing folders would leave 0755.
  ASSERT_EQ(chmod((base + "/run").c_str(), 0755), 0);
  ASSERT_EQ(PrepareSystemRoot(), 0u);
  EXPECT_EQ(ReadWholeFile(base + "/drives/c/WINDOWS/keep.ini"), "x");
  EXPECT_EQ(ModeOf(base + "/run") & 0777, 0700u);
}

TEST(SystemRoot, PrepareReportsARootThatCannotBeMade) {
  TempRoot root;
  ASSERT_TRUE(WriteWholeFile(root.Below("plainfile"), "x"));
  // Nothing can be created below a regular file, whatever the user's rights.
  const std::string below = root.Below("plainfile/root");
  setenv("WENDRAKE_ROOT", below.c_str(), 1);
  EXPECT_EQ(PrepareSystemRoot(), kErrorPathNotFound);
}

}  // namespace
