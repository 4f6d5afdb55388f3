// HTTP dates: both forms that put the day before the month, the refusals, the reading of
// short years, and the written form.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "platform/files/files.h"
#include "server/core/request_reader.h"
#include "server/core/response_writer.h"

namespace {

FileTime Utc(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t minute,
             uint16_t second, uint16_t milliseconds = 0) {
  CalendarTime calendar;
  calendar.year = year;
  calendar.month = month;
  calendar.day = day;
  calendar.hour = hour;
  calendar.minute = minute;
  calendar.second = second;
  calendar.milliseconds = milliseconds;
  FileTime time = 0;
  EXPECT_EQ(CalendarToFileTime(calendar, time), 0u);
  return time;
}

struct DateCase {
  const char* text;
  bool accepted;
  FileTime expected;   // with 0 milliseconds
};

TEST(ParseHttpDate, AcceptsAndRefusesAsDocumented) {
  const DateCase cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", true, Utc(1994, 11, 6, 8, 49, 37)},
      {"Sunday, 06-Nov-94 08:49:37 GMT", true, Utc(1994, 11, 6, 8, 49, 37)},
      {"Wednesday, 09-Mar-05 08:05:03 GMT", true, Utc(2005, 3, 9, 8, 5, 3)},
      {"Tuesday, 01-Jan-69 00:00:00 GMT", true, Utc(2069, 1, 1, 0, 0, 0)},
      {"Thursday, 01-Jan-70 00:00:00 GMT", true, Utc(1970, 1, 1, 0, 0, 0)},
      {"Friday, 31-Dec-99 23:59:59 GMT", true, Utc(1999, 12, 31, 23, 59, 59)},
      {"Mon, 1-Jan-5 1:2:3 GMT", true, Utc(2005, 1, 1, 1, 2, 3)},
      {"Mon, 01 Jan 105 00:00:00 GMT", true, Utc(2005, 1, 1, 0, 0, 0)},
      {"Mon, 01 Jan 2024 00:00:00 GMT", true, Utc(2024, 1, 1, 0, 0, 0)},
      {"Funday, 06 nOV 1994 08:49:37 x", true, Utc(1994, 11, 6, 8, 49, 37)},
      {"Sun, 06 Nov 1994 08:49:37", false, 0},           // nothing after the seconds
      {"Sun Nov  6 08:49:37 1994", false, 0},            // asctime: month before day
      {"Sun, 06 November 1994 08:49:37 GMT", false, 0},  // month not abbreviated
      {"Sun, 06 Nox 1994 08:49:37 GMT", false, 0},
      {"Sun, 32 Nov 1994 08:49:37 GMT", false, 0},
      {"Sun, 06 Nov 1994 24:00:00 GMT", false, 0},
      {"Sun, 29 Feb 1995 00:00:00 GMT", false, 0},
      {"Sun, 06 Nov 1994 08:49 GMT", false, 0},
      {"Sun, 06 Nov 1994 08:49:37000000000000000000 GMT", false, 0},   // a run of 20
      {"Sun, 65542 Nov 1994 08:49:37 GMT", false, 0},   // would wrap to a valid day
      {"", false, 0},
      {"1994", false, 0},
  };
  for (const DateCase& row : cases) {
    SCOPED_TRACE(row.text);
    FileTime time = 0;
    EXPECT_EQ(ParseHttpDate(row.text, 0, time), row.accepted);
    if (row.accepted) {
      EXPECT_EQ(time, row.expected);
    }
  }
}

TEST(ParseHttpDate, TakesTheCallersMilliseconds) {
  FileTime time = 0;
  ASSERT_TRUE(ParseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT", 999, time));
  EXPECT_EQ(time, Utc(1994, 11, 6, 8, 49, 37, 999));
}

TEST(FormatHttpDate, WritesTheTwoDigitYearFormAndAppends) {
  char text[64] = "Date: ";
  FormatHttpDate(Utc(2005, 3, 9, 8, 5, 3), text, sizeof text);
  EXPECT_STREQ(text, "Date: Wednesday, 09-Mar-05 08:05:03 GMT");

  char small[16] = "";
  FormatHttpDate(Utc(2005, 3, 9, 8, 5, 3), small, sizeof small);
  EXPECT_STREQ(small, "Wednesday, 09-M");
}

// What the server writes as Last-modified must come back in If-modified-since as the
// same second, also for this century.
TEST(FormatHttpDate, ReadsBackAsTheSameSecond) {
  const FileTime times[] = {Utc(1995, 3, 10, 21, 7, 5), Utc(2005, 3, 9, 8, 5, 3),
                            CurrentFileTime() / kFileTimeTicksPerSecond *
                                kFileTimeTicksPerSecond};
  for (FileTime written : times) {
    char text[64] = "";
    FormatHttpDate(written, text, sizeof text);
    SCOPED_TRACE(text);
    FileTime read = 0;
    ASSERT_TRUE(ParseHttpDate(text, 0, read));
    EXPECT_EQ(read, written);
  }
}

// The date of every header matches the C library's own rendering of the same form, for
// a day in every month of a long run of years and seconds all over the day.
TEST(FormatHttpDate, MatchesTheCalendarOfTheCLibrary) {
  for (int64_t seconds = -2208988800LL;   // 1900-01-01
       seconds < 4102444800LL;            // 2100-01-01
       seconds += 86400LL * 29 + 3677) {
    const std::time_t moment = static_cast<std::time_t>(seconds);
    std::tm utc{};
    ASSERT_NE(gmtime_r(&moment, &utc), nullptr);
    char expected[64];
    std::strftime(expected, sizeof expected, "%A, %d-%b-%y %H:%M:%S GMT", &utc);
    char text[64] = "";
    FormatHttpDate(FileTimeFromUnixSeconds(seconds), text, sizeof text);
    ASSERT_STREQ(text, expected) << seconds;
  }
}

}  // namespace
