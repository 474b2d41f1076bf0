// Library-wide callbacks that the type-2 stream parser fires: the alarm
// transport callback (every alarm record) and the AV analysis callback (the
// first channel switch of each decoder). Set from any host thread; read by the
// thread that pushes stream data.
#pragma once

#include "tolbex.h"

namespace tolbex::stream {

struct AlarmCallback {
  TOLBEX_ALARM_CALLBACK callback = nullptr;
  TOLBEX_USER user = 0;
};

struct AvAnalysisCallback {
  TOLBEX_AV_ANALYSIS_CALLBACK callback = nullptr;
  TOLBEX_USER user = 0;
};

void SetAlarmCallback(TOLBEX_ALARM_CALLBACK callback, TOLBEX_USER user);
AlarmCallback GetAlarmCallback();
void SetAvAnalysisCallback(TOLBEX_USER user, TOLBEX_AV_ANALYSIS_CALLBACK callback);
AvAnalysisCallback GetAvAnalysisCallback();

}  // namespace tolbex::stream
