// Stream channels: pacing, drop mode and resync, the pacing thread's life,
// views, sound requests, type-4 recording times and frame delivery into
// virtual windows on both renderer paths.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "base/record_tag.h"
#include "platform/clock.h"
#include "stream/bmp_image.h"
#include "stream/stream_decoder.h"
#include "stream_fixtures.h"
#include "tolbex_host.h"

namespace tolbex::stream {
namespace {

using test::NowMs;
using test::PutLe32;
using test::PutTag;
using test::TagWord;

// Both sizes are multiples of 16, H.264's macroblock size: 11 by 9 blocks, so the encoded picture
// needs no cropping.
constexpr int kPictureWidth = 176;
constexpr int kPictureHeight = 144;

// A window whose client area shows the picture 1:1 inside the renderer's
// 2-pixel border.
struct Window {
  explicit Window(int x = 20, int y = 20) {
    handle = TolbexHost_CreateWindow(x, y, kPictureWidth + 4, kPictureHeight + 4);
  }
  ~Window() { TolbexHost_DestroyWindow(handle); }
  // Takes picture coordinates and adds the 2-pixel border itself. The width read back is the row
  // stride: with 180 pixels a row, picture point (20, 62) is element 64 * 180 + 22 = 11542.
  uint32_t Pixel(int x, int y) const {
    std::vector<uint32_t> pixels((kPictureWidth + 4) * (kPictureHeight + 4));
    int32_t width = 0, height = 0;
    TolbexHost_ReadPixels(handle, pixels.data(), static_cast<int32_t>(pixels.size()), &width, &height);
    return pixels[static_cast<size_t>((y + 2) * width + x + 2)];
  }
  TOLBEX_HWND handle;
};

// The setting is not tied to a window, so the destructor puts the fourcc path back for the tests
// that follow. Declare it before the window and the decoder: they are then destroyed first, while
// the chosen path still applies.
struct DisplayOptions {
  explicit DisplayOptions(bool fourcc) { TolbexHost_SetDisplayOptions(fourcc ? 1 : 0, 32, 1); }
  ~DisplayOptions() { TolbexHost_SetDisplayOptions(1, 32, 1); }
};

// Encoded once, at the first call, and then shared by the tests, which must not depend on who
// calls first. There are 12 pictures, and the pacing tests count them by the change each one makes
// in the window.
const std::vector<test::EncodedPicture>& Pictures() {
  static const std::vector<test::EncodedPicture> pictures = test::EncodeH264(kPictureWidth, kPictureHeight, 12, 6);
  return pictures;
}

// Waits in real time, so it suits decoders that run without the test clock. The last call to
// done() catches a condition that came true during the final sleep.
bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
  double end = NowMs() + timeoutMs;
  while (NowMs() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return done();
}

// The pictures at the given pace, and one frame more after them, so that the
// last picture counts as complete whatever its size.
std::vector<uint8_t> PacedStream(uint64_t startMs, uint64_t stepMs) {
  std::vector<uint8_t> stream = test::BuildType6Stream(Pictures(), startMs, stepMs);
  // The extra frame keeps the pace: from 5000 in steps of 40, the 12 pictures end at 5440 and this
  // one gets 5480.
  test::AppendType6Frame(&stream, "01dc", startMs + stepMs * Pictures().size(), Pictures().back().data);
  return stream;
}

int Push(StreamDecoder& decoder, const std::vector<uint8_t>& bytes) {
  return decoder.InputData(bytes.data(), static_cast<int32_t>(bytes.size()));
}

// Runs the pacing thread on the test clock a millisecond at a time, letting
// it finish each step, for up to ms or until `events` steps saw changed();
// gives the clock time of each such step, counted from `from`.
std::vector<uint32_t> RunClock(platform::TestClock& clock, uint32_t from, uint32_t ms, size_t events,
                               const std::function<bool()>& changed) {
  std::vector<uint32_t> at;
  for (uint32_t step = 0; step < ms && at.size() < events; ++step) {
    clock.Advance(1);
    // Without this wait the thread's work could show up some steps later and be given the wrong
    // millisecond. If the thread does not settle, the run ends early and the caller's size check
    // fails instead of hanging.
    if (!clock.Settle(1)) break;
    // Unsigned subtraction, so the result also holds when the tick count wraps between the two
    // times.
    if (changed()) at.push_back(clock.TickCount() - from);
  }
  return at;
}

// The first checksum is taken before the clock moves, so whatever the window already shows is not
// counted. A picture that leaves the window's pixels unchanged would go unseen, and five seconds
// of clock time is the limit.
std::vector<uint32_t> PicturesShownAt(platform::TestClock& clock, uint32_t from, TOLBEX_HWND window, size_t pictures) {
  uint64_t last = test::WindowChecksum(window);
  return RunClock(clock, from, 5000, pictures, [&] {
    const uint64_t now = test::WindowChecksum(window);
    // exchange stores the new checksum and returns the old one, so each change is reported once.
    return std::exchange(last, now) != now;
  });
}

// One gap fewer than there are times: 12 pictures give 11 gaps, and gap k lies between entries k
// and k + 1.
std::vector<uint32_t> Gaps(const std::vector<uint32_t>& at) {
  std::vector<uint32_t> gaps;
  for (size_t k = 1; k < at.size(); ++k) gaps.push_back(at[k] - at[k - 1]);
  return gaps;
}

TEST(Pacing, FramesFortyMillisecondsApartAreShownFortyMillisecondsApart) {
  ASSERT_EQ(Pictures().size(), 12u);
  Window window;
  platform::TestClock clock;
  StreamDecoder decoder(clock);
  decoder.SetType(6, 0);
  const uint32_t started = clock.TickCount();
  // The arguments are the channel, its window, whether the pacing thread runs, and whether the
  // pace stays steady when frames pile up.
  ASSERT_EQ(decoder.Start(0, window.handle, 1, 0), 1);
  // The thread must have settled before the push, so that the first frame's wait is measured from
  // a known clock time.
  ASSERT_TRUE(clock.Settle(1));
  ASSERT_EQ(Push(decoder, PacedStream(5000, 40)), 1);
  auto shown = PicturesShownAt(clock, started, window.handle, 12);
  ASSERT_EQ(shown.size(), 12u);
  // The first frame waits a second (no previous timestamp yet), an eighth
  // less for the backlog of more than one frame a second.
  EXPECT_EQ(shown[0], 875u);
  EXPECT_EQ(Gaps(shown), std::vector<uint32_t>(11, 40));
}

TEST(Pacing, LongGapsAndBackwardStepsCountAsThirtyThreeMilliseconds) {
  Window window;
  platform::TestClock clock;
  StreamDecoder decoder(clock);
  decoder.SetType(6, 0);
  ASSERT_EQ(decoder.Start(0, window.handle, 1, 0), 1);
  ASSERT_TRUE(clock.Settle(1));
  // Steps of 2000 ms lie beyond the 1.5 s up to which a gap is believed, so each counts as 33 ms
  // and the 12 pictures fit easily into the five seconds watched.
  ASSERT_EQ(Push(decoder, PacedStream(100000, 2000)), 1);
  auto shown = PicturesShownAt(clock, clock.TickCount(), window.handle, 12);
  ASSERT_EQ(shown.size(), 12u);
  EXPECT_EQ(Gaps(shown), std::vector<uint32_t>(11, 33));

  // Placed at x 300 so that it does not overlap the first window, which is 180 pixels wide from x
  // 20 and still open. The same channel is then started again on the new window.
  Window second(300, 20);
  ASSERT_EQ(decoder.Start(0, second.handle, 1, 0), 1);
  ASSERT_TRUE(clock.Settle(1));
  std::vector<uint8_t> backwards;
  // Each picture is stamped 500 ms before the one ahead of it, from 900000 down to 894500. The
  // closing frame at 800000 goes backward too, so no step in this stream runs forward.
  for (size_t k = 0; k < Pictures().size(); ++k) {
    test::AppendType6Frame(&backwards, Pictures()[k].key ? "00dc" : "01dc", 900000 - 500 * k, Pictures()[k].data);
  }
  test::AppendType6Frame(&backwards, "01dc", 800000, Pictures().back().data);
  ASSERT_EQ(Push(decoder, backwards), 1);
  shown = PicturesShownAt(clock, clock.TickCount(), second.handle, 12);
  ASSERT_EQ(shown.size(), 12u);
  EXPECT_EQ(Gaps(shown), std::vector<uint32_t>(11, 33));
}

TEST(Pacing, TimestampZeroFramesAreTakenOnePerSecond) {
  platform::TestClock clock;
  StreamDecoder decoder(clock);
  decoder.SetType(3, 3);
  const uint32_t started = clock.TickCount();
  ASSERT_EQ(decoder.Start(0, nullptr, 1, 0), 1);
  ASSERT_TRUE(clock.Settle(1));
  std::vector<uint8_t> stream;
  for (int k = 0; k < 3; ++k) {
    PutTag(&stream, k == 0 ? "00dc" : "01dc");
    PutLe32(&stream, 16);
    // The key frame has 8 more header bytes than the others, which makes it 32 bytes against 24.
    // The fill is zero in header and payload alike, so the frames carry timestamp zero.
    stream.resize(stream.size() + (k == 0 ? 8 : 0) + 16, 0);
  }
  ASSERT_EQ(Push(decoder, stream), 1);
  int32_t last = decoder.GetBufferFrameNum();
  // All three frames count at once, with no extra frame behind them, unlike in the type-6 streams.
  ASSERT_EQ(last, 3);
  // With no window, a frame is seen to be taken when the queue count changes. The waits are 875 ms
  // with three queued, 875 with two and 1000 with one, which adds up to 875, 1750 and 2750.
  auto taken =
      RunClock(clock, started, 4000, 3, [&] { return std::exchange(last, decoder.GetBufferFrameNum()) != last; });
  // An eighth sooner while more than one is waiting.
  EXPECT_EQ(taken, (std::vector<uint32_t>{875, 1750, 2750}));
}

TEST(Pacing, BacklogIsShownAQuarterFasterUnlessThePaceIsSteady) {
  std::vector<uint8_t> stream;
  // The payload is zeros, not a picture, which is enough here because there is no window and only
  // the queue count is watched.
  for (int k = 0; k < 100; ++k) test::AppendType6Frame(&stream, "01dc", 1000 + 40 * k, std::vector<uint8_t>(50, 0));
  for (int steady = 0; steady <= 1; ++steady) {
    SCOPED_TRACE(steady);
    platform::TestClock clock;
    StreamDecoder decoder(clock);
    decoder.SetType(6, 0);
    ASSERT_EQ(decoder.Start(0, nullptr, 1, steady), 1);
    ASSERT_TRUE(clock.Settle(1));
    ASSERT_EQ(Push(decoder, stream), 1);
    // The queue count when each frame is taken, and the time it is taken at.
    std::vector<int32_t> left;
    int32_t last = decoder.GetBufferFrameNum();
    // Counting from 0 rather than from the start does no harm, as only the gaps are compared. At
    // the steady pace 79 gaps of 40 ms take 3160 ms after the first wait of at most a second, well
    // inside the 8000 allowed.
    auto taken = RunClock(clock, 0, 8000, 80, [&] {
      const int32_t now = decoder.GetBufferFrameNum();
      if (now == last) return false;
      // Both lists grow in the same step, so left[k] is the number of frames still queued when the
      // frame at taken[k] was removed.
      left.push_back(last = now);
      return true;
    });
    ASSERT_EQ(taken.size(), 80u);
    auto gaps = Gaps(taken);
    // Gap k is the wait for frame k + 1, which is why left[k] decides its length. With all 100
    // frames queued, left runs 99, 98 and so on: 74 gaps of 30 ms while it is above 25, then 5 of
    // 40.
    for (size_t k = 0; k < gaps.size(); ++k) {
      // A frame taken with more than a second's frames (25) behind it was
      // due a quarter sooner.
      const bool backlog = left[k] > 25;
      EXPECT_EQ(gaps[k], steady || !backlog ? 40u : 30u) << "frame " << k + 1 << " with " << left[k] << " queued";
    }
  }
}

// Channels run without their thread here; the test takes the frames.
TEST(ProcessFrame, DropModeSkipsToTheNextKeyFrame) {
  StreamDecoder decoder;
  decoder.SetType(3, 3);
  ASSERT_EQ(decoder.Start(0, nullptr, 0, 0), 1);
  std::vector<uint8_t> stream;
  // Key frames stand at 5, 15, 25 and so on. The fill is the low byte of the frame's number, so
  // the first byte in the buffer tells which frame was taken.
  for (int k = 0; k < 960; ++k) {
    bool key = k % 10 == 5;
    PutTag(&stream, key ? "00dc" : "01dc");
    PutLe32(&stream, 8);
    stream.resize(stream.size() + (key ? 8 : 0) + 8, static_cast<uint8_t>(k));
  }
  ASSERT_EQ(Push(decoder, stream), 1);
  auto channel = decoder.Channel(0);
  std::vector<uint8_t> buffer(kFrameBufferSize);
  // A single call does all the skipping. The first drops frames 0 to 4 and takes 5, so 6 are gone;
  // the second drops 6 to 14 and takes 15, so 16 are gone. The result 3 matches the stream type,
  // as 4 does in the type-4 tests.
  EXPECT_EQ(channel->ProcessFrame(buffer.data(), 1), 3);
  EXPECT_EQ(channel->Queue().Count(), 960 - 6);
  EXPECT_EQ(buffer[0], 5);
  EXPECT_EQ(channel->ProcessFrame(buffer.data(), 1), 3);
  EXPECT_EQ(channel->Queue().Count(), 960 - 16);
  EXPECT_EQ(buffer[0], 15);
  // Without a frame buffer nothing is taken.
  EXPECT_EQ(channel->ProcessFrame(nullptr, 1), 0);
  EXPECT_EQ(channel->Queue().Count(), 960 - 16);
}

TEST(ProcessFrame, ResyncDropsFramesUntilAKeyFrame) {
  StreamDecoder decoder;
  decoder.SetType(3, 3);
  ASSERT_EQ(decoder.Start(0, nullptr, 0, 0), 1);
  std::vector<uint8_t> stream;
  for (const char* tag : {"01dc", "01dc", "00dc", "01dc"}) {
    PutTag(&stream, tag);
    PutLe32(&stream, 8);
    // The second character of the tag marks a key frame here, and its header is 8 bytes longer.
    stream.resize(stream.size() + (tag[1] == '0' ? 8 : 0) + 8, 1);
  }
  ASSERT_EQ(Push(decoder, stream), 1);
  auto channel = decoder.Channel(0);
  channel->Resync();
  std::vector<uint8_t> buffer(kFrameBufferSize);
  // Unlike drop mode, resync uses up one call for each frame it discards and returns 0 for it. The
  // key frame ends the resync, so the delta frame behind it is taken normally.
  EXPECT_EQ(channel->ProcessFrame(buffer.data(), 1), 0);
  EXPECT_EQ(channel->ProcessFrame(buffer.data(), 1), 0);
  EXPECT_EQ(channel->ProcessFrame(buffer.data(), 1), 3);
  EXPECT_EQ(channel->ProcessFrame(buffer.data(), 1), 3);
}

std::atomic<int> g_frameCalls{0};
std::vector<uint8_t> g_frameRecord;
uint32_t g_frameKind = 0;
std::string g_frameDevice;
void TOLBEX_CALL OnFrame(TOLBEX_USER, const void* record, const char* device, int32_t, uint32_t kind) {
  const auto* bytes = static_cast<const uint8_t*>(record);
  // Copied because the test reads the record after the callback has returned. It reads 64 bytes
  // whatever the frame kind, so the record passed in must be at least that long.
  g_frameRecord.assign(bytes, bytes + 64);
  g_frameKind = kind;
  g_frameDevice = device;
  // Raised last, after the plain globals are written: a test that sees the new count from another
  // thread can then read the record, kind and device without a lock.
  ++g_frameCalls;
}

// A type-4 key frame whose header holds a valid recording time.
std::vector<uint8_t> Type4KeyFrame() {
  // The header is 48 bytes and the payload 16. The time bytes hold decimal digits in hex form, in
  // the order month, year, second, minute, hour, day: 0x03, 0x11, 0x30, 0x45, 0x12, 0x15 is 15
  // March 2011, 12:45:30.
  std::vector<uint8_t> frame;
  PutTag(&frame, "00dc");
  PutLe32(&frame, 16);
  for (uint8_t b : {0x03, 0x11, 0x30, 0x45, 0x12, 0x15}) frame.push_back(b);
  frame.resize(48 + 16, 0);
  return frame;
}

TEST(ProcessFrame, TypeFourRecordingTimeSetsTheShownTimeAndFiresTheFrameCallback) {
  StreamDecoder decoder;
  decoder.SetType(4, 1);
  decoder.SetDecoderDeviceInfo("car-3", 0, 0);
  decoder.SetFrameCallBack(9, &OnFrame);
  ASSERT_EQ(decoder.Start(0, nullptr, 1, 0), 1);
  std::vector<uint8_t> stream;
  PutTag(&stream, "00dc");
  PutLe32(&stream, 16);
  // Month (with its top bit set), two-digit year, second, minute, hour, day.
  for (uint8_t b : {0x83, 0x11, 0x30, 0x45, 0x12, 0x15}) stream.push_back(b);
  stream.resize(48 + 16, 0);
  // Cleared before the push, because the pacing thread may call back as soon as the frame is
  // queued.
  g_frameCalls = 0;
  ASSERT_EQ(Push(decoder, stream), 1);
  ASSERT_TRUE(WaitFor([] { return g_frameCalls.load() > 0; }, 3000));
  EXPECT_EQ(g_frameKind, kRecordingTimeFrameKind);
  EXPECT_EQ(g_frameDevice, "car-3");
  // The record reaches the callback already converted to plain numbers and without the month's top
  // bit: 0x83 arrives as 3 and 0x45 as 45. The year stays at two digits here and becomes 2011 only
  // in the shown time.
  EXPECT_EQ(std::vector<uint8_t>(g_frameRecord.begin(), g_frameRecord.begin() + 6),
            (std::vector<uint8_t>{3, 11, 30, 45, 12, 15}));
  // Read as soon as the callback has been counted, so the channel has to set its shown time before
  // it calls the host.
  base::TimeRecord shown = decoder.Channel(0)->ShownTime();
  EXPECT_EQ(shown.year, 2011);
  EXPECT_EQ(shown.month, 3);
  EXPECT_EQ(shown.day, 15);
  EXPECT_EQ(shown.hour, 12);
  EXPECT_EQ(shown.minute, 45);
  EXPECT_EQ(shown.second, 30);
}

struct Type6Call {
  TOLBEX_USER user = 0;
  base::TimeRecord time;
  std::string device;
  int32_t channel = -1;
  uint32_t kind = 0;
};
// Needs no lock, since its test runs the channel without a thread and the callback comes from
// inside ProcessFrame. The time is copied by value, so it stays readable after the call.
std::vector<Type6Call> g_type6Calls;
void TOLBEX_CALL OnType6Frame(TOLBEX_USER user, const void* time, const char* device, int32_t channel,
                              uint32_t kind) {
  g_type6Calls.push_back({user, *static_cast<const base::TimeRecord*>(time), device, channel, kind});
}

// File player use: no thread, the caller takes the frames.
// The file player's use: its records carry microseconds.
TEST(ProcessFrame, UnthreadedTypeSixReportsItsTimesAndRedrawsWithoutTakingAFrame) {
  StreamDecoder decoder;
  decoder.SetType(6, 0);
  // With this on, timestamps are microseconds: 2500000 is 2.5 seconds, and the frames below are 40
  // ms apart.
  decoder.SetRecordTimes(true);
  decoder.SetDecoderDeviceInfo("cam-2", 0, 0);
  decoder.SetFrameCallBack(44, &OnType6Frame);
  ASSERT_EQ(decoder.Start(0, nullptr, 0, 0), 1);
  base::TimeRecord base{2011, 3, 1, 0, 0, 0, 0};
  decoder.SetBaseTimes(base, base);
  std::vector<uint8_t> stream;
  test::AppendType6Frame(&stream, "00dc", 2500000, Pictures()[0].data);
  test::AppendType6Frame(&stream, "01dc", 2540000, Pictures()[1].data);
  test::AppendType6Frame(&stream, "01dc", 2580000, Pictures()[2].data);
  ASSERT_EQ(Push(decoder, stream), 1);
  auto channel = decoder.Channel(0);
  std::vector<uint8_t> buffer(kFrameBufferSize);

  // No decoder before the first key frame: nothing to redraw.
  EXPECT_EQ(channel->ProcessFrame(buffer.data(), 0), 0);
  EXPECT_EQ(channel->Queue().Count(), 3);
  g_type6Calls.clear();
  // The result is left unchecked, because no window is bound to draw in. What matters is that the
  // frame is taken, the callback fires and the decoder now exists for the redraw further down.
  channel->ProcessFrame(buffer.data(), 1);
  ASSERT_EQ(g_type6Calls.size(), 1u);
  const Type6Call& call = g_type6Calls[0];
  EXPECT_EQ(call.user, 44);
  EXPECT_EQ(call.time.hour, 0);
  EXPECT_EQ(call.time.second, 0);
  EXPECT_EQ(call.time.subSecond, 2500000);  // the base time with the frame's timestamp
  EXPECT_EQ(call.device, "cam-2");
  EXPECT_EQ(call.channel, 0);
  EXPECT_EQ(call.kind, base::TagKind(base::kTagKeyVideo));
  // The callback gets the base time with the raw timestamp in its last field, while the shown time
  // is carried over into seconds: 2500000 becomes second 2 and 500000 microseconds.
  base::TimeRecord shown = channel->ShownTime();
  EXPECT_EQ(shown.second, 2);
  EXPECT_EQ(shown.subSecond, 500000);

  // The window is not bound, yet a redraw counts as done and takes nothing.
  EXPECT_EQ(channel->ProcessFrame(buffer.data(), 0), 1);
  EXPECT_EQ(channel->Queue().Count(), 2);
  EXPECT_EQ(g_type6Calls.size(), 1u);
}

// Type-4 frames given whole through the router, taken by the test.
TEST(ProcessFrame, TypeFourDeltaHeadersTakeTheirDateFromTheLastKeyHeader) {
  StreamDecoder decoder;
  decoder.SetType(4, 1);
  decoder.SetFrameCallBack(9, &OnFrame);
  ASSERT_EQ(decoder.Start(0, nullptr, 0, 0), 1);
  // Minute, hour, second; byte 15 asks for 8 more header bytes.
  std::vector<uint8_t> delta;
  PutTag(&delta, "01dc");
  PutLe32(&delta, 8);
  for (uint8_t b : {0x07, 0x13, 0x59}) delta.push_back(b);
  // Sixteen header bytes come first, then the 8 that byte 15 asks for, then 8 of payload: 32 in
  // all. The time bytes read 13:07:59.
  delta.resize(16, 0);
  delta[15] = 0x10;
  delta.resize(24 + 8, 0);
  std::vector<uint8_t> key = Type4KeyFrame();
  auto channel = decoder.Channel(0);
  std::vector<uint8_t> buffer(kFrameBufferSize);
  g_frameCalls = 0;

  // No key header yet: the delta's time has no date.
  ASSERT_EQ(decoder.InputFrame(TagWord("01dc"), delta.data(), static_cast<int32_t>(delta.size())), 1);
  // The frame is still taken and gives the usual result 4; only the callback and the shown time
  // are held back for want of a date.
  EXPECT_EQ(channel->ProcessFrame(buffer.data(), 1), 4);
  EXPECT_EQ(g_frameCalls.load(), 0);
  EXPECT_EQ(channel->ShownTime().year, 0);

  ASSERT_EQ(decoder.InputFrame(TagWord("00dc"), key.data(), static_cast<int32_t>(key.size())), 1);
  ASSERT_EQ(decoder.InputFrame(TagWord("01dc"), delta.data(), static_cast<int32_t>(delta.size())), 1);
  // The first call takes the key frame and the second the delta. Both fire the callback, so the
  // count is 2 and the saved record is the delta's, with minute, hour and second in its first
  // three bytes.
  EXPECT_EQ(channel->ProcessFrame(buffer.data(), 1), 4);
  EXPECT_EQ(channel->ProcessFrame(buffer.data(), 1), 4);
  EXPECT_EQ(g_frameCalls.load(), 2);
  EXPECT_EQ(g_frameKind, kRecordingTimeFrameKind);
  EXPECT_EQ(std::vector<uint8_t>(g_frameRecord.begin(), g_frameRecord.begin() + 3),
            (std::vector<uint8_t>{7, 13, 59}));
  // The date, 15 March 2011, comes from the key header and the time of day from the delta, so the
  // key's own 12:45:30 must be gone.
  base::TimeRecord shown = channel->ShownTime();
  EXPECT_EQ(shown.year, 2011);
  EXPECT_EQ(shown.month, 3);
  EXPECT_EQ(shown.day, 15);
  EXPECT_EQ(shown.hour, 13);
  EXPECT_EQ(shown.minute, 7);
  EXPECT_EQ(shown.second, 59);
}

// A private data callback that blocks until the test lets it go.
struct Gate {
  std::mutex mutex;
  std::condition_variable cond;
  // Guarded by the mutex. The two counters are atomic instead, so that a test can poll them while
  // the callback is blocked.
  bool open = false;
  std::atomic<int> entered{0};
  std::atomic<int> left{0};
};
// Set it before a channel can call back, and keep the gate alive until the last blocked call has
// left.
Gate* g_gate = nullptr;
void TOLBEX_CALL BlockingPrivateData(TOLBEX_USER, const uint8_t*, int32_t, int32_t) {
  ++g_gate->entered;
  std::unique_lock<std::mutex> lock(g_gate->mutex);
  // The gate stays open once opened, so a callback that arrives later passes straight through.
  g_gate->cond.wait(lock, [] { return g_gate->open; });
  ++g_gate->left;
}

TEST(PacingThread, AStuckThreadIsAbandonedAndItsChannelOutlivesTheDecoder) {
  Gate gate;
  g_gate = &gate;
  std::weak_ptr<StreamChannel> weak;
  {
    StreamDecoder decoder;
    decoder.SetType(6, 0);
    decoder.SetBFrameCallBack(0, &BlockingPrivateData);
    ASSERT_EQ(decoder.Start(0, nullptr, 1, 0), 1);
    std::vector<uint8_t> stream;
    test::AppendType6Frame(&stream, "99dc", 10, std::vector<uint8_t>(60, 1));
    // The second frame is never meant to be delivered: it waits in the queue to show that the loop
    // ends after the stuck callback instead of going on.
    test::AppendType6Frame(&stream, "99dc", 20, std::vector<uint8_t>(60, 2));
    ASSERT_EQ(Push(decoder, stream), 1);
    ASSERT_TRUE(WaitFor([&] { return gate.entered.load() == 1; }, 3000));
    weak = decoder.Channel(0);
    double from = NowMs();
    // Stop waits about three seconds for the thread, then gives up and still returns 1. The check
    // below allows half a second either way.
    EXPECT_EQ(decoder.Stop(0), 1);
    EXPECT_NEAR(NowMs() - from, 3000, 500);
    // The decoder has let go of the channel by now, or is about to; the stuck thread must hold its
    // own reference, or it would wake up in a destroyed object.
    EXPECT_FALSE(weak.expired());
    if (auto channel = weak.lock()) {
      EXPECT_EQ(channel->CurrentThreadState(), StreamChannel::ThreadState::Stopping);
      EXPECT_EQ(channel->StartThread(), 0) << "no second thread beside the stuck one";
    }
    // The decoder goes away while its old channel's thread is still stuck.
  }
  EXPECT_FALSE(weak.expired());
  {
    std::lock_guard<std::mutex> lock(gate.mutex);
    // Changed under the mutex so that the waiting thread cannot miss it between testing the flag
    // and going to sleep.
    gate.open = true;
  }
  gate.cond.notify_all();
  // The last reference goes when the thread ends, so the weak pointer expiring shows both that the
  // loop finished and that the channel was freed.
  ASSERT_TRUE(WaitFor([&] { return weak.expired(); }, 3000));
  EXPECT_EQ(gate.left.load(), 1);  // the stop request ended the loop before the second frame
}

TEST(Views, TheLastRemovedViewEndsTheThreadAndANewViewStartsIt) {
  auto channel = StreamChannel::Create();
  ASSERT_TRUE(channel);
  channel->SetStreamType(2, 5);
  Window a(20, 200), b(300, 200);
  // The first view starts the pacing thread without any separate start call. View indexes run from
  // 0 to 3, so 4 is refused below even though its window is free.
  EXPECT_EQ(channel->AddView(0, a.handle), 1);
  EXPECT_EQ(channel->AddView(0, b.handle), 0);  // view 0 already has a window
  EXPECT_EQ(channel->AddView(4, b.handle), 0);
  EXPECT_EQ(channel->AddView(3, b.handle), 1);
  EXPECT_EQ(channel->ViewCount(), 2);
  EXPECT_EQ(channel->ThreadRunning(), 1);
  EXPECT_EQ(channel->RemoveView(0), 1);
  // View 3 is still there, so the thread must go on running.
  EXPECT_NE(channel->PacingThreadId(), 0u);
  EXPECT_EQ(channel->RemoveView(0), 0);
  EXPECT_EQ(channel->RemoveView(3), 1);
  EXPECT_EQ(channel->PacingThreadId(), 0u);
  EXPECT_EQ(channel->ThreadRunning(), 0);
  EXPECT_EQ(channel->AddView(1, a.handle), 1);
  EXPECT_NE(channel->PacingThreadId(), 0u);
  EXPECT_EQ(channel->ThreadRunning(), 1);
  std::weak_ptr<StreamChannel> weak = channel;
  EXPECT_EQ(channel->RemoveView(1), 1);
  channel.reset();
  // The channel is gone as soon as the test drops it, which shows that the ended thread keeps no
  // reference to it.
  EXPECT_TRUE(weak.expired());
}

TEST(Views, TheMosaicLayoutFollowsTheStreamsChannelMask) {
  // The layout is not simply the number of mask bits. Two channels split the 352 x 288 picture
  // into halves, by height for 0x3 and by width for 0x5; three bits (0x7) already give four
  // quarters. Mask 0x13 on subtype 7 has three bits set, yet gives one full-size part.
  struct Case {
    int32_t subtype, mask, count, width, height;
  } cases[] = {
      {6, 0x1, 1, 352, 288},  {6, 0x3, 2, 352, 144}, {7, 0x5, 2, 176, 288},  {6, 0x7, 4, 176, 144},
      {6, 0xF, 4, 176, 144},  {6, 0x0, 0, 176, 144}, {7, 0x13, 1, 352, 288},
  };
  Window a(20, 200), b(300, 200);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "subtype " << c.subtype << " mask " << c.mask);
    auto channel = StreamChannel::Create();
    ASSERT_TRUE(channel);
    channel->SetStreamType(2, c.subtype);
    ASSERT_EQ(channel->AddView(0, a.handle), 1);
    ASSERT_EQ(channel->AddView(2, b.handle), 1);
    channel->SetCurrentView(c.mask);
    EXPECT_EQ(channel->ConfigureDisplay(352, 288), 1);
    EXPECT_EQ(channel->LayoutCount(), c.count);
    EXPECT_EQ(channel->PartWidth(), c.width);
    EXPECT_EQ(channel->PartHeight(), c.height);
    // Both views are removed before the next case, because that ends the channel's thread and
    // frees the windows for the next channel.
    EXPECT_EQ(channel->RemoveView(0), 1);
    EXPECT_EQ(channel->RemoveView(2), 1);
  }
}

TEST(Sound, RequestsPostedToTheChannelThreadAreCarriedOut) {
  StreamDecoder decoder;
  decoder.SetType(3, 3);
  ASSERT_EQ(decoder.Start(0, nullptr, 1, 0), 1);
  auto channel = decoder.Channel(0);
  EXPECT_EQ(decoder.SetStreamVolume(0, 1000), 0);  // sound not open
  EXPECT_EQ(decoder.OpenStreamSound(0), 1);
  EXPECT_EQ(decoder.OpenStreamSound(0), 0);
  // Opening returns 1 as soon as the request is posted. The channel's own flag changes later, on
  // its thread, so it has to be polled.
  EXPECT_TRUE(WaitFor([&] { return channel->SoundEnabled() == 1; }, 2000));
  EXPECT_EQ(decoder.SetStreamVolume(0, 1000), 1);
  EXPECT_EQ(decoder.CloseStreamSound(0), 1);
  EXPECT_EQ(decoder.CloseStreamSound(0), 0);
  EXPECT_TRUE(WaitFor([&] { return channel->SoundEnabled() == 0; }, 2000));
}

void TOLBEX_CALL BlockingFrame(TOLBEX_USER, const void*, const char*, int32_t, uint32_t) {
  ++g_gate->entered;
  std::unique_lock<std::mutex> lock(g_gate->mutex);
  g_gate->cond.wait(lock, [] { return g_gate->open; });
  ++g_gate->left;
}

TEST(Sound, InDirectModeOnlyTheDecodersFlagSaysTheSoundIsOpen) {
  // Declared before the decoder, so it is destroyed after it: the pacing thread may still use the
  // gate until the decoder has stopped.
  Gate gate;
  g_gate = &gate;
  StreamDecoder decoder;
  decoder.SetType(4, 1);
  decoder.SetFrameCallBack(0, &BlockingFrame);
  ASSERT_EQ(decoder.Start(0, nullptr, 1, 0), 1);
  auto channel = decoder.Channel(0);
  ASSERT_EQ(decoder.OpenStreamSound(0), 1);
  ASSERT_TRUE(WaitFor([&] { return channel->SoundEnabled() == 1; }, 2000));
  // The pacing thread is held in the frame callback, so the close request
  // waits in its queue.
  ASSERT_EQ(Push(decoder, Type4KeyFrame()), 1);
  // From here the thread is known to be inside the callback, so nothing posted to it can run until
  // the gate opens.
  ASSERT_TRUE(WaitFor([&] { return gate.entered.load() == 1; }, 3000));
  // The close succeeds although the channel has not acted on it yet. The volume request that
  // follows is refused because the decoder already counts the sound as closed, whatever the
  // channel's flag still says.
  EXPECT_EQ(decoder.CloseStreamSound(0), 1);
  EXPECT_EQ(decoder.SetStreamVolume(0, 1000), 0);
  {
    std::lock_guard<std::mutex> lock(gate.mutex);
    gate.open = true;
  }
  gate.cond.notify_all();
  EXPECT_TRUE(WaitFor([&] { return channel->SoundEnabled() == 0; }, 2000));
}

TEST(Sound, VolumeRequestsFollowTheChannelIndexRule) {
  // Only channel 0 is started in each case, so the answer depends on the type and the index, not
  // on the channel running. Of the indexes tried, type 1 accepts just 0, type 3 accepts 5 and 16
  // but not 17, and -1 is refused for both.
  struct Case {
    int32_t type, subtype, channel, expected;
  } cases[] = {
      {1, 1, 0, 1},  {1, 1, 5, 0},  {1, 1, 16, 0}, {1, 1, -1, 0}, {3, 3, 5, 1},
      {3, 3, 16, 1}, {3, 3, 17, 0}, {3, 3, -1, 0}, {5, 10, 7, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " channel " << c.channel);
    StreamDecoder decoder;
    decoder.SetType(c.type, c.subtype);
    ASSERT_EQ(decoder.Start(0, nullptr, 0, 0), 1);
    ASSERT_EQ(decoder.OpenStreamSound(0), 1);
    EXPECT_EQ(decoder.SetStreamVolume(c.channel, 1000), c.expected);
  }
}

TEST(Sound, SourceBufferModeClosesOnlyAnOpenChannelSound) {
  StreamDecoder decoder;
  decoder.SetType(5, 10);
  // The mode is chosen before the channel is started.
  ASSERT_EQ(decoder.SetStreamMode(1), 1);
  ASSERT_EQ(decoder.Start(0, nullptr, 1, 0), 1);
  auto channel = decoder.Channel(0);
  EXPECT_EQ(decoder.CloseStreamSound(0), 0);
  EXPECT_EQ(decoder.SetStreamVolume(0, 1000), 0);
  EXPECT_EQ(decoder.OpenStreamSound(0), 1);
  // No polling is needed in this mode: the flag has changed by the time the call returns, even
  // though the pacing thread is running.
  EXPECT_EQ(channel->SoundEnabled(), 1);
  EXPECT_EQ(decoder.SetStreamVolume(0, 1000), 1);
  EXPECT_EQ(decoder.CloseStreamSound(0), 1);
  EXPECT_EQ(channel->SoundEnabled(), 0);
  EXPECT_EQ(decoder.CloseStreamSound(0), 0);
}

TEST(VideoSize, OnlyTypeFiveChannelsWriteTheSizeAndTheIndexRulePicksTheSlot) {
  Window window;
  // A started value of -1 means no channel is started, and a width or height of -1 means the call
  // left it alone. Type 5 writes 0 x 0 because no picture has been decoded yet, and does so for
  // index 3 with only channel 0 started. Type 3 accepts index 4 but refuses 6, and type 1 refuses
  // 4.
  struct Case {
    int32_t type, subtype, started, asked, result, width, height;
  } cases[] = {
      {2, 5, -1, 0, 0, -1, -1}, {2, 5, 1, 3, 1, -1, -1}, {5, 10, 0, 3, 1, 0, 0},
      {3, 3, 0, 4, 1, -1, -1},  {3, 3, 0, 6, 0, -1, -1}, {1, 1, 0, 4, 0, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " channel " << c.asked);
    StreamDecoder decoder;
    decoder.SetType(c.type, c.subtype);
    if (c.started >= 0) {
      ASSERT_EQ(decoder.Start(c.started, c.type == 2 ? window.handle : nullptr, 0, 0), 1);
    }
    int32_t width = -1, height = -1;
    EXPECT_EQ(decoder.GetVideoSize(&width, &height, c.asked), c.result);
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
  }
}

// Delivery: what the window shows.
class DeliveryTest : public ::testing::TestWithParam<bool> {};

TEST_P(DeliveryTest, PicturesAreShownAndTurnedOnEitherPath) {
  DisplayOptions options(GetParam());
  uint32_t plain[2] = {};
  // The unturned pass must run first, because it records the two pixels that the turned pass is
  // compared with.
  for (int turn = 0; turn <= 1; ++turn) {
    Window window;
    StreamDecoder decoder;
    decoder.SetType(6, 0);
    decoder.SetPictureTurn(turn);
    ASSERT_EQ(decoder.Start(0, window.handle, 1, 0), 1);
    std::vector<test::EncodedPicture> one(Pictures().begin(), Pictures().begin() + 1);
    ASSERT_EQ(Push(decoder, test::BuildType6Stream(one, 1, 40)), 1);
    auto seen = test::WatchWindow(window.handle, 1, 3000);
    ASSERT_EQ(seen.size(), 1u);
    // The first picture has its bright square at the left edge.
    uint32_t left = window.Pixel(20, kPictureHeight / 2 - 10);
    // Column 155 mirrors column 20 in a picture 176 wide (175 - 20), so a turned picture must swap
    // the two pixels exactly.
    uint32_t right = window.Pixel(kPictureWidth - 21, kPictureHeight / 2 - 10);
    if (turn == 0) {
      plain[0] = left;
      plain[1] = right;
      // Compares only the lowest colour byte, which is enough to tell the bright square from the
      // grey background.
      EXPECT_GT(left & 0xFF, right & 0xFF);
    } else {
      EXPECT_EQ(left, plain[1]);
      EXPECT_EQ(right, plain[0]);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, DeliveryTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "DirectDraw" : "Gdi"; });

TEST(Delivery, ARegionFromTheRouterIsFilledOnTheFourccPath) {
  DisplayOptions options(true);
  Window window;
  StreamDecoder decoder;
  decoder.SetType(6, 0);
  ASSERT_EQ(decoder.Start(0, window.handle, 1, 0), 1);
  // The three pictures have to look alike, so that a changed pixel can only come from the region
  // and not from the video.
  auto same = test::EncodeH264(kPictureWidth, kPictureHeight, 3, 10, false);
  ASSERT_EQ(same.size(), 3u);
  ASSERT_EQ(Push(decoder, test::BuildType6Stream({same[0]}, 1, 40)), 1);
  ASSERT_EQ(test::WatchWindow(window.handle, 1, 3000).size(), 1u);
  uint32_t before = window.Pixel(24, 24);
  uint32_t outside = window.Pixel(60, 60);

  // Channel 0's bit, blocks x 1..3 and y 1..3 (12-pixel blocks).
  std::vector<uint8_t> region = {1, 0, 0, 0, 1, 0, 0, 3, 1, 0, 0, 3};
  EXPECT_EQ(decoder.InputFrame(base::MakeTag('0', '9', 'd', 'c'), region.data(), 12), 1);
  std::vector<uint8_t> next;
  test::AppendType6Frame(&next, "01dc", 41, same[1].data);
  // A frame of fewer than 50 bytes is taken once more bytes follow it.
  test::AppendType6Frame(&next, "01dc", 81, same[2].data);
  ASSERT_EQ(Push(decoder, next), 1);
  // The region shows only once a later picture is drawn, hence the two frames pushed after it.
  // Until then the old pixel stays in the window.
  ASSERT_TRUE(WaitFor([&] { return window.Pixel(24, 24) != before; }, 3000));
  uint32_t filled = window.Pixel(24, 24);
  // Blocks 1 to 3 of 12 pixels cover 12 to 47 in both directions. Points 13, 24 and 34 fall in the
  // three blocks along the diagonal and must have one colour, while 60 lies outside and must keep
  // its own.
  EXPECT_EQ(window.Pixel(13, 13), filled);
  EXPECT_EQ(window.Pixel(34, 34), filled);
  EXPECT_EQ(window.Pixel(60, 60), outside);
}

TEST(Delivery, TypeFivePictureIsReadBackAsTwentyFourBitPixels) {
  DisplayOptions options(false);
  Window window;
  StreamDecoder decoder;
  decoder.SetType(5, 10);
  ASSERT_EQ(decoder.Start(0, window.handle, 1, 0), 1);
  auto channel = decoder.Channel(0);
  std::vector<uint8_t> rgb(kPictureWidth * kPictureHeight * 3);
  int32_t size = static_cast<int32_t>(rgb.size());
  // Before any picture has arrived the call fails and sets the size to 0. With a picture but a
  // buffer one byte too small, as tried further down, it fails and leaves the size as it was.
  EXPECT_EQ(channel->ReadPicture24(rgb.data(), &size), 0);
  EXPECT_EQ(size, 0);
  std::vector<test::EncodedPicture> one(Pictures().begin(), Pictures().begin() + 1);
  ASSERT_EQ(Push(decoder, test::BuildType6Stream(one, 1, 40)), 1);
  ASSERT_EQ(test::WatchWindow(window.handle, 1, 3000).size(), 1u);
  int32_t width = 0, height = 0;
  EXPECT_EQ(decoder.GetVideoSize(&width, &height, 0), 1);
  EXPECT_EQ(width, kPictureWidth);
  EXPECT_EQ(height, kPictureHeight);

  size = static_cast<int32_t>(rgb.size()) - 1;
  EXPECT_EQ(channel->ReadPicture24(rgb.data(), &size), 0);
  EXPECT_EQ(size, static_cast<int32_t>(rgb.size()) - 1);
  size = static_cast<int32_t>(rgb.size());
  ASSERT_EQ(channel->ReadPicture24(rgb.data(), &size), 1);
  EXPECT_EQ(size, kPictureWidth * kPictureHeight * 3);
  // Flat grey background (luma 40) and the bright square at the left.
  size_t background = (10 * kPictureWidth + kPictureWidth - 10) * 3;
  // The background sample is row 10, column 166, at byte 5778; the square's is row 54, column 10,
  // at byte 28542. Adding 1 picks the middle of the three bytes, which is green whether red or
  // blue comes first.
  size_t square = ((kPictureHeight * 3 / 8) * kPictureWidth + 10) * 3;
  EXPECT_LT(rgb[background + 1], 64);
  EXPECT_GT(rgb[square + 1], 200);
}

TEST(Overlays, BitmapFilesAreLoadedScaledAndKeptByName) {
  auto channel = StreamChannel::Create();
  ASSERT_TRUE(channel);
  std::string path = std::string(TOLBEX_TEST_DATA_DIR) + "/overlay_red.bmp";
  std::filesystem::create_directories(TOLBEX_TEST_DATA_DIR);
  ASSERT_TRUE(test::WriteBmp(path, 48, 30, 255, 0, 0));
  TOLBEX_BMP_ITEM items[17] = {};
  items[0].flag = 3;
  std::snprintf(items[0].name, sizeof items[0].name, "%s", path.c_str());
  std::snprintf(items[1].name, sizeof items[1].name, "%s", "/no/such/file.bmp");

  // Seventeen items are refused outright, which is why the array has that many. An empty list is
  // accepted but leaves the overlays inactive.
  EXPECT_EQ(channel->LoadOverlays(items, 17), 0);
  EXPECT_EQ(channel->LoadOverlays(items, 0), 1);
  EXPECT_EQ(channel->OverlayActive(), 0);
  EXPECT_EQ(channel->LoadOverlays(items, 2), 1);
  EXPECT_EQ(channel->OverlayActive(), 1);
  // The missing file still takes up its place in the count. Only reading overlay 1, further down,
  // shows that it has no pixels.
  EXPECT_EQ(channel->OverlayCount(), 2);
  std::vector<uint8_t> pixels;
  int32_t width = 0, height = 0;
  ASSERT_EQ(channel->ReadOverlay(0, &pixels, &width, &height), 1);
  EXPECT_EQ(width, 24);
  EXPECT_EQ(height, 24);
  // The 48 x 30 bitmap is scaled to 24 x 24 and stored at two bytes a pixel, 1152 in all. Each
  // pair of pixels shares its colour, in the order U, Y, V, Y.
  ASSERT_EQ(pixels.size(), 24u * 24 * 2);
  // Pure red: U 90, Y 81, V 239.
  EXPECT_EQ(pixels[0], 90);
  EXPECT_EQ(pixels[1], 81);
  EXPECT_EQ(pixels[2], 239);
  EXPECT_EQ(pixels[3], 81);
  EXPECT_EQ(channel->ReadOverlay(1, &pixels, &width, &height), 0);

  // The file now holds a blue picture under the same name. Blue would give a much lower Y than 81,
  // so the check below tells kept pixels from reloaded ones.
  ASSERT_TRUE(test::WriteBmp(path, 24, 24, 0, 0, 255));
  EXPECT_EQ(channel->LoadOverlays(items, 1), 1);
  ASSERT_EQ(channel->ReadOverlay(0, &pixels, &width, &height), 1);
  EXPECT_EQ(pixels[1], 81);  // the first loaded pixels stay
}

TEST(Overlays, OnlyTheRowsTheHeaderDescribesAreRead) {
  std::filesystem::create_directories(TOLBEX_TEST_DATA_DIR);
  std::vector<uint8_t> pixels;
  EXPECT_FALSE(LoadBmpScaled(TOLBEX_TEST_DATA_DIR, 24, 24, &pixels)) << "a folder is not a bitmap";

  // A valid 8 x 8 picture at the start of a 3 GB (sparse) file loads without
  // the rest of the file being read.
  const std::string huge = std::string(TOLBEX_TEST_DATA_DIR) + "/overlay_huge.bmp";
  ASSERT_TRUE(test::WriteBmp(huge, 8, 8, 0, 255, 0));
  std::filesystem::resize_file(huge, 3ull << 30);
  ASSERT_TRUE(LoadBmpScaled(huge.c_str(), 4, 4, &pixels));
  ASSERT_EQ(pixels.size(), 4u * 4 * 3);
  EXPECT_EQ(pixels[0], 0);
  EXPECT_EQ(pixels[1], 255);
  std::filesystem::remove(huge);

  // Rows that lie past 2 GiB: the header's data offset is taken whole.
  const std::string far = std::string(TOLBEX_TEST_DATA_DIR) + "/overlay_far.bmp";
  ASSERT_TRUE(test::WriteBmp(far, 8, 8, 0, 0, 255));
  // A 54-byte header and 8 rows of 24 bytes, 246 in all. Eight pixels of 3 bytes make 24, already
  // a multiple of 4, so the rows need no padding.
  std::vector<uint8_t> bytes(54 + 24 * 8);
  {
    std::ifstream in(far, std::ios::binary);
    ASSERT_TRUE(in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())));
  }
  // This is 2684354560, past the largest signed 32-bit value, so an offset read as a signed number
  // would turn negative. It goes into bytes 10 to 13 of the header, lowest byte first.
  constexpr uint32_t kFarOffset = 0xA0000000u;
  for (int i = 0; i < 4; ++i) bytes[10 + i] = static_cast<uint8_t>(kFarOffset >> (8 * i));
  {
    std::ofstream out(far, std::ios::binary | std::ios::trunc);
    ASSERT_TRUE(out.write(reinterpret_cast<const char*>(bytes.data()), 54));
  }
  // Growing the file fills the space up to the offset without writing it out. The rows are then
  // appended, so they begin exactly where the header says.
  std::filesystem::resize_file(far, kFarOffset);
  {
    std::ofstream out(far, std::ios::binary | std::ios::app);
    ASSERT_TRUE(out.write(reinterpret_cast<const char*>(bytes.data()) + 54, 24 * 8));
  }
  ASSERT_TRUE(LoadBmpScaled(far.c_str(), 4, 4, &pixels));
  ASSERT_EQ(pixels.size(), 4u * 4 * 3);
  // The loaded pixels keep the bitmap's order of blue, green, red, so pure blue has 255 in the
  // first byte.
  EXPECT_EQ(pixels[0], 255) << "blue, from the far rows";
  EXPECT_EQ(pixels[1], 0);
  std::filesystem::remove(far);

  const std::string cut = std::string(TOLBEX_TEST_DATA_DIR) + "/overlay_cut.bmp";
  ASSERT_TRUE(test::WriteBmp(cut, 8, 8, 0, 255, 0));
  // Cuts the file from 246 bytes to 222, exactly one row short. The load has to fail as a whole,
  // not return the seven rows that are there.
  std::filesystem::resize_file(cut, 54 + 24 * 7);
  EXPECT_FALSE(LoadBmpScaled(cut.c_str(), 4, 4, &pixels)) << "rows missing at the end";
}

}  // namespace
}  // namespace tolbex::stream
