// A periodic multimedia timer with a callback. The callback runs on the
// platform's timer thread; its owner guards what the callback touches.
//
// Start and Stop may be called from any thread at once, the callback's
// included: the event id changes hands under the lock, and whoever takes an
// event out kills it after leaving the lock (a kill waits for a callback in
// progress, which may itself call Start or Stop). Every event made is killed
// exactly once; after Stop returns no event of this timer runs unless a Start
// came after it.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/sync.h"

namespace tolbex::base {

class PeriodicTimer {
 public:
  using Callback = void (*)(intptr_t user);

  PeriodicTimer() = default;
  PeriodicTimer(const PeriodicTimer&) = delete;
  PeriodicTimer& operator=(const PeriodicTimer&) = delete;
  virtual ~PeriodicTimer() { Stop(); }

  void SetCallback(Callback callback, intptr_t user);
  // Replaces a running event by one of period milliseconds; 1 when created.
  int Start(uint32_t period);
  void Stop();
  bool IsRunning() const;
  // The resolution a start asks for: max(10, device minimum) limited to the
  // device maximum, 0 when the capabilities cannot be read.
  static uint32_t Resolution();

 private:
  // Takes the running event out; 0 when none runs.
  uint32_t TakeEvent();

  mutable platform::CriticalSection m_lock;
  uint32_t m_nEventId = 0;  // guarded by m_lock
  std::atomic<intptr_t> m_nUser{0};
  std::atomic<Callback> m_pCallback{nullptr};
};

}  // namespace tolbex::base
