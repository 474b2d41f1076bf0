// Periodic multimedia timers.
//
// Each event runs its callback on a timer thread of its own, every period
// milliseconds, until it is killed. Killing waits for a callback in progress
// (unless called from that callback), so after TimeKillEvent returns the
// callback no longer runs: never kill a timer while holding a lock that its
// callback takes.
#pragma once

#include <cstdint>
#include <functional>

namespace tolbex::platform {

struct TimerCaps {
  uint32_t minPeriod = 0;
  uint32_t maxPeriod = 0;
};

bool GetTimerCaps(TimerCaps* caps);
bool TimeBeginPeriod(uint32_t resolution);
bool TimeEndPeriod(uint32_t resolution);

// A periodic event; 0 when it cannot be created (a period of 0 is refused).
uint32_t TimeSetEvent(uint32_t periodMs, uint32_t resolutionMs, std::function<void()> callback);
bool TimeKillEvent(uint32_t eventId);

}  // namespace tolbex::platform
