// File handles closed from inside their play-info callback, which arrives on
// the library's own threads (the feeding timer of recorder files, the pacing
// thread of recordings), and closed while other host threads call them.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "playback_support.h"

namespace playback_test {
namespace {

// Shared between the test's thread and the library thread that runs the callback. The handle and
// host fields are filled in before registration and only read afterwards; done picks the one
// report that closes, and closed carries the close's result back to the test.
struct CloseFromCallback {
  TOLBEX_HANDLE handle = nullptr;
  std::thread::id host;
  std::atomic<bool> done{false};
  std::promise<int> closed;
};

// Closes the player from inside its own report. The exchange lets one library-thread report
// through and turns later ones away, which matters because a promise may be set only once and a
// second close would return 0. The host check stands first, so a report on the host's thread does
// not use up the single chance.
void TOLBEX_CALL CloseOnInfo(TOLBEX_USER user, int32_t, int32_t) {
  auto* state = reinterpret_cast<CloseFromCallback*>(user);
  // The start call reports on the host's thread; the close waits for a
  // report from the library's own thread.
  if (std::this_thread::get_id() == state->host || state->done.exchange(true)) return;
  // The promise is set only after the close has returned, so a ready future means that the call
  // came back on the library's thread.
  state->closed.set_value(Tolbex_CloseFileDecoder(state->handle));
}

// A close made on the very thread that it has to end could wait for itself forever. Both kinds of
// library thread are tried: the recording reports from its pacing thread, the recorder file from
// its feeding timer.
TEST(FileLifetime, ClosingFromThePlayInfoCallbackOnTheLibrarysThreads) {
  ASSERT_FALSE(ShortRecording().empty());
  const std::string stm = RecorderFile(".stm");
  ASSERT_FALSE(stm.empty());
  TOLBEX_HWND window = TolbexHost_CreateWindow(0, 300, 176, 144);
  struct Case {
    const char* what;
    std::string path;
    bool extended;
  };
  const Case cases[] = {{"pacing thread", ShortRecording(), true}, {"feeding timer", stm, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CloseFromCallback state;
    // Host and handle are set before the callback is registered, so no report can find them unset.
    state.host = std::this_thread::get_id();
    state.handle = c.extended ? Tolbex_OpenFileDecoderEx(c.path.c_str()) : Tolbex_OpenFileDecoder(c.path.c_str(), 0);
    ASSERT_NE(state.handle, nullptr);
    std::future<int> closed = state.closed.get_future();
    ASSERT_EQ(Tolbex_RegistFilePlayInfoCallBack(state.handle, reinterpret_cast<TOLBEX_USER>(&state), &CloseOnInfo), 1);
    const int started =
        c.extended ? Tolbex_FileStartPlayEx(state.handle, window) : Tolbex_FileStartPlay(state.handle, window);
    ASSERT_EQ(started, 1);
    // The wait has a limit so that a close that never returns makes a failed test instead of one
    // that hangs.
    ASSERT_EQ(closed.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the close came back";
    EXPECT_EQ(closed.get(), 1);
    // After the close the old value must be refused by an ordinary call and by a second close
    // alike.
    EXPECT_EQ(Tolbex_PausePlay(state.handle, 1), 0) << "the value is no handle any more";
    EXPECT_EQ(Tolbex_CloseFileDecoder(state.handle), 0);
  }
  // Whatever the closes left behind, a new player plays.
  TOLBEX_HANDLE next = Tolbex_OpenFileDecoderEx(ShortRecording().c_str());
  ASSERT_NE(next, nullptr);
  ShownPictures shown;
  Tolbex_SetFrameCallBack(next, reinterpret_cast<TOLBEX_USER>(&shown), &ShownPictures::Callback);
  ASSERT_EQ(Tolbex_FileStartPlayEx(next, window), 1);
  EXPECT_GE(shown.WaitFor(3, 10), 3u);
  EXPECT_EQ(Tolbex_CloseFileDecoder(next), 1);
  TolbexHost_DestroyWindow(window);
}

// Each round lets four threads make 200 calls each on one handle while the main thread closes it.
// Calls that overlap the close may succeed or be refused; only those that begin after it has
// returned must give 0.
TEST(FileLifetime, ACloseDuringOtherCallsIsSafeAndLaterCallsAreRefused) {
  const std::string stm = RecorderFile(".stm");
  ASSERT_FALSE(stm.empty());
  TOLBEX_HWND window = TolbexHost_CreateWindow(0, 300, 176, 144);
  for (int round = 0; round < 10; ++round) {
    // Even rounds play the recording and odd ones the recorder file, so each kind gets five
    // rounds.
    const bool extended = round % 2 == 0;
    TOLBEX_HANDLE handle =
        extended ? Tolbex_OpenFileDecoderEx(ShortRecording().c_str()) : Tolbex_OpenFileDecoder(stm.c_str(), 0);
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(extended ? Tolbex_FileStartPlayEx(handle, window) : Tolbex_FileStartPlay(handle, window), 1);
    std::atomic<bool> closed{false};
    std::atomic<int> answeredAfterClose{0};
    std::vector<std::thread> hosts;
    for (int t = 0; t < 4; ++t) {
      hosts.emplace_back([&, t] {
        for (int i = 0; i < 200; ++i) {
          // Read before the call, not after it. A call that began on a live handle and ended after
          // the close may rightly return 1, and reading the flag later would count it as an error.
          const bool wasClosed = closed.load();
          int32_t period = 0, flag = 0, type = 0, kind = 0;
          TOLBEX_TIME start{}, end{};
          int32_t result = 0;
          // Adding t shifts the order per thread, so that at equal i the four threads make
          // different calls.
          switch ((i + t) % 6) {
            case 0:
              // Intervals run from 5 to 54, all within the accepted 2..20000, so that a 0 is a
              // sign of the close and not of the range.
              result = Tolbex_SetPlayFrameInterval(handle, 5 + i % 50, 1);
              break;
            case 1:
              result = Tolbex_GetPlayRate(handle, &period, &flag);
              break;
            case 2:
              // In this case i + t leaves 2 when divided by 6, so i is even for even t and odd for
              // odd t: threads 0 and 2 resume while threads 1 and 3 pause.
              result = Tolbex_PausePlay(handle, i % 2);
              break;
            case 3:
              result = Tolbex_GetFileTimeRange(handle, &start, &end, &period);
              break;
            case 4:
              // Gives levels from -4 to 4. Thread 0 gets here with i = 4, 10, 16 and so on, hence
              // levels 0, -3 and 3; threads 1 and 2 supply the other six.
              result = Tolbex_SetPlayRate(handle, i % 9 - 4);
              break;
            default:
              result = Tolbex_GetFileType(handle, &type, &kind);
              break;
          }
          if (wasClosed && result != 0) ++answeredAfterClose;
        }
      });
    }
    // Gives the new threads a chance to be in the middle of their calls when the close comes.
    std::this_thread::yield();
    EXPECT_EQ(Tolbex_CloseFileDecoder(handle), 1);
    // Set only once the close has returned, which is what makes a call that sees true one that
    // started after it.
    closed = true;
    // The threads use this round's handle, flag and counter by reference, so they have to end
    // before the round does.
    for (auto& host : hosts) host.join();
    EXPECT_EQ(answeredAfterClose.load(), 0) << "a call that starts after the close is refused";
  }
  TolbexHost_DestroyWindow(window);
}

// Runs each action on a thread of its own, all released at once.
void RunTogether(const std::vector<std::function<void()>>& actions) {
  // Counts the threads that have yet to arrive. Each takes one off and then spins until the count
  // is 0, so the first action cannot run before the last thread is up.
  std::atomic<int> waiting{static_cast<int>(actions.size())};
  std::vector<std::thread> threads;
  for (const auto& action : actions) {
    threads.emplace_back([&waiting, &action] {
      --waiting;
      while (waiting.load() > 0) std::this_thread::yield();
      action();
    });
  }
  // Joining before the return keeps the captured counter and the caller's actions alive for as
  // long as a thread uses them.
  for (auto& thread : threads) thread.join();
}

// Two stops, a start and, in every third round, a close meet on one handle. What the stops and the
// start return depends on who comes first, so it is not checked; that exactly one close succeeds
// and that the handle is refused afterwards holds in any order.
TEST(FileLifetime, StopsStartsAndClosesFromSeveralThreadsAtOnce) {
  const std::string stm = RecorderFile(".stm");
  ASSERT_FALSE(stm.empty());
  TOLBEX_HWND window = TolbexHost_CreateWindow(0, 300, 176, 144);
  for (int round = 0; round < 12; ++round) {
    const bool extended = round % 2 == 0;
    TOLBEX_HANDLE handle =
        extended ? Tolbex_OpenFileDecoderEx(ShortRecording().c_str()) : Tolbex_OpenFileDecoder(stm.c_str(), 0);
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(extended ? Tolbex_FileStartPlayEx(handle, window) : Tolbex_FileStartPlay(handle, window), 1);
    std::atomic<int> closes{0};
    RunTogether({[&] { Tolbex_FileStopPlayEx(handle); }, [&] { Tolbex_FileStopPlayEx(handle); },
                 [&] { Tolbex_FileStartPlayEx(handle, window); },
                 [&] { closes += round % 3 == 0 ? Tolbex_CloseFileDecoder(handle) : 0; }});
    // Rounds 0, 3, 6 and 9 have closed the handle inside the contest, twice for each kind of file;
    // the others close here. The sum is 1 either way.
    if (round % 3 != 0) closes += Tolbex_CloseFileDecoder(handle);
    EXPECT_EQ(closes.load(), 1);
    EXPECT_EQ(Tolbex_FileStopPlayEx(handle), 0);
  }
  TolbexHost_DestroyWindow(window);
}

// Four threads seek and step the same player, and afterwards it must still read and play. Single
// results are not checked, since some of these calls are refused by one kind of file: a recording
// takes no byte or key-chunk positions.
TEST(FileLifetime, SeeksAndStepsFromManyThreadsLeaveAPlayerThatPlays) {
  const std::string stm = RecorderFile(".stm");
  ASSERT_FALSE(stm.empty());
  TOLBEX_HWND window = TolbexHost_CreateWindow(0, 300, 176, 144);
  for (const bool extended : {true, false}) {
    SCOPED_TRACE(extended ? "recording" : "recorder file");
    TOLBEX_HANDLE handle =
        extended ? Tolbex_OpenFileDecoderEx(ShortRecording().c_str()) : Tolbex_OpenFileDecoder(stm.c_str(), 0);
    ASSERT_NE(handle, nullptr);
    ShownPictures shown;
    Tolbex_SetFrameCallBack(handle, reinterpret_cast<TOLBEX_USER>(&shown), &ShownPictures::Callback);
    Tolbex_RegistFilePlayInfoMsg(handle, window, kInfoMessage, 0);
    ASSERT_EQ(extended ? Tolbex_FileStartPlayEx(handle, window) : Tolbex_FileStartPlay(handle, window), 1);
    TOLBEX_TIME start{}, end{};
    int32_t fps = 0;
    Tolbex_GetFileTimeRange(handle, &start, &end, &fps);
    auto seeks = [&](int which) {
      for (int i = 0; i < 40; ++i) {
        // The which offset makes each thread start with a different call. The arguments stay
        // small: seconds 0 to 2, positions up to 39 * 512 = 19968, key chunks 0 to 3.
        switch ((i + which) % 5) {
          case 0:
            Tolbex_SetFilePlayTimePos(handle, &start);
            break;
          case 1:
            Tolbex_SetFileTime(handle, i % 3);
            break;
          case 2:
            Tolbex_SetFilePlayPos(handle, i * 512);
            break;
          case 3:
            Tolbex_SetFileFramePos(handle, i % 4);
            break;
          default:
            // A step leaves the player paused, so each one is followed by a resume.
            Tolbex_FilePlayOneByOne(handle);
            Tolbex_PausePlay(handle, 0);
            break;
        }
      }
    };
    RunTogether({[&] { seeks(0); }, [&] { seeks(1); }, [&] { seeks(2); }, [&] { seeks(3); }});
    // The threads finish in no fixed order, so the test sets the state itself: running, and back
    // at second 0 so that there is something left to read.
    ASSERT_EQ(Tolbex_PausePlay(handle, 0), 1);
    ASSERT_EQ(Tolbex_SetFileTime(handle, 0), 1);
    // Old messages and pictures are dropped first; whatever is found below was made after the
    // contest.
    TakeMessages(window, kInfoMessage);
    shown.Clear();
    if (extended) {
      EXPECT_GE(shown.WaitFor(3, 10), 3u) << "the player shows pictures after the contest";
    } else {
      // Recorder files report their pictures through the progress they post.
      EXPECT_TRUE(WaitUntil([&] { return !TakeMessages(window, kInfoMessage).empty(); }, 10))
          << "the player reads on after the contest";
    }
    EXPECT_EQ(Tolbex_CloseFileDecoder(handle), 1);
  }
  TolbexHost_DestroyWindow(window);
}

// Every file export given a value: its result.
std::vector<std::pair<const char*, std::function<int32_t(TOLBEX_HANDLE, int32_t)>>> FileExports() {
  // The lambdas below capture nothing and are called after this function has returned, so the
  // buffers they pass have to be static. All entries share them, which suits the single thread
  // that makes the calls.
  static TOLBEX_TIME time{};
  static int32_t a = 0, b = 0;
  static uint8_t head[512];
  return {
      {"FileStartPlay", [](TOLBEX_HANDLE h, int32_t) { return Tolbex_FileStartPlay(h, nullptr); }},
      {"FileStartPlayEx", [](TOLBEX_HANDLE h, int32_t) { return Tolbex_FileStartPlayEx(h, nullptr); }},
      {"FileStopPlay", [](TOLBEX_HANDLE h, int32_t) { return Tolbex_FileStopPlay(h); }},
      {"FileStopPlayEx", [](TOLBEX_HANDLE h, int32_t) { return Tolbex_FileStopPlayEx(h); }},
      {"PausePlay", [](TOLBEX_HANDLE h, int32_t v) { return Tolbex_PausePlay(h, v); }},
      {"SetPlayFrameInterval", [](TOLBEX_HANDLE h, int32_t v) { return Tolbex_SetPlayFrameInterval(h, v, v); }},
      {"SetPlayRate", [](TOLBEX_HANDLE h, int32_t v) { return Tolbex_SetPlayRate(h, v); }},
      {"GetPlayRate", [](TOLBEX_HANDLE h, int32_t) { return Tolbex_GetPlayRate(h, &a, &b); }},
      {"GetFileTimeRange", [](TOLBEX_HANDLE h, int32_t) { return Tolbex_GetFileTimeRange(h, &time, &time, &a); }},
      {"SetFilePlayTimePos",
       [](TOLBEX_HANDLE h, int32_t v) {
         // Puts the value in all seven fields, so INT32_MIN and INT32_MAX reach the date fields as
         // well as the time.
         TOLBEX_TIME at{v, v, v, v, v, v, v};
         return Tolbex_SetFilePlayTimePos(h, &at);
       }},
      {"SetFilePlayPos", [](TOLBEX_HANDLE h, int32_t v) { return Tolbex_SetFilePlayPos(h, v); }},
      {"SetFileFramePos", [](TOLBEX_HANDLE h, int32_t v) { return Tolbex_SetFileFramePos(h, v); }},
      {"SetFileTime", [](TOLBEX_HANDLE h, int32_t v) { return Tolbex_SetFileTime(h, v); }},
      {"FilePlayOneByOne", [](TOLBEX_HANDLE h, int32_t) { return Tolbex_FilePlayOneByOne(h); }},
      {"FilePlayOneByOneBack", [](TOLBEX_HANDLE h, int32_t) { return Tolbex_FilePlayOneByOneBack(h); }},
      {"RegistFilePlayInfoCallBack",
       [](TOLBEX_HANDLE h, int32_t v) { return Tolbex_RegistFilePlayInfoCallBack(h, v, nullptr); }},
      {"RegistFilePlayInfoMsg",
       [](TOLBEX_HANDLE h, int32_t v) {
         // The message number is unsigned, so -1 arrives as 0xFFFFFFFF.
         return Tolbex_RegistFilePlayInfoMsg(h, nullptr, static_cast<uint32_t>(v), 0);
       }},
      {"OpenFileSound", [](TOLBEX_HANDLE h, int32_t) { return Tolbex_OpenFileSound(h); }},
      {"CloseFileSound", [](TOLBEX_HANDLE h, int32_t) { return Tolbex_CloseFileSound(h); }},
      {"SetFileVolume", [](TOLBEX_HANDLE h, int32_t v) { return Tolbex_SetFileVolume(h, v); }},
      {"OpenFileSoundEx", [](TOLBEX_HANDLE h, int32_t v) { return Tolbex_OpenFileSoundEx(h, v); }},
      {"CloseFileSoundEx", [](TOLBEX_HANDLE h, int32_t v) { return Tolbex_CloseFileSoundEx(h, v); }},
      {"SetFileVolumeEx", [](TOLBEX_HANDLE h, int32_t v) { return Tolbex_SetFileVolumeEx(h, v, v); }},
      {"PauseLocalSound", [](TOLBEX_HANDLE h, int32_t v) { return Tolbex_PauseLocalSound(h, v); }},
      {"GetFileType", [](TOLBEX_HANDLE h, int32_t) { return Tolbex_GetFileType(h, &a, &b); }},
      {"GetFileHeadInfo", [](TOLBEX_HANDLE h, int32_t) { return Tolbex_GetFileHeadInfo(h, head); }},
      {"CloseFileDecoder", [](TOLBEX_HANDLE h, int32_t) { return Tolbex_CloseFileDecoder(h); }},
  };
}

TEST(FileLifetime, NullForeignAndClosedValuesAreRefusedAndExtremeArgumentsAreSafe) {
  // Its address is a valid pointer that was never a handle, a different case from null and from
  // the closed value.
  int foreign = 0;
  TOLBEX_HANDLE closed = Tolbex_OpenFileDecoderEx(ShortRecording().c_str());
  ASSERT_NE(closed, nullptr);
  ASSERT_EQ(Tolbex_CloseFileDecoder(closed), 1);
  int cases = 0;
  for (const auto& [name, call] : FileExports()) {
    // Three bad handles with four values each make 12 calls per export; for the 27 exports listed
    // that is 324.
    for (TOLBEX_HANDLE h : {static_cast<TOLBEX_HANDLE>(nullptr), static_cast<TOLBEX_HANDLE>(&foreign), closed}) {
      for (int32_t value : {0, -1, INT32_MIN, INT32_MAX}) {
        EXPECT_EQ(call(h, value), 0) << name << " on a value that is no live handle";
        ++cases;
      }
    }
  }
  // Live handles of both kinds given the extremes: nothing breaks, and the
  // player still closes.
  const std::string stm = RecorderFile(".stm");
  ASSERT_FALSE(stm.empty());
  for (const bool extended : {true, false}) {
    for (int32_t value : {0, -1, INT32_MIN, INT32_MAX}) {
      TOLBEX_HANDLE h =
          extended ? Tolbex_OpenFileDecoderEx(ShortRecording().c_str()) : Tolbex_OpenFileDecoder(stm.c_str(), 0);
      ASSERT_NE(h, nullptr);
      for (const auto& [name, call] : FileExports()) {
        // Closing in mid-list would take the handle away from the checks below, which need it
        // alive; the close at the end of the loop body is the one that counts.
        if (std::string(name) == "CloseFileDecoder") continue;
        call(h, value);
        ++cases;
      }
      // Only the two extremes are checked here. 0 and -1 are real levels, and whether they are
      // accepted depends on the kind of file and its current speed.
      if (value < -4 || value > 4) {
        EXPECT_EQ(Tolbex_SetPlayRate(h, value), 0) << "speed levels are -4..4";
      }
      // None of the four values lies within 2..20000, so a refusal is due each time.
      EXPECT_EQ(Tolbex_SetPlayFrameInterval(h, value, 0), 0) << "intervals are 2..20000";
      EXPECT_EQ(Tolbex_CloseFileDecoder(h), 1);
    }
  }
  // The channel index has to be 0..3. These four failing opens are the 4 added to the count
  // printed below.
  EXPECT_EQ(Tolbex_OpenFileDecoder(stm.c_str(), -1), nullptr);
  EXPECT_EQ(Tolbex_OpenFileDecoder(stm.c_str(), INT32_MAX), nullptr);
  EXPECT_EQ(Tolbex_OpenFileDecoder(nullptr, 0), nullptr);
  EXPECT_EQ(Tolbex_OpenFileDecoderEx(nullptr), nullptr);
  std::printf("bad-argument cases: %d\n", cases + 4);
}

}  // namespace
}  // namespace playback_test
