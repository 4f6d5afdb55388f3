// When a change on disk takes effect, end to end: documents, hidden and system, "NoBrowse"
// markers, listed folders and access-control files that appear, each changed between two
// requests with no pause and seen by the second; a loaded list kept until control code 128;
// an opener that shares nothing keeping a document from clients exactly while it holds it.
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/settings.h"
#include "platform/files/files.h"
#include "tests/e2e/harness.h"

namespace {

std::string Get(uint16_t port, const std::string& url) {
  return ExchangeRaw(port, "GET " + url + " HTTP/1.0\r\n\r\n");
}

// Without a CR LF, find gives npos and the whole text is returned, so an empty answer compares as
// "" and fails against any status.
std::string StatusLine(const std::string& response) {
  return response.substr(0, response.find("\r\n"));
}

// An answer without a blank line gives "", just like one whose body is empty.
std::string Body(const std::string& response) {
  size_t end = response.find("\r\n\r\n");
  return end == std::string::npos ? "" : response.substr(end + 4);
}

constexpr const char* kOk = "HTTP/1.0 200 OK";
// Whole status lines are compared, because a missing document and a folder that may not be listed
// are both 404 and differ in the text alone.
constexpr const char* kNotFound = "HTTP/1.0 404 The requested URL was not found";
constexpr const char* kNotBrowsable = "HTTP/1.0 404 Browsing is not permitted in that directory";
constexpr const char* kRefused = "HTTP/1.0 401 Unauthorized -- authentication failed";

// One change: the files it starts from, the URL asked before and after, the change made
// between the two requests, and what each answer must hold ("" where the body is not
// examined; headers included). The first request also fills whatever the server keeps
// about the URL.
struct ChangeRow {
  const char* name;
  // May be null when the row starts from nothing; RunRows then skips it.
  std::function<void(const std::string& site)> prepare;
  const char* url;
  // Must be set in each row, since RunRows calls it without a check.
  std::function<void(const std::string& site)> change;
  const char* statusBefore;
  const char* statusAfter;
  // Looked for in the whole answer, so a header such as Content-length can be named.
  std::string afterHolds = "";
  // Looked for in the body alone, so header text cannot make it fail.
  std::string afterLacks = "";
};

// Runs tables of changes against one running server. The lambdas receive the site's path as an
// argument and call the static helpers Write and SetAttributes, so they need no access to the
// fixture object.
class ChangeVisibility : public KoraxTest {
 protected:
  void SetUp() override {
    KoraxTest::SetUp();
    // Saved before the service starts, because the rows that ask for a folder need listings to be
    // allowed.
    ASSERT_EQ(SaveSettingNumber(kValueBrowsingEnabled, 1), 0u);
    outside = root.Below("outside");
    std::filesystem::create_directories(outside);
  }

  // Prepares every row, starts the service once, and runs each row's two requests around
  // its change. Every row works on files of its own, so one row cannot hide another's fault.
  void RunRows(const std::vector<ChangeRow>& rows) {
    // All preparation comes before the start, so the change is the one thing that happens to a
    // row's files while the server runs.
    for (const ChangeRow& row : rows) {
      if (row.prepare) row.prepare(site);
    }
    StartService();
    for (const ChangeRow& row : rows) {
      SCOPED_TRACE(row.name);
      // Twice before the change, so that the second answer may come from what the first
      // one left behind.
      for (int round = 0; round < 2; ++round) {
        // Must hold in both rounds: a first answer read from disk and a second that may rest on
        // something remembered have to agree.
        EXPECT_EQ(StatusLine(Get(port, row.url)), row.statusBefore) << "before, round " << round;
      }
      // No pause before or after: the next request must already see the change.
      row.change(site);
      // Asked once only. A second try could hide a first answer that was still the old one.
      std::string after = Get(port, row.url);
      EXPECT_EQ(StatusLine(after), row.statusAfter);
      if (!row.afterHolds.empty()) {
        EXPECT_NE(after.find(row.afterHolds), std::string::npos) << after;
      }
      // An empty string would be found in any text, so it has to be skipped here.
      if (!row.afterLacks.empty()) {
        EXPECT_EQ(Body(after).find(row.afterLacks), std::string::npos) << after;
      }
    }
  }

  // Rows name files in folders that do not exist yet, such as "/newfolder/made.txt", and rely on
  // WriteWholeFile to make the folders on the way.
  static void Write(const std::string& path, const std::string& text) {
    ASSERT_TRUE(WriteWholeFile(path, text)) << path;
  }
  // Sets the attributes to exactly this value, so passing kFileAttributeNormal clears hidden and
  // system again.
  static void SetAttributes(const std::string& path, uint32_t attributes) {
    ASSERT_EQ(SetFileAttributesOf(path.c_str(), attributes), 0u) << path;
  }

  std::string outside;   // a folder beside the site, never served itself
};

TEST_F(ChangeVisibility, DocumentsAreSeenAsTheyAreNow) {
  // A local copy that the lambdas capture by value, so they do not have to capture the fixture.
  const std::string far = outside;
  RunRows({
      {"a document created", nullptr, "/made.txt",
       [](const std::string& s) { Write(s + "/made.txt", "made now"); }, kNotFound, kOk,
       "made now"},
      {"a document created in a folder made with it", nullptr, "/newfolder/made.txt",
       [](const std::string& s) { Write(s + "/newfolder/made.txt", "new folder"); },
       kNotFound, kOk, "new folder"},
      {"a document changed in place, longer", [](const std::string& s) {
         // The replacement text "a good deal longer now" has 22 characters, so the Content-length
         // in the row proves that the size was taken anew, and the absence of "short" that the
         // content was.
         Write(s + "/changed.txt", "short");
       },
       "/changed.txt",
       [](const std::string& s) { Write(s + "/changed.txt", "a good deal longer now"); }, kOk,
       kOk, "Content-length: 22\r\n", "short"},
      {"a document replaced by a rename", [](const std::string& s) {
         // Both files exist before the service starts, so the change consists of the rename alone.
         Write(s + "/renamed.txt", "old");
         Write(s + "/renamed.tmp", "the new bytes");
       },
       "/renamed.txt",
       [](const std::string& s) {
         // The rename puts another file under the old name without writing to the document, so
         // watching the old file's content would not show it.
         std::filesystem::rename(s + "/renamed.tmp", s + "/renamed.txt");
       },
       kOk, kOk, "the new bytes"},
      {"a document removed", [](const std::string& s) { Write(s + "/gone.txt", "here"); },
       "/gone.txt", [](const std::string& s) { std::filesystem::remove(s + "/gone.txt"); },
       kOk, kNotFound},
      {"the folder of a document renamed", [](const std::string& s) {
         Write(s + "/folder/inside.txt", "inside");
       },
       "/folder/inside.txt",
       [](const std::string& s) {
         // The document itself is untouched; only the folder above it gets another name, and the
         // old URL must stop working.
         std::filesystem::rename(s + "/folder", s + "/folder2");
       },
       kOk, kNotFound},
      {"a symbolic link to a folder pointed elsewhere", [far](const std::string& s) {
         // Both targets lie outside the site and hold a file of the same name, so the body alone
         // tells which of them was served.
         Write(far + "/first/pointed.txt", "first");
         Write(far + "/second/pointed.txt", "second");
         std::filesystem::create_directory_symlink(far + "/first", s + "/pointer");
       },
       "/pointer/pointed.txt",
       [far](const std::string& s) {
         // A link cannot be edited in place. A second one is made beside it and renamed over the
         // first, which replaces the link itself and not its target, so the name never goes
         // missing.
         std::filesystem::create_directory_symlink(far + "/second", s + "/pointer.new");
         std::filesystem::rename(s + "/pointer.new", s + "/pointer");
       },
       kOk, kOk, "second"},
      {"the folder above a link's target renamed", [far](const std::string& s) {
         // The link leads two levels down, so the folder that is renamed later is neither the link
         // nor its direct target.
         Write(far + "/deep/target/linked.txt", "deep");
         std::filesystem::create_directory_symlink(far + "/deep/target", s + "/deeplink");
       },
       "/deeplink/linked.txt",
       [far](const std::string&) {
         // Leaves the link pointing at nothing. Nothing inside the site changes, so the server has
         // to notice an event that lies wholly outside it.
         std::filesystem::rename(far + "/deep", far + "/deeper");
       },
       kOk, kNotFound},
  });
}

TEST_F(ChangeVisibility, HiddenAndSystemTakeEffectAtOnce) {
  const std::string far = outside;
  RunRows({
      {"hidden set", [](const std::string& s) { Write(s + "/hide.txt", "h"); }, "/hide.txt",
       [](const std::string& s) { SetAttributes(s + "/hide.txt", kFileAttributeHidden); }, kOk,
       kNotFound},
      {"hidden cleared", [](const std::string& s) {
         Write(s + "/shown.txt", "shown");
         // The file starts hidden, so the two requests before the change are answered with 404,
         // and that refusal must not be remembered.
         SetAttributes(s + "/shown.txt", kFileAttributeHidden);
       },
       "/shown.txt",
       [](const std::string& s) { SetAttributes(s + "/shown.txt", kFileAttributeNormal); },
       kNotFound, kOk, "shown"},
      {"system set", [](const std::string& s) { Write(s + "/system.txt", "s"); },
       "/system.txt",
       [](const std::string& s) { SetAttributes(s + "/system.txt", kFileAttributeSystem); },
       kOk, kNotFound},
      {"system cleared", [](const std::string& s) {
         Write(s + "/unsystem.txt", "u");
         SetAttributes(s + "/unsystem.txt", kFileAttributeSystem);
       },
       "/unsystem.txt",
       [](const std::string& s) { SetAttributes(s + "/unsystem.txt", kFileAttributeNormal); },
       kNotFound, kOk},
      {"hidden set through a hard link in another folder", [far](const std::string& s) {
         Write(s + "/linked.txt", "l");
         // Both names lead to the same file. The attribute is later set through the name outside
         // the site, and it must count for the one inside as well.
         std::filesystem::create_hard_link(s + "/linked.txt", far + "/linked.txt");
       },
       "/linked.txt",
       [far](const std::string&) { SetAttributes(far + "/linked.txt", kFileAttributeHidden); },
       kOk, kNotFound},
      {"a folder made hidden", [](const std::string& s) { Write(s + "/veiled/in.txt", "v"); },
       "/veiled/", [](const std::string& s) { SetAttributes(s + "/veiled", kFileAttributeHidden); },
       kOk, kNotFound},
      {"hidden set and cleared again at once", [](const std::string& s) {
         Write(s + "/flicker.txt", "f");
       },
       "/flicker.txt",
       [](const std::string& s) {
         // Two changes that cancel out. The document must still be served, so a notice of the
         // first must not outlast the second.
         SetAttributes(s + "/flicker.txt", kFileAttributeHidden);
         SetAttributes(s + "/flicker.txt", kFileAttributeNormal);
       },
       kOk, kOk},
  });
}

// Repeats set and clear on one file, forty changes in all, so an answer kept from the state just
// before would fail at once. The other rows change their file a single time.
TEST_F(ChangeVisibility, HiddenChangesAreSeenBetweenEveryTwoRequests) {
  // Changes made quicker than any clock tick between them: each must still be seen.
  Write(site + "/quick.txt", "q");
  StartService();
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    SetAttributes(site + "/quick.txt", kFileAttributeHidden);
    // Checked after each single change and not once a round, as both states have to be seen.
    EXPECT_EQ(StatusLine(Get(port, "/quick.txt")), kNotFound);
    SetAttributes(site + "/quick.txt", kFileAttributeNormal);
    EXPECT_EQ(StatusLine(Get(port, "/quick.txt")), kOk);
  }
}

// Asks for folders, not documents. A listing depends on the marker, on the entries with their
// sizes and attributes, and on a default file, and the rows change these one at a time.
TEST_F(ChangeVisibility, MarkersAndListedFoldersFollowTheirFolder) {
  RunRows({
      {"a marker created", [](const std::string& s) { Write(s + "/marked/a.txt", "a"); },
       "/marked/", [](const std::string& s) { Write(s + "/marked/NOBROWSE", ""); }, kOk,
       kNotBrowsable},
      {"a hidden marker removed", [](const std::string& s) {
         Write(s + "/unmarked/a.txt", "a");
         Write(s + "/unmarked/NoBrowse", "");
         // A hidden marker still forbids browsing, so the answer before its removal is the
         // refusal. Its spelling differs from the NOBROWSE of the row above, and both count.
         SetAttributes(s + "/unmarked/NoBrowse", kFileAttributeHidden);
       },
       "/unmarked/", [](const std::string& s) { std::filesystem::remove(s + "/unmarked/NoBrowse"); },
       kNotBrowsable, kOk, "a.txt"},
      {"an entry created", [](const std::string& s) { Write(s + "/grows/a.txt", "a"); },
       "/grows/", [](const std::string& s) { Write(s + "/grows/second.txt", "second"); }, kOk,
       kOk, "second.txt</A> (6 bytes)"},
      {"an entry grown", [](const std::string& s) { Write(s + "/sizes/a.txt", "a"); },
       "/sizes/", [](const std::string& s) { Write(s + "/sizes/a.txt", "abcdefghij"); }, kOk,
       kOk, "a.txt</A> (10 bytes)", "(1 bytes)"},
      {"an entry hidden", [](const std::string& s) {
         // Two entries, so that the listing still has one to show and the test can tell a hidden
         // entry from a failed listing.
         Write(s + "/veil/a.txt", "a");
         Write(s + "/veil/b.txt", "b");
       },
       "/veil/", [](const std::string& s) { SetAttributes(s + "/veil/b.txt", kFileAttributeHidden); },
       kOk, kOk, "a.txt", "b.txt"},
      {"an entry removed", [](const std::string& s) {
         // As with hiding, the entry that stays proves that the listing itself was produced.
         Write(s + "/shrinks/a.txt", "a");
         Write(s + "/shrinks/b.txt", "b");
       },
       "/shrinks/", [](const std::string& s) { std::filesystem::remove(s + "/shrinks/b.txt"); },
       kOk, kOk, "a.txt", "b.txt"},
      {"a default file created", [](const std::string& s) { Write(s + "/homeless/a.txt", "a"); },
       "/homeless/",
       [](const std::string& s) { Write(s + "/homeless/default.htm", "<HTML>now home</HTML>"); },
       kOk, kOk, "now home"},
  });
}

// Lists can lie in two places beside the content: $KORAX$.DAC governs its folder, and a file in
// $KORAX$.ACL governs the document whose name it bears. The requests made beforehand found no
// list, and that finding must not be kept.
TEST_F(ChangeVisibility, AccessListsThatAppearGovernTheNextRequest) {
  RunRows({
      {"a folder list appears", [](const std::string& s) { Write(s + "/browse/a.txt", "a"); },
       "/browse/",
       [](const std::string& s) { Write(s + "/browse/$KORAX$.DAC", "Reject-user:\t*\n"); }, kOk,
       kRefused},
      {"a document list appears with its folder", [](const std::string& s) {
         Write(s + "/guard/doc.txt", "d");
       },
       "/guard/doc.txt",
       [](const std::string& s) {
         // The list arrives together with its $KORAX$.ACL folder, so the server first has to
         // notice that the folder exists.
         Write(s + "/guard/$KORAX$.ACL/doc.txt", "Reject-user:\t*\n");
       },
       kOk, kRefused},
      {"a document list appears in a folder that had others", [](const std::string& s) {
         Write(s + "/mixed/doc.txt", "d");
         // Here the folder of lists is already there with a list for another document, so the new
         // list shows up as one more entry in a known folder.
         Write(s + "/mixed/$KORAX$.ACL/other.txt", "Allow-user:\t*\n");
       },
       "/mixed/doc.txt",
       [](const std::string& s) {
         Write(s + "/mixed/$KORAX$.ACL/doc.txt", "Reject-user:\t*\n");
       },
       kOk, kRefused},
      {"a list appears for a missing document", nullptr, "/absent/missing.txt",
       [](const std::string& s) {
         // The list is asked before the document is looked for, so a client who is refused gets
         // 401 and does not learn that the file is missing.
         Write(s + "/absent/$KORAX$.ACL/missing.txt", "Reject-user:\t*\n");
       },
       kNotFound, kRefused},
  });
}

// Stands in a test of its own, because a list at the top of the site refuses every document and
// would spoil any row that ran after it. The row has no preparation, so /docs/readme.txt must
// already be in the site that the base class sets up.
TEST_F(ChangeVisibility, AGlobalListThatAppearsGovernsEveryDocument) {
  RunRows({
      {"a global list appears", nullptr, "/docs/readme.txt",
       [](const std::string& s) { Write(s + "/$KORAX$.GAC", "Reject-user:\t*\n"); }, kOk,
       kRefused},
  });
}

// A client's request counts as opening the file for reading, so it succeeds only while the other
// holder shares reads. With a share value of 0 the document looks missing, not forbidden.
TEST_F(ChangeVisibility, AnOpenerThatSharesNothingKeepsTheDocumentFromClients) {
  Write(site + "/held.txt", "held");
  StartService();
  // Served once before anyone holds it, so an answer remembered from here must not get past the
  // holder later.
  EXPECT_EQ(StatusLine(Get(port, "/held.txt")), kOk);
  struct Row {
    const char* name;
    uint32_t share;
    const char* status;
  } rows[] = {
      {"held sharing reads", kFileShareRead, kOk},
      {"held sharing reads and writes", kFileShareRead | kFileShareWrite, kOk},
      {"held sharing nothing", 0, kNotFound},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    File holder;
    // The harness process itself takes the hold. If it failed, the rows would prove nothing, hence
    // the ASSERT.
    ASSERT_EQ(OpenFileShared((site + "/held.txt").c_str(), kFileAccessRead, row.share,
                             kOpenExisting, holder),
              0u);
    EXPECT_EQ(StatusLine(Get(port, "/held.txt")), row.status);
    // Closed before the last check, which shows that the refusal ends with the hold; it also gives
    // the next row a free file.
    CloseFile(holder);
    EXPECT_EQ(StatusLine(Get(port, "/held.txt")), kOk) << "released";
  }
}

// Sets the counterpart to the tests above: a list that appears or goes away counts at once, while
// new text in a list already loaded waits for the control code.
TEST_F(ChangeVisibility, ALoadedListKeepsItsRulesUntilTheFlush) {
  // Two documents with opposite lists: one is allowed and will have its list changed, the other is
  // refused and will lose its list.
  Write(site + "/kept/doc.txt", "kept");
  Write(site + "/kept/$KORAX$.ACL/doc.txt", "Allow-user:\t*\n");
  Write(site + "/kept/dropped.txt", "dropped");
  Write(site + "/kept/$KORAX$.ACL/dropped.txt", "Reject-user:\t*\n");
  StartService();
  // These two requests make the server load both lists; without them the later change would meet a
  // list that had never been read.
  EXPECT_EQ(StatusLine(Get(port, "/kept/doc.txt")), kOk);
  EXPECT_EQ(StatusLine(Get(port, "/kept/dropped.txt")), kRefused);

  // The file now refuses everyone, yet the rules loaded from its earlier text go on being used.
  Write(site + "/kept/$KORAX$.ACL/doc.txt", "Reject-user:\t*\n");
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(StatusLine(Get(port, "/kept/doc.txt")), kOk) << "a changed list waits for 128";
  }
  // A list file that is removed no longer governs: only the lists that exist are asked.
  std::filesystem::remove(site + "/kept/$KORAX$.ACL/dropped.txt");
  // The loaded rules are not enough on their own; with its file gone, the list no longer refuses.
  EXPECT_EQ(StatusLine(Get(port, "/kept/dropped.txt")), kOk);

  ProgramRun flushed = Ntctl("svc control Wendrake 128");
  // Must succeed first, or the next check would fail for want of the flush and not because the
  // rules were kept.
  ASSERT_EQ(flushed.exitCode, 0) << flushed.output;
  // After the flush the list is read again, and its changed text governs.
  EXPECT_EQ(StatusLine(Get(port, "/kept/doc.txt")), kRefused);
}

}  // namespace
