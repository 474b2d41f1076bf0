// The stream decoding exports, used as a host uses them: through the shared
// library, with virtual windows.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "stream_fixtures.h"
#include "tolbex.h"
#include "tolbex_host.h"

namespace {

using tolbex::test::NowMs;

constexpr int kWidth = 176;
constexpr int kHeight = 144;

// Encoded once, at the first call, and shared by the tests, so both runs of a comparison get
// identical input.
const std::vector<tolbex::test::EncodedPicture>& Pictures() {
  static const auto pictures = tolbex::test::EncodeH264(kWidth, kHeight, 20, 8);
  return pictures;
}

// Closes the decoder when the scope ends, also when a failed ASSERT leaves the test early. A
// refused open leaves null, which is not closed.
struct Handle {
  Handle(int32_t type, int32_t subtype) : value(Tolbex_OpenDecoder(type, subtype)) {}
  ~Handle() {
    if (value) Tolbex_CloseDecoder(value);
  }
  TOLBEX_HANDLE value;
};

// Declared before the Handle in the tests that use both. Destruction runs in reverse, so the
// decoder is closed while its window still exists.
struct Window {
  explicit Window(int x) : handle(TolbexHost_CreateWindow(x, 500, kWidth + 4, kHeight + 4)) {}
  ~Window() { TolbexHost_DestroyWindow(handle); }
  TOLBEX_HWND handle;
};

// Polls every 2 ms and checks once more after the time is up, so that a condition met during the
// last sleep still counts.
bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
  double end = NowMs() + timeoutMs;
  while (NowMs() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return done();
}

// Keeps the picture contents and drops the rest, because the timing differs from run to run.
std::vector<uint64_t> Checksums(const std::vector<tolbex::test::SeenPicture>& seen) {
  std::vector<uint64_t> out;
  for (const auto& picture : seen) out.push_back(picture.checksum);
  return out;
}

// Feeds one stream twice, first as a single push and then as one push per byte. Frame headers and
// payloads are thereby cut at each possible place, and the parser has to join them again.
TEST(StreamExports, PushedWholeOrByteByByteTheStreamShowsTheSamePicturesAtItsPace) {
  ASSERT_EQ(Pictures().size(), 20u);
  // 80 ms apart, so that a poller on a loaded machine sees every picture.
  std::vector<uint8_t> stream = tolbex::test::BuildType6Stream(Pictures(), 70000, 80);
  // The last picture is followed by one more frame, so that it counts as
  // complete whatever its size.
  tolbex::test::AppendType6Frame(&stream, "01dc", 70000 + 80 * 20, Pictures().back().data);

  std::vector<uint64_t> runs[2];
  for (int byteWise = 0; byteWise <= 1; ++byteWise) {
    SCOPED_TRACE(byteWise);
    // The two runs use separate places, x = 40 and x = 340, and each window is 180 pixels wide, so
    // they do not overlap.
    Window window(40 + 300 * byteWise);
    Handle handle(6, 0);
    ASSERT_NE(handle.value, nullptr);
    ASSERT_EQ(Tolbex_StartDecode(handle.value, 0, window.handle, 0, 0), 1);
    if (byteWise) {
      for (uint8_t byte : stream) ASSERT_EQ(Tolbex_InputDataToDecodeBuffer(handle.value, &byte, 1), 1);
    } else {
      ASSERT_EQ(Tolbex_InputDataToDecodeBuffer(handle.value, stream.data(), static_cast<int32_t>(stream.size())), 1);
    }
    auto seen = tolbex::test::WatchWindow(window.handle, 21, 6000);
    ASSERT_GE(seen.size(), 20u);
    // The median keeps a few late polls from spoiling the result; 65 to 95 ms is accepted.
    EXPECT_NEAR(tolbex::test::MedianGapMs(seen), 80, 15);
    runs[byteWise] = Checksums(seen);
  }
  // Compares whole sequences, so a missing, extra or reordered picture fails as well as a changed
  // one.
  EXPECT_EQ(runs[0], runs[1]);
}

TEST(StreamExports, OpenAcceptsOnlyTheTableOfTypesAndSubtypes) {
  struct Case {
    int32_t type, subtype;
    bool accepted;
  };
  // Holds pairs on both sides of the limits: 2/7 opens but 2/8 does not, 5/12 opens but 5/11 does
  // not, and types 0 and 7 lie just outside the accepted 1 to 6. Type 4 opens even with subtype
  // 99.
  const Case cases[] = {{1, 1, true},  {1, 3, false}, {2, 5, true},  {2, 7, true}, {2, 8, false},
                        {3, 4, true},  {3, 5, false}, {4, 99, true}, {5, 11, false}, {5, 12, true},
                        {5, 10, true}, {6, 0, true},  {0, 0, false}, {7, 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << "/" << c.subtype);
    Handle handle(c.type, c.subtype);
    EXPECT_EQ(handle.value != nullptr, c.accepted);
  }
}

// Empty callbacks for the two setters in ExpectRefused whose results are not checked. What counts
// there is that the calls return.
void TOLBEX_CALL NoFrame(TOLBEX_USER, const void*, const char*, int32_t, uint32_t) {}
void TOLBEX_CALL NoPrivate(TOLBEX_USER, const uint8_t*, int32_t, int32_t) {}

// Every handle-taking export answers 0 for a null handle and for a value that
// is not (or no longer) a live handle.
void ExpectRefused(TOLBEX_HANDLE h) {
  uint8_t byte = 0;
  // Marker values: a refused call must leave its outputs alone, so both are compared again at the
  // end.
  int32_t a = 7, b = 9;
  TOLBEX_BMP_ITEM item{};
  EXPECT_EQ(Tolbex_CloseDecoder(h), 0);
  EXPECT_EQ(Tolbex_CloseFileDecoder(h), 0);
  EXPECT_EQ(Tolbex_StartDecode(h, 0, nullptr, 0, 0), 0);
  EXPECT_EQ(Tolbex_StopDecode(h, 0), 0);
  EXPECT_EQ(Tolbex_InputDataToDecodeBuffer(h, &byte, 1), 0);
  EXPECT_EQ(Tolbex_InputFrameToDecodeBuffer(h, 0x63643030, &byte, 1), 0);
  EXPECT_EQ(Tolbex_VOD_GetBufferFrameNum(h), 0);
  EXPECT_EQ(Tolbex_GetVideoSize(h, &a, &b, 0), 0);
  EXPECT_EQ(Tolbex_OpenStreamSound(h, 0), 0);
  EXPECT_EQ(Tolbex_CloseStreamSound(h, 0), 0);
  EXPECT_EQ(Tolbex_SetStreamVolume(h, 0, 100), 0);
  EXPECT_EQ(Tolbex_SetVodPlayRate(h, 40), 0);
  EXPECT_EQ(Tolbex_SetDecoderDeviceInfo(h, "x", 1, 2), 0);
  EXPECT_EQ(Tolbex_SetStreamMode(h, 1), 0);
  EXPECT_EQ(Tolbex_SetStreamBufferLen(h, 60000), 0);
  EXPECT_EQ(Tolbex_GetSourceBufferRemain(h), 0);
  EXPECT_EQ(Tolbex_SetSourceBufCallBack(h, 1, nullptr, 0, 0), 0);
  EXPECT_EQ(Tolbex_ResetSourceBufFlag(h), 0);
  EXPECT_EQ(Tolbex_ResetSourceBuffer(h), 0);
  EXPECT_EQ(Tolbex_SetH246DecoderType(h, 0, 1), 0);
  EXPECT_EQ(Tolbex_GetExceptionCount(h, 0, &a), 0);
  EXPECT_EQ(Tolbex_DrawBMPInfo(h, 0, &item, 1), 0);
  Tolbex_SetFrameCallBack(h, 1, &NoFrame);
  Tolbex_SetBFrameCallBack(h, 1, &NoPrivate);
  EXPECT_EQ(a, 7);
  EXPECT_EQ(b, 9);
}

TEST(StreamExports, NullDeadAndForeignValuesAreRefused) {
  ExpectRefused(nullptr);
  // A valid address that no open call returned, so a check for null alone would not refuse it.
  int notAHandle = 0;
  ExpectRefused(&notAHandle);
  TOLBEX_HANDLE closed = Tolbex_OpenDecoder(6, 0);
  ASSERT_NE(closed, nullptr);
  EXPECT_EQ(Tolbex_CloseDecoder(closed), 1);
  // No decoder is opened after the close, so the old value can't have been given to a new handle.
  ExpectRefused(closed);
}

// Walks one live handle through its checks, first without a channel and then with channel 0
// started. The order matters, since several answers depend on what was called before.
TEST(StreamExports, StreamHandleChecksAndResults) {
  Handle handle(6, 0);
  TOLBEX_HANDLE h = handle.value;
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(Tolbex_CloseFileDecoder(h), 0);  // a stream handle stays alive
  EXPECT_EQ(Tolbex_VOD_GetBufferFrameNum(h), 0);

  // Before the first picture the size query succeeds but writes nothing, which the odd negative
  // values reveal.
  int32_t width = -5, height = -6;
  EXPECT_EQ(Tolbex_GetVideoSize(h, &width, &height, 0), 1);
  EXPECT_EQ(width, -5);
  EXPECT_EQ(height, -6);

  // Mode 2 does not exist, so the handle stays in direct mode, where the source-buffer calls that
  // follow answer 0.
  EXPECT_EQ(Tolbex_SetStreamMode(h, 2), 0);
  EXPECT_EQ(Tolbex_SetStreamBufferLen(h, 60000), 0);  // direct mode
  EXPECT_EQ(Tolbex_GetSourceBufferRemain(h), 0);
  EXPECT_EQ(Tolbex_SetSourceBufCallBack(h, 10, nullptr, 0, 0), 0);
  EXPECT_EQ(Tolbex_ResetSourceBuffer(h), 0);
  EXPECT_EQ(Tolbex_SetVodPlayRate(h, 40), 1);
  // A name that is too long does not make the call fail.
  EXPECT_EQ(Tolbex_SetDecoderDeviceInfo(h, "a name longer than fifteen", 1, 2), 1);
  EXPECT_EQ(Tolbex_SetAlarmTranportInfo(nullptr, 0), 0);
  EXPECT_EQ(Tolbex_SetAVAnalyCallBack(0, nullptr), 1);

  ASSERT_EQ(Tolbex_StartDecode(h, 0, nullptr, 0, 0), 1);
  // Opening sound twice, or closing it twice, gives 1 and then 0.
  EXPECT_EQ(Tolbex_OpenStreamSound(h, 0), 1);
  EXPECT_EQ(Tolbex_OpenStreamSound(h, 0), 0);
  EXPECT_EQ(Tolbex_SetStreamVolume(h, 0, 30000), 1);
  EXPECT_EQ(Tolbex_SetStreamVolume(h, 17, 30000), 0);
  EXPECT_EQ(Tolbex_CloseStreamSound(h, 0), 1);
  EXPECT_EQ(Tolbex_CloseStreamSound(h, 0), 0);

  // One byte more than 1024 * 1024, which is too much for a single push.
  std::vector<uint8_t> big(1048577, 0);
  EXPECT_EQ(Tolbex_InputDataToDecodeBuffer(h, big.data(), static_cast<int32_t>(big.size())), 0);
  uint8_t frame[32] = {};
  // The call accepts this frame, yet the next line finds no frame buffered.
  EXPECT_EQ(Tolbex_InputFrameToDecodeBuffer(h, 0x7a7a7a30, frame, 32), 1);
  EXPECT_EQ(Tolbex_VOD_GetBufferFrameNum(h), 0);

  // Seventeen items are too many and channel 4 is out of range, but an empty list is accepted.
  TOLBEX_BMP_ITEM items[17] = {};
  EXPECT_EQ(Tolbex_DrawBMPInfo(h, 0, items, 17), 0);
  EXPECT_EQ(Tolbex_DrawBMPInfo(h, 4, items, 1), 0);
  EXPECT_EQ(Tolbex_DrawBMPInfo(h, 0, items, 0), 1);
  int32_t count = 5;
  EXPECT_EQ(Tolbex_SetH246DecoderType(h, 0, 1), 0);  // no H.264 decoder before the first key frame
  EXPECT_EQ(Tolbex_GetExceptionCount(h, 0, &count), 0);
  EXPECT_EQ(Tolbex_GetExceptionCount(h, 4, &count), 0);
  // Succeeds because the handle is in direct mode; in source-buffer mode the same call is refused.
  EXPECT_EQ(Tolbex_StopDecode(h, 0), 1);
}

// Atomic, because the callback runs on the decoder's drain thread while the test reads them.
std::atomic<int> g_sourceCalls{0};
std::atomic<int32_t> g_sourceFree{-1};
void TOLBEX_CALL OnSourceBuffer(int32_t freeBytes, TOLBEX_USER user1, TOLBEX_USER user2) {
  EXPECT_EQ(user1, 11);
  EXPECT_EQ(user2, 22);
  // Stored before the count goes up, so a test that has seen the new count reads the free space
  // that belongs to it.
  g_sourceFree = freeBytes;
  ++g_sourceCalls;
}

// Follows the callback through one full cycle: armed, fired, silent while a stream passes through,
// and fired again once its flag is reset.
TEST(StreamExports, SourceBufferModeDrainsToTheDisplayAndCallsBackOnce) {
  Window window(700);
  Handle handle(6, 0);
  TOLBEX_HANDLE h = handle.value;
  ASSERT_EQ(Tolbex_SetStreamMode(h, 1), 1);
  // One byte under the lower limit and, on the next line, one over the upper limit; 51200 to
  // 102400000 is the range between them.
  EXPECT_EQ(Tolbex_SetStreamBufferLen(h, 51199), 0);
  EXPECT_EQ(Tolbex_SetStreamBufferLen(h, 102400001), 0);
  EXPECT_EQ(Tolbex_SetStreamBufferLen(h, 51200 * 4), 1);
  ASSERT_EQ(Tolbex_StartDecode(h, 0, window.handle, 0, 0), 1);
  // With nothing pushed, the whole buffer of 204800 bytes is free.
  EXPECT_EQ(Tolbex_GetSourceBufferRemain(h), 51200 * 4);
  // Armed with a threshold the free space is always below: fires once.
  g_sourceCalls = 0;
  // The free space equals the threshold of 204800 here, and that is enough to fire. The values 11
  // and 22 must come back unchanged.
  ASSERT_EQ(Tolbex_SetSourceBufCallBack(h, 51200 * 4, &OnSourceBuffer, 11, 22), 1);
  ASSERT_TRUE(WaitFor([] { return g_sourceCalls.load() == 1; }, 2000));

  std::vector<uint8_t> stream = tolbex::test::BuildType6Stream(Pictures(), 1000, 40);
  tolbex::test::AppendType6Frame(&stream, "01dc", 1000 + 40 * 20, Pictures().back().data);
  ASSERT_EQ(Tolbex_InputDataToDecodeBuffer(h, stream.data(), static_cast<int32_t>(stream.size())), 1);
  auto seen = tolbex::test::WatchWindow(window.handle, 21, 6000);
  EXPECT_GE(seen.size(), 20u);
  // Filling and draining the buffer did not fire the callback again, since it stays quiet until
  // its flag is reset.
  EXPECT_EQ(g_sourceCalls.load(), 1);
  // All pushed bytes have left the buffer, so its free space is back at the full length.
  EXPECT_EQ(Tolbex_GetSourceBufferRemain(h), 51200 * 4);

  ASSERT_EQ(Tolbex_ResetSourceBufFlag(h), 1);
  ASSERT_TRUE(WaitFor([] { return g_sourceCalls.load() == 2; }, 2000));
  EXPECT_EQ(g_sourceFree.load(), 51200 * 4);

  // Stop is refused in source-buffer mode; the channel keeps running.
  EXPECT_EQ(Tolbex_StopDecode(h, 0), 0);
  // Empties the buffer without stopping the channel, so new data can follow without another
  // StartDecode.
  ASSERT_EQ(Tolbex_ResetSourceBuffer(h), 1);
  // Starts again from the first picture, which needs no earlier picture to be decoded.
  std::vector<tolbex::test::EncodedPicture> again(Pictures().begin(), Pictures().begin() + 9);
  std::vector<uint8_t> more = tolbex::test::BuildType6Stream(again, 5000, 40);
  ASSERT_EQ(Tolbex_InputDataToDecodeBuffer(h, more.data(), static_cast<int32_t>(more.size())), 1);
  EXPECT_GE(tolbex::test::WatchWindow(window.handle, 1, 3000).size(), 1u);
}

}  // namespace
