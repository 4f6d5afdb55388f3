// File times and calendar fields both ways, Unix seconds, local time and the time zone.
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <string>

#include "platform/files/files.h"
#include "platform/text/text.h"

namespace {

// Tests the conversions between file times, calendar fields, Unix seconds and local time with
// fixed dates and the edges of the range. Expected dates are built by the helper below, which
// takes no weekday, so the tables list it separately and the tests fill it in. Results and
// expectations are compared as formatted text. The tests of local time change the process's TZ
// variable, and their fixture puts it back so that later tests see the old zone.
CalendarTime Calendar(int year, int month, int day, int hour, int minute, int second,
                      int milliseconds) {
  CalendarTime c;
  c.year = static_cast<uint16_t>(year);
  c.month = static_cast<uint16_t>(month);
  c.day = static_cast<uint16_t>(day);
  c.hour = static_cast<uint16_t>(hour);
  c.minute = static_cast<uint16_t>(minute);
  c.second = static_cast<uint16_t>(second);
  c.milliseconds = static_cast<uint16_t>(milliseconds);
  return c;
}

// One text holds all fields, so a single comparison covers them and a failure prints both dates
// readably. The weekday follows the w, with 0 for Sunday.
std::string Describe(const CalendarTime& c) {
  char text[64];
  TextAssignFormat(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%03u w%u", c.year, c.month,
                   c.day, c.hour, c.minute, c.second, c.milliseconds, c.dayOfWeek);
  return text;
}

TEST(Calendar, KnownDatesConvertBothWays) {
  struct Case {
    FileTime time;
    CalendarTime calendar;
    int dayOfWeek;
  };
  // The rows sit on edges: tick 0, one millisecond (10000 ticks) before midnight and before the
  // Unix epoch, a leap day in 2000, and 1 March 2100, a year without one. The last row is the
  // largest signed 64-bit value cut to a whole millisecond, the finest step the calendar fields
  // hold.
  const Case cases[] = {
      {0, Calendar(1601, 1, 1, 0, 0, 0, 0), 1},
      {kFileTimeTicksPerSecond * 86400 - 10000, Calendar(1601, 1, 1, 23, 59, 59, 999), 1},
      {kFileTimeUnixEpoch - 10000, Calendar(1969, 12, 31, 23, 59, 59, 999), 3},
      {kFileTimeUnixEpoch, Calendar(1970, 1, 1, 0, 0, 0, 0), 4},
      {FileTimeFromUnixSeconds(794869625), Calendar(1995, 3, 10, 21, 7, 5, 0), 5},
      {FileTimeFromUnixSeconds(1110355503), Calendar(2005, 3, 9, 8, 5, 3, 0), 3},
      {FileTimeFromUnixSeconds(951782400), Calendar(2000, 2, 29, 0, 0, 0, 0), 2},
      {FileTimeFromUnixSeconds(4107542400), Calendar(2100, 3, 1, 0, 0, 0, 0), 1},
      {0x7FFFFFFFFFFFFFFFULL - 0x7FFFFFFFFFFFFFFFULL % 10000,
       Calendar(30828, 9, 14, 2, 48, 5, 477), 4},
  };
  for (const Case& c : cases) {
    CalendarTime expected = c.calendar;
    expected.dayOfWeek = static_cast<uint16_t>(c.dayOfWeek);
    SCOPED_TRACE(Describe(expected));
    CalendarTime calendar;
    ASSERT_EQ(FileTimeToCalendar(c.time, calendar), 0u);
    EXPECT_EQ(Describe(calendar), Describe(expected));
    // The two directions have different limits: a time in 30828 can be read as a date, but that
    // year is refused on the way back.
    if (expected.year <= 30827) {
      // Starts at 1 because the first row expects 0; an output that was never written would
      // otherwise pass.
      FileTime back = 1;
      ASSERT_EQ(CalendarToFileTime(calendar, back), 0u);
      EXPECT_EQ(back, c.time);
    }
  }
  CalendarTime calendar;
  EXPECT_EQ(FileTimeToCalendar(0x8000000000000000ULL, calendar), kErrorInvalidParameter);
}

TEST(Calendar, ImpossibleValuesAreRefused) {
  struct Case {
    const char* name;
    CalendarTime calendar;
    bool possible;
  };
  const Case cases[] = {
      {"day 32", Calendar(1995, 1, 32, 0, 0, 0, 0), false},
      {"day 0", Calendar(1995, 1, 0, 0, 0, 0, 0), false},
      {"30 February", Calendar(2000, 2, 30, 0, 0, 0, 0), false},
      {"29 February 1900", Calendar(1900, 2, 29, 0, 0, 0, 0), false},
      {"29 February 2000", Calendar(2000, 2, 29, 0, 0, 0, 0), true},
      {"31 April", Calendar(1995, 4, 31, 0, 0, 0, 0), false},
      {"month 0", Calendar(1995, 0, 1, 0, 0, 0, 0), false},
      {"month 13", Calendar(1995, 13, 1, 0, 0, 0, 0), false},
      {"hour 24", Calendar(1995, 1, 1, 24, 0, 0, 0), false},
      {"minute 60", Calendar(1995, 1, 1, 0, 60, 0, 0), false},
      {"second 60", Calendar(1995, 1, 1, 0, 0, 60, 0), false},
      {"milliseconds 1000", Calendar(1995, 1, 1, 0, 0, 0, 1000), false},
      {"year 1600", Calendar(1600, 12, 31, 23, 59, 59, 999), false},
      {"year 30828", Calendar(30828, 1, 1, 0, 0, 0, 0), false},
      {"last moment of 30827", Calendar(30827, 12, 31, 23, 59, 59, 999), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 42 is a marker: a refused date must leave the caller's variable as it was.
    FileTime time = 42;
    EXPECT_EQ(CalendarToFileTime(c.calendar, time), c.possible ? 0u : kErrorInvalidParameter);
    if (!c.possible) {
      EXPECT_EQ(time, 42u);
    }
  }
}

TEST(Calendar, UnixSecondsAndCurrentTime) {
  EXPECT_EQ(FileTimeFromUnixSeconds(0), kFileTimeUnixEpoch);
  EXPECT_EQ(FileTimeFromUnixSeconds(1), kFileTimeUnixEpoch + kFileTimeTicksPerSecond);
  EXPECT_EQ(FileTimeFromUnixSeconds(-11644473600LL), 0u);
  // The epoch lies 11644473600 seconds after 1601. One second earlier cannot be expressed in an
  // unsigned file time, so it is held at 0 and must not wrap to a huge value.
  EXPECT_EQ(FileTimeFromUnixSeconds(-11644473601LL), 0u);
  // 15999999 ticks are just under 1.6 seconds; the fraction is dropped, not rounded up.
  EXPECT_EQ(UnixSecondsFromFileTime(kFileTimeUnixEpoch + 15999999), 1);
  EXPECT_EQ(UnixSecondsFromFileTime(0), -11644473600LL);
  const int64_t now = time(nullptr);
  const int64_t current = UnixSecondsFromFileTime(CurrentFileTime());
  // The two clocks are read one after the other, so a second may pass between them.
  EXPECT_GE(current, now - 1);
  EXPECT_LE(current, now + 1);
}

// Sets TZ for one test and restores it afterwards.
class LocalZone : public ::testing::Test {
 protected:
  void SetUp() override {
    // The value is copied because a later setenv may invalidate the pointer from getenv. The flag
    // keeps an unset TZ apart from an empty one, which TearDown must restore differently.
    if (const char* old = getenv("TZ")) previous = old, hadPrevious = true;
  }
  void TearDown() override {
    if (hadPrevious) setenv("TZ", previous.c_str(), 1);
    else unsetenv("TZ");
    // The C library keeps the zone it last parsed, so it has to be told to read the restored
    // variable.
    tzset();
  }
  std::string previous;
  bool hadPrevious = false;
};

TEST_F(LocalZone, TimeZoneBiasesAndState) {
  struct Case {
    const char* tz;
    int32_t bias;
    int32_t daylightBias;
    bool hasDaylight;
    const char* standardName;
  };
  // A bias is the minutes to add to local time to get UTC, with the same sign as in TZ: EST5 gives
  // 300 and IST-5:30 gives -330. Daylight time is a further -60 on top.
  const Case cases[] = {
      {"UTC0", 0, 0, false, "UTC"},
      {"JST-9", -540, 0, false, "JST"},
      {"EST5EDT,M3.2.0,M11.1.0", 300, -60, true, "EST"},
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", -600, -60, true, "AEST"},   // summer in January
      {"IST-5:30", -330, 0, false, "IST"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tz);
    // There is no tzset call here, so LocalTimeZoneState has to pick up the changed variable
    // itself.
    setenv("TZ", c.tz, 1);
    TimeZoneInformation zone;
    const uint32_t state = LocalTimeZoneState(zone);
    EXPECT_EQ(zone.bias, c.bias);
    EXPECT_EQ(zone.standardBias, 0);
    EXPECT_EQ(zone.daylightBias, c.daylightBias);
    EXPECT_STREQ(zone.standardName, c.standardName);
    if (!c.hasDaylight) {
      EXPECT_EQ(state, kTimeZoneUnknown);
      continue;
    }
    // Whether daylight time is in force depends on the day the test runs, so the expected state is
    // taken from the C library instead of the table.
    const time_t now = time(nullptr);
    struct tm fields = {};
    ASSERT_NE(localtime_r(&now, &fields), nullptr);
    EXPECT_EQ(state, fields.tm_isdst > 0 ? kTimeZoneDaylight : kTimeZoneStandard);
  }
}

TEST_F(LocalZone, FileTimeToLocalCalendarFollowsTheZoneAndItsDaylightTime) {
  setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
  struct Case {
    FileTime time;
    CalendarTime expected;
    int dayOfWeek;
  };
  // The March row is in standard time, five hours behind: 08:05:03 UTC becomes 03:05:03, and
  // 1230000 ticks add 123 ms. The July row is in daylight time, only four hours behind: 12:53:20
  // becomes 08:53:20. The epoch row moves back across a day and a year, so the weekday must follow
  // the local date.
  const Case cases[] = {
      {FileTimeFromUnixSeconds(1110355503) + 1230000, Calendar(2005, 3, 9, 3, 5, 3, 123), 3},
      {FileTimeFromUnixSeconds(1121000000), Calendar(2005, 7, 10, 8, 53, 20, 0), 0},
      {kFileTimeUnixEpoch, Calendar(1969, 12, 31, 19, 0, 0, 0), 3},
  };
  for (const Case& c : cases) {
    CalendarTime expected = c.expected;
    expected.dayOfWeek = static_cast<uint16_t>(c.dayOfWeek);
    SCOPED_TRACE(Describe(expected));
    CalendarTime calendar;
    ASSERT_EQ(FileTimeToLocalCalendar(c.time, calendar), 0u);
    EXPECT_EQ(Describe(calendar), Describe(expected));
  }
  CalendarTime calendar;
  EXPECT_EQ(FileTimeToLocalCalendar(0, calendar), kErrorInvalidParameter);   // 1600 locally
}

}  // namespace
