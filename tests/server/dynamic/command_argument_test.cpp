// A word put after a command line's first one comes back whole when the line is split by
// NT's rules: the script path an interpreter receives can be neither cut nor joined.
#include <gtest/gtest.h>

#include <string>

#include "platform/process/process.h"
#include "server/dynamic/child_program.h"

namespace {

TEST(CommandArgumentTest, EveryWordSplitsBackAsItWas) {
  const char* words[] = {
      "/srv/site/a.php",
      "/srv/my site/a.php",
      "/srv/a\"b.php",
      "/srv/tab\there.php",
      "ends with a backslash\\",
      "back\\\\slashes\\\" before a quote",
      "",
  };
  for (const char* word : words) {
    SCOPED_TRACE(word);
    char line[kCommandLineCapacity] = "/usr/bin/php-cgi ";
    ASSERT_TRUE(AppendCommandArgument(line, sizeof line, word));
    std::string withNext = std::string(line) + " next";
    ArgumentList list;
    ASSERT_EQ(0u, SplitCommandLine(withNext.c_str(), list));
    ASSERT_EQ(3u, list.count) << withNext;
    EXPECT_STREQ("/usr/bin/php-cgi", list.words[0]);
    EXPECT_EQ(std::string(word), list.words[1]) << withNext;
    EXPECT_STREQ("next", list.words[2]);
  }
  // A word that does not fit is reported, so no shortened path is ever run.
  char small[24] = "/usr/bin/perl ";
  EXPECT_FALSE(AppendCommandArgument(small, sizeof small, "/srv/a much longer path.pl"));
}

}  // namespace
