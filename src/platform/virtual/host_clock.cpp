// The host helpers of the engines' clock (include/tolbex_host.h): handles
// opened while the test clock is chosen pace themselves by it.
#include <atomic>

#include "platform/clock.h"
#include "tolbex_host.h"

namespace {

// One for the process: handles opened on it keep using it after the host went
// back to the real clock.
tolbex::platform::TestClock& HostTestClock() {
  static tolbex::platform::TestClock clock;
  return clock;
}

std::atomic<bool> g_testClockChosen{false};

}  // namespace

extern "C" {

TOLBEX_API int32_t TolbexHost_UseTestClock(int32_t enable) {
  g_testClockChosen = enable != 0;
  tolbex::platform::SetEngineClock(enable ? &HostTestClock() : nullptr);
  return 1;
}

TOLBEX_API int32_t TolbexHost_AdvanceClock(uint32_t milliseconds, int32_t threads) {
  if (!g_testClockChosen) return 0;
  return HostTestClock().AdvanceSettled(milliseconds, 1, threads) ? 1 : 0;
}

}  // extern "C"
