// Handles closed while other calls run on them, and from inside the library's
// callbacks: the calls in progress finish on a live engine, later calls are
// refused, and nothing waits for itself.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "stream_fixtures.h"
#include "tolbex.h"
#include "tolbex_host.h"

namespace {

using tolbex::test::PutLe32;
using tolbex::test::PutTag;

// Bounds the wait for a callback, so that a deadlock shows up as a failed test and not as an
// endless run.
constexpr int kCallbackWaitSeconds = 20;

// A type-2 alarm frame: the tag, the payload length and a 52-byte record,
// padded to 8 bytes.
void AppendAlarm(std::vector<uint8_t>* stream, uint8_t seed) {
  // Tag, length and record make 4 + 4 + 52 = 60 bytes, which the padding brings to 64. The next
  // alarm therefore starts on a multiple of 8.
  PutTag(stream, "08dc");
  PutLe32(stream, 52);
  for (int i = 0; i < 52; ++i) stream->push_back(static_cast<uint8_t>(seed + i));
  while (stream->size() % 8 != 0) stream->push_back(0);
}

// Sums over the callback's runs; the test compares them with the number of alarms pushed.
struct AlarmClose {
  TOLBEX_HANDLE handle = nullptr;
  int calls = 0;
  int closed = 0;
  int refusedAfterClose = 0;
};

// Closes the decoder that is calling it, on each alarm. With three alarms the closes return 1, 0
// and 0, which add up to 1, while the query after each close has to answer 0.
void TOLBEX_CDECL CloseOnAlarm(TOLBEX_USER user, const uint8_t*) {
  auto* state = reinterpret_cast<AlarmClose*>(user);
  ++state->calls;
  state->closed += Tolbex_CloseDecoder(state->handle);
  state->refusedAfterClose += Tolbex_VOD_GetBufferFrameNum(state->handle) == 0 ? 1 : 0;
}

TEST(HandleLifetime, ClosingFromACallbackInsideTheCallLetsTheCallFinish) {
  // Alarm records are handed over while the pushed bytes are parsed, on the
  // host's thread, inside Tolbex_InputDataToDecodeBuffer.
  AlarmClose state;
  state.handle = Tolbex_OpenDecoder(2, 5);
  ASSERT_NE(state.handle, nullptr);
  // This setter takes no handle, so the callback is not bound to the decoder. It is removed again
  // after the push, before the state that its user value points to goes out of scope.
  Tolbex_SetAlarmTranportInfo(&CloseOnAlarm, reinterpret_cast<TOLBEX_USER>(&state));
  std::vector<uint8_t> stream;
  for (uint8_t i = 0; i < 3; ++i) AppendAlarm(&stream, i);
  EXPECT_EQ(Tolbex_InputDataToDecodeBuffer(state.handle, stream.data(), static_cast<int32_t>(stream.size())), 1);
  Tolbex_SetAlarmTranportInfo(nullptr, 0);
  EXPECT_EQ(state.calls, 3) << "the call in progress parses all it was given";
  EXPECT_EQ(state.closed, 1) << "only the first close finds the handle";
  EXPECT_EQ(state.refusedAfterClose, 3);
  // The very bytes that were accepted above are now refused, because the handle was closed during
  // that push.
  EXPECT_EQ(Tolbex_InputDataToDecodeBuffer(state.handle, stream.data(), static_cast<int32_t>(stream.size())), 0);
}

// Carries the close's result from the library's thread to the waiting test. A promise can be set
// only once, so the callback may run only once per object.
struct DrainClose {
  TOLBEX_HANDLE handle = nullptr;
  std::promise<int> closed;
};

void TOLBEX_CALL CloseOnSourceBuffer(int32_t, TOLBEX_USER user, TOLBEX_USER) {
  auto* state = reinterpret_cast<DrainClose*>(user);
  state->closed.set_value(Tolbex_CloseDecoder(state->handle));
}

TEST(HandleLifetime, ClosingFromACallbackOnALibraryThreadNeverWaitsForItself) {
  // The source-buffer callback runs on the decoder's drain thread, which the
  // decoder waits for when it is destroyed.
  TOLBEX_HWND window = TolbexHost_CreateWindow(0, 0, 64, 64);
  DrainClose state;
  state.handle = Tolbex_OpenDecoder(6, 0);
  ASSERT_NE(state.handle, nullptr);
  // Selects the source-buffer mode, in which pushed bytes wait for the drain thread.
  ASSERT_EQ(Tolbex_SetStreamMode(state.handle, 1), 1);
  ASSERT_EQ(Tolbex_StartDecode(state.handle, 0, window, 0, 0), 1);
  std::future<int> closed = state.closed.get_future();
  // The threshold 1 << 30 is 1073741824 bytes, far more than the buffer has free, so the callback
  // fires without a single byte being pushed.
  ASSERT_EQ(Tolbex_SetSourceBufCallBack(state.handle, 1 << 30, &CloseOnSourceBuffer,
                                        reinterpret_cast<TOLBEX_USER>(&state), 0),
            1);
  ASSERT_EQ(closed.wait_for(std::chrono::seconds(kCallbackWaitSeconds)), std::future_status::ready);
  EXPECT_EQ(closed.get(), 1);
  // A live decoder in this mode with an empty buffer reports its free bytes, so 0 here means that
  // the handle is refused.
  EXPECT_EQ(Tolbex_GetSourceBufferRemain(state.handle), 0);
  // The library still serves new handles (nothing is left holding a lock).
  TOLBEX_HANDLE next = Tolbex_OpenDecoder(6, 0);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(Tolbex_StartDecode(next, 0, window, 0, 0), 1);
  EXPECT_EQ(Tolbex_CloseDecoder(next), 1);
  TolbexHost_DestroyWindow(window);
}

// Four threads make 400 steps each on one handle while the test thread closes it. Twenty rounds
// let the close land at different points of those calls.
TEST(HandleLifetime, ACloseDuringOtherCallsIsSafeAndLaterCallsAreRefused) {
  const auto pictures = tolbex::test::EncodeH264(176, 144, 4, 4);
  const std::vector<uint8_t> stream = tolbex::test::BuildType6Stream(pictures, 1000, 40);
  TOLBEX_HWND window = TolbexHost_CreateWindow(0, 0, 180, 148);
  for (int round = 0; round < 20; ++round) {
    TOLBEX_HANDLE handle = Tolbex_OpenDecoder(6, 0);
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(Tolbex_StartDecode(handle, 0, window, 0, 0), 1);
    std::atomic<bool> closed{false};
    std::atomic<int> answeredAfterClose{0};
    std::vector<std::thread> hosts;
    for (int t = 0; t < 4; ++t) {
      hosts.emplace_back([&, t] {
        for (int i = 0; i < 400; ++i) {
          // Read before the call starts. A call that overlaps the close may be answered or
          // refused; one that starts with the flag already set must return 0.
          const bool wasClosed = closed.load();
          int32_t width = 0, height = 0;
          int32_t result = 0;
          // Adding the thread's number makes the four threads start with different calls: at i =
          // 0, thread 2 sets the play rate while thread 0 pushes data.
          switch ((i + t) % 4) {
            case 0:
              result = Tolbex_InputDataToDecodeBuffer(handle, stream.data(), static_cast<int32_t>(stream.size()));
              break;
            case 1:
              result = Tolbex_GetVideoSize(handle, &width, &height, 0);
              break;
            case 2:
              result = Tolbex_SetVodPlayRate(handle, 20 + i % 40);
              break;
            default:
              // Stops and restarts the channel under the other threads. The sum is 0 when all
              // three calls are refused.
              result = Tolbex_ResetSourceBufFlag(handle) + Tolbex_StopDecode(handle, 0) +
                       Tolbex_StartDecode(handle, 0, window, 0, 0);
              break;
          }
          if (wasClosed && result != 0) ++answeredAfterClose;
        }
      });
    }
    std::this_thread::yield();
    EXPECT_EQ(Tolbex_CloseDecoder(handle), 1);
    // Set after the close has returned, so a thread that sees it knows that the close is complete.
    closed = true;
    // The threads use this round's locals by reference, so they must end before the counter is
    // judged and the round is left.
    for (auto& host : hosts) host.join();
    EXPECT_EQ(answeredAfterClose.load(), 0) << "a call that starts after the close is refused";
    EXPECT_EQ(Tolbex_CloseDecoder(handle), 0);
  }
  TolbexHost_DestroyWindow(window);
}

}  // namespace
