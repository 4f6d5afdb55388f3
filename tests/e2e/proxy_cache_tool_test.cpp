// wendrake-cache against a running server: its four commands on the cache the server
// fills, an entry being filled left alone, and its refusals.
#include <sys/stat.h>

#include <string>
#include <thread>

#include "tests/e2e/proxy_fixture.h"

namespace {

// Drives the wendrake-cache program against a cache folder that korax fills as a proxy for a
// scripted origin. Fetches through the proxy create the entries, the tool then runs as a separate
// process, and the tests check its tab-separated listing, its exit code and the files that remain.
// The cache settings are stored before StartService, and entries exist before the tool is asked
// about them. The refusals are provoked without starting the service at all.
std::string Origin(uint16_t originPort, const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(originPort) + path;
}

// These are 76 bytes, so the listing must show 1044 + 76 = 1120 as the size of an entry.
constexpr const char* kStored =
    "HTTP/1.0 200 OK\r\nLast-Modified: Mon, 01 Jan 2024 00:00:00 GMT\r\n\r\nstored body";

// Lines of the tool's output, the header first.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    // When the last line has no newline, end is npos and the count npos - start is still large
    // enough for substr to take the rest. Text that ends in a newline adds no empty last line, and
    // empty text gives no lines.
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

std::string FirstField(const std::string& line) { return line.substr(0, line.find('\t')); }
// A line without a tab comes back whole, because npos + 1 wraps to 0.
std::string LastField(const std::string& line) { return line.substr(line.rfind('\t') + 1); }

}  // namespace

class CacheToolTest : public ProxyTest {
 protected:
  // The arguments go into the command line as they stand, so callers put their own quotes around
  // masks that contain *.
  ProgramRun Tool(const std::string& arguments) {
    return RunCommand(BuiltProgramDirectory() + "/wendrake-cache " + arguments);
  }
};

TEST_F(CacheToolTest, ListsDeletesPurgesAndClearsWhileTheServerRuns) {
  EnableCache();
  SaveList(kValueProxyCacheUrlsUnused, {"http://127.0.0.1/old/*"});
  // Together with the mask above, this makes the purge below drop /old/c and keep /b.
  SaveList(kValueProxyCacheTimesUnused, {"-1"});
  ScriptedServer origin([](int socket, const std::string&) { SendBytes(socket, kStored); });
  StartService();
  // Fetched out of alphabetical order on purpose: the listing must come back as /a, /b, /d,
  // /old/c, which is urls[1], urls[0], urls[3], urls[2].
  const std::vector<std::string> urls = {Origin(origin.port, "/b"), Origin(origin.port, "/a"),
                                         Origin(origin.port, "/old/c"), Origin(origin.port, "/d")};
  for (const std::string& url : urls) (void)ProxyGet(url);

  const ProgramRun list = Tool("list");
  ASSERT_EQ(list.exitCode, 0) << list.output;
  const std::vector<std::string> lines = Lines(list.output);
  ASSERT_EQ(lines.size(), 5u) << list.output;
  EXPECT_EQ(lines[0], "URL\tSIZE\tSTORED\tEXPIRES\tLAST READ\tSTATE");
  EXPECT_EQ(FirstField(lines[1]), urls[1]);
  EXPECT_EQ(FirstField(lines[2]), urls[0]);
  EXPECT_EQ(FirstField(lines[3]), urls[3]);
  EXPECT_EQ(FirstField(lines[4]), urls[2]);
  for (size_t i = 1; i < lines.size(); ++i) EXPECT_EQ(LastField(lines[i]), "complete");
  // The size is the whole file's: the 1044-byte header and the stored response.
  EXPECT_NE(lines[1].find("\t" + std::to_string(1044 + std::string(kStored).size()) + "\t"),
            std::string::npos)
      << lines[1];

  // The masks leave out the origin's port, yet must match URLs that carry it. Two lines are the
  // header and /old/c.
  const ProgramRun masked = Tool("list 'http://127.0.0.1/old/*'");
  EXPECT_EQ(Lines(masked.output).size(), 2u) << masked.output;

  const ProgramRun deleted = Tool("delete 'http://127.0.0.1/a' 'http://127.0.0.1/d'");
  EXPECT_EQ(deleted.exitCode, 0) << deleted.output;
  EXPECT_EQ(deleted.output, "deleted " + urls[1] + "\ndeleted " + urls[3] + "\n");
  EXPECT_EQ(CacheEntries().size(), 2u);

  EXPECT_EQ(Tool("purge").exitCode, 0);
  const std::vector<std::string> afterPurge = Lines(Tool("list").output);
  ASSERT_EQ(afterPurge.size(), 2u);
  EXPECT_EQ(FirstField(afterPurge[1]), urls[0]);

  // The server answers the kept entry from the cache still, then the cache is emptied.
  EXPECT_EQ(ResponseBody(ProxyGet(urls[0])), "stored body");
  // Four connections are the four first fetches; a fifth would mean that /b had gone to the origin
  // again.
  EXPECT_EQ(origin.Connections(), 4u);
  EXPECT_EQ(Tool("clear").exitCode, 0);
  EXPECT_TRUE(CacheEntries().empty());
  EXPECT_EQ(Korax("-status").output, "Service running\n");
}

TEST_F(CacheToolTest, EntryBeingFilledIsLeftAlone) {
  EnableCache();
  std::atomic<bool> release{false};
  // Without a Content-length, the response lasts until the connection ends, so the entry stays
  // unfinished while this handler waits for the flag. The flag is declared first so that it
  // outlives the server whose handler refers to it.
  ScriptedServer origin([&release](int socket, const std::string&) {
    SendBytes(socket, "HTTP/1.0 200 OK\r\nLast-Modified: Mon, 01 Jan 2024 00:00:00 GMT\r\n\r\npart");
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    SendBytes(socket, " and the rest");
  });
  StartService();
  RawClient filling(port);
  ASSERT_TRUE(filling.Send("GET " + Origin(origin.port, "/slow") + " HTTP/1.0\r\n\r\n"));
  // Seeing the first part at the client shows that the response is under way before the tool looks
  // at the folder.
  EXPECT_NE(filling.ReceiveFor(2000).find("part"), std::string::npos);
  ASSERT_EQ(CacheEntries().size(), 1u);

  const std::vector<std::string> lines = Lines(Tool("list").output);
  ASSERT_EQ(lines.size(), 2u);
  // An unfinished entry is listed by its file name in parentheses; its URL appears only in the
  // listing after the release.
  EXPECT_EQ(FirstField(lines[1]), "(" + CacheEntries()[0] + ")");
  EXPECT_EQ(LastField(lines[1]), "filling");
  EXPECT_EQ(Tool("clear").exitCode, 0);
  EXPECT_EQ(Tool("purge").exitCode, 0);
  EXPECT_EQ(CacheEntries().size(), 1u);
  // This mask covers the entry's URL, so it is the unfinished state that keeps it from being
  // deleted.
  const ProgramRun deleted = Tool("delete 'http://*/*'");
  EXPECT_NE(deleted.output.find("in use, left alone"), std::string::npos) << deleted.output;

  release = true;
  // Reading to the end comes before the last listing, which expects a complete entry.
  EXPECT_NE(filling.ReceiveAll().find("and the rest"), std::string::npos);
  const std::vector<std::string> finished = Lines(Tool("list").output);
  ASSERT_EQ(finished.size(), 2u);
  EXPECT_EQ(FirstField(finished[1]), Origin(origin.port, "/slow"));
  EXPECT_EQ(LastField(finished[1]), "complete");
}

TEST_F(CacheToolTest, RefusalsSayWhatIsWrong) {
  const std::string cache = EnableCache();
  struct Case {
    const char* name;
    std::string arguments;
    const char* message;
  } cases[] = {
      {"no such directory", "--dir /nonexistent/cache list", "no cache directory"},
      {"mask that does not parse", "list not-a-mask", "is not a URL mask"},
      {"delete without masks", "delete", "unknown or incomplete command"},
      {"unknown command", "compact", "unknown or incomplete command"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const ProgramRun run = Tool(test.arguments);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.output.find(test.message), std::string::npos) << run.output;
  }
  ASSERT_EQ(chmod(cache.c_str(), 0), 0);
  // Root reads any directory; only an unprivileged user sees the refusal.
  const ProgramRun unreadable = RunCommand("setpriv --reuid=nobody --regid=nogroup --clear-groups " +
                                           BuiltProgramDirectory() + "/wendrake-cache --dir " +
                                           cache + " list");
  EXPECT_EQ(unreadable.exitCode, 1) << unreadable.output;
  EXPECT_NE(unreadable.output.find("wendrake-cache: "), std::string::npos) << unreadable.output;
  // Restores access, so that the folder can be opened again by whatever runs next, even without
  // root.
  ASSERT_EQ(chmod(cache.c_str(), 0755), 0);
}
