/*
 * Keeps two process-wide callback and user pairs behind one mutex; setters replace a pair whole
 * and getters return copies, so a reader never sees a callback with another's user value and can
 * call it without the lock.
 */
#include "stream/library_callbacks.h"

#include <mutex>

namespace tolbex::stream {

namespace {
std::mutex g_mutex;
AlarmCallback g_alarm;
AvAnalysisCallback g_avAnalysis;
}  // namespace

void SetAlarmCallback(TOLBEX_ALARM_CALLBACK callback, TOLBEX_USER user) {
  std::lock_guard<std::mutex> guard(g_mutex);
  g_alarm = AlarmCallback{callback, user};
}

AlarmCallback GetAlarmCallback() {
  std::lock_guard<std::mutex> guard(g_mutex);
  return g_alarm;
}

void SetAvAnalysisCallback(TOLBEX_USER user, TOLBEX_AV_ANALYSIS_CALLBACK callback) {
  std::lock_guard<std::mutex> guard(g_mutex);
  g_avAnalysis = AvAnalysisCallback{callback, user};
}

AvAnalysisCallback GetAvAnalysisCallback() {
  std::lock_guard<std::mutex> guard(g_mutex);
  return g_avAnalysis;
}

}  // namespace tolbex::stream
