// The readers and formatters of include directives: attributes with and without quoted
// values, the two size formats, and file times through strftime formats with the "#" flag.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "server/dynamic/parsed_document.h"

namespace {

// Runs the small readers and formatters behind include directives on text and numbers alone, with
// no document or connection. Parse puts a cursor over a string, reads one attribute and returns
// name, value and unread rest in this struct, so a row can also fix where the next read would
// begin. The size and time tests pass a buffer and its size to the formatter and compare the text
// left there. The time tests depend on the time zone of the process, which their fixture sets and
// puts back.
struct ParsedAttribute {
  std::string name;
  std::string value;
  std::string rest;   // what the cursor has not read
};

ParsedAttribute Parse(const std::string& text) {
  // The cursor points into text itself, which therefore has to outlive it; the rest is copied out
  // before returning.
  DirectiveCursor cursor{text.data(), text.data() + text.size()};
  char name[kAttributeNameCapacity];
  char value[kAttributeValueCapacity];
  ParseDirectiveAttribute(cursor, name, value);
  return {name, value, std::string(cursor.position, cursor.end)};
}

// A value may have 259 characters; one more and the attribute is refused with the cursor just
// after the opening quote. An unquoted value also leaves the cursor after the "=". Dashes do not
// count as a name, so "-->" yields none and leaves ">". Blanks after a closing quote are skipped.
TEST(DirectiveAttributeTest, ReadsQuotedValuesAndRefusesTheRest) {
  const std::string long259(259, 'v');
  struct Row {
    const char* name;
    std::string text;
    ParsedAttribute expected;
  } rows[] = {
      {"plain", "file=\"a.txt\" -->", {"file", "a.txt", "-->"}},
      {"blanks around =", "var =\t \"X\"  >", {"var", "X", ">"}},
      {"empty value", "timefmt=\"\"-->", {"timefmt", "", "-->"}},
      {"unquoted value", "file=a.txt -->", {"", "", "a.txt -->"}},
      {"no value", "var -->", {"", "", "-->"}},
      {"closing dashes", "-->", {"", "", ">"}},
      {"no name", "=\"x\"", {"", "", "=\"x\""}},
      {"259 characters", "v=\"" + long259 + "\">", {"v", long259, ">"}},
      {"no closing quote in time", "v=\"" + long259 + "x\">", {"", "", long259 + "x\">"}},
      {"value runs to the end", "v=\"abc", {"", "", "abc"}},
      {"name cut to 31", std::string(40, 'n') + "=\"1\"", {std::string(31, 'n'), "1", ""}},
      {"dashes with a value", "--=\"x\" >", {"", "x", ">"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ParsedAttribute actual = Parse(row.text);
    EXPECT_EQ(row.expected.name, actual.name);
    // Without a name there is no attribute, so what the value buffer holds then is left open.
    if (!row.expected.name.empty()) {
      EXPECT_EQ(row.expected.value, actual.value);
    }
    EXPECT_EQ(row.expected.rest, actual.rest);
  }
}

// Units are powers of 1000, and the unit is chosen before rounding: 999999 is below a million, so
// it is 999.999K, shown as 1000.0K. M is the largest unit, even for the greatest 64-bit number.
TEST(DirectiveFormatTest, SizesInBytesAndDecimalUnits) {
  struct Row {
    uint64_t size;
    const char* bytes;
    const char* abbrev;
  } rows[] = {
      {0, "0", "0"},
      {999, "999", "999"},
      {1000, "1,000", "1.0K"},
      {2500, "2,500", "2.5K"},
      {999999, "999,999", "1000.0K"},
      {1000000, "1,000,000", "1.0M"},
      {1200000, "1,200,000", "1.2M"},
      {18446744073709551615ull, "18,446,744,073,709,551,615", "18446744073709.6M"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.bytes);
    char text[kFormattedSizeCapacity];
    FormatSize(row.size, SizeFormat::Bytes, text, sizeof text);
    EXPECT_STREQ(row.bytes, text);
    FormatSize(row.size, SizeFormat::Abbrev, text, sizeof text);
    EXPECT_STREQ(row.abbrev, text);
  }
}

class FileTimeFormatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* zone = std::getenv("TZ");
    hadZone = zone != nullptr;
    // Copied, because the pointer from getenv may no longer be good after the setenv below.
    if (hadZone) previousZone = zone;
    // In this notation the sign is reversed: CET-1 is one hour ahead of UTC. Summer time runs from
    // the last Sunday of March to the last Sunday of October.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
  }
  void TearDown() override {
    // A zone that was not set is removed again, since an empty TZ is not the same as none.
    if (hadZone) setenv("TZ", previousZone.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  bool hadZone = false;
  std::string previousZone;
};

// With "#" the formats c and x give their long forms and numbers lose leading zeros, so 09 becomes
// 9, while the plain %M keeps 05.
TEST_F(FileTimeFormatTest, LocalTimeThroughTheFormat) {
  // 2005-03-09 08:05:03 UTC is 09:05:03 in Central Europe (winter); 2005-07-04 12:00 UTC
  // is 14:00 there (summer).
  const FileTime winter = FileTimeFromUnixSeconds(1110355503);
  const FileTime summer = FileTimeFromUnixSeconds(1120478400);
  struct Row {
    const char* name;
    FileTime time;
    const char* format;
    const char* expected;
  } rows[] = {
      {"long form", winter, "%#c", "Wednesday, March 09, 2005 09:05:03"},
      {"long date", winter, "%#x", "Wednesday, March 09, 2005"},
      {"no leading zeros", winter, "%#d.%#m. %#H:%M", "9.3. 9:05"},
      {"daylight saving time", summer, "%H:%M %Z", "14:00 CEST"},
      {"percent and text", winter, "100%% at %Y", "100% at 2005"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    char text[kFormattedTimeCapacity];
    EXPECT_TRUE(FormatFileTime(row.time, row.format, text, sizeof text));
    EXPECT_STREQ(row.expected, text);
  }
  char text[kFormattedTimeCapacity];
  // The same moment without the zone: 08:05:03, where the local form gave 09:05:03.
  EXPECT_TRUE(FormatUtcTime(winter, "%H:%M:%S", text, sizeof text));
  EXPECT_STREQ("08:05:03", text);
  // An empty format is reported as a failure, but the buffer still gets an empty string.
  EXPECT_FALSE(FormatFileTime(winter, "", text, sizeof text));
  EXPECT_STREQ("", text);
}

}  // namespace
