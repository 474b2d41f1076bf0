// Wall-clock times of recordings and pictures, and the helpers that convert,
// compare, advance and check them. Conversions follow the machine's time zone
// (local time, with the daylight-saving flag 0 going in).
#pragma once

#include <cstdint>

namespace tolbex::base {

struct TimeRecord {
  int32_t year = 0;
  int32_t month = 0;
  int32_t day = 0;
  int32_t hour = 0;
  int32_t minute = 0;
  int32_t second = 0;
  // Microseconds, or a second count, depending on the user of the record.
  int64_t subSecond = 0;
};
static_assert(sizeof(TimeRecord) == 32);

// Seconds since the epoch of the local time in t (sub-second part ignored);
// -1 when the time cannot be represented.
int64_t ToTimeT(const TimeRecord& t);
// The local time of seconds (negative taken as 0); sub-second part 0.
TimeRecord* FromTimeT(TimeRecord* out, int64_t seconds);
int CompareSeconds(const TimeRecord& a, const TimeRecord& b);
// As CompareSeconds, then the sub-second parts.
int Compare(const TimeRecord& a, const TimeRecord& b);
int64_t DiffSeconds(const TimeRecord& a, const TimeRecord& b);
int64_t DiffMicroseconds(const TimeRecord& a, const TimeRecord& b);
// t advanced by its own sub-second part taken as microseconds; the result
// keeps the remainder below one second (signed).
TimeRecord* AddMicroseconds(TimeRecord* out, const TimeRecord& t);
// Years 2000-2100, months 1-12, days 1-31 (not checked against the month),
// hours 0-23, minutes and seconds 0-59.
int IsValidDate(const TimeRecord& t);
int BcdToInt(uint8_t value);
// Advances a date with a two-digit year (11 is 2011) to the next day.
int NextDay(TimeRecord* t);
// Appends "/" unless the path ends in "\\" or "/"; the caller's buffer must
// hold one more character. Null stays null.
char* AppendSlash(char* path);

}  // namespace tolbex::base
