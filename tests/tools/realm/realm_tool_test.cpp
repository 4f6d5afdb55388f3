// wendrake-realm end to end: the built program run in a temporary system root with the
// password on standard input, its exit codes and messages, and what the library then
// reads from the registry it wrote.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "common/realm.h"
#include "platform/registry/registry.h"
#include "tests/support/temp_root.h"

namespace {

// Runs the built program as a child process and judges it by its exit status, its output and the
// registry it leaves behind. Each test has its own temporary system root, which the child finds
// through the inherited environment. Run turns words and input into one finished process and an
// Outcome, which the tests compare with expected text or with the library's own reading of the
// realm. Both processes work on the same stored data, so the database is closed here before a
// child starts.
struct Outcome {
  int exitCode = -1;
  std::string out;
  std::string err;
};

class RealmToolTest : public ::testing::Test {
 protected:
  // The root member is built before SetUp and destroyed after TearDown, so the database is closed
  // once WENDRAKE_ROOT names the new directory and again before that directory is removed.
  void SetUp() override { RegCloseDatabase(); }
  void TearDown() override { RegCloseDatabase(); }

  // Runs the tool with the words as its arguments and `input` as its standard input
  // (a file, so never a terminal); waits for it to end.
  Outcome Run(std::vector<std::string> words, const std::string& input = "") {
    // Each Run reuses these three files; the Outcome holds copies of their text, so an earlier
    // result stays valid after a later Run.
    const std::string in = root.Below("stdin"), out = root.Below("stdout"), err = root.Below("stderr");
    WriteWholeFile(in, input);
    const std::string program = BuiltProgramDirectory() + "/wendrake-realm";
    // The pointers lead into program and words, so neither may change before execv; words is taken
    // by value, which also gives data() writable characters.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    RegCloseDatabase();   // the child writes the database; this process reads it afresh
    pid_t child = fork();
    if (child == 0) {
      dup2(open(in.c_str(), O_RDONLY), 0);
      dup2(open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
      dup2(open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
      execv(program.c_str(), argv.data());
      // Reached only when execv fails: 127 differs from the 0 and 1 the tests expect, and _exit
      // leaves out the exit handlers and stream flushing of the copied test process.
      _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A child ended by a signal has no exit status and yields -1, which no test here accepts.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadWholeFile(out), ReadWholeFile(err)};
  }

  TempRoot root;
};

// The first newline has to be the last character: "a\n" passes (1 == 1), "a\nb\n" fails (1 against
// 3), and text without a newline fails because npos is no position in it.
bool OneLine(const std::string& text) {
  return !text.empty() && text.find('\n') == text.size() - 1;
}

TEST_F(RealmToolTest, AddedUserIsWhatTheLibraryReads) {
  Outcome added = Run({"user", "add", "alice", "--password-stdin"}, "s3cret pass\n");
  ASSERT_EQ(0, added.exitCode) << added.err;
  EXPECT_NE(std::string::npos, added.err.find("korax -stop"));
  EXPECT_TRUE(OneLine(added.err)) << added.err;
  EXPECT_EQ(std::string::npos, added.err.find("s3cret"));

  RealmDatabase realm{};
  // Run closed the database before the child started, so this load sees what the child stored.
  LoadRealmDatabase(&realm);
  ASSERT_NE(nullptr, FindUser(&realm, "alice"));
  EXPECT_TRUE(IsHashedPassword(FindUser(&realm, "alice")->password));
  EXPECT_TRUE(CheckPassword(&realm, "Default", "alice", "s3cret pass"));
  EXPECT_FALSE(CheckPassword(&realm, "Default", "alice", "s3cret pasr"));
  FreeRealmDatabase(&realm);

  // The line ending is no part of the password: \n, none and \r\n all pass, and the user name
  // matches in any case.
  EXPECT_EQ(0, Run({"check", "alice", "--password-stdin"}, "s3cret pass\n").exitCode);
  EXPECT_EQ(0, Run({"check", "ALICE", "--password-stdin"}, "s3cret pass").exitCode);
  EXPECT_EQ(0, Run({"check", "alice", "--password-stdin"}, "s3cret pass\r\n").exitCode);
  EXPECT_EQ(1, Run({"check", "alice", "--password-stdin"}, "s3cret pas\n").exitCode);
  EXPECT_EQ(1, Run({"check", "nobody", "--password-stdin"}, "s3cret pass\n").exitCode);

  ASSERT_EQ(0, Run({"user", "passwd", "alice", "--password-stdin"}, "new\n").exitCode);
  EXPECT_EQ(1, Run({"check", "alice", "--password-stdin"}, "s3cret pass\n").exitCode);
  EXPECT_EQ(0, Run({"check", "alice", "--password-stdin"}, "new\n").exitCode);
}

TEST_F(RealmToolTest, RefusalsExitOneWithOneLine) {
  ASSERT_EQ(0, Run({"user", "add", "bob", "--password-stdin"}, "x\n").exitCode);
  ASSERT_EQ(0, Run({"group", "add", "staff"}).exitCode);
  struct Row {
    const char* name;
    std::vector<std::string> words;
    std::string input;
    const char* mentions;
  } rows[] = {
      {"duplicate user", {"user", "add", "BOB", "--password-stdin"}, "x\n", "already"},
      {"blank in name", {"user", "add", "John Smith", "--password-stdin"}, "x\n", "illegal"},
      {"dollar in name", {"group", "add", "a$b"}, "", "illegal"},
      {"tilde in name", {"group", "add", "~g"}, "", "illegal"},
      {"65-character name", {"group", "add", std::string(65, 'g')}, "", "64"},
      {"49-character password", {"user", "add", "carl", "--password-stdin"},
       std::string(49, 'p') + "\n", "48"},
      {"no terminal", {"user", "add", "carl"}, "x\n", "--password-stdin"},
      {"no input", {"user", "add", "carl", "--password-stdin"}, "", "password"},
      {"duplicate group", {"group", "add", "STAFF"}, "", "already"},
      {"unknown user in group", {"member", "add", "staff", "nobody"}, "", "nobody"},
      {"unknown group", {"member", "add", "nogroup", "bob"}, "", "nogroup"},
      {"not a member", {"member", "delete", "staff", "bob"}, "", "not a member"},
      {"delete unknown user", {"user", "delete", "nobody"}, "", "nobody"},
      {"unknown command", {"frobnicate"}, "", "--help"},
      {"missing argument", {"user", "add"}, "", "--help"},
      {"password option where none is read", {"group", "add", "g2", "--password-stdin"}, "", "--help"},
  };
  // The rows share one root and run in order. Three of them try to add carl; had one left the user
  // behind, the 48-character add after the loop would be refused as a duplicate.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Outcome outcome = Run(row.words, row.input);
    EXPECT_EQ(1, outcome.exitCode);
    EXPECT_TRUE(OneLine(outcome.err)) << outcome.err;
    EXPECT_NE(std::string::npos, outcome.err.find(row.mentions)) << outcome.err;
  }
  // A 48-character password is taken.
  EXPECT_EQ(0, Run({"user", "add", "carl", "--password-stdin"}, std::string(48, 'p') + "\n").exitCode);
  EXPECT_EQ(0, Run({"check", "carl", "--password-stdin"}, std::string(48, 'p') + "\n").exitCode);
}

TEST_F(RealmToolTest, ListShowsUsersThenGroupsWithMembers) {
  for (const char* user : {"zed", "amy", "Bea"})
    ASSERT_EQ(0, Run({"user", "add", user, "--password-stdin"}, "pw\n").exitCode);
  ASSERT_EQ(0, Run({"group", "add", "staff"}).exitCode);
  ASSERT_EQ(0, Run({"group", "add", "empty"}).exitCode);
  ASSERT_EQ(0, Run({"member", "add", "staff", "zed"}).exitCode);
  ASSERT_EQ(0, Run({"member", "add", "staff", "amy"}).exitCode);
  EXPECT_EQ(1, Run({"member", "add", "STAFF", "AMY"}).exitCode);
  // Names sort without regard to case, since byte order would put Bea before amy. Groups are
  // sorted too, but members keep the order they were added in, zed before amy.
  EXPECT_EQ("user amy\nuser Bea\nuser zed\ngroup empty:\ngroup staff: zed amy\n",
            Run({"list"}).out);

  ASSERT_EQ(0, Run({"member", "delete", "staff", "zed"}).exitCode);
  // Deleting a user takes it out of its groups, so a later user of that name starts
  // without them.
  ASSERT_EQ(0, Run({"user", "delete", "amy"}).exitCode);
  ASSERT_EQ(0, Run({"group", "delete", "empty"}).exitCode);
  EXPECT_EQ("user Bea\nuser zed\ngroup staff:\n", Run({"list"}).out);
}

TEST_F(RealmToolTest, ListMarksTheOldPasswordFormUntilThePasswordIsSetAgain) {
  // A realm from an earlier version: the old encoding, and an empty password.
  RealmDatabase realm{};
  char encoded[kEncodedPasswordCapacity];
  ASSERT_TRUE(EncodePassword("secret", encoded, sizeof encoded));
  ASSERT_EQ(0u, AddRealmUser(&realm, "old", encoded));
  ASSERT_EQ(0u, AddRealmUser(&realm, "open", ""));
  ASSERT_EQ(0u, SaveRealmDatabase(&realm));
  FreeRealmDatabase(&realm);
  RegCloseDatabase();
  // The tool changes a realm that already holds the two users written through the library, so the
  // list below also shows that they survive its change.
  ASSERT_EQ(0, Run({"user", "add", "new", "--password-stdin"}, "pw\n").exitCode);

  EXPECT_EQ("user new\nuser old (old password form)\nuser open\n", Run({"list"}).out);
  EXPECT_EQ(0, Run({"check", "old", "--password-stdin"}, "secret\n").exitCode);
  // Setting the same password again changes only the stored form: the marker leaves the list while
  // the check still passes.
  ASSERT_EQ(0, Run({"user", "passwd", "old", "--password-stdin"}, "secret\n").exitCode);
  EXPECT_EQ("user new\nuser old\nuser open\n", Run({"list"}).out);
  EXPECT_EQ(0, Run({"check", "old", "--password-stdin"}, "secret\n").exitCode);
  EXPECT_EQ(1, Run({"check", "old", "--password-stdin"}, "secrdt\n").exitCode);
}

TEST_F(RealmToolTest, HelpNamesEveryCommand) {
  Outcome help = Run({"--help"});
  EXPECT_EQ(0, help.exitCode);
  // A match anywhere in the help text counts, so a short word such as list may also be found
  // inside a sentence.
  for (const char* command : {"user add", "user passwd", "user delete", "group add",
                              "group delete", "member add", "member delete", "list", "check"}) {
    SCOPED_TRACE(command);
    EXPECT_NE(std::string::npos, help.out.find(command));
  }
}

}  // namespace
