#include "base/periodic_timer.h"

#include <algorithm>

#include "platform/timer.h"

namespace tolbex::base {

void PeriodicTimer::SetCallback(Callback callback, intptr_t user) {
  m_nUser.store(user);
  m_pCallback.store(callback);
}

uint32_t PeriodicTimer::Resolution() {
  platform::TimerCaps caps;
  if (!platform::GetTimerCaps(&caps)) return 0;
  uint32_t resolution = std::min(std::max<uint32_t>(10, caps.minPeriod), caps.maxPeriod);
  platform::TimeBeginPeriod(resolution);
  platform::TimeEndPeriod(resolution);
  return resolution;
}

int PeriodicTimer::Start(uint32_t period) {
  if (m_nEventId != 0) {
    platform::TimeKillEvent(m_nEventId);
    m_nEventId = 0;
  }
  m_nEventId = platform::TimeSetEvent(period, Resolution(), [this] {
    if (Callback callback = m_pCallback.load()) callback(m_nUser.load());
  });
  return m_nEventId != 0 ? 1 : 0;
}

void PeriodicTimer::Stop() {
  if (m_nEventId != 0 && platform::TimeKillEvent(m_nEventId)) m_nEventId = 0;
}

}  // namespace tolbex::base
