// The clock the engines pace by: tick count, sleep and timed waits on events.
//
// Engines take a Clock instead of calling TickCount or Sleep themselves, so
// that their timing rules can run on a TestClock, which moves only when a test
// advances it. RealClock() is the process's one real clock (the platform's
// tick count and sleep); it is the default of every engine.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>

#include "platform/sync.h"

namespace tolbex::platform {

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since an arbitrary start, wrapping at 2^32.
  virtual uint32_t TickCount() = 0;
  virtual void Sleep(uint32_t milliseconds) = 0;
  // Waits up to timeoutMs of this clock for the event (kInfinite: no limit).
  virtual WaitResult Wait(Event& event, uint32_t timeoutMs) = 0;
};

Clock& RealClock();
// The clock the library's handles make their engines on: RealClock() unless
// a host of the virtual platform chose another (SetEngineClock, for tests;
// null goes back to the real one). Engines made earlier keep theirs.
Clock& EngineClock();
void SetEngineClock(Clock* clock);

// A clock that stands still until Advance moves it. Sleeps and waits end when
// the clock passes their deadline (a wait also when its event is set), so a
// thread paced by it runs exactly as far as the test lets it.
//
// Settle tells when the threads that use the clock are done with a step: it
// waits (on the wall clock, up to a generous bound) until `sleepers` threads
// are parked in a sleep or wait whose deadline lies ahead.
class TestClock : public Clock {
 public:
  explicit TestClock(uint32_t start = 1000) : m_nNow(start) {}
  TestClock(const TestClock&) = delete;
  TestClock& operator=(const TestClock&) = delete;

  uint32_t TickCount() override;
  void Sleep(uint32_t milliseconds) override;
  WaitResult Wait(Event& event, uint32_t timeoutMs) override;

  void Advance(uint32_t milliseconds);
  // True once `sleepers` threads are parked ahead of the clock; false when
  // that did not happen within timeoutMs of wall-clock time.
  bool Settle(int sleepers, uint32_t timeoutMs = 10000);
  // Advance in steps of stepMs up to milliseconds, settling after each.
  bool AdvanceSettled(uint32_t milliseconds, uint32_t stepMs, int sleepers);

 private:
  // Parks the caller until its deadline passed or `done` holds.
  template <typename Done>
  bool Park(std::unique_lock<std::mutex>& lock, uint32_t timeoutMs, Done done);

  // Guards the time and the count of parked threads.
  std::mutex m_mutex;
  std::condition_variable m_moved;   // the clock advanced
  std::condition_variable m_parked;  // a thread parked
  // Kept in 64 bits so that deadlines never wrap; TickCount wraps as the
  // real one does.
  uint64_t m_nNow;
  // The deadlines of the parked threads (UINT64_MAX for no limit).
  std::multiset<uint64_t> m_deadlines;
};

}  // namespace tolbex::platform
