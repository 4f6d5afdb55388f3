// ntctl end to end: the built program run in a temporary system root, its output and
// exit status as scripts see them, and export and import giving back every byte.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/eventlog/eventlog.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"
#include "tests/support/temp_root.h"

namespace {

// Runs the built ntctl as a child process and judges it by exit status, standard output and
// standard error, gathered in an Outcome. The fixture owns a temporary root, and Run redirects the
// child's output to two files there and reads them back once it has ended. Several tests also open
// the registry or event log from this process, to prepare data or to check what the child left
// behind. Both sides therefore share one store on disk, and the order of runs within a test
// matters because later steps build on what earlier ones wrote.
struct Outcome {
  int status;
  std::string out;
  std::string err;
};

constexpr const char* kKey = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\Wendrake\\Parameters";

struct NtctlTest : ::testing::Test {
  // This body runs before the root member is destroyed, so the database this process may have
  // opened is closed while its directory still exists.
  ~NtctlTest() override { RegCloseDatabase(); }

  // Runs ntctl with the words given, its output going to files below the root.
  Outcome Run(const std::vector<std::string>& words) {
    // Files rather than pipes take the output, so a long listing cannot block the child while the
    // parent waits. They are truncated on every run, which is why Run returns their contents and
    // not their paths.
    std::string program = BuiltProgramDirectory() + "/ntctl";
    std::string outPath = root.Below("ntctl.out");
    std::string errPath = root.Below("ntctl.err");
    pid_t child = fork();
    if (child == 0) {
      int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(out, 1);
      dup2(err, 2);
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(program.c_str()));
      for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      // Reached only if execv fails. _exit leaves without flushing stdio buffers or running exit
      // handlers copied from the test program, and 127 cannot pass for ntctl's own 0 or 1.
      _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A child ended by a signal has no exit status and gives -1, which matches no expected value.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadWholeFile(outPath),
            ReadWholeFile(errPath)};
  }

  void ExpectFailureLine(const Outcome& outcome, const std::string& contains) {
    EXPECT_EQ(1, outcome.status);
    // With position 0, rfind can match only at the very start, so this is a prefix test: 0 if the
    // line begins with the program's name, npos otherwise.
    EXPECT_EQ(0u, outcome.err.rfind("ntctl: ", 0)) << outcome.err;
    EXPECT_EQ(1, std::count(outcome.err.begin(), outcome.err.end(), '\n')) << outcome.err;
    EXPECT_NE(std::string::npos, outcome.err.find(contains)) << outcome.err;
  }

  TempRoot root;
};

TEST_F(NtctlTest, SetThenGetEveryType) {
  struct Case {
    const char* type;
    std::vector<std::string> data;
    const char* printed;
  };
  // No data words give an empty string for REG_SZ, printed as a bare newline, but an empty list
  // for REG_MULTI_SZ, which prints nothing since it writes one line per string. REG_BINARY joins
  // its words: "00ff" and "10" become 00ff10. A DWORD comes back as unsigned decimal however it
  // was entered.
  const Case cases[] = {
      {"REG_SZ", {"C:\\WWW root"}, "C:\\WWW root\n"},
      {"REG_SZ", {}, "\n"},
      {"reg_expand_sz", {"%SystemRoot%\\x"}, "%SystemRoot%\\x\n"},
      {"REG_DWORD", {"80"}, "80\n"},
      {"REG_DWORD", {"0xFFFFFFFF"}, "4294967295\n"},
      {"REG_MULTI_SZ", {"text/html", "a b"}, "text/html\na b\n"},
      {"REG_MULTI_SZ", {}, ""},
      {"REG_BINARY", {"00ff", "10"}, "00ff10\n"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(std::string(row.type) + " " + row.printed);
    std::vector<std::string> words = {"reg", "set", kKey, "Value", row.type};
    words.insert(words.end(), row.data.begin(), row.data.end());
    Outcome set = Run(words);
    ASSERT_EQ(0, set.status) << set.err;
    // The key and value are spelled in another case, and the root by its long name, so this also
    // checks that lookups ignore case. Every row overwrites the same value, changing its type as
    // it goes.
    Outcome get = Run({"reg", "get", "hkey_local_machine\\system\\currentcontrolset\\services\\"
                                     "wendrake\\parameters", "VALUE"});
    EXPECT_EQ(0, get.status) << get.err;
    EXPECT_EQ(row.printed, get.out);
  }
  // The data arrive in the registry as NT programs read them.
  HKEY key = nullptr;
  ASSERT_EQ(0u, RegOpenKey(kLocalMachine, "SYSTEM\\CurrentControlSet\\Services\\Wendrake\\Parameters",
                           kKeyRead, &key));
  // The key stays open in this process while a child writes to it, so the queries below must see
  // another process's changes.
  ASSERT_EQ(0, Run({"reg", "set", kKey, "Port", "REG_DWORD", "0x50"}).status);
  uint8_t bytes[8];
  uint32_t size = sizeof bytes;
  uint32_t type = 0;
  ASSERT_EQ(0u, RegQueryValue(key, "Port", &type, bytes, &size));
  EXPECT_EQ(kRegDword, type);
  // Decimal 80 is 0x50, stored low byte first in four bytes. The explicit length keeps the zeros,
  // at which a plain literal would end.
  EXPECT_EQ(std::string("\x50\0\0\0", 4), std::string(reinterpret_cast<char*>(bytes), size));
  ASSERT_EQ(0, Run({"reg", "set", kKey, "List", "REG_MULTI_SZ", "a", "b"}).status);
  // The size is capacity on the way in and length on the way out. The DWORD query left it at 4,
  // too small for the 5 bytes of "a", "b" and the closing zero.
  size = sizeof bytes;
  ASSERT_EQ(0u, RegQueryValue(key, "List", &type, bytes, &size));
  EXPECT_EQ(std::string("a\0b\0\0", 5), std::string(reinterpret_cast<char*>(bytes), size));
  RegCloseKey(key);
}

TEST_F(NtctlTest, FailuresAreOneLineAndExitWithOne) {
  // Creates the key, so that the "Missing" rows fail on the value and not on the path to it.
  ASSERT_EQ(0, Run({"reg", "set", kKey, "Port", "REG_DWORD", "80"}).status);
  struct Case {
    std::vector<std::string> words;
    const char* contains;
  };
  // The refused numbers and digits sit at the edges: 4294967296 is 2^32, one more than a DWORD
  // holds, and "abc" has an odd number of hex digits. An empty string inside a REG_MULTI_SZ would
  // read as the end of the list.
  const Case cases[] = {
      {{"reg", "get", kKey, "Missing"}, "The system cannot find the file specified."},
      {{"reg", "get", "HKLM\\No\\Such\\Key", "x"}, "HKLM\\No\\Such\\Key"},
      {{"reg", "get", "HKCU\\Software", "x"}, "HKCU\\Software"},
      {{"reg", "set", kKey, "x", "REG_QWORD", "1"}, "REG_QWORD"},
      {{"reg", "set", kKey, "x", "REG_DWORD", "12x"}, "REG_DWORD"},
      {{"reg", "set", kKey, "x", "REG_DWORD", "4294967296"}, "REG_DWORD"},
      {{"reg", "set", kKey, "x", "REG_BINARY", "abc"}, "hex"},
      {{"reg", "set", kKey, "x", "REG_MULTI_SZ", "a", ""}, "empty"},
      {{"reg", "delete", kKey, "Missing"}, "cannot find"},
      {{"reg", "delete", "HKLM"}, "root"},
      {{"reg", "frobnicate"}, "frobnicate"},
      {{"nothing"}, "nothing"},
      {{"events", "--last", "many"}, "many"},
      {{"reg", "import", "/nonexistent/file.reg"}, "/nonexistent/file.reg"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.words.back());
    Outcome outcome = Run(row.words);
    ExpectFailureLine(outcome, row.contains);
    EXPECT_EQ("", outcome.out);
  }
}

TEST_F(NtctlTest, HelpAtEveryLevel) {
  const std::vector<std::vector<std::string>> cases = {
      {"--help"},           {"reg", "--help"},           {"reg", "get", "--help"},
      {"reg", "set", "--help"}, {"reg", "delete", "--help"}, {"reg", "list", "--help"},
      {"reg", "export", "--help"}, {"reg", "import", "--help"}, {"events", "--help"},
  };
  for (const std::vector<std::string>& words : cases) {
    // The last word is "--help" in every row, so the trace names the word before it, or the sole
    // word when there is no other.
    SCOPED_TRACE(words.size() > 1 ? words[words.size() - 2] : words[0]);
    Outcome outcome = Run(words);
    EXPECT_EQ(0, outcome.status);
    EXPECT_EQ(0u, outcome.out.rfind("usage: ntctl", 0)) << outcome.out;
    EXPECT_EQ("", outcome.err);
  }
  // DATA words are the administrator's, even one that reads "--help".
  ASSERT_EQ(0, Run({"reg", "set", kKey, "Odd", "REG_SZ", "--help"}).status);
  EXPECT_EQ("--help\n", Run({"reg", "get", kKey, "Odd"}).out);
}

TEST_F(NtctlTest, ListShowsSubkeysThenValuesAndDeleteRemovesThem) {
  // Setting a value creates the missing keys on its path, here the parameters key together with
  // its subkey.
  ASSERT_EQ(0, Run({"reg", "set", std::string(kKey) + "\\Virtual Paths", "~docs", "REG_SZ", "D:\\Docs"}).status);
  ASSERT_EQ(0, Run({"reg", "set", kKey, "PortNo", "REG_DWORD", "80"}).status);
  ASSERT_EQ(0, Run({"reg", "set", kKey, "Index", "REG_MULTI_SZ", "a", "b"}).status);
  ASSERT_EQ(0, Run({"reg", "set", kKey, "", "REG_SZ", "line\nbreak"}).status);
  Outcome list = Run({"reg", "list", kKey});
  EXPECT_EQ(0, list.status);
  // Values appear in the order they were set, not sorted: PortNo precedes Index. The unnamed value
  // leaves nothing before its tab. Zero bytes and newlines inside data are escaped, which keeps
  // every value on a single line.
  EXPECT_EQ("Virtual Paths\\\nPortNo\tREG_DWORD\t80\nIndex\tREG_MULTI_SZ\ta\\0b\n\tREG_SZ\tline\\x0abreak\n",
            list.out);
  ASSERT_EQ(0, Run({"reg", "delete", kKey, "PortNo"}).status);
  ASSERT_EQ(0, Run({"reg", "delete", "HKLM\\SYSTEM\\CurrentControlSet\\Services\\Wendrake"}).status);
  ExpectFailureLine(Run({"reg", "list", kKey}), "cannot find");
  // Deleting a key takes its whole subtree, but its parent stays even when left empty.
  EXPECT_EQ("Services\\\n", Run({"reg", "list", "HKLM\\SYSTEM\\CurrentControlSet"}).out);
}

TEST_F(NtctlTest, ExportAndImportGiveBackEveryTypeAndByte) {
  struct Value {
    const char* key;
    std::string name;
    uint32_t type;
    std::string data;
  };
  // Lengths are given explicitly because the data contain zero bytes: "%a%", a zero, "tail" and a
  // zero make 9. Many rows are deliberately irregular, such as a string without terminator, a
  // DWORD of 2 bytes or a list with a hole, since export must keep bytes that do not fit their
  // type. The kRegNone row stands for a key without values.
  const std::vector<Value> values = {
      {"SOFTWARE\\Round", "", kRegSz, std::string("default\0", 8)},
      {"SOFTWARE\\Round", "Quote\"Back\\slash", kRegSz, std::string("C:\\\"x\"\0", 7)},
      {"SOFTWARE\\Round", "NoTerminator", kRegSz, "abc"},
      {"SOFTWARE\\Round", "Empty", kRegSz, ""},
      {"SOFTWARE\\Round", "Embedded", kRegExpandSz, std::string("%a%\0tail\0", 9)},
      {"SOFTWARE\\Round", "High\xE9\x01", kRegSz, std::string("\xE9t\xE9\n\x7F\0", 6)},
      {"SOFTWARE\\Round", "Dword", kRegDword, std::string("\x50\0\0\xC0", 4)},
      {"SOFTWARE\\Round", "ShortDword", kRegDword, std::string("\x01\x02", 2)},
      {"SOFTWARE\\Round", "Multi", kRegMultiSz, std::string("a\0b c\0\0", 7)},
      {"SOFTWARE\\Round", "EmptyMulti", kRegMultiSz, std::string("\0", 1)},
      {"SOFTWARE\\Round", "MultiWithHole", kRegMultiSz, std::string("a\0\0b\0\0", 6)},
      {"SOFTWARE\\Round", "Binary", kRegBinary, std::string("\0\xff\x80", 3)},
      {"SOFTWARE\\Round", "NoBytes", kRegBinary, ""},
      {"SOFTWARE\\Round", "Qword", 11, "12345678"},
      {"SOFTWARE\\Round\\Odd [name] 100%\xE9", "v", kRegSz, std::string("x\0", 2)},
      {"SOFTWARE\\Round\\Empty Key", "", kRegNone, ""},
  };
  for (const Value& value : values) {
    HKEY key = nullptr;
    // Many rows name the same key, so creating one that exists must open it and keep the values
    // already there.
    ASSERT_EQ(0u, RegCreateKey(kLocalMachine, value.key, &key));
    if (value.type != kRegNone) {
      ASSERT_EQ(0u, RegSetValue(key, value.name.c_str(), value.type, value.data.data(),
                                static_cast<uint32_t>(value.data.size())));
    }
    RegCloseKey(key);
  }
  Outcome exported = Run({"reg", "export", "HKLM\\SOFTWARE\\Round"});
  ASSERT_EQ(0, exported.status) << exported.err;
  // Bytes such as 0xE9, 0x01 and 0x7F occur in the names and data above, so they must leave as
  // escapes in printable ASCII.
  for (unsigned char byte : exported.out) ASSERT_TRUE(byte == '\n' || (byte >= 0x20 && byte < 0x7F));
  std::string file = root.Below("round.reg");
  ASSERT_TRUE(WriteWholeFile(file, exported.out));
  // With the keys gone, whatever is found later can have come only from the import.
  ASSERT_EQ(0, Run({"reg", "delete", "HKLM\\SOFTWARE\\Round"}).status);
  Outcome imported = Run({"reg", "import", file});
  ASSERT_EQ(0, imported.status) << imported.err;

  for (const Value& value : values) {
    if (value.type == kRegNone) continue;
    SCOPED_TRACE(value.name);
    HKEY key = nullptr;
    ASSERT_EQ(0u, RegOpenKey(kLocalMachine, value.key, kKeyRead, &key));
    char data[64];
    uint32_t size = sizeof data;
    uint32_t type = 0;
    EXPECT_EQ(0u, RegQueryValue(key, value.name.c_str(), &type, data, &size));
    EXPECT_EQ(value.type, type);
    EXPECT_EQ(value.data, std::string(data, size));
    RegCloseKey(key);
  }
  HKEY emptyKey = nullptr;
  EXPECT_EQ(0u, RegOpenKey(kLocalMachine, "SOFTWARE\\Round\\Empty Key", kKeyRead, &emptyKey));
  RegCloseKey(emptyKey);
  // Comparing a second export with the first also covers what the loop does not: the order of keys
  // and values, and the absence of extra ones.
  EXPECT_EQ(exported.out, Run({"reg", "export", "HKLM\\SOFTWARE\\Round"}).out);
}

TEST_F(NtctlTest, AMalformedImportChangesNothing) {
  std::string file = root.Below("bad.reg");
  ASSERT_TRUE(WriteWholeFile(file, "Wendrake Registry Export 1\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\New]\n"
                                   "\"Good\"=dword:00000001\n\"Bad\"=sz:\"unterminated\n"));
  ExpectFailureLine(Run({"reg", "import", file}), ":5:");
  HKEY key = nullptr;
  EXPECT_EQ(kErrorFileNotFound, RegOpenKey(kLocalMachine, "SOFTWARE\\New", kKeyRead, &key));
  ASSERT_TRUE(WriteWholeFile(file, "[HKEY_LOCAL_MACHINE\\SOFTWARE\\New]\n"));
  ExpectFailureLine(Run({"reg", "import", file}), "not a registry export");
}

// Lines the registry would refuse are found by the checking pass, before the line above
// them has been written.
TEST_F(NtctlTest, AnImportOfNamesTheRegistryRefusesChangesNothing) {
  // Three good lines, so the line each case appends is number 4 in the message.
  const std::string head =
      "Wendrake Registry Export 1\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\New]\n\"Good\"=dword:00000001\n";
  struct Case {
    const char* what;
    std::string line;
  };
  // The two lengths are one above the registry's limits of 255 for a key name and 16383 for a
  // value name. Names are passed to RegSetValue as C strings, so one with a zero byte would be cut
  // to "Good" and hit the value above it.
  const Case cases[] = {
      {"key name of 256", "[HKEY_LOCAL_MACHINE\\SOFTWARE\\" + std::string(256, 'k') + "]"},
      {"value name of 16384", "\"" + std::string(16384, 'v') + "\"=dword:00000002"},
      {"value name with a zero byte", "\"Good\\x00Other\"=dword:00000002"},
  };
  std::string file = root.Below("refused.reg");
  for (const Case& row : cases) {
    SCOPED_TRACE(row.what);
    ASSERT_TRUE(WriteWholeFile(file, head + row.line + "\n"));
    ExpectFailureLine(Run({"reg", "import", file}), ":4:");
    HKEY key = nullptr;
    EXPECT_EQ(kErrorFileNotFound, RegOpenKey(kLocalMachine, "SOFTWARE\\New", kKeyRead, &key));
    RegCloseKey(key);
  }
}

TEST_F(NtctlTest, EventsListsFiltersAndClears) {
  static const MessageTableEntry table[] = {{0xC0000011, "%1 failed: %2"}};
  EventSource wendrake = {};
  EventSource other = {};
  ASSERT_EQ(0u, RegisterEventSource("Wendrake", table, 1, &wendrake));
  ASSERT_EQ(0u, RegisterEventSource("Other", nullptr, 0, &other));
  const char* strings[] = {"listen", "multi\nline"};
  // The strings fill %1 and %2 of the table's message. The newline in the second is expected back
  // as a space, so that an event stays on one line.
  ASSERT_EQ(0u, ReportEvent(&wendrake, kEventError, 0, 0xC0000011, 2, strings));
  ASSERT_EQ(0u, ReportEvent(&other, kEventWarning, 0, 0x80000002, 0, nullptr));
  ASSERT_EQ(0u, ReportEvent(&wendrake, kEventInformation, 0, 0x40000001, 0, nullptr));

  Outcome all = Run({"events"});
  ASSERT_EQ(0, all.status) << all.err;
  std::vector<std::string> lines;
  // The condition finds the next newline and stores its position in end. Text after the last
  // newline would not be counted as a line.
  for (size_t start = 0, end; (end = all.out.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(all.out.substr(start, end - start));
  }
  ASSERT_EQ(3u, lines.size()) << all.out;
  EXPECT_EQ(20u, lines[0].find('\t')) << "an ISO 8601 UTC time first";
  EXPECT_EQ("\tError\tWendrake\t0xC0000011\tlisten failed: multi line", lines[0].substr(20));
  EXPECT_EQ(0u, lines[1].find("\tWarning\tOther\t0x80000002\t", 20) - 20);

  // The source matches in any case. Of its two events the later is the information one, so the
  // error must not show.
  Outcome last = Run({"events", "--source", "WENDRAKE", "--last", "1"});
  ASSERT_EQ(0, last.status);
  EXPECT_EQ(1, std::count(last.out.begin(), last.out.end(), '\n')) << last.out;
  EXPECT_NE(std::string::npos, last.out.find("\tInformation\tWendrake\t0x40000001\t"));
  EXPECT_EQ(std::string::npos, last.out.find("Error"));
  // Asking for more events than there are gives them all, and asking for 0 gives none rather than
  // no limit.
  EXPECT_EQ(all.out, Run({"events", "--last", "10"}).out);
  EXPECT_EQ("", Run({"events", "--last", "0"}).out);

  ASSERT_EQ(0, Run({"events", "--clear"}).status);
  EXPECT_EQ("", Run({"events"}).out);
}

TEST_F(NtctlTest, CreatesAFreshSystemRootOnFirstUse) {
  std::string fresh = root.Below("fresh");
  // Run's child inherits this process's environment, so the variable directs it to a directory not
  // yet created.
  setenv("WENDRAKE_ROOT", fresh.c_str(), 1);
  Outcome outcome = Run({"reg", "list", "HKLM"});
  EXPECT_EQ(0, outcome.status) << outcome.err;
  struct stat status;
  EXPECT_EQ(0, stat((fresh + "/drives/c/WINDOWS/SYSTEM32").c_str(), &status));
  ASSERT_EQ(0, stat((fresh + "/registry.db").c_str(), &status));
  // The mask drops the file type bits and leaves the permissions: the database must be readable
  // and writable by its owner alone.
  EXPECT_EQ(0600u, status.st_mode & 0777);
  // The variable belongs to the whole test process, so it is pointed back at the fixture's root
  // before the test ends.
  setenv("WENDRAKE_ROOT", root.Path().c_str(), 1);
}

}  // namespace
