// The pacing rule on the test clock: when each frame of a stream or a file is
// due, given the times of the frames.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "platform/clock.h"
#include "stream/pacer.h"

namespace tolbex::stream {
namespace {

using base::MediaTime;

MediaTime Ms(int64_t ms) { return MediaTime::FromMilliseconds(ms); }

constexpr uint32_t kNever = 99999;

// Milliseconds the clock moves until due() says the frame is due.
template <typename Due>
uint32_t MillisecondsUntilDue(platform::TestClock& clock, Due due) {
  for (uint32_t waited = 0; waited < 5000; ++waited) {
    if (due()) return waited;
    clock.Advance(1);
  }
  return kNever;
}

TEST(StreamPacing, EachFrameWaitsForItsBoundedGap) {
  struct Case {
    const char* name;
    int64_t current, next;
    int32_t queued;
    bool steady;
    uint32_t dueAfter;
  };
  const Case cases[] = {
      {"40 ms apart", 5000, 5040, 0, false, 40},
      {"1.5 s apart", 5000, 6500, 0, false, 1000},  // a gap is never waited for longer than a second
      {"over 1.5 s apart", 5000, 7000, 0, false, 33},
      {"the same time", 5000, 5000, 0, false, 33},
      {"backwards", 5000, 4500, 0, false, 33},
      {"no previous frame", 0, 40, 0, false, 1000},
      {"frames without times", 0, 0, 1, false, 1000},
      {"frames without times, two waiting", 0, 0, 2, false, 875},
      {"damaged times that wrap", INT64_MAX - 10, INT64_MIN + 30, 0, false, 41},
      {"a backlog a quarter sooner", 5000, 5040, 26, false, 30},
      {"no backlog at a second's frames", 5000, 5040, 25, false, 40},
      {"a steady pace keeps its backlog", 5000, 5040, 100, true, 40},
      {"at 15 fps an eighth sooner", 5000, 5100, 11, false, 88},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::TestClock clock;
    Pacer pacer(clock);
    uint32_t due = MillisecondsUntilDue(
        clock, [&] { return pacer.StreamFrameDue(Ms(c.current), Ms(c.next), c.queued, c.steady, nullptr); });
    EXPECT_EQ(due, c.dueAfter);
  }
}

TEST(StreamPacing, TheThreadSleepsUntilTheFrameIsDueAtMostAPollPeriod) {
  platform::TestClock clock;
  Pacer pacer(clock);
  uint32_t sleep = 0;
  EXPECT_FALSE(pacer.StreamFrameDue(Ms(100), Ms(140), 0, false, &sleep));
  EXPECT_EQ(sleep, Pacer::kPollMs);
  clock.Advance(38);
  EXPECT_FALSE(pacer.StreamFrameDue(Ms(100), Ms(140), 0, false, &sleep));
  EXPECT_EQ(sleep, 2u);
  clock.Advance(2);
  EXPECT_TRUE(pacer.StreamFrameDue(Ms(100), Ms(140), 0, false, &sleep));
  // The next wait counts from the frame just due.
  clock.Advance(39);
  EXPECT_FALSE(pacer.StreamFrameDue(Ms(140), Ms(180), 0, false, &sleep));
  EXPECT_EQ(sleep, 1u);
}

TEST(FilePacing, TheFirstFrameComesAtOnceAndLatenessIsMadeUp) {
  platform::TestClock clock;
  Pacer pacer(clock);
  const std::optional<MediaTime> byTimes;
  EXPECT_TRUE(pacer.FileFrameDue(MediaTime(), Ms(1000), byTimes)) << "nothing shown yet";
  EXPECT_EQ(MillisecondsUntilDue(clock, [&] { return pacer.FileFrameDue(Ms(1000), Ms(1040), byTimes); }), 40u);
  // Shown 15 ms late: the next frames come up to 10 ms early until that is
  // made up.
  clock.Advance(55);
  EXPECT_TRUE(pacer.FileFrameDue(Ms(1040), Ms(1080), byTimes));
  EXPECT_EQ(MillisecondsUntilDue(clock, [&] { return pacer.FileFrameDue(Ms(1080), Ms(1120), byTimes); }), 30u);
  EXPECT_EQ(MillisecondsUntilDue(clock, [&] { return pacer.FileFrameDue(Ms(1120), Ms(1160), byTimes); }), 30u);
  EXPECT_EQ(MillisecondsUntilDue(clock, [&] { return pacer.FileFrameDue(Ms(1160), Ms(1200), byTimes); }), 40u);
  // Long gaps and backward times count as 33 ms, as for streams.
  EXPECT_EQ(MillisecondsUntilDue(clock, [&] { return pacer.FileFrameDue(Ms(1200), Ms(9000), byTimes); }), 33u);
  EXPECT_EQ(MillisecondsUntilDue(clock, [&] { return pacer.FileFrameDue(Ms(9000), Ms(100), byTimes); }), 33u);
}

TEST(FilePacing, AFixedSpacingReplacesTheGapsAndTheLateness) {
  platform::TestClock clock;
  Pacer pacer(clock);
  clock.Advance(300);
  EXPECT_TRUE(pacer.FileFrameDue(Ms(1000), Ms(1040), std::nullopt)) << "late by 260 ms";
  const std::optional<MediaTime> quarter = Ms(250);
  EXPECT_EQ(MillisecondsUntilDue(clock, [&] { return pacer.FileFrameDue(Ms(1040), Ms(1080), quarter); }), 250u);
  EXPECT_EQ(MillisecondsUntilDue(clock, [&] { return pacer.FileFrameDue(Ms(1080), Ms(1120), quarter); }), 250u);
}

TEST(FilePacing, LatenessBeyondATenthOfASecondIsForgotten) {
  platform::TestClock clock;
  Pacer pacer(clock);
  EXPECT_TRUE(pacer.FileFrameDue(MediaTime(), Ms(1000), std::nullopt));
  clock.Advance(40 + 150);
  EXPECT_TRUE(pacer.FileFrameDue(Ms(1000), Ms(1040), std::nullopt)) << "late by 150 ms";
  // A stall is not made up: the next frames keep the pace of their times.
  EXPECT_EQ(MillisecondsUntilDue(clock, [&] { return pacer.FileFrameDue(Ms(1040), Ms(1080), std::nullopt); }), 40u);
  EXPECT_EQ(MillisecondsUntilDue(clock, [&] { return pacer.FileFrameDue(Ms(1080), Ms(1120), std::nullopt); }), 40u);
}

}  // namespace
}  // namespace tolbex::stream
