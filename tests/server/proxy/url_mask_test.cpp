// Absolute URLs split into their parts, mask parts matched, mask lists built and searched.
#include <gtest/gtest.h>

#include <string>

#include "server/proxy/url_mask.h"

namespace {

// Follows a URL through the mask code: ParseAbsoluteUrl cuts it into scheme, host, port and path,
// UrlMaskPartMatches compares one part with one mask, and UrlMaskListMatch searches a list that
// UrlMaskListParse built. A URL has to be parsed before it can be matched, and each list is given
// back with UrlMaskListFree, even after a failed parse. The tables fix the edges, such as port -1
// for no colon against 0 for a colon without digits.
TEST(AbsoluteUrl, SplitsSchemeHostPortAndPath) {
  struct Case {
    const char* url;
    bool valid;
    const char* scheme;
    const char* host;
    int32_t port;
    const char* path;
  } cases[] = {
      {"http://host/dir/file.htm", true, "http", "host", -1, "/dir/file.htm"},
      {"http://host:81/a", true, "http", "host", 81, "/a"},
      {"http://host:/a", true, "http", "host", 0, "/a"},
      {"HTTP://Host/a?b=c", true, "HTTP", "Host", -1, "/a?b=c"},
      {"gopher://h:70", true, "gopher", "h", 70, ""},
      {"ftp://h:21x/y", true, "ftp", "h", 21, "x/y"},
      {"http://host", false, "", "", 0, ""},
      {"http:/host/a", false, "", "", 0, ""},
      {"nocolon", false, "", "", 0, ""},
      {"http://h?x", false, "", "", 0, ""},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.url);
    AbsoluteUrl parts{};
    ASSERT_EQ(ParseAbsoluteUrl(test.url, &parts), test.valid);
    if (!test.valid) continue;
    EXPECT_STREQ(parts.scheme, test.scheme);
    EXPECT_STREQ(parts.host, test.host);
    EXPECT_EQ(parts.port, test.port);
    EXPECT_STREQ(parts.path, test.path);
  }
}

// The two limits behave differently: a host of 128 characters fails the parse, while a scheme of
// 70 is cut to its first 63 and accepted.
TEST(AbsoluteUrl, HostEndsAt127Characters) {
  AbsoluteUrl parts{};
  const std::string host127(127, 'h');
  EXPECT_TRUE(ParseAbsoluteUrl(("http://" + host127 + "/a").c_str(), &parts));
  EXPECT_EQ(std::string(parts.host), host127);
  EXPECT_FALSE(ParseAbsoluteUrl(("http://" + host127 + "h/a").c_str(), &parts));
  const std::string scheme(70, 's');
  EXPECT_TRUE(ParseAbsoluteUrl((scheme + "://h/").c_str(), &parts));
  EXPECT_EQ(std::string(parts.scheme), scheme.substr(0, 63));
}

// A mask without a star matches as a prefix, so "/docs" also takes "/docsold/". With a star, the
// text before it must begin the part and the text after it must end it, and the two may overlap:
// "ab*ba" matches "aba", whose b serves both. Case counts.
TEST(UrlMaskPart, MatchesPrefixStarSuffix) {
  struct Case {
    const char* mask;
    const char* text;
    bool matches;
  } cases[] = {
      {"*.dept", "pc1.dept", true},       {"*.dept", "a.b.dept", true},
      {"*.dept", "dept", false},          {"ab*ba", "aba", true},
      {"ab*ba", "ab", false},             {"/docs", "/docs/a.htm", true},
      {"/docs", "/docsold/", true},       {"/docs", "/doc", false},
      {"/", "/anything", true},           {"http", "HTTP", false},
      {"*", "", true},                    {"a*", "A", false},
      {"/a/*.gif", "/a/b/c.gif", true},   {"/a/*.gif", "/a/b.gifs", false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(std::string(test.mask) + " ~ " + test.text);
    EXPECT_EQ(UrlMaskPartMatches(test.mask, test.text), test.matches);
  }
}

TEST(UrlMaskList, FirstMatchingMaskWins) {
  // The zeros are appended as single characters because a literal with embedded zeros would be cut
  // at the first. An empty string ends the list.
  const std::string strings = std::string("http://*.dept/*") + '\0' + "http://a.dept/x" + '\0' +
                              "ftp://*/pub" + '\0' + '\0';
  UrlMaskList list{};
  ASSERT_EQ(UrlMaskListParse(strings.data(), strings.size(), &list), 0u);
  ASSERT_EQ(list.count, 3u);
  struct Case {
    const char* url;
    int index;
  } cases[] = {
      {"http://a.dept/x", 0}, {"http://dept/x", -1},   {"HTTP://a.dept/x", -1},
      {"ftp://h/pub/f", 2},   {"ftp://h:99/pub", 2},   {"gopher://a.dept/1", -1},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.url);
    AbsoluteUrl parts{};
    ASSERT_TRUE(ParseAbsoluteUrl(test.url, &parts));
    EXPECT_EQ(UrlMaskListMatch(&list, &parts), test.index);
  }
  UrlMaskListFree(&list);
  EXPECT_EQ(list.count, 0u);
}

// Parsing is all or nothing: a bad second mask also drops the good first one and leaves a count of
// 0. The size bounds the input, so a last string without its zero is still accepted.
TEST(UrlMaskList, OneInvalidMaskFailsTheList) {
  struct Case {
    const char* name;
    std::string strings;
    uint32_t result;
    size_t count;
  } cases[] = {
      {"empty", std::string(1, '\0'), 0, 0},
      {"no bytes", "", 0, 0},
      {"one bad of two", std::string("http://a/") + '\0' + "not a url" + '\0' + '\0', 13, 0},
      {"unterminated last string", std::string("http://a/") + '\0' + "ftp://b/", 0, 2},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    UrlMaskList list{};
    EXPECT_EQ(UrlMaskListParse(test.strings.data(), test.strings.size(), &list), test.result);
    EXPECT_EQ(list.count, test.count);
    UrlMaskListFree(&list);
  }
}

}  // namespace
