#include "platform/clock.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iterator>
#include <limits>

#include "platform/thread.h"

namespace tolbex::platform {

namespace {

class SystemClock : public Clock {
 public:
  uint32_t TickCount() override { return platform::TickCount(); }
  void Sleep(uint32_t milliseconds) override { platform::Sleep(milliseconds); }
  WaitResult Wait(Event& event, uint32_t timeoutMs) override { return event.Wait(timeoutMs); }
};

// How often a test-clock wait looks at its event: setting an event does not
// wake a waiter of the clock, and a test only needs the wait to end soon.
constexpr auto kEventPoll = std::chrono::milliseconds(1);

}  // namespace

Clock& RealClock() {
  static SystemClock clock;
  return clock;
}

namespace {
std::atomic<Clock*> g_engineClock{nullptr};
}  // namespace

Clock& EngineClock() {
  Clock* clock = g_engineClock.load();
  return clock ? *clock : RealClock();
}

void SetEngineClock(Clock* clock) { g_engineClock = clock; }

uint32_t TestClock::TickCount() {
  std::lock_guard<std::mutex> guard(m_mutex);
  return static_cast<uint32_t>(m_nNow);
}

template <typename Done>
bool TestClock::Park(std::unique_lock<std::mutex>& lock, uint32_t timeoutMs, Done done) {
  const uint64_t deadline = timeoutMs == kInfinite ? std::numeric_limits<uint64_t>::max() : m_nNow + timeoutMs;
  auto entry = m_deadlines.insert(deadline);
  m_parked.notify_all();
  bool finished = false;
  while (!(finished = done()) && m_nNow < deadline) m_moved.wait_for(lock, kEventPoll);
  m_deadlines.erase(entry);
  return finished;
}

void TestClock::Sleep(uint32_t milliseconds) {
  std::unique_lock<std::mutex> lock(m_mutex);
  // A sleep of 0 only gives way; it parks for one step of the clock so that
  // a loop of them cannot outrun the test.
  Park(lock, std::max<uint32_t>(milliseconds, 1), [] { return false; });
}

WaitResult TestClock::Wait(Event& event, uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(m_mutex);
  return Park(lock, timeoutMs, [&] { return event.IsSignaled(); }) ? WaitResult::Signaled : WaitResult::Timeout;
}

void TestClock::Advance(uint32_t milliseconds) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_nNow += milliseconds;
  m_moved.notify_all();
}

bool TestClock::Settle(int sleepers, uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(m_mutex);
  // Only a thread whose deadline lies ahead is parked: one whose deadline
  // has passed is about to run.
  auto ahead = [&] { return std::distance(m_deadlines.upper_bound(m_nNow), m_deadlines.end()) >= sleepers; };
  return m_parked.wait_for(lock, std::chrono::milliseconds(timeoutMs), ahead);
}

bool TestClock::AdvanceSettled(uint32_t milliseconds, uint32_t stepMs, int sleepers) {
  for (uint32_t done = 0; done < milliseconds; done += stepMs) {
    Advance(std::min(stepMs, milliseconds - done));
    if (!Settle(sleepers)) return false;
  }
  return true;
}

}  // namespace tolbex::platform
