// The test clock: sleeps and waits end when a test moves the clock past them
// (or sets the event), never on their own.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/clock.h"
#include "platform/sync.h"

namespace tolbex::platform {
namespace {

TEST(TestClock, ASleepEndsOnlyWhenTheClockPassesItsDeadline) {
  TestClock clock;
  const uint32_t start = clock.TickCount();
  std::atomic<uint32_t> wokeAt{0};
  std::thread sleeper([&] {
    clock.Sleep(40);
    wokeAt = clock.TickCount();
  });
  // The sleeper must be parked before the clock moves. If Advance ran first, the sleep would count
  // its 40 ticks from the later time and the final Advance would not reach the deadline.
  ASSERT_TRUE(clock.Settle(1));
  clock.Advance(39);
  ASSERT_TRUE(clock.Settle(1)) << "still parked: its deadline lies ahead";
  EXPECT_EQ(wokeAt.load(), 0u);
  clock.Advance(1);
  sleeper.join();
  EXPECT_EQ(wokeAt.load(), start + 40);
}

TEST(TestClock, AWaitEndsWhenItsEventIsSetOrWhenTheClockPassesItsTimeout) {
  TestClock clock;
  auto event = Event::Create(false, false);
  std::atomic<int> result{-1};
  std::thread waiter([&] { result = clock.Wait(*event, kInfinite) == WaitResult::Signaled ? 1 : 0; });
  ASSERT_TRUE(clock.Settle(1));
  event->Set();
  waiter.join();
  EXPECT_EQ(result.load(), 1);
  EXPECT_FALSE(event->IsSignaled()) << "the wait consumed the auto-reset signal";

  // Back to -1, a value neither outcome writes, so the check after 99 ticks can tell a wait that
  // is still pending from one that timed out with 0.
  result = -1;
  std::thread timed([&] { result = clock.Wait(*event, 100) == WaitResult::Signaled ? 1 : 0; });
  ASSERT_TRUE(clock.Settle(1));
  ASSERT_TRUE(clock.AdvanceSettled(99, 33, 1));
  EXPECT_EQ(result.load(), -1) << "not yet timed out";
  clock.Advance(1);
  timed.join();
  EXPECT_EQ(result.load(), 0);
}

TEST(TestClock, TicksWrapAsTheRealOnesDo) {
  // The start lies 16 ticks before the wrap, so 31 ticks reach 0x0F and the 32nd reaches 0x10. The
  // sleeper's deadline is therefore a smaller number than its start and must not be taken as
  // already past.
  TestClock clock(0xFFFFFFF0u);
  std::thread sleeper([&] { clock.Sleep(32); });
  ASSERT_TRUE(clock.Settle(1));
  clock.Advance(31);
  EXPECT_EQ(clock.TickCount(), 0x0Fu);
  ASSERT_TRUE(clock.Settle(1));
  clock.Advance(1);
  sleeper.join();
  EXPECT_EQ(clock.TickCount(), 0x10u);
  EXPECT_EQ(RealClock().Wait(*Event::Create(true, true), 0), WaitResult::Signaled);
}

}  // namespace
}  // namespace tolbex::platform
