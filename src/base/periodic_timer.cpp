/*
 * Runs a callback from a platform timer event whose id is kept under m_lock. Start swaps in a new
 * event and Stop takes the current one out; both kill the old event outside the lock.
 */
#include "base/periodic_timer.h"

#include <algorithm>

#include "base/scoped_lock.h"
#include "platform/timer.h"

namespace tolbex::base {

void PeriodicTimer::SetCallback(Callback callback, intptr_t user) {
  // Stored before the callback, so the first tick that sees a callback also finds its user value.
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
  uint32_t replaced = 0;
  uint32_t created = 0;
  {
    ScopedLock lock(m_lock);
    replaced = m_nEventId;
    created = platform::TimeSetEvent(period, Resolution(), [this] {
      if (Callback callback = m_pCallback.load()) callback(m_nUser.load());
    });
    m_nEventId = created;
  }
  if (replaced != 0) platform::TimeKillEvent(replaced);
  // When creation fails, the replaced event has been killed all the same and the timer is stopped.
  return created != 0 ? 1 : 0;
}

void PeriodicTimer::Stop() {
  if (uint32_t event = TakeEvent()) platform::TimeKillEvent(event);
}

bool PeriodicTimer::IsRunning() const {
  ScopedLock lock(m_lock);
  return m_nEventId != 0;
}

uint32_t PeriodicTimer::TakeEvent() {
  ScopedLock lock(m_lock);
  uint32_t event = m_nEventId;
  m_nEventId = 0;
  return event;
}

}  // namespace tolbex::base
