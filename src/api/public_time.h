// Conversions between the public time structure and the engines' TimeRecord
// (the same fields in the same order).
#pragma once

#include "base/time_record.h"
#include "tolbex.h"

namespace tolbex::api {

inline base::TimeRecord ToRecord(const TOLBEX_TIME& t) {
  return base::TimeRecord{t.year, t.month, t.day, t.hour, t.minute, t.second, t.subSecond};
}

inline TOLBEX_TIME ToPublic(const base::TimeRecord& t) {
  return TOLBEX_TIME{t.year, t.month, t.day, t.hour, t.minute, t.second, t.subSecond};
}

}  // namespace tolbex::api
