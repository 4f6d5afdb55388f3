// NT file times: the current time, Unix seconds, UTC and local calendar fields, and the
// local time zone as NT describes it, from the C library's zone.
#include <cerrno>
#include <climits>
#include <ctime>

#include "platform/files/files.h"
#include "platform/text/text.h"

namespace {

constexpr int64_t kSecondsPerDay = 86400;
constexpr uint64_t kTicksPerMillisecond = 10000;
// Counts 369 years of 365 days plus 89 leap days: 92 multiples of four, less 1700, 1800 and 1900.
// FileTimeToCalendar subtracts it and CalendarToFileTime adds it, so the two must share it for a
// round trip to give the same date.
constexpr int64_t kDaysFrom1601To1970 = 134774;
constexpr int kFirstYear = 1601;
constexpr int kLastYear = 30827;        // the last year NT's calendar fields hold
constexpr FileTime kLastFileTime = 0x7FFFFFFFFFFFFFFFULL;   // NT refuses the top bit

bool IsLeapYear(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int64_t year, int month) {
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month indexes the table unchecked, so it must be 1 to 12 already.
  return (month == 2 && IsLeapYear(year)) ? 29 : kDays[month - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back (the usual era-based
// arithmetic: 400-year eras of 146097 days, years starting in March).
int64_t DaysFromCivil(int64_t year, int month, int day) {
  // January and February count as the end of the previous year, which puts the leap day last,
  // where it shifts no other month.
  year -= month <= 2;
  // Division truncates toward zero, so a negative year is lowered first to round down: year -1
  // falls in era -1, not 0.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yearOfEra = year - era * 400;
  // March is month 0 here, and (153 * m + 2) / 5 gives the days before month m: 0 for March, 31
  // for April, 61 for May.
  const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // 719468 is the number of days from 0000-03-01, where era 0 starts, to 1970-01-01.
  return era * 146097 + dayOfEra - 719468;
}

void CivilFromDays(int64_t days, int64_t& year, int& month, int& day) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t dayOfEra = days - era * 146097;
  // Leap days are taken out before dividing by 365. Day 1460, the 29 February closing the first
  // four years, becomes 1459 and stays in year 3; a plain division would put it in year 4.
  const int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // Inverts the month formula of DaysFromCivil: day 30 gives 152 / 153 = 0, March, and day 31
  // gives 157 / 153 = 1, April.
  const int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
  day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
  month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
  // Uses the month just set: January and February belong to the next calendar year.
  year = yearOfEra + era * 400 + (month <= 2);
}

bool IsPossibleCalendar(const CalendarTime& c) {
  if (c.year < kFirstYear || c.year > kLastYear) return false;
  if (c.month < 1 || c.month > 12) return false;
  // Must follow the month check, because DaysInMonth indexes its table by month.
  if (c.day < 1 || c.day > DaysInMonth(c.year, c.month)) return false;
  return c.hour < 24 && c.minute < 60 && c.second < 60 && c.milliseconds < 1000;
}

// Calendar fields from a broken-down C time, with the milliseconds given separately.
bool CalendarFromTm(const struct tm& fields, uint16_t milliseconds, CalendarTime& calendar) {
  const int64_t year = static_cast<int64_t>(fields.tm_year) + 1900;
  // Local time can leave the range although the file time is valid: file time 0 in a zone west of
  // UTC falls in 1600. The refusal comes before any field is written.
  if (year < kFirstYear || year > kLastYear) return false;
  calendar.year = static_cast<uint16_t>(year);
  calendar.month = static_cast<uint16_t>(fields.tm_mon + 1);
  calendar.dayOfWeek = static_cast<uint16_t>(fields.tm_wday);
  calendar.day = static_cast<uint16_t>(fields.tm_mday);
  calendar.hour = static_cast<uint16_t>(fields.tm_hour);
  calendar.minute = static_cast<uint16_t>(fields.tm_min);
  // A leap second as the C library may report it is shown as the second before.
  calendar.second = static_cast<uint16_t>(fields.tm_sec > 59 ? 59 : fields.tm_sec);
  calendar.milliseconds = milliseconds;
  return true;
}

// The local offset (seconds east of UTC) and daylight flag at a moment, or false.
bool LocalOffsetAt(time_t moment, long& offset, bool& daylight, const char*& name) {
  // The name is a pointer to the C library's own string, so LocalTimeZoneState copies it into the
  // record before returning. A negative tm_isdst, meaning unknown, counts as no daylight time.
  struct tm fields = {};
  if (localtime_r(&moment, &fields) == nullptr) return false;
  offset = fields.tm_gmtoff;
  daylight = fields.tm_isdst > 0;
  name = fields.tm_zone;
  return true;
}

}  // namespace

FileTime CurrentFileTime() {
  struct timespec now = {};
  clock_gettime(CLOCK_REALTIME, &now);
  return FileTimeFromUnixSeconds(now.tv_sec) + static_cast<FileTime>(now.tv_nsec) / 100;
}

FileTime FileTimeFromUnixSeconds(int64_t seconds) {
  constexpr int64_t kEarliest = -static_cast<int64_t>(kFileTimeUnixEpoch / kFileTimeTicksPerSecond);
  constexpr int64_t kLatest =
      static_cast<int64_t>((kLastFileTime - kFileTimeUnixEpoch) / kFileTimeTicksPerSecond);
  if (seconds <= kEarliest) return 0;
  // Limiting the seconds before the multiplication keeps the product from overflowing and the top
  // bit clear.
  if (seconds > kLatest) seconds = kLatest;
  return static_cast<FileTime>(seconds - kEarliest) * kFileTimeTicksPerSecond;
}

int64_t UnixSecondsFromFileTime(FileTime time) {
  // Dividing while the count is still unsigned from 1601 rounds down before 1970 too: one tick
  // before the Unix epoch gives -1, not 0.
  const int64_t seconds = static_cast<int64_t>(time / kFileTimeTicksPerSecond);
  return seconds - static_cast<int64_t>(kFileTimeUnixEpoch / kFileTimeTicksPerSecond);
}

uint32_t FileTimeToCalendar(FileTime time, CalendarTime& calendar) {
  if (time > kLastFileTime) return kErrorInvalidParameter;
  const uint64_t milliseconds = time / kTicksPerMillisecond;
  const uint64_t totalSeconds = milliseconds / 1000;
  const int64_t daysSince1601 = static_cast<int64_t>(totalSeconds / kSecondsPerDay);
  const int64_t secondOfDay = static_cast<int64_t>(totalSeconds % kSecondsPerDay);
  int64_t year = 0;
  int month = 0;
  int day = 0;
  CivilFromDays(daysSince1601 - kDaysFrom1601To1970, year, month, day);
  calendar.year = static_cast<uint16_t>(year);
  calendar.month = static_cast<uint16_t>(month);
  calendar.day = static_cast<uint16_t>(day);
  // 1601-01-01 was a Monday.
  calendar.dayOfWeek = static_cast<uint16_t>((daysSince1601 + 1) % 7);
  calendar.hour = static_cast<uint16_t>(secondOfDay / 3600);
  calendar.minute = static_cast<uint16_t>(secondOfDay / 60 % 60);
  calendar.second = static_cast<uint16_t>(secondOfDay % 60);
  calendar.milliseconds = static_cast<uint16_t>(milliseconds % 1000);
  return kErrorSuccess;
}

uint32_t CalendarToFileTime(const CalendarTime& calendar, FileTime& time) {
  if (!IsPossibleCalendar(calendar)) return kErrorInvalidParameter;
  const int64_t daysSince1601 =
      DaysFromCivil(calendar.year, calendar.month, calendar.day) + kDaysFrom1601To1970;
  // The checked year is at least 1601, so the day count is not negative and the cast keeps its
  // value. Even the end of 30827 leaves the top bit of the result clear.
  const uint64_t seconds = static_cast<uint64_t>(daysSince1601) * kSecondsPerDay +
                           calendar.hour * 3600u + calendar.minute * 60u + calendar.second;
  time = seconds * kFileTimeTicksPerSecond + calendar.milliseconds * kTicksPerMillisecond;
  return kErrorSuccess;
}

uint32_t FileTimeToLocalCalendar(FileTime time, CalendarTime& calendar) {
  if (time > kLastFileTime) return kErrorInvalidParameter;
  const time_t seconds = static_cast<time_t>(UnixSecondsFromFileTime(time));
  // time_t holds whole seconds, so the milliseconds come from the file time itself. Both parts
  // round down: half a second before 1970 is second -1 with 500 milliseconds.
  const auto milliseconds = static_cast<uint16_t>(time / kTicksPerMillisecond % 1000);
  struct tm fields = {};
  // localtime_r need not read TZ itself, so a changed zone is picked up here.
  tzset();
  if (localtime_r(&seconds, &fields) == nullptr) return kErrorInvalidParameter;
  return CalendarFromTm(fields, milliseconds, calendar) ? kErrorSuccess
                                                        : kErrorInvalidParameter;
}

uint32_t LocalTimeZoneState(TimeZoneInformation& zone) {
  // Cleared first, so the early returns below leave an all-zero record.
  zone = TimeZoneInformation{};
  tzset();
  const time_t now = time(nullptr);
  struct tm utc = {};
  if (gmtime_r(&now, &utc) == nullptr) return kTimeZoneInvalid;

  // Midwinter and midsummer of this year show the zone's standard and daylight offsets,
  // whichever hemisphere it lies in.
  const int64_t year = static_cast<int64_t>(utc.tm_year) + 1900;
  const time_t probes[] = {
      static_cast<time_t>(DaysFromCivil(year, 1, 15) * kSecondsPerDay),
      static_cast<time_t>(DaysFromCivil(year, 7, 15) * kSecondsPerDay),
  };
  long nowOffset = 0;
  bool nowDaylight = false;
  const char* nowName = nullptr;
  if (!LocalOffsetAt(now, nowOffset, nowDaylight, nowName)) return kTimeZoneInvalid;

  // The present moment supplies the starting values, which stand where a probe fails or shows no
  // such period. The probes then overwrite them, July after January.
  long standardOffset = nowOffset;
  const char* standardName = nowDaylight ? nullptr : nowName;
  bool hasDaylight = nowDaylight;
  long daylightOffset = nowOffset;
  const char* daylightName = nowDaylight ? nowName : nullptr;
  for (time_t probe : probes) {
    long offset = 0;
    bool daylight = false;
    const char* name = nullptr;
    if (!LocalOffsetAt(probe, offset, daylight, name)) continue;
    if (daylight) {
      hasDaylight = true;
      daylightOffset = offset;
      daylightName = name;
    } else {
      standardOffset = offset;
      standardName = name;
    }
  }
  // tm_gmtoff counts seconds east of UTC while NT's bias is added to local time, hence the minus:
  // 3600 gives -60, -18000 gives 300.
  zone.bias = static_cast<int32_t>(-standardOffset / 60);
  zone.standardBias = 0;
  // Relative to the standard offset: 7200 in summer against 3600 gives -60.
  zone.daylightBias = hasDaylight ? static_cast<int32_t>(-(daylightOffset - standardOffset) / 60) : 0;
  TextAssign(zone.standardName, standardName ? standardName : "");
  TextAssign(zone.daylightName, daylightName ? daylightName : "");
  if (!hasDaylight) return kTimeZoneUnknown;
  // The probes show whether the zone has daylight time; which period is in force comes from the
  // present moment alone.
  return nowDaylight ? kTimeZoneDaylight : kTimeZoneStandard;
}
