// The applet's text checks: MIME types, URL masks, client address masks, periods and the
// two kinds of lists typed in the proxy dialogs.
#include <gtest/gtest.h>

#include <string>

#include "applet/syntax.h"

namespace {

// Puts a "|" after each string, so the boundaries show and an empty string inside a list would
// appear as a bare "|".
std::string Strings(const MultiString& list) {
  std::string shown;
  ForEachString(list.bytes, list.length, [&](const char* text, size_t length) {
    shown += std::string(text, length) + "|";
  });
  return shown;
}

TEST(AppletSyntax, MimeTypes) {
  struct Case {
    const char* text;
    bool wildcard;
    bool valid;
  };
  // The wildcard flag allows "*" only as the whole subtype, so "image/x*" fails even with it. A
  // parameter needs exactly one blank after its semicolon and a value after its equals sign.
  const Case cases[] = {
      {"text/plain", false, true},
      {"text/plain; charset=UNICODE-1-1", false, true},
      {"text/plain;charset=x", false, false},
      {"text/plain;  charset=x", false, false},
      {"text/", false, false},
      {"/plain", false, false},
      {"text", false, false},
      {"image/*", true, true},
      {"IMAGE/*", true, true},
      {"image/*", false, false},
      {"image/x*", true, false},
      {"text/html; a=\"quoted value\"", false, true},
      {"text/html; a=\"unclosed", false, false},
      {"text/html; a=", false, false},
      {"text/html; a=b; c=d", false, true},
      {"text/html; a=b;", false, false},
      {"te(xt/html", false, false},
      {"x-default", true, false},
      {"application/wordperfect5.1", false, true},
      // A quoted value holds no control byte: a tab would split the list rows the type is
      // kept in, a line end the header it is sent in.
      {"text/html; a=\"tab\there\"", false, false},
      {"text/html; a=\"x\r\nSet-Cookie: y\"", false, false},
      {"text/html; a=\"\x7f\"", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(MimeTypeValid(c.text, c.wildcard), c.valid);
  }
  // Only the first 63 characters count: a valid type followed by garbage past them.
  std::string longType = "text/" + std::string(58, 'a') + " garbage";
  // "text/" and 58 letters make exactly 63 characters, so the blank and the word after it fall
  // outside the checked part.
  EXPECT_TRUE(MimeTypeValid(longType.c_str(), false));
}

TEST(AppletSyntax, UrlMasks) {
  struct Case {
    const char* mask;
    uint32_t message;
  };
  // 0 means accepted, other numbers are message ids: 1034 for no "://", 1035 to 1037 for a second
  // "*" in the scheme, host or file part, 1038 for no file name, 1039 for no host. One "*" in each
  // part is fine.
  const Case cases[] = {
      {"http://*.dept/*", 0},         {"*://*/*", 0},
      {"http://host/*", 0},           {"http://host/", 1038},
      {"http://host", 1038},          {"http://a*b*c/x", 1036},
      {"ftp//host/x", 1034},          {"h*t*p://host/x", 1035},
      {"http://", 1039},              {"http://host/a*b*", 1037},
      {"http://host/a/b*", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    EXPECT_EQ(UrlMaskCheck(c.mask), c.message);
  }
}

TEST(AppletSyntax, AddressMaskLists) {
  struct Case {
    const char* text;
    bool valid;
  };
  // A numeric mask needs four parts, any of which may be "*" as in "10.1.*.*". In a name, a
  // leading "*" must be followed by a dot and more text. Empty entries are skipped, so " , ," is
  // as valid as an empty text.
  const Case cases[] = {
      {"10.1.*.*, *.dept", true}, {"10.1.*", false},         {"*dept", false},
      {"10.1.*.*,*", true},       {"", true},                {" , ,", true},
      {"*", true},                {"1.2.3.4.5", false},      {"1.2.3.", false},
      {"1..3.4", false},          {"host-1.example", true},  {"a*b", false},
      {"*.", false},               {"ho_st", false},          {"192.168.1.10", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(AddressMaskListCheck(c.text), c.valid);
  }
  char compact[64];
  RemoveWhiteSpace(" 10.1.*.*,\t*.dept \n", compact, sizeof compact);
  EXPECT_STREQ(compact, "10.1.*.*,*.dept");
}

TEST(AppletSyntax, PeriodsAreReadAndShown) {
  struct Case {
    const char* text;
    uint32_t message;
    uint32_t seconds;
    const char* shown;
  };
  // The sum has to fit 32 bits: 7101 weeks is 7101 * 604800 = 4294684800, which leaves 282495, so
  // 4 more days (345600) are refused. The shown text can differ from the typed one: 25 hours
  // returns as 1 day 1 hour, and a trailing blank remains when there are no hours.
  const Case cases[] = {
      {"1 week 2 days 3 hours", 0, 788400, "1 week 2 days 3 hours"},
      {"12 hours", 0, 43200, "12 hours"},
      {"2 Weeks", 0, 1209600, "2 weeks "},
      {"1 DAY", 0, 86400, "1 day "},
      {"3 dayz", 0, 259200, "3 days "},
      {"  1 hour  ", 0, 3600, "1 hour"},
      {"25 hours", 0, 90000, "1 day 1 hour"},
      {"90 minutes", 1045, 0, ""},
      {"0 days", 1044, 0, ""},
      {"days", 1044, 0, ""},
      {"", 1043, 0, ""},
      {"   ", 1043, 0, ""},
      {"800000 weeks", 1046, 0, ""},
      {"99999999999999999999 hours", 1046, 0, ""},
      {"7101 weeks", 0, 4294684800u, "7101 weeks "},
      {"7101 weeks 4 days", 1046, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    uint32_t seconds = 0;
    EXPECT_EQ(ParsePeriod(c.text, &seconds), c.message);
    if (c.message != 0) continue;
    EXPECT_EQ(seconds, c.seconds);
    char shown[64];
    FormatPeriod(seconds, shown, sizeof shown);
    EXPECT_STREQ(shown, c.shown);
  }
  char shown[64];
  // Anything below a full hour is dropped, so 3599 shows as an empty text, which ParsePeriod would
  // refuse with 1043.
  FormatPeriod(5400, shown, sizeof shown);
  EXPECT_STREQ(shown, "1 hour");
  FormatPeriod(3599, shown, sizeof shown);
  EXPECT_STREQ(shown, "");
}

TEST(AppletSyntax, MaskLists) {
  struct Case {
    const char* text;
    uint32_t message;
    const char* strings;
  };
  const Case cases[] = {
      {"http://a/* \n ftp://b/x\tgopher://*/*", 0, "http://a/*|ftp://b/x|gopher://*/*|"},
      {"", 0, ""},
      {" \n ", 0, ""},
      {"http://a/* http://b", 1038, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    char bytes[1500];
    MultiString list{bytes, sizeof bytes, 0};
    EXPECT_EQ(MaskListParse(c.text, &list), c.message);
    if (c.message != 0) continue;
    EXPECT_EQ(Strings(list), c.strings);
    // Strings shows nothing for an empty list, so the length is checked on its own: the list must
    // still hold its one terminating byte.
    if (c.strings[0] == '\0') {
      EXPECT_EQ(list.length, 1u);
    }
  }
  // A list longer than its value may hold is refused rather than stored where the server
  // would read it as missing.
  std::string many;
  // With their terminators the 200 masks need 3290 bytes, more than twice the 1500 available.
  for (int i = 0; i < 200; ++i) many += "http://host" + std::to_string(i) + "/* ";
  char bytes[1500];
  MultiString list{bytes, sizeof bytes, 0};
  EXPECT_EQ(MaskListParse(many.c_str(), &list), 1047u);
}

TEST(AppletSyntax, MaskPeriodLists) {
  struct Case {
    const char* text;
    uint32_t message;
    const char* masks;
    const char* periods;
  };
  // Each line holds a mask and its period, and the results run in parallel: the nth period, as
  // decimal seconds, belongs to the nth mask. 2 weeks 1 hour gives 1209600 + 3600 = 1213200. Blank
  // lines are skipped, and a mask without a period is refused like an empty period.
  const Case cases[] = {
      {"http://a/* 1 day\r\nftp://*/* 2 weeks 1 hour\r\n", 0, "http://a/*|ftp://*/*|", "86400|1213200|"},
      {"http://a/* 1 day\n\n\nhttp://b/* 3 hours", 0, "http://a/*|http://b/*|", "86400|10800|"},
      {"", 0, "", ""},
      {"http://a/* 90 minutes", 1045, "", ""},
      {"http://a 1 day", 1038, "", ""},
      {"http://a/*", 1043, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    char maskBytes[750], periodBytes[750];
    MultiString masks{maskBytes, sizeof maskBytes, 0}, periods{periodBytes, sizeof periodBytes, 0};
    EXPECT_EQ(MaskPeriodListParse(c.text, &masks, &periods), c.message);
    if (c.message != 0) continue;
    EXPECT_EQ(Strings(masks), c.masks);
    EXPECT_EQ(Strings(periods), c.periods);
  }
  // The periods' space runs out first with short masks and ten-digit periods: an entry
  // needs 20 bytes left, so 67 entries fit and the 68th is refused.
  auto entries = [](int count) {
    std::string lines;
    for (int i = 0; i < count; ++i) lines += "a://b/c 7101 weeks\n";
    return lines;
  };
  char maskBytes[750], periodBytes[750];
  MultiString masks{maskBytes, sizeof maskBytes, 0}, periods{periodBytes, sizeof periodBytes, 0};
  EXPECT_EQ(MaskPeriodListParse(entries(67).c_str(), &masks, &periods), 0u);
  EXPECT_EQ(MaskPeriodListParse(entries(68).c_str(), &masks, &periods), 1047u);
  // Long masks fill the masks' space first.
  std::string longLines;
  // Each mask is 7 + 90 + 2 characters and a terminator, 100 bytes, so the eighth no longer fits
  // in 750. The ten periods would need only 60 bytes.
  for (int i = 0; i < 10; ++i) longLines += "http://" + std::string(90, 'a' + i) + "/* 1 day\n";
  EXPECT_EQ(MaskPeriodListParse(longLines.c_str(), &masks, &periods), 1047u);
}

}  // namespace
