/*
 * Tests the base building blocks one by one: lock, ring buffer, frame queue, byte reader, time
 * records and periodic timer. Each test builds its own objects, but two fixtures change state
 * outside them: RingBufferTest redirects the debug output and TimeTest sets the TZ variable, and
 * both undo this in TearDown. The queue tests push patterned payloads from Bytes and collect them
 * with TakeOne, so a lost, reordered or damaged frame shows up as a wrong timestamp or wrong
 * bytes. The timer tests poll counters with a bounded wait, since ticks arrive in real time.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "base/byte_reader.h"
#include "base/frame_queue.h"
#include "base/periodic_timer.h"
#include "base/record_tag.h"
#include "base/ring_buffer.h"
#include "base/scoped_lock.h"
#include "base/time_record.h"
#include "platform/diagnostics.h"
#include "platform/thread.h"

namespace tolbex::base {
namespace {

// Consecutive values make a shifted or misplaced copy visible. They wrap at 256, so a run starting
// at 250 reaches 0 at index 6.
std::vector<uint8_t> Bytes(size_t count, uint8_t first) {
  std::vector<uint8_t> bytes(count);
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(first + i);
  return bytes;
}

TEST(ScopedLockTest, ReleaseLeavesOnceAndDestructionDoesNotLeaveAgain) {
  platform::CriticalSection section;
  {
    ScopedLock lock(section);
    EXPECT_EQ(lock.Release(), 1);
    EXPECT_EQ(lock.Release(), 0);
  }
  // Held by nobody now: another thread can take it.
  bool taken = false;
  // The check needs a second thread, because a thread that still owned the section could be let in
  // again, as with Windows critical sections.
  platform::Thread other;
  other.Start([&] {
    taken = section.TryEnter();
    if (taken) section.Leave();
  });
  // The join must succeed before taken is read, since the other thread writes it without a lock.
  ASSERT_TRUE(other.Join(2000));
  EXPECT_TRUE(taken);
}

class RingBufferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sink captures this, so TearDown has to remove it before the fixture is destroyed.
    platform::SetDebugOutputSink([this](const std::string& text) { m_debug.push_back(text); });
  }
  void TearDown() override { platform::SetDebugOutputSink(nullptr); }
  std::vector<std::string> m_debug;
};

TEST_F(RingBufferTest, WriteEndingAtTheEndLeavesThePositionThereAndTheNextWriteWraps) {
  RingBuffer ring;
  ASSERT_EQ(ring.Allocate(16), 1);
  auto first = Bytes(16, 1);
  ASSERT_EQ(ring.Write(first.data(), 16), 1);
  EXPECT_EQ(ring.WritePosition(), 16);
  EXPECT_EQ(ring.FreeBytes(), 0);
  uint8_t out[16];
  // Frees 6 bytes at the start of the ring while the write position stays at 16.
  ASSERT_EQ(ring.Read(out, 6), 6);
  EXPECT_EQ(std::memcmp(out, first.data(), 6), 0);
  auto second = Bytes(4, 100);
  // No room is left between position 16 and the end, so all 4 bytes go to the start, into the
  // space just read, and one debug line is written.
  ASSERT_EQ(ring.Write(second.data(), 4), 1);
  EXPECT_EQ(ring.WritePosition(), 4) << "the write went to offset 0";
  ASSERT_EQ(m_debug.size(), 1u);
  EXPECT_EQ(m_debug[0], "size <= (m_nBufferSize - m_nWritePos\n");
  // Asking for more than is stored returns what there is: the 10 bytes left of the first write,
  // then the 4 wrapped ones.
  ASSERT_EQ(ring.Read(out, 16), 14);
  EXPECT_EQ(std::memcmp(out, first.data() + 6, 10), 0);
  EXPECT_EQ(std::memcmp(out + 10, second.data(), 4), 0);
}

TEST_F(RingBufferTest, RefusesWhatDoesNotFitWholeAndChangesNothing) {
  RingBuffer ring;
  auto data = Bytes(10, 0);
  EXPECT_EQ(ring.Write(data.data(), 1), 0) << "no data allocated";
  EXPECT_EQ(ring.Allocate(-1), 0);
  ASSERT_EQ(ring.Allocate(10), 1);
  ASSERT_EQ(ring.Write(data.data(), 6), 1);
  // Only 4 of the 10 bytes are free. A write of 5 is refused as a whole, and the two checks after
  // it show that neither the free count nor the position moved.
  EXPECT_EQ(ring.Write(data.data(), 5), 0);
  EXPECT_EQ(ring.FreeBytes(), 4);
  EXPECT_EQ(ring.WritePosition(), 6);
  EXPECT_EQ(ring.Write(data.data(), 11), 0);
  EXPECT_EQ(ring.Write(data.data(), 0), 0);
  EXPECT_EQ(ring.Write(nullptr, 1), 0);
  ring.Clear();
  EXPECT_EQ(ring.FreeBytes(), 10);
  EXPECT_EQ(ring.Write(data.data(), 10), 1);
  // After Free the buffer size still reads 10, so a nonzero size does not prove that there is
  // storage to write to.
  ring.Free();
  EXPECT_EQ(ring.Write(data.data(), 1), 0);
  EXPECT_EQ(ring.BufferSize(), 10) << "freeing keeps the sizes";
}

constexpr uint32_t kRegion = MakeTag('0', '9', 'd', 'c');

MediaTime Us(int64_t us) { return MediaTime::FromMicroseconds(us); }

// The outcome of one Take. On failure bytes is empty, and next is 0 when no timestamp follows.
struct Taken {
  int result;
  std::vector<uint8_t> bytes;
  uint32_t tag;
  int64_t timestamp;
  int64_t next;
};

Taken TakeOne(FrameQueue& queue, uint32_t capacity = 4096) {
  std::vector<uint8_t> buffer(capacity);
  // The starting values 99 and -1 are ones the tests do not expect, so an output that Take leaves
  // unwritten is noticed.
  uint32_t length = 99, tag = 99;
  MediaTime timestamp = Us(-1), next = Us(-1);
  int result = queue.Take(buffer.data(), capacity, &length, &tag, &timestamp, &next);
  // The length is used only after a successful Take; otherwise it may still hold its starting
  // value.
  buffer.resize(result ? length : 0);
  return Taken{result, buffer, tag, timestamp.Microseconds(), next.Microseconds()};
}

TEST(FrameQueueTest, TakesFramesWholeInOrderAcrossTheRingEnd) {
  FrameQueue queue;
  ASSERT_EQ(queue.Allocate(100), 1);
  // Each round puts 71 bytes into the 100-byte ring and takes them out again. Seven rounds move
  // 497 bytes, so the storage has to be reused.
  for (int round = 0; round < 7; ++round) {
    auto a = Bytes(30, static_cast<uint8_t>(round));
    auto b = Bytes(41, static_cast<uint8_t>(round + 50));
    queue.Push(a.data(), 30, kTagKeyVideo, Us(round * 2));
    queue.Push(b.data(), 41, kTagDeltaVideo, Us(round * 2 + 1));
    Taken first = TakeOne(queue);
    ASSERT_EQ(first.result, 1);
    EXPECT_EQ(first.bytes, a);
    EXPECT_EQ(first.tag, kTagKeyVideo);
    // The second frame is still queued at this point, so its timestamp is reported along with the
    // first frame.
    EXPECT_EQ(first.next, round * 2 + 1);
    Taken second = TakeOne(queue);
    EXPECT_EQ(second.bytes, b);
    EXPECT_EQ(second.next, 0) << "the last frame reports no next timestamp";
  }
  Taken none = TakeOne(queue);
  EXPECT_EQ(none.result, 0);
  EXPECT_EQ(none.tag, 0u);
}

// A ring that starts small and grows keeps every frame a full-size ring
// keeps, in order and intact, also when the queued bytes wrap around its end
// as it grows; past its full size the oldest frames make room.
TEST(FrameQueueTest, AGrowingRingKeepsWhatAFullSizeRingKeeps) {
  constexpr int32_t kFull = 4 * FrameQueue::kInitialRingSize;
  constexpr uint32_t kFrame = 70000;
  FrameQueue queue;
  ASSERT_EQ(queue.Allocate(kFull), 1);
  // The factor 37 gives neighbouring frames different patterns, so bytes from the wrong frame fail
  // the comparison.
  auto frameOf = [](int i) { return Bytes(kFrame, static_cast<uint8_t>(i * 37)); };
  for (int i = 0; i < 3; ++i) queue.Push(frameOf(i).data(), kFrame, kTagDeltaVideo, Us(i));
  // Taking two of the three frames leaves frame 2 queued, with space already released behind it,
  // before the ring has to grow.
  for (int i = 0; i < 2; ++i) ASSERT_EQ(TakeOne(queue, kFrame).timestamp, i);
  // Frame 2 plus the frames from 3 to last make four more than a full ring holds. Frames 2 to 5
  // are therefore pushed out, and the first survivor is frame 6.
  const int last = 2 + kFull / static_cast<int32_t>(kFrame) + 3;
  for (int i = 3; i <= last; ++i) queue.Push(frameOf(i).data(), kFrame, kTagDeltaVideo, Us(i));
  // Whole frames that fit the full size; the division drops the remainder.
  const int held = kFull / static_cast<int32_t>(kFrame);
  ASSERT_EQ(queue.Count(), held);
  for (int i = last - held + 1; i <= last; ++i) {
    Taken taken = TakeOne(queue, kFrame);
    ASSERT_EQ(taken.result, 1);
    EXPECT_EQ(taken.timestamp, i);
    EXPECT_EQ(taken.bytes, frameOf(i)) << "frame " << i;
  }
}

// The low-latency view's catch-up: only video frames measure the span, and
// beyond it everything older than the newest key frame goes.
TEST(FrameQueueTest, DropsToTheNewestKeyFrameOnlyBeyondTheSpan) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint32_t, int64_t>> frames;  // tag, timestamp
    int64_t span;
    int32_t dropped;
  };
  // Case by case: a span of exactly 80 is not beyond 80. A span of 120 exceeds 100, so the two
  // frames before the key at 80 go. In the third case the only key is already the oldest frame. In
  // the fourth the private frame at 900 is ignored, leaving a video span of 50. In the last the
  // difference wraps around to 211, which is more than 100.
  const Case cases[] = {
      {"within the span", {{kTagKeyVideo, 0}, {kTagDeltaVideo, 40}, {kTagKeyVideo, 80}}, 80, 0},
      {"beyond it", {{kTagKeyVideo, 0}, {kTagDeltaVideo, 40}, {kTagKeyVideo, 80}, {kTagDeltaVideo, 120}}, 100, 2},
      {"no later key", {{kTagKeyVideo, 0}, {kTagDeltaVideo, 40}, {kTagDeltaVideo, 500}}, 100, 0},
      {"other frames do not count", {{kTagKeyVideo, 0}, {kTagPrivate, 900}, {kTagKeyVideo, 50}}, 100, 0},
      {"wrapped timestamps", {{kTagDeltaVideo, INT64_MAX - 10}, {kTagKeyVideo, INT64_MIN + 200}}, 100, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrameQueue queue;
    ASSERT_EQ(queue.Allocate(4096), 1);
    uint8_t byte = 1;
    for (const auto& [tag, timestamp] : c.frames) queue.Push(&byte, 1, tag, Us(timestamp));
    EXPECT_EQ(queue.DropToNewestKeyBeyond(Us(c.span)), c.dropped);
    EXPECT_EQ(queue.Count(), static_cast<int32_t>(c.frames.size()) - c.dropped);
    // After the drop, the oldest frame left is the one at index dropped of the pushed list.
    EXPECT_EQ(TakeOne(queue).timestamp, c.frames[static_cast<size_t>(c.dropped)].second);
  }
}

TEST(FrameQueueTest, AThousandPushesWithoutATakeResetTheQueueAtTheNextTake) {
  FrameQueue queue;
  ASSERT_EQ(queue.Allocate(1 << 16), 1);
  uint8_t byte = 7;
  for (int i = 0; i < 1000; ++i) queue.Push(&byte, 1, kTagDeltaVideo, Us(i));
  EXPECT_EQ(queue.Count(), 1000);
  // This push finds 1000 frames queued and is discarded without touching them or the reset flag.
  queue.Push(&byte, 1, kTagDeltaVideo, Us(1000));
  EXPECT_EQ(queue.Count(), 1000) << "a push beyond 999 queued frames is dropped";
  EXPECT_EQ(queue.ResetFlag(), 0);
  // The reset happens in Take, not in Push: the call returns no frame, empties the queue and sets
  // the flag.
  EXPECT_EQ(TakeOne(queue).result, 0);
  EXPECT_EQ(queue.Count(), 0);
  EXPECT_EQ(queue.ResetFlag(), 1);
  queue.Push(&byte, 1, kTagKeyVideo, Us(5));
  EXPECT_EQ(TakeOne(queue).timestamp, 5) << "usable again after the reset";
}

TEST(FrameQueueTest, ABigPushDropsTheOldestFramesInOrder) {
  FrameQueue queue;
  ASSERT_EQ(queue.Allocate(100), 1);
  for (int i = 0; i < 4; ++i) {
    auto frame = Bytes(20, static_cast<uint8_t>(i * 20));
    queue.Push(frame.data(), 20, kTagDeltaVideo, Us(i));
  }
  auto big = Bytes(50, 200);
  // The four frames use 80 of 100 bytes, leaving 20 free. Dropping one makes 40 and dropping two
  // makes 60, so exactly two go for the 50 new bytes.
  queue.Push(big.data(), 50, kTagKeyVideo, Us(9));
  EXPECT_EQ(queue.Count(), 3) << "frames 0 and 1 made room";
  EXPECT_EQ(TakeOne(queue).timestamp, 2);
  EXPECT_EQ(TakeOne(queue).timestamp, 3);
  Taken last = TakeOne(queue);
  EXPECT_EQ(last.timestamp, 9);
  EXPECT_EQ(last.bytes, big);
}

TEST(FrameQueueTest, NextTimestampSkipsPrivateDataFrames) {
  FrameQueue queue;
  ASSERT_EQ(queue.Allocate(1000), 1);
  uint8_t data[8] = {};
  queue.Push(data, 8, kTagKeyVideo, Us(100));
  queue.Push(data, 8, kTagPrivate, Us(110));
  queue.Push(data, 8, kTagPrivate, Us(120));
  queue.Push(data, 8, kTagAudio, Us(140));
  EXPECT_EQ(queue.PeekTag(), kTagKeyVideo);
  // Looks past the private frames at 110 and 120 to the audio frame at 140.
  EXPECT_EQ(TakeOne(queue).next, 140);
  // This takes the private frame at 110: such frames are delivered in their turn and are skipped
  // only when looking for the next timestamp.
  EXPECT_EQ(TakeOne(queue).next, 140);
  queue.Clear();
  queue.Push(data, 8, kTagKeyVideo, Us(1));
  queue.Push(data, 8, kTagPrivate, Us(2));
  // Zero stands for no next timestamp, so a following frame really stamped 0 would look the same.
  EXPECT_EQ(TakeOne(queue).next, 0) << "only private data follows";
  queue.Clear();
  EXPECT_EQ(queue.PeekTag(), 0u);
  EXPECT_EQ(queue.Count(), 0);
}

TEST(FrameQueueTest, FramesThatCanNeverBeStoredOrCopiedAreDropped) {
  FrameQueue queue;
  ASSERT_EQ(queue.Allocate(64), 1);
  auto huge = Bytes(65, 0);
  // One byte more than the whole ring, so dropping other frames could not make room for it.
  queue.Push(huge.data(), 65, kTagKeyVideo, Us(1));
  EXPECT_EQ(queue.Count(), 0);
  auto big = Bytes(40, 1);
  auto small = Bytes(8, 2);
  queue.Push(big.data(), 40, kTagKeyVideo, Us(1));
  queue.Push(small.data(), 8, kRegion, Us(2));
  // The 40-byte frame does not fit the 16-byte buffer. It is discarded, and the same call goes on
  // to return the 8-byte frame behind it.
  Taken taken = TakeOne(queue, 16);
  EXPECT_EQ(taken.result, 1);
  EXPECT_EQ(taken.timestamp, 2) << "the frame longer than the consumer's buffer was skipped";
  EXPECT_EQ(taken.bytes, small);
}

TEST(ByteReaderTest, ReadsLittleEndianFieldsUntilTheEndAndNeverPastIt) {
  // The fields take 1, 2, 4, 3 and 8 bytes, 18 in all, and leave the last byte, 0xAA, for the
  // checks at the end.
  const uint8_t bytes[] = {0x01, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0x01, 0x02, 0x03,
                           0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01, 0xAA};
  ByteReader reader(bytes, sizeof bytes);
  uint8_t u8 = 0;
  uint16_t u16 = 0;
  uint32_t u32 = 0, u24 = 0;
  uint64_t u64 = 0;
  ASSERT_TRUE(reader.ReadU8(&u8));
  ASSERT_TRUE(reader.ReadLe16(&u16));
  ASSERT_TRUE(reader.ReadLe32(&u32));
  ASSERT_TRUE(reader.ReadLe24(&u24));
  ASSERT_TRUE(reader.ReadLe64(&u64));
  EXPECT_EQ(u8, 0x01);
  EXPECT_EQ(u16, 0x1234);
  EXPECT_EQ(u32, 0x12345678u);
  EXPECT_EQ(u24, 0x030201u);
  EXPECT_EQ(u64, 0x0123456789ABCDEFull);
  EXPECT_EQ(reader.Remaining(), 1u);
  // Wider than what is left: refused, nothing moves, nothing is written.
  u32 = 7;
  EXPECT_FALSE(reader.ReadLe32(&u32));
  EXPECT_EQ(u32, 7u);
  EXPECT_FALSE(reader.Skip(2));
  EXPECT_EQ(reader.Position(), 18u);
  ASSERT_TRUE(reader.ReadU8(&u8));
  EXPECT_EQ(u8, 0xAA);
  EXPECT_FALSE(reader.ReadU8(&u8));
  EXPECT_TRUE(reader.Seek(1));
  // A refused seek keeps the position: the reads below still start at offset 1, with 0x34 and
  // 0x12.
  EXPECT_FALSE(reader.Seek(sizeof bytes + 1));
  uint8_t out[3] = {};
  ASSERT_TRUE(reader.ReadBytes(out, 2));
  EXPECT_EQ(out[0], 0x34);
  EXPECT_EQ(out[1], 0x12);
  ByteReader none(nullptr, 100);
  EXPECT_EQ(none.Remaining(), 0u) << "no bytes, whatever the size says";
  EXPECT_FALSE(none.ReadU8(&u8));
}

// The process's time zone for the C library's local-time conversions.
void SetZone(const char* zone) {
#if defined(_WIN32)
  // On Windows an empty value removes the variable.
  _putenv_s("TZ", zone ? zone : "");
  _tzset();
#else
  if (zone) {
    setenv("TZ", zone, 1);
  } else {
    // An empty TZ is not the same as an unset one here, which is why the fixture remembers whether
    // the variable existed.
    unsetenv("TZ");
  }
  // Makes the C library take up the changed variable for the conversions that follow.
  tzset();
#endif
}

class TimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    // The value is copied into a string because changing the environment can invalidate the
    // pointer getenv returned.
    m_savedZone = tz ? tz : "";
    m_hadZone = tz != nullptr;
    SetZone("UTC0");
  }
  void TearDown() override { SetZone(m_hadZone ? m_savedZone.c_str() : nullptr); }
  std::string m_savedZone;
  bool m_hadZone = false;
};

// Fields are stored as given, without checks or normalising, so tests can also build impossible
// dates.
TimeRecord At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int64_t sub = 0) {
  return TimeRecord{year, month, day, hour, minute, second, sub};
}

TEST_F(TimeTest, ConvertsLocalTimesToAndFromEpochSeconds) {
  EXPECT_EQ(ToTimeT(At(2011, 3, 1)), 1298937600);
  TimeRecord back;
  // 3661 seconds are one hour, one minute and one second past midnight.
  FromTimeT(&back, 1298937600 + 3661);
  EXPECT_EQ(back.year, 2011);
  EXPECT_EQ(back.hour, 1);
  EXPECT_EQ(back.minute, 1);
  EXPECT_EQ(back.second, 1);
  EXPECT_EQ(back.subSecond, 0);
  FromTimeT(&back, -5);
  EXPECT_EQ(back.year, 1970) << "negative seconds are taken as 0";
  // Host-given times at the ends of the range have no epoch seconds.
  EXPECT_EQ(ToTimeT(At(INT32_MIN, 1, 1)), -1);
  // The result -1 marks a time that cannot be converted, so callers must tell it apart from real
  // seconds.
  EXPECT_EQ(ToTimeT(At(2011, INT32_MIN, 1)), -1);
  EXPECT_EQ(ToTimeT(At(INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX)), -1);
  // The sign in a TZ rule is reversed: JST-9 is nine hours ahead of UTC, so 09:00 there is
  // midnight UTC.
  SetZone("JST-9");
  EXPECT_EQ(ToTimeT(At(2011, 3, 1, 9)), 1298937600) << "conversions follow the local time zone";
}

// Every wall-clock time the helpers give back converts to the same instant and
// back, through both switch days of zones with whole-hour, half-hour and no
// daylight shifts.
TEST_F(TimeTest, RoundTripsAreExactAcrossDaylightSwitches) {
#if defined(_WIN32)
  GTEST_SKIP() << "the Windows C runtime knows no zone database, only TZ=NAME+H rules";
#endif
  struct Zone {
    const char* name;
    TimeRecord switchDays[2];
  };
  const Zone zones[] = {
      {"Europe/Berlin", {At(2011, 3, 27), At(2011, 10, 30)}},
      {"America/New_York", {At(2011, 3, 13), At(2011, 11, 6)}},
      {"Australia/Lord_Howe", {At(2011, 4, 3), At(2011, 10, 2)}},
      {"UTC", {At(2011, 3, 27), At(2011, 10, 30)}},
  };
  for (const Zone& zone : zones) {
    SetZone(zone.name);
    for (const TimeRecord& day : zone.switchDays) {
      const int64_t midnight = ToTimeT(day);
      // Rules out -1, which would let the loop below run over the wrong days.
      ASSERT_GT(midnight, 0) << zone.name;
      // 26 hours cover even the 25-hour day of the autumn switch, and quarter-hour steps land on
      // both sides of Lord Howe's half-hour shift.
      for (int64_t s = midnight; s < midnight + 26 * 3600; s += 900) {
        TimeRecord wall;
        FromTimeT(&wall, s);
        SCOPED_TRACE(std::string(zone.name) + " " + std::to_string(wall.month) + "-" + std::to_string(wall.day) +
                     " " + std::to_string(wall.hour) + ":" + std::to_string(wall.minute));
        // In the hour a switch repeats, either instant names the same wall time.
        TimeRecord back;
        // Wall-clock fields are compared instead of the instants, since in a repeated hour the
        // conversion may pick the other one.
        FromTimeT(&back, ToTimeT(wall));
        ASSERT_EQ(std::make_tuple(back.day, back.hour, back.minute, back.second),
                  std::make_tuple(wall.day, wall.hour, wall.minute, wall.second));
        TimeRecord advanced;
        // The sub-second part is 0 here, so the result has to be the same wall time, also around a
        // switch.
        AddMicroseconds(&advanced, wall);
        ASSERT_EQ(std::make_tuple(advanced.day, advanced.hour, advanced.minute),
                  std::make_tuple(wall.day, wall.hour, wall.minute));
      }
    }
  }
  SetZone("Europe/Berlin");
  TimeRecord summer;
  AddMicroseconds(&summer, At(2011, 7, 1, 12));
  EXPECT_EQ(summer.hour, 12);
  // The clock goes from 02:00 to 03:00 that night, so 01:00 to 04:00 is two real hours, not three.
  EXPECT_EQ(DiffSeconds(At(2011, 3, 27, 4), At(2011, 3, 27, 1)), 2 * 3600) << "the hour skipped in spring";
  // There are 181 days between the dates, less one hour because noon in summer time comes an hour
  // earlier.
  EXPECT_EQ(DiffSeconds(At(2011, 7, 1, 12), At(2011, 1, 1, 12)), 181 * 86400 - 3600);
}

TEST_F(TimeTest, ComparesSecondsThenSubSecondParts) {
  EXPECT_EQ(Compare(At(2011, 1, 1, 0, 0, 0, 5), At(2011, 1, 1, 0, 0, 0, -5)), 1);
  // Whole seconds decide first; the negative sub-second part does not pull the later time back.
  EXPECT_EQ(Compare(At(2011, 1, 1), At(2011, 1, 1, 0, 0, 1, -100)), -1);
  EXPECT_EQ(CompareSeconds(At(2011, 1, 1, 0, 0, 0, 5), At(2011, 1, 1, 0, 0, 0, -5)), 0);
  EXPECT_EQ(DiffSeconds(At(2011, 1, 2), At(2011, 1, 1)), 86400);
  // One second plus 250 minus 500 microseconds is 999750.
  EXPECT_EQ(DiffMicroseconds(At(2011, 1, 1, 0, 0, 1, 250), At(2011, 1, 1, 0, 0, 0, 500)), 999750);
}

TEST_F(TimeTest, AddMicrosecondsCarriesWholeSecondsBothWays) {
  TimeRecord out;
  AddMicroseconds(&out, At(2011, 3, 1, 0, 0, 0, 2500000));
  EXPECT_EQ(out.day, 1);
  EXPECT_EQ(out.second, 2);
  EXPECT_EQ(out.subSecond, 500000);
  // The carry cuts toward zero: -1500000 becomes one second back and a remainder of -500000. The
  // sub-second part may therefore stay negative, and the date moves back from midnight to 28
  // February.
  AddMicroseconds(&out, At(2011, 3, 1, 0, 0, 0, -1500000));
  EXPECT_EQ(out.month, 2);
  EXPECT_EQ(out.day, 28);
  EXPECT_EQ(out.hour, 23);
  EXPECT_EQ(out.minute, 59);
  EXPECT_EQ(out.second, 59);
  EXPECT_EQ(out.subSecond, -500000);
}

TEST_F(TimeTest, NextDayWithTwoDigitYears) {
  struct Case {
    TimeRecord in;
    int year, month, day;
  } cases[] = {
      {At(11, 1, 31, 23, 10, 5), 11, 2, 1},
      {At(11, 12, 31), 12, 1, 1},
      {At(12, 2, 28), 12, 2, 29},
      {At(12, 2, 29), 12, 3, 1},
      {At(11, 2, 28), 11, 3, 1},
      {At(0, 2, 28), 0, 2, 29},
  };
  for (const Case& c : cases) {
    // NextDay changes its argument in place, so the case is copied to keep the original hour and
    // minute for comparison.
    TimeRecord t = c.in;
    EXPECT_EQ(NextDay(&t), 1);
    EXPECT_EQ(t.year, c.year);
    EXPECT_EQ(t.month, c.month);
    EXPECT_EQ(t.day, c.day);
    EXPECT_EQ(t.hour, c.in.hour);
    EXPECT_EQ(t.minute, c.in.minute);
  }
}

TEST_F(TimeTest, DateChecksBcdAndSlashes) {
  // The day is not checked against the length of its month, so 31 February passes.
  EXPECT_EQ(IsValidDate(At(2011, 2, 31)), 1);
  // Two-digit years, which NextDay accepts, are refused here.
  EXPECT_EQ(IsValidDate(At(99, 1, 1)), 0);
  EXPECT_EQ(IsValidDate(At(2100, 12, 31, 23, 59, 59)), 1);
  EXPECT_EQ(IsValidDate(At(2011, 13, 1)), 0);
  EXPECT_EQ(IsValidDate(At(2011, 1, 1, 24)), 0);
  // Each half of the byte is one decimal digit: 5 * 10 + 9.
  EXPECT_EQ(BcdToInt(0x59), 59);
  EXPECT_EQ(BcdToInt(0x07), 7);
  // The slash is added in place, so the array needs a spare byte: 8 characters, the slash and the
  // terminator use 10 of 16.
  char path[16] = "/sd/2011";
  EXPECT_STREQ(AppendSlash(path), "/sd/2011/");
  EXPECT_STREQ(AppendSlash(path), "/sd/2011/");
  // A closing backslash counts as a separator too, so nothing is added.
  char windows[16] = "C:\\rec\\";
  EXPECT_STREQ(AppendSlash(windows), "C:\\rec\\");
  EXPECT_EQ(AppendSlash(nullptr), nullptr);
}

// Counts callbacks. The callback's argument is the address of this object as an integer, so the
// object must outlive the event that uses it. The counter is atomic because ticks may arrive on
// another thread while the test reads it.
struct TimerCount {
  std::atomic<int> ticks{0};
  static void Tick(intptr_t user) { ++reinterpret_cast<TimerCount*>(user)->ticks; }
};

TEST(PeriodicTimerTest, StartReplacesTheRunningEventAndStopEndsIt) {
  // Declared before the timer and so destroyed after it, which keeps both counters valid while an
  // event can still run.
  TimerCount first, second;
  PeriodicTimer timer;
  timer.SetCallback(&TimerCount::Tick, reinterpret_cast<intptr_t>(&first));
  ASSERT_EQ(timer.Start(10), 1);
  // Waits for at most about 400 * 5 ms, two seconds, and stops as soon as three ticks have
  // arrived.
  for (int i = 0; i < 400 && first.ticks < 3; ++i) platform::Sleep(5);
  EXPECT_GE(first.ticks, 3);
  timer.SetCallback(&TimerCount::Tick, reinterpret_cast<intptr_t>(&second));
  ASSERT_EQ(timer.Start(10), 1);
  // Read only after the restart, so a tick of the first event before that is allowed and a later
  // one fails the test.
  int firstAfterRestart = first.ticks;
  for (int i = 0; i < 400 && second.ticks < 3; ++i) platform::Sleep(5);
  EXPECT_EQ(first.ticks, firstAfterRestart) << "only one event runs per timer";
  timer.Stop();
  EXPECT_FALSE(timer.IsRunning());
  int stopped = second.ticks;
  // Four periods of the 10 ms event, enough for one that was still running to show itself.
  platform::Sleep(40);
  EXPECT_EQ(second.ticks, stopped);
  EXPECT_EQ(PeriodicTimer::Resolution(), 10u);
  PeriodicTimer silent;
  EXPECT_EQ(silent.Start(5), 1) << "a timer without a callback still runs, calling nothing";
}

TEST(PeriodicTimerTest, StartsAndStopsFromManyThreadsLeaveNoEventRunning) {
  // The counter outlives the timers: an event left running would go on
  // counting (and, under the sanitizers, call into a freed timer).
  auto leaked = std::make_shared<TimerCount>();
  for (int round = 0; round < 20; ++round) {
    auto timer = std::make_unique<PeriodicTimer>();
    timer->SetCallback(&TimerCount::Tick, reinterpret_cast<intptr_t>(leaked.get()));
    std::vector<std::thread> hosts;
    for (int t = 0; t < 4; ++t) {
      hosts.emplace_back([&timer, t] {
        for (int i = 0; i < 25; ++i) {
          // Every third call stops the timer, and the thread number shifts the pattern, so starts
          // and stops from different threads overlap.
          if ((i + t) % 3 == 0) {
            timer->Stop();
          } else {
            timer->Start(1);
          }
        }
      });
    }
    for (auto& host : hosts) host.join();
    // Runs after all threads have joined, so no later Start can undo it.
    timer->Stop();
    EXPECT_FALSE(timer->IsRunning());
  }
  // Taken once every timer has been stopped and destroyed, so from here on the count must stand
  // still.
  const int stopped = leaked->ticks;
  // A 1 ms event that was never killed fires many times while a fresh timer
  // ticks twenty times.
  TimerCount witness;
  PeriodicTimer clock;
  clock.SetCallback(&TimerCount::Tick, reinterpret_cast<intptr_t>(&witness));
  ASSERT_EQ(clock.Start(2), 1);
  // The fresh timer's ticks show that events were being served during the wait; otherwise an
  // unchanged count would prove nothing. The wait is limited to about four seconds.
  for (int i = 0; i < 2000 && witness.ticks < 20; ++i) platform::Sleep(2);
  clock.Stop();
  EXPECT_GE(witness.ticks, 20);
  EXPECT_EQ(leaked->ticks, stopped) << "an event outlived its timer";
}

}  // namespace
}  // namespace tolbex::base
