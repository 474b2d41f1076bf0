/*
 * Converts between broken-down local time and time_t, and builds comparison, difference and
 * normalising on top of that. ToTimeT and FromTimeT each take the time lock themselves; it is not
 * recursive, so no caller may hold it. A record that cannot be converted counts as -1 in
 * comparisons and differences.
 */
#include "base/time_record.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <ctime>
#include <mutex>

namespace tolbex::base {

namespace {
// The standard conversions share static state; one lock serialises them.
std::mutex& TimeLock() {
  static std::mutex lock;
  return lock;
}

bool IsLeapYear(int32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }
}  // namespace

int64_t ToTimeT(const TimeRecord& t) {
  // Years and months at the ends of the int range have no broken-down form.
  if (t.year < INT_MIN + 1900 || t.month == INT_MIN) return -1;
  std::tm tm{};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  // The C library decides whether daylight time applies, as it does for
  // FromTimeT; a fixed flag would move every summer time by the zone's shift.
  tm.tm_isdst = -1;
  std::lock_guard<std::mutex> guard(TimeLock());
  // mktime normalises fields out of range instead of refusing them: month 13 becomes January of
  // the next year, day 0 the last day of the month before.
  std::time_t seconds = std::mktime(&tm);
  return seconds == static_cast<std::time_t>(-1) ? -1 : static_cast<int64_t>(seconds);
}

TimeRecord* FromTimeT(TimeRecord* out, int64_t seconds) {
  if (!out) return out;
  // Negative times are raised to 0, the start of 1970 in UTC, shown in local time.
  std::time_t value = static_cast<std::time_t>(seconds < 0 ? 0 : seconds);
  std::lock_guard<std::mutex> guard(TimeLock());
  const std::tm* tm = std::localtime(&value);
  if (!tm) {
    *out = TimeRecord{};
    return out;
  }
  // The result lies in storage shared by the C library, so it is copied out while the lock is
  // still held.
  out->year = tm->tm_year + 1900;
  out->month = tm->tm_mon + 1;
  out->day = tm->tm_mday;
  out->hour = tm->tm_hour;
  out->minute = tm->tm_min;
  out->second = tm->tm_sec;
  out->subSecond = 0;
  return out;
}

int CompareSeconds(const TimeRecord& a, const TimeRecord& b) {
  int64_t x = ToTimeT(a), y = ToTimeT(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

int Compare(const TimeRecord& a, const TimeRecord& b) {
  int seconds = CompareSeconds(a, b);
  if (seconds != 0) return seconds;
  // subSecond only breaks ties and is not carried into the seconds: second 10 with 1500000 sorts
  // before second 11 with 0.
  return a.subSecond < b.subSecond ? -1 : (a.subSecond > b.subSecond ? 1 : 0);
}

int64_t DiffSeconds(const TimeRecord& a, const TimeRecord& b) { return ToTimeT(a) - ToTimeT(b); }

int64_t DiffMicroseconds(const TimeRecord& a, const TimeRecord& b) {
  // For 10 s + 200000 against 9 s + 900000 this gives -700000 + 1000000 = 300000.
  double value = static_cast<double>(a.subSecond - b.subSecond) +
                 static_cast<double>(ToTimeT(a) - ToTimeT(b)) * 1000000.0;
  return static_cast<int64_t>(value);
}

// Carries whole seconds out of subSecond: 2500000 adds 2 seconds and leaves 500000.
TimeRecord* AddMicroseconds(TimeRecord* out, const TimeRecord& t) {
  if (!out) return out;
  int64_t seconds = ToTimeT(t) + static_cast<int64_t>(static_cast<double>(t.subSecond) * 0.000001);
  // Taken before FromTimeT, which clears subSecond, so out may be t itself.
  int64_t remainder = t.subSecond % 1000000;
  FromTimeT(out, seconds);
  out->subSecond = remainder;
  return out;
}

// The day is not checked against the month: 31 February passes, and ToTimeT would read it as early
// March.
int IsValidDate(const TimeRecord& t) {
  return t.year >= 2000 && t.year <= 2100 && t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= 31 &&
                 t.hour >= 0 && t.hour <= 23 && t.minute >= 0 && t.minute <= 59 && t.second >= 0 && t.second <= 59
             ? 1
             : 0;
}

// 0x59 gives 9 + 5 * 10 = 59; digits above 9 are not refused.
int BcdToInt(uint8_t value) { return (value & 15) + (value >> 4) * 10; }

// Here the year counts from 2000, unlike the full year the other functions take. Year 23, 31
// December becomes year 24, 1 January; the time of day stays.
int NextDay(TimeRecord* t) {
  if (!t) return 0;
  static constexpr int32_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int32_t year = 2000 + t->year;
  // A month out of range is treated as January.
  int32_t month = t->month >= 1 && t->month <= 12 ? t->month : 1;
  int32_t last = kDays[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
  if (t->day < last) {
    t->day += 1;
  } else {
    t->day = 1;
    if (month == 12) {
      month = 1;
      year += 1;
    } else {
      month += 1;
    }
  }
  t->month = month;
  t->year = year - 2000;
  return 1;
}

// The buffer needs room for one more character beyond the string and its terminator. An empty path
// becomes "/".
char* AppendSlash(char* path) {
  if (!path) return nullptr;
  size_t length = std::strlen(path);
  if (length > 0 && (path[length - 1] == '\\' || path[length - 1] == '/')) return path;
  path[length] = '/';
  path[length + 1] = '\0';
  return path;
}

}  // namespace tolbex::base
