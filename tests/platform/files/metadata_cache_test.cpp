// The request path's metadata cache: after any change, an answer given in a request scope
// opened after the change equals the answer from the disk; answers are held while nothing
// changes; links, paths outside the current directory and large changes stay correct.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/files/files.h"
#include "platform/files/metadata_cache.h"
#include "tests/support/temp_root.h"

namespace {

// A temporary site made the current directory, as the server makes its data directory.
class MetadataCacheTest : public ::testing::Test {
 protected:
  // With a null buffer getcwd allocates the result, so it must be freed here. It is checked before
  // the copy because a std::string cannot be built from a null pointer. The site becomes the
  // current directory last, once it exists, and the relative paths in the tests start from there.
  void SetUp() override {
    char* previous = getcwd(nullptr, 0);
    ASSERT_NE(previous, nullptr);
    previousDirectory = previous;
    free(previous);
    site = root.Below("site");
    outside = root.Below("outside");
    std::filesystem::create_directories(site);
    std::filesystem::create_directories(outside);
    ASSERT_EQ(SetCurrentDirectoryTo(site.c_str()), 0u);
  }
  // Runs before the members are destroyed, so the process has left the temporary site by the time
  // root goes away.
  void TearDown() override { (void)SetCurrentDirectoryTo(previousDirectory.c_str()); }

  // The assertion returns from this helper and not from its caller: a failed write marks the test
  // as failed, but the test runs on.
  static void Write(const std::string& path, const std::string& text) {
    ASSERT_TRUE(WriteWholeFile(path, text)) << path;
  }

  TempRoot root;
  std::string previousDirectory;
  std::string site;
  // Lies beside the site and not below it, so the tests reach it by absolute paths, links or hard
  // links.
  std::string outside;
};

// What one attribute lookup gave, in a form that can be compared whole. On a failure both helpers
// below set the attributes to 0, so two failed lookups are equal exactly when their results are.
struct Answer {
  uint32_t result;
  uint32_t attributes;
  bool operator==(const Answer&) const = default;
};

// Lets a failed comparison print both answers in readable form. The stream is set back to decimal
// because the hexadecimal setting would otherwise stay on for whatever is printed next.
std::ostream& operator<<(std::ostream& out, const Answer& answer) {
  return out << "result " << answer.result << ", attributes 0x" << std::hex << answer.attributes
             << std::dec;
}

// The reference answer, asked of the files directly, against which the cached one is judged.
Answer FromDisk(const char* path) {
  uint32_t attributes = 0;
  uint32_t result = GetFileAttributesOf(path, attributes);
  return {result, result == 0 ? attributes : 0};
}

// Asks the same question through the cache and has the same shape as FromDisk, so that the two can
// be compared directly.
Answer FromCache(const char* path) {
  uint32_t attributes = 0;
  uint32_t result = GetFileAttributesCached(path, attributes);
  return {result, result == 0 ? attributes : 0};
}

// One change to the site: what it starts from, the NT path asked, and the change.
struct ChangeRow {
  const char* name;
  // May be null when the row needs nothing in place beforehand; the loops test for that before
  // calling it.
  std::function<void(const std::string& site, const std::string& outside)> prepare;
  // Relative to the site, with NT separators, while the steps around it use Linux paths.
  const char* path;
  std::function<void(const std::string& site, const std::string& outside)> change;
};

// For each row the answer is asked twice in one scope, so that the second may come from the cache,
// then the change is made and a new scope must agree with the disk. The rows share one site and
// their changes pile up, so each uses names of its own.
TEST_F(MetadataCacheTest, EveryChangeIsSeenByTheNextScope) {
  const ChangeRow rows[] = {
      {"created", nullptr, "made.txt",
       [](const std::string& s, const std::string&) { Write(s + "/made.txt", "m"); }},
      {"created with its folders", nullptr, "a\\b\\made.txt",
       [](const std::string& s, const std::string&) { Write(s + "/a/b/made.txt", "m"); }},
      {"removed", [](const std::string& s, const std::string&) { Write(s + "/gone.txt", "g"); },
       "gone.txt",
       [](const std::string& s, const std::string&) { std::filesystem::remove(s + "/gone.txt"); }},
      {"hidden set", [](const std::string& s, const std::string&) { Write(s + "/h.txt", "h"); },
       "h.txt",
       [](const std::string& s, const std::string&) {
         ASSERT_EQ(SetFileAttributesOf((s + "/h.txt").c_str(), kFileAttributeHidden), 0u);
       }},
      {"system cleared", [](const std::string& s, const std::string&) {
         Write(s + "/sys.txt", "s");
         // The attribute is set before the first lookup, so the change to be noticed is its
         // removal.
         ASSERT_EQ(SetFileAttributesOf((s + "/sys.txt").c_str(), kFileAttributeSystem), 0u);
       },
       "sys.txt",
       [](const std::string& s, const std::string&) {
         ASSERT_EQ(SetFileAttributesOf((s + "/sys.txt").c_str(), kFileAttributeNormal), 0u);
       }},
      {"made read-only", [](const std::string& s, const std::string&) { Write(s + "/ro.txt", "r"); },
       "ro.txt",
       [](const std::string& s, const std::string&) {
         ASSERT_EQ(SetFileAttributesOf((s + "/ro.txt").c_str(), kFileAttributeReadOnly), 0u);
       }},
      {"hidden through a hard link elsewhere", [](const std::string& s, const std::string& o) {
         Write(s + "/linked.txt", "l");
         // Gives the same file a second name outside the site. The change is then made by that
         // name, and nothing in the site's folder is added, removed or renamed.
         std::filesystem::create_hard_link(s + "/linked.txt", o + "/linked.txt");
       },
       "linked.txt",
       [](const std::string&, const std::string& o) {
         ASSERT_EQ(SetFileAttributesOf((o + "/linked.txt").c_str(), kFileAttributeHidden), 0u);
       }},
      {"a hard link made, then hidden through it", [](const std::string& s, const std::string&) {
         Write(s + "/later.txt", "l");
       },
       "later.txt",
       [](const std::string& s, const std::string& o) {
         // Here the second name does not exist yet when the answer is first held, so links known
         // at that time cannot be relied on to foresee the change.
         std::filesystem::create_hard_link(s + "/later.txt", o + "/later.txt");
         ASSERT_EQ(SetFileAttributesOf((o + "/later.txt").c_str(), kFileAttributeHidden), 0u);
       }},
      {"its folder renamed", [](const std::string& s, const std::string&) {
         Write(s + "/folder/in.txt", "i");
       },
       "folder\\in.txt",
       [](const std::string& s, const std::string&) {
         // The file itself is untouched. Its answer goes stale because a folder above it now has
         // another name.
         std::filesystem::rename(s + "/folder", s + "/other");
       }},
      {"another folder renamed into its folder's place", [](const std::string& s,
                                                             const std::string&) {
         Write(s + "/place/in.txt", "i");
         Write(s + "/spare/in.txt", "i");
         // Both folders hold an in.txt, so the swap would be invisible in the answer if the spare
         // one were not hidden.
         ASSERT_EQ(SetFileAttributesOf((s + "/spare/in.txt").c_str(), kFileAttributeHidden), 0u);
       },
       "place\\in.txt",
       [](const std::string& s, const std::string&) {
         std::filesystem::remove_all(s + "/place");
         // The path is valid before and after, but leads to another file, so an answer tied to the
         // old folder would be wrong.
         std::filesystem::rename(s + "/spare", s + "/place");
       }},
      {"a file replaced by a folder", [](const std::string& s, const std::string&) {
         Write(s + "/shape", "f");
       },
       "shape",
       [](const std::string& s, const std::string&) {
         std::filesystem::remove(s + "/shape");
         // The name stays and the kind of thing behind it changes, which shows in the attributes
         // and not in the result.
         std::filesystem::create_directory(s + "/shape");
       }},
      {"a file in the way becomes a folder", [](const std::string& s, const std::string&) {
         Write(s + "/way", "f");
       },
       "way\\$KORAX$.ACL",
       [](const std::string& s, const std::string&) {
         // At the first lookup "way" is a file, so nothing can exist below it. The path starts to
         // exist when a folder takes its place.
         std::filesystem::remove(s + "/way");
         std::filesystem::create_directories(s + "/way/$KORAX$.ACL");
       }},
      {"a link pointed elsewhere", [](const std::string& s, const std::string& o) {
         Write(o + "/one/x.txt", "1");
         Write(o + "/two/x.txt", "2");
         // Marks the second target, so that the answers through the link differ before and after
         // it is pointed there.
         ASSERT_EQ(SetFileAttributesOf((o + "/two/x.txt").c_str(), kFileAttributeHidden), 0u);
         std::filesystem::create_directory_symlink(o + "/one", s + "/link");
       },
       "link\\x.txt",
       [](const std::string& s, const std::string& o) {
         std::filesystem::remove(s + "/link");
         std::filesystem::create_directory_symlink(o + "/two", s + "/link");
       }},
      {"the folder above a link's target renamed", [](const std::string& s,
                                                       const std::string& o) {
         Write(o + "/deep/t/x.txt", "x");
         std::filesystem::create_directory_symlink(o + "/deep/t", s + "/deeplink");
       },
       "deeplink\\x.txt",
       [](const std::string&, const std::string& o) {
         // Neither the link nor the folder it names is changed directly. Renaming the folder above
         // the target leaves the link pointing at nothing, and the lookup must then fail.
         std::filesystem::rename(o + "/deep", o + "/deeper");
       }},
      {"the data directory's own attributes", nullptr, ".",
       [](const std::string& s, const std::string&) {
         // The path asked is "." and the change is made by the absolute path, so the watched
         // folder is here the object itself and not the parent of a changed entry.
         ASSERT_EQ(SetFileAttributesOf(s.c_str(), kFileAttributeHidden), 0u);
       }},
  };
  for (const ChangeRow& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.prepare) row.prepare(site, outside);
    {
      // This scope is closed before the change is made. The promise under test concerns scopes
      // opened after a change, not one already open.
      FileMetadataRequestScope scope;
      EXPECT_EQ(FromCache(row.path), FromDisk(row.path)) << "before";
      EXPECT_EQ(FromCache(row.path), FromDisk(row.path)) << "before, held";
    }
    // Taken from the disk before the change, for the check at the end of the loop that the row
    // really altered the answer.
    const Answer before = FromDisk(row.path);
    row.change(site, outside);
    FileMetadataRequestScope scope;
    EXPECT_EQ(FromCache(row.path), FromDisk(row.path)) << "after";
    // Without this a row whose change has no visible effect would pass even with a cache that
    // noticed nothing.
    EXPECT_NE(FromDisk(row.path), before) << "the row changes nothing it can observe";
  }
}

TEST_F(MetadataCacheTest, AnswersAreHeldWhileNothingChanges) {
  Write(site + "/docs/readme.txt", "r");
  {
    FileMetadataRequestScope scope;
    EXPECT_EQ(FromCache("docs\\readme.txt").result, 0u);
    // A missing name is an answer worth holding too: with the file above it makes the two answers
    // counted below.
    EXPECT_EQ(FromCache("$KORAX$.GAC").result, kErrorFileNotFound);
  }
  const FileMetadataCounts filled = CountFileMetadata();
  // The checks on counts mean something only with a working cache, so the test stops here if it is
  // off.
  ASSERT_TRUE(filled.enabled) << "the temporary root lies on a file system that reports changes";
  EXPECT_EQ(filled.answers, 2u);
  // Each round opens a new scope, so the answers have to survive from one scope to the next and
  // not just within one.
  for (int round = 0; round < 3; ++round) {
    FileMetadataRequestScope scope;
    EXPECT_EQ(FromCache("docs\\readme.txt").result, 0u);
    EXPECT_EQ(FromCache("$KORAX$.GAC").result, kErrorFileNotFound);
  }
  // An unchanged generation shows that the cache was not emptied and refilled in between, which
  // the count of answers alone could not tell.
  EXPECT_EQ(CountFileMetadata().generation, filled.generation) << "nothing was forgotten";
  EXPECT_EQ(CountFileMetadata().answers, 2u);

  // Paths through a link or outside the current directory are answered from the disk only.
  std::filesystem::create_directory_symlink(site + "/docs", site + "/alias");
  FileMetadataRequestScope scope;
  EXPECT_EQ(FromCache("alias\\readme.txt"), FromDisk("alias\\readme.txt"));
  const std::string absolute = site + "/docs/readme.txt";
  EXPECT_EQ(FromCache(absolute.c_str()), FromDisk(absolute.c_str()));
  // The two held answers went when the alias was made in the site, and neither of the lookups
  // since then may be held, so the count is 0 and not 1 or 2.
  EXPECT_EQ(CountFileMetadata().answers, 0u) << "the link's creation forgot the rest";
}

// The attribute flips in each round, hidden in even rounds and normal in odd ones, so an answer
// left from the round before is always the wrong one. Changes this close together may carry equal
// time stamps, so comparing times would not be enough to notice them.
TEST_F(MetadataCacheTest, ChangesQuickerThanTheClockAreSeen) {
  Write(site + "/quick.txt", "q");
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE(round);
    const uint32_t attributes = round % 2 == 0 ? kFileAttributeHidden : kFileAttributeNormal;
    ASSERT_EQ(SetFileAttributesOf("quick.txt", attributes), 0u);
    FileMetadataRequestScope scope;
    // Compared with the value just set and not with a second lookup.
    EXPECT_EQ(FromCache("quick.txt").attributes, attributes);
  }
}

// No scope is opened here, so each call has to take account of the changes before it by itself.
// The same is asked of attributes and of finding a name in any letter case.
TEST_F(MetadataCacheTest, LookupsOutsideAScopeSeeEveryEarlierChange) {
  Write(site + "/bare.txt", "b");
  EXPECT_EQ(FromCache("bare.txt").attributes, kFileAttributeNormal);
  ASSERT_EQ(SetFileAttributesOf("bare.txt", kFileAttributeHidden), 0u);
  EXPECT_EQ(FromCache("bare.txt").attributes, kFileAttributeHidden);
  char actual[kFileNameCapacity];
  EXPECT_EQ(FindNameInDirectoryCached(".", "NoBrowse", actual, sizeof actual), kErrorFileNotFound);
  // Makes the name in another letter case than the one asked for. The earlier "not found" must be
  // dropped, and the name then reported as it is on the disk.
  Write(site + "/NOBROWSE", "");
  EXPECT_EQ(FindNameInDirectoryCached(".", "NoBrowse", actual, sizeof actual), 0u);
  EXPECT_STREQ(actual, "NOBROWSE");
}

// Turns a scan into lines of name, attributes and size, in the order delivered, so that two
// listings can be compared and printed as a whole. The last line holds the result that ended the
// scan, so a listing broken off by an error differs from a complete one with the same entries.
std::vector<std::string> Describe(DirectoryScan& scan) {
  std::vector<std::string> lines;
  DirectoryEntry entry;
  uint32_t result;
  while ((result = NextDirectoryEntry(scan, entry)) == 0) {
    lines.push_back(std::string(entry.name) + " " + std::to_string(entry.attributes) + " " +
                    std::to_string(entry.size));
  }
  lines.push_back("end " + std::to_string(result));
  return lines;
}

std::vector<std::string> ListedFromDisk(const char* folder) {
  DirectoryScan scan;
  uint32_t result = OpenDirectoryScan(folder, scan);
  // A folder that cannot be opened gives a single line with the result, so refusals are compared
  // in the same way as listings.
  if (result != 0) return {"open " + std::to_string(result)};
  return Describe(scan);
}

// Differs from ListedFromDisk in the opening call alone. The entries of both scans are read by the
// same function, so a difference between the lists comes from the scan.
std::vector<std::string> ListedFromCache(const char* folder) {
  DirectoryScan scan;
  uint32_t result = OpenDirectoryScanCached(folder, scan);
  if (result != 0) return {"open " + std::to_string(result)};
  return Describe(scan);
}

// Follows the pattern of the test of single answers, but compares whole listings. The rows work on
// one folder and depend on their order: b.txt is hidden before it is removed, and the folder
// itself goes last.
TEST_F(MetadataCacheTest, ListingsFollowEveryChangeToTheirEntries) {
  const ChangeRow rows[] = {
      {"an entry created", nullptr, "list\\",
       [](const std::string& s, const std::string&) { Write(s + "/list/new.txt", "new"); }},
      {"an entry grown", nullptr, "list\\",
       [](const std::string& s, const std::string&) { Write(s + "/list/a.txt", "longer"); }},
      {"an entry hidden", nullptr, "list\\",
       [](const std::string& s, const std::string&) {
         ASSERT_EQ(SetFileAttributesOf((s + "/list/b.txt").c_str(), kFileAttributeHidden), 0u);
       }},
      {"an entry grown through a hard link elsewhere", [](const std::string& s,
                                                           const std::string& o) {
         // Gives a.txt a second name outside the site. The write through it changes the size in
         // the listing, though the listed folder sees no change to its names.
         std::filesystem::create_hard_link(s + "/list/a.txt", o + "/a.txt");
       },
       "list\\",
       [](const std::string&, const std::string& o) { Write(o + "/a.txt", "grown far away"); }},
      {"an entry removed", nullptr, "list\\",
       [](const std::string& s, const std::string&) { std::filesystem::remove(s + "/list/b.txt"); }},
      {"a subfolder hidden", nullptr, "list\\",
       [](const std::string& s, const std::string&) {
         // Changes the attributes of the subfolder as an entry of the list; nothing inside the
         // subfolder is touched.
         ASSERT_EQ(SetFileAttributesOf((s + "/list/sub").c_str(), kFileAttributeHidden), 0u);
       }},
      {"the data directory's entries", nullptr, ".",
       [](const std::string& s, const std::string&) { Write(s + "/top.txt", "top"); }},
      {"the folder removed", nullptr, "list\\",
       [](const std::string& s, const std::string&) { std::filesystem::remove_all(s + "/list"); }},
  };
  // The starting contents are made once, before the loop, since the rows without a step of their
  // own rely on them. The sizes 1 and 2 differ from what the later writes leave.
  Write(site + "/list/a.txt", "a");
  Write(site + "/list/b.txt", "bb");
  std::filesystem::create_directories(site + "/list/sub");
  for (const ChangeRow& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.prepare) row.prepare(site, outside);
    {
      FileMetadataRequestScope scope;
      EXPECT_EQ(ListedFromCache(row.path), ListedFromDisk(row.path)) << "before";
      EXPECT_EQ(ListedFromCache(row.path), ListedFromDisk(row.path)) << "before, held";
    }
    row.change(site, outside);
    // A second scope, opened after the change; the one above has already ended at its brace.
    FileMetadataRequestScope scope;
    EXPECT_EQ(ListedFromCache(row.path), ListedFromDisk(row.path)) << "after";
  }
}

TEST_F(MetadataCacheTest, AListingWithALinkIsReadFromTheDiskEachTime) {
  Write(outside + "/target.txt", "t");
  Write(site + "/links/plain.txt", "p");
  // The target lies outside the site, so it can change without any change in the links folder.
  std::filesystem::create_symlink(outside + "/target.txt", site + "/links/pointer.txt");
  {
    FileMetadataRequestScope scope;
    EXPECT_EQ(ListedFromCache("links\\"), ListedFromDisk("links\\"));
  }
  // The listing was read inside the scope above, yet none may be held, because one of its entries
  // is a link.
  EXPECT_EQ(CountFileMetadata().listings, 0u);
  // Grows the target from 1 byte to 15 without touching the links folder; the next listing must
  // still agree with the disk.
  Write(outside + "/target.txt", "the target grew");
  FileMetadataRequestScope scope;
  EXPECT_EQ(ListedFromCache("links\\"), ListedFromDisk("links\\"));
}

TEST_F(MetadataCacheTest, AFolderWatchedTwoWaysStillReportsItsNames) {
  // The folder is watched for its names as a folder on a path, then again as an entry of a
  // listing; the second watch must not narrow what the first one reports.
  std::filesystem::create_directories(site + "/outer/inner");
  {
    FileMetadataRequestScope scope;
    // Must come before the listing. Looking for a missing name makes the cache follow the names in
    // inner, which is the watch the next line could narrow.
    EXPECT_EQ(FromCache("outer\\inner\\late.txt").result, kErrorFileNotFound);
    // Now inner is an entry of the listing of outer, which brings in the second watch on the same
    // folder.
    EXPECT_EQ(ListedFromCache("outer\\"), ListedFromDisk("outer\\"));
  }
  Write(site + "/outer/inner/late.txt", "");   // a name made, and no data written
  FileMetadataRequestScope scope;
  // If the names in inner were no longer reported, the cache would still say that late.txt is
  // missing.
  EXPECT_EQ(FromCache("outer\\inner\\late.txt"), FromDisk("outer\\inner\\late.txt"));
}

TEST_F(MetadataCacheTest, ChangesAreSeenPastTheLimitsOfWatchesAndAnswers) {
  // More files than the cache watches at once: it starts afresh on the way, and every
  // answer, held or not, stays right.
  constexpr int kFiles = 9000;
  std::filesystem::create_directories(site + "/many");
  // Gives the NT path for the lookups; the writes and changes below spell the same file with Linux
  // separators.
  auto name = [](int index) { return "many\\f" + std::to_string(index) + ".txt"; };
  for (int index = 0; index < kFiles; ++index) {
    Write(site + "/many/f" + std::to_string(index) + ".txt", "");
  }
  {
    // All the lookups share one scope, so the limits are reached while it is open and not between
    // requests.
    FileMetadataRequestScope scope;
    for (int index = 0; index < kFiles; ++index) {
      // Stops at the first wrong answer instead of reporting up to 9000 of them.
      ASSERT_EQ(FromCache(name(index).c_str()).result, 0u) << index;
    }
  }
  // The files are 0, 1, 4500 and 8999: asked about first, halfway and last, so both the oldest and
  // the newest answers are tested, whichever of them are still held.
  const int changed[] = {0, 1, kFiles / 2, kFiles - 1};
  for (int index : changed) {
    ASSERT_EQ(SetFileAttributesOf((site + "/many/f" + std::to_string(index) + ".txt").c_str(),
                                  kFileAttributeHidden),
              0u);
  }
  FileMetadataRequestScope scope;
  for (int index : changed) {
    SCOPED_TRACE(index);
    EXPECT_EQ(FromCache(name(index).c_str()).attributes, kFileAttributeHidden);
  }
  // A file that was not changed, to show that its neighbours' changes did not spoil its answer.
  EXPECT_EQ(FromCache(name(2).c_str()), FromDisk(name(2).c_str()));
}

TEST_F(MetadataCacheTest, EveryThreadSeesAChangeMadeByAnother) {
  // One thread changes a file and then lets the readers go; each reader opens its own
  // scope and must see the change, whichever of them drained the events.
  constexpr int kReaders = 4;
  // The file is hidden in even rounds and normal in odd ones. Writer and readers work out the
  // expected value from the round number, so they need not share it.
  constexpr int kRounds = 200;
  Write(site + "/shared.txt", "s");
  Write(site + "/other/a.txt", "a");
  // Five threads take part, the four readers and this one. Each round passes the barrier twice:
  // once when the change is complete and once when the readers have looked.
  std::barrier rounds(kReaders + 1);
  // Counted by several threads at once, hence atomic.
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int reader = 0; reader < kReaders; ++reader) {
    // The reader's number is captured by value because the loop variable moves on while the thread
    // runs. The rest is captured by reference and outlives the threads, which are joined below.
    readers.emplace_back([&, reader] {
      for (int round = 0; round < kRounds; ++round) {
        rounds.arrive_and_wait();   // the change of this round is complete
        {
          // Opened after the first wait and closed before the second, so the scope lies wholly
          // between two changes.
          FileMetadataRequestScope scope;
          const uint32_t expected = round % 2 == 0 ? kFileAttributeHidden : kFileAttributeNormal;
          if (FromCache("shared.txt").attributes != expected) ++wrong;
          // Other answers filled at the same time, so that fills and flushes overlap.
          if (reader % 2 == 0) (void)FromCache("other\\a.txt");
          else (void)ListedFromCache("other\\");
        }
        // Holds back the next change until the readers are done; without it a reader could see the
        // value of the following round and count it as wrong.
        rounds.arrive_and_wait();   // every reader has looked
      }
    });
  }
  for (int round = 0; round < kRounds; ++round) {
    const uint32_t attributes = round % 2 == 0 ? kFileAttributeHidden : kFileAttributeNormal;
    // Deliberately does not end the test on failure: returning here would leave the readers at the
    // barrier and destroy threads that are still joinable.
    EXPECT_EQ(SetFileAttributesOf("shared.txt", attributes), 0u);
    // Lets the readers go, now that the change has been made.
    rounds.arrive_and_wait();
    // Waits until they have looked, so the next round may change the file.
    rounds.arrive_and_wait();
  }
  // The count is read after the joins, when no reader can add to it any more.
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(MetadataCacheTest, AHeldListingIsUsedWhileNothingChanges) {
  Write(site + "/held/a.txt", "a");
  {
    FileMetadataRequestScope scope;
    EXPECT_EQ(ListedFromCache("held\\"), ListedFromDisk("held\\"));
  }
  const FileMetadataCounts filled = CountFileMetadata();
  // The folder holds no link, so its listing is one that may be held, and the scope above must
  // have left exactly that one.
  EXPECT_EQ(filled.listings, 1u);
  FileMetadataRequestScope scope;
  EXPECT_EQ(ListedFromCache("held\\"), ListedFromDisk("held\\"));
  // The same generation as before means that the listing was not thrown away between the two
  // scopes.
  EXPECT_EQ(CountFileMetadata().generation, filled.generation);
}

}  // namespace
