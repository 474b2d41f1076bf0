// The low-latency live view of stream handles, through the shared library:
// pictures show without the timestamp pacing's wait, and a stream that falls
// behind jumps to its newest key picture.
#include <gtest/gtest.h>

#include <vector>

#include "stream_fixtures.h"
#include "tolbex.h"
#include "tolbex_host.h"

namespace {

using tolbex::test::NowMs;

constexpr int kWidth = 176;
constexpr int kHeight = 144;
constexpr int kCount = 20;
constexpr int kStepMs = 80;

const std::vector<uint8_t>& Stream() {
  static const std::vector<uint8_t> stream = [] {
    const auto pictures = tolbex::test::EncodeH264(kWidth, kHeight, kCount, 8);
    std::vector<uint8_t> bytes = tolbex::test::BuildType6Stream(pictures, 5000, kStepMs);
    // One more frame completes the last picture.
    tolbex::test::AppendType6Frame(&bytes, "01dc", 5000 + kStepMs * kCount, pictures.back().data);
    return bytes;
  }();
  return stream;
}

struct Session {
  explicit Session(int x, int32_t latencyMs) : window(TolbexHost_CreateWindow(x, 700, kWidth + 4, kHeight + 4)) {
    handle = Tolbex_OpenDecoder(6, 0);
    EXPECT_EQ(Tolbex_SetStreamLatency(handle, latencyMs), 1);
    EXPECT_EQ(Tolbex_StartDecode(handle, 0, window, 0, 0), 1);
  }
  ~Session() {
    Tolbex_CloseDecoder(handle);
    TolbexHost_DestroyWindow(window);
  }
  // Pushes the whole stream; the tick it was pushed at.
  double Push() {
    const double at = NowMs();
    EXPECT_EQ(Tolbex_InputDataToDecodeBuffer(handle, Stream().data(), static_cast<int32_t>(Stream().size())), 1);
    return at;
  }
  TOLBEX_HWND window;
  TOLBEX_HANDLE handle = nullptr;
};

TEST(StreamLatency, TheFirstPictureShowsWithoutThePacingWait) {
  double delay[2] = {};
  for (int lowLatency = 0; lowLatency <= 1; ++lowLatency) {
    SCOPED_TRACE(lowLatency);
    Session session(40 + 300 * lowLatency, lowLatency ? 10000 : 0);
    const double pushed = session.Push();
    const auto seen = tolbex::test::WatchWindow(session.window, 1, 3000);
    ASSERT_EQ(seen.size(), 1u);
    delay[lowLatency] = seen[0].atMs - pushed;
  }
  // The timestamp pacing waits a second from its start for the first picture.
  EXPECT_GE(delay[0], 700);
  EXPECT_LT(delay[1], 350);
}

TEST(StreamLatency, FallingBehindJumpsToTheNewestKeyPicture) {
  // With room for everything the pictures show as fast as they decode, up to
  // the last one.
  uint64_t last = 0;
  {
    Session session(40, 10000);
    session.Push();
    // Watched for the whole time, so the last picture logged is the last shown.
    const auto seen = tolbex::test::WatchWindow(session.window, 2 * kCount, 1500);
    ASSERT_FALSE(seen.empty());
    last = seen.back().checksum;
  }
  // 1.6 s of video pushed at once into a 200 ms view: the pictures before
  // the newest key picture (the 17th) are dropped.
  Session session(340, 200);
  session.Push();
  const auto seen = tolbex::test::WatchWindow(session.window, 2 * kCount, 1500);
  ASSERT_FALSE(seen.empty());
  EXPECT_LE(seen.size(), 10u);
  EXPECT_EQ(seen.back().checksum, last);
}

TEST(StreamLatency, TakesZeroToTenSecondsOnStreamHandlesOnly) {
  TOLBEX_HANDLE handle = Tolbex_OpenDecoder(6, 0);
  ASSERT_NE(handle, nullptr);
  for (int32_t ms : {0, 1, 80, 10000}) EXPECT_EQ(Tolbex_SetStreamLatency(handle, ms), 1) << ms;
  for (int32_t ms : {-1, 10001}) EXPECT_EQ(Tolbex_SetStreamLatency(handle, ms), 0) << ms;
  EXPECT_EQ(Tolbex_CloseDecoder(handle), 1);
  EXPECT_EQ(Tolbex_SetStreamLatency(handle, 80), 0) << "a closed handle";
  EXPECT_EQ(Tolbex_SetStreamLatency(nullptr, 80), 0);
}

}  // namespace
