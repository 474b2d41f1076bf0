// Play-info callback, speed and interval controls, and timer-fed playback of
// the recorders' chunk-stream files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <mutex>
#include <vector>

#include "playback_support.h"

namespace playback_test {
namespace {

// What the play-info callback received, in order.
struct InfoCalls {
  std::mutex mutex;
  std::vector<InfoPair> calls;

  // Runs on whatever thread the player reports from, while the test reads the same list, so each
  // push is made under the lock. The user value is the InfoCalls pointer given at registration,
  // which means the object has to stay alive as long as the player can still report.
  static void TOLBEX_CALL Callback(TOLBEX_USER user, int32_t first, int32_t second) {
    auto* self = reinterpret_cast<InfoCalls*>(user);
    std::lock_guard<std::mutex> guard(self->mutex);
    self->calls.push_back(InfoPair{first, second});
  }
  // Returns a copy taken under the lock, so a test can compare or index it while more reports
  // arrive.
  std::vector<InfoPair> Snapshot() {
    std::lock_guard<std::mutex> guard(mutex);
    return calls;
  }
};

// Gives -1 when stat fails, a value no real file can have, so a missing file cannot pass for an
// empty one.
int64_t FileSize(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// Owns one window and at most one player per test. A test opens its own file into m_player,
// because the files and the open call differ, and leaves the closing to TearDown; a second player
// opened in a test is closed by that test.
class PlayerWindow : public ::testing::Test {
 protected:
  void SetUp() override { m_window = TolbexHost_CreateWindow(400, 0, 176, 144); }
  void TearDown() override {
    // Null when a test stopped before its open succeeded. The player goes before the window it
    // draws in and posts to.
    if (m_player) {
      EXPECT_EQ(Tolbex_CloseFileDecoder(m_player), 1);
    }
    TolbexHost_DestroyWindow(m_window);
  }

  TOLBEX_HWND m_window = nullptr;
  TOLBEX_HANDLE m_player = nullptr;
};

using InfoCallback = PlayerWindow;

TEST_F(InfoCallback, ReceivesTheSameValuesInTheSameOrderAsTheMessages) {
  ASSERT_FALSE(ShortRecording().empty());
  m_player = Tolbex_OpenFileDecoderEx(ShortRecording().c_str());
  ASSERT_NE(m_player, nullptr);
  InfoCalls calls;
  ASSERT_EQ(Tolbex_RegistFilePlayInfoCallBack(m_player, reinterpret_cast<TOLBEX_USER>(&calls), &InfoCalls::Callback), 1);
  ASSERT_EQ(Tolbex_RegistFilePlayInfoMsg(m_player, m_window, kInfoMessage, 0), 1);
  // A second player of the same file with the callback only (no window) plays alongside.
  TOLBEX_HANDLE alone = Tolbex_OpenFileDecoderEx(ShortRecording().c_str());
  ASSERT_NE(alone, nullptr);
  InfoCalls aloneCalls;
  ASSERT_EQ(Tolbex_RegistFilePlayInfoCallBack(alone, reinterpret_cast<TOLBEX_USER>(&aloneCalls), &InfoCalls::Callback),
            1);
  TOLBEX_HWND other = TolbexHost_CreateWindow(600, 0, 176, 144);
  ASSERT_EQ(Tolbex_FileStartPlayEx(m_player, m_window), 1);
  ASSERT_EQ(Tolbex_FileStartPlayEx(alone, other), 1);

  std::vector<InfoPair> messages;
  ASSERT_TRUE(CollectUntilEnd(m_window, kInfoMessage, 10, &messages));
  ASSERT_GE(messages.size(), 10u);
  EXPECT_EQ(messages[0], (InfoPair{3, -2}));
  EXPECT_EQ(messages[1], (InfoPair{3, 0}));
  // The callback runs beside the post: wait for its last call.
  WaitUntil([&] { return calls.Snapshot().size() >= messages.size(); }, 2);
  EXPECT_EQ(calls.Snapshot(), messages);

  EXPECT_TRUE(WaitUntil(
      [&] {
        // One snapshot serves both checks: taking a second one for back() could look at a
        // different list from the one found not to be empty.
        auto seen = aloneCalls.Snapshot();
        return !seen.empty() && seen.back() == InfoPair{-1, -1};
      },
      5));
  EXPECT_EQ(aloneCalls.Snapshot(), messages) << "the same file gives the same reports";
  // This player draws in the other window but never registered a message for it, so playing alone
  // must post nothing there.
  EXPECT_TRUE(TakeMessages(other, kInfoMessage).empty());
  EXPECT_EQ(Tolbex_CloseFileDecoder(alone), 1);
  TolbexHost_DestroyWindow(other);
  EXPECT_EQ(Tolbex_RegistFilePlayInfoCallBack(nullptr, 0, &InfoCalls::Callback), 0);
}

using PlayControls = PlayerWindow;

// The same call follows two rules. A recording refuses the level it already has, so -4 gives 1 and
// then 0 when repeated. A timer-fed file accepts each level in range, even a repeated one, and
// keeps its 40 ms period.
TEST_F(PlayControls, RateOfTheCurrentSpeedIsRefusedAndTimerFedFilesKeepTheirSpeed) {
  ASSERT_FALSE(ShortRecording().empty());
  m_player = Tolbex_OpenFileDecoderEx(ShortRecording().c_str());
  ASSERT_NE(m_player, nullptr);
  ASSERT_EQ(Tolbex_FileStartPlayEx(m_player, m_window), 1);
  EXPECT_EQ(Tolbex_SetPlayRate(m_player, 0), 0) << "already at speed 0";
  EXPECT_EQ(Tolbex_SetPlayRate(m_player, -5), 0);
  EXPECT_EQ(Tolbex_SetPlayRate(m_player, -4), 1);
  EXPECT_EQ(Tolbex_SetPlayRate(m_player, -4), 0);
  EXPECT_EQ(Tolbex_SetPlayRate(m_player, 0), 1);

  const std::string stm = RecorderFile(".stm");
  ASSERT_FALSE(stm.empty());
  TOLBEX_HANDLE timerFed = Tolbex_OpenFileDecoder(stm.c_str(), 0);
  ASSERT_NE(timerFed, nullptr);
  int32_t period = -1, flag = -1;
  ASSERT_EQ(Tolbex_GetPlayRate(timerFed, &period, &flag), 1);
  EXPECT_EQ(period, 40) << "the recorder's frame interval";
  EXPECT_EQ(flag, 0);
  // Level 0 comes first and again third: on a recording the first would be refused as the current
  // speed, here each call gives 1.
  for (int32_t level : {0, 2, 0, -3}) EXPECT_EQ(Tolbex_SetPlayRate(timerFed, level), 1) << level;
  int32_t afterPeriod = -1, afterFlag = -1;
  ASSERT_EQ(Tolbex_GetPlayRate(timerFed, &afterPeriod, &afterFlag), 1);
  EXPECT_EQ(afterPeriod, 40) << "nothing changed";
  EXPECT_EQ(afterFlag, 0);
  // Being accepted without effect applies to levels in range only; 5 is refused here as well.
  EXPECT_EQ(Tolbex_SetPlayRate(timerFed, 5), 0) << "the range is checked first";
  EXPECT_EQ(Tolbex_CloseFileDecoder(timerFed), 1);
}

// The rows run on one player and build on each other. After {100, 1} the player reports 100 in
// mode 1; the refused 1 and 20001 must leave exactly that, although both pass flag 0; then 2 with
// flag 0 changes both values. Reordering rows means working out the expected period and mode
// again.
TEST_F(PlayControls, FrameIntervalIsRangeCheckedAndReportedWithItsMode) {
  const std::string stm = RecorderFile(".stm");
  ASSERT_FALSE(stm.empty());
  m_player = Tolbex_OpenFileDecoder(stm.c_str(), 0);
  ASSERT_NE(m_player, nullptr);
  ASSERT_EQ(Tolbex_FileStartPlay(m_player, m_window), 1);
  struct Case {
    int32_t interval, flag, result, period, mode;
  } cases[] = {
      {100, 1, 1, 100, 1},   // interval mode
      {1, 0, 0, 100, 1},     // below the range: nothing changes
      {20001, 0, 0, 100, 1}, // above it
      {2, 0, 1, 2, 0},
      {20000, 1, 1, 20000, 1},
      {40, 0, 1, 40, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Tolbex_SetPlayFrameInterval(m_player, c.interval, c.flag), c.result) << c.interval;
    int32_t period = -1, mode = -1;
    ASSERT_EQ(Tolbex_GetPlayRate(m_player, &period, &mode), 1);
    EXPECT_EQ(period, c.period) << c.interval;
    EXPECT_EQ(mode, c.mode) << c.interval;
  }
  // Both outputs are optional on a live handle, so null pointers still give 1; a null handle gives
  // 0.
  EXPECT_EQ(Tolbex_GetPlayRate(m_player, nullptr, nullptr), 1);
  EXPECT_EQ(Tolbex_GetPlayRate(nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(Tolbex_SetPlayFrameInterval(nullptr, 40, 0), 0);
}

// Picture times of a thread-paced player, in the order shown.
struct PictureTimes {
  std::mutex mutex;
  std::vector<int64_t> ms;

  static void TOLBEX_CALL Callback(TOLBEX_USER user, const void* time, const char*, int32_t, uint32_t kind) {
    // Other kinds of frame come through the same callback with times of their own, which would
    // break the even 40 ms steps the test looks for.
    if (kind != kKeyKind && kind != kDeltaKind) return;
    auto* self = reinterpret_cast<PictureTimes*>(user);
    const auto* t = static_cast<const TOLBEX_TIME*>(time);
    std::lock_guard<std::mutex> guard(self->mutex);
    // Turns the time of day into milliseconds, with subSecond counted in microseconds: 2 s and
    // 40000 give 2 * 1000 + 40 = 2040. The date is left out, so the values only compare within one
    // day.
    self->ms.push_back(((t->hour * 60 + t->minute) * 60 + t->second) * 1000 + t->subSecond / 1000);
  }
  std::vector<int64_t> Snapshot() {
    std::lock_guard<std::mutex> guard(mutex);
    return ms;
  }
};

// Two threads refill the queue of one player here. Picture times prove that nothing was lost or
// mixed, the info messages prove that records were read in order, and the last part proves that a
// stop ends both readers.
TEST_F(PlayControls, AFeederTimerBesideThePacingThreadLosesAndMixesNothing) {
  ASSERT_FALSE(ShortRecording().empty());
  m_player = Tolbex_OpenFileDecoderEx(ShortRecording().c_str());
  ASSERT_NE(m_player, nullptr);
  PictureTimes times;
  Tolbex_SetFrameCallBack(m_player, reinterpret_cast<TOLBEX_USER>(&times), &PictureTimes::Callback);
  ASSERT_EQ(Tolbex_RegistFilePlayInfoMsg(m_player, m_window, kInfoMessage, 0), 1);
  ASSERT_EQ(Tolbex_FileStartPlayEx(m_player, m_window), 1);
  // The timer tops up the queue every 10 ms while the pacing thread refills it too.
  ASSERT_EQ(Tolbex_SetPlayFrameInterval(m_player, 10, 0), 1);
  std::vector<InfoPair> messages;
  ASSERT_TRUE(CollectUntilEnd(m_window, kInfoMessage, 10, &messages));
  std::vector<int64_t> shown = times.Snapshot();
  // Three seconds at 25 a second make 75 pictures, so the bound leaves room for five.
  ASSERT_GE(shown.size(), 70u) << "a 3-second recording of 25 pictures a second";
  // A lost picture would show as a step of 80, a repeated one as 0 and a swapped pair as a
  // negative step.
  for (size_t i = 1; i < shown.size(); ++i) EXPECT_EQ(shown[i] - shown[i - 1], 40) << i;
  intptr_t last = 0;
  // Leaves out the two opening messages and the closing (-1, -1), whose second values are no
  // reading position and would break the rising order.
  for (size_t i = 2; i + 1 < messages.size(); ++i) {
    EXPECT_GE(messages[i].second, last) << "records are read in order, " << i;
    last = messages[i].second;
  }

  // Stopped with the file left to read, neither the timer (next tick in
  // 300 ms) nor the thread reads on.
  ASSERT_EQ(Tolbex_SetPlayFrameInterval(m_player, 300, 0), 1);
  // The file has just been played to its end. Without going back to second 0 there would be
  // nothing left to read, and the silence after the stop would prove nothing.
  ASSERT_EQ(Tolbex_SetFileTime(m_player, 0), 1);
  ASSERT_EQ(Tolbex_FileStopPlayEx(m_player), 1);
  // Throws away what was posted before the stop took effect, so that a message found later can
  // only come from reading after it.
  TakeMessages(m_window, kInfoMessage);
  // Long enough for two ticks of the 300 ms timer, at 300 and 600 ms, had it gone on running.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_TRUE(TakeMessages(m_window, kInfoMessage).empty()) << "nothing is read after the stop";
}

// Timer-fed playback of the chunk-stream files of two recorder types.
struct ChunkCase {
  const char* ending;
  int32_t fileType;
};

class TimerFed : public PlayerWindow, public ::testing::WithParamInterface<ChunkCase> {};

TEST_P(TimerFed, ReportsTheSizeReadsTheFileAndSeeksByKeyChunkAndPosition) {
  const std::string path = RecorderFile(GetParam().ending);
  ASSERT_FALSE(path.empty());
  m_player = Tolbex_OpenFileDecoder(path.c_str(), 0);
  ASSERT_NE(m_player, nullptr);
  int32_t fileType = 0, deviceKind = 0;
  ASSERT_EQ(Tolbex_GetFileType(m_player, &fileType, &deviceKind), 1);
  ASSERT_EQ(fileType, GetParam().fileType);
  ASSERT_EQ(Tolbex_RegistFilePlayInfoMsg(m_player, m_window, kInfoMessage, 0), 1);
  ASSERT_EQ(Tolbex_FileStartPlay(m_player, m_window), 1);
  EXPECT_EQ(Tolbex_FileStartPlay(m_player, m_window), 0) << "started already";

  // (file size, 0) first, then (duration, current second) for the records
  // read: the library's four seconds.
  std::vector<InfoPair> messages;
  // The condition collects as it polls: TakeMessages hands over what is new and the loop appends
  // it. Its result is ignored because the checks below say more precisely what was missing.
  WaitUntil([&] {
    for (const InfoPair& m : TakeMessages(m_window, kInfoMessage)) messages.push_back(m);
    return messages.size() > 1 && messages.back().second >= 3;
  }, 4);
  ASSERT_GE(messages.size(), 2u);
  const int64_t size = FileSize(path);
  EXPECT_EQ(messages[0], (InfoPair{static_cast<intptr_t>(size), 0}));
  intptr_t last = 0;
  // Starts at 1 because message 0 carries the file size where the later ones carry the duration.
  for (size_t i = 1; i < messages.size(); ++i) {
    EXPECT_EQ(messages[i].first, 4) << i;
    EXPECT_GE(messages[i].second, last) << i;
    EXPECT_LE(messages[i].second, 4) << i;
    last = messages[i].second;
  }
  EXPECT_GE(last, 3) << "the file is read to its last second";

  // Key chunks a second apart (about 10 KiB): the first and the next are in
  // the file, the hundredth is not.
  EXPECT_EQ(Tolbex_SetFileFramePos(m_player, 0), 1);
  EXPECT_EQ(Tolbex_SetFileFramePos(m_player, 1), 1);
  EXPECT_EQ(Tolbex_SetFileFramePos(m_player, 100), 0);
  EXPECT_EQ(Tolbex_SetFileFramePos(m_player, -1), 0);
  // Positions are accepted from 0 up to and including the file size: size passes, size + 1 and -1
  // are refused.
  EXPECT_EQ(Tolbex_SetFilePlayPos(m_player, static_cast<int32_t>(size / 2)), 1);
  EXPECT_EQ(Tolbex_SetFilePlayPos(m_player, static_cast<int32_t>(size)), 1) << "the end itself";
  EXPECT_EQ(Tolbex_SetFilePlayPos(m_player, static_cast<int32_t>(size + 1)), 0);
  EXPECT_EQ(Tolbex_SetFilePlayPos(m_player, -1), 0);
  EXPECT_EQ(Tolbex_SetFileFramePos(nullptr, 0), 0);
}

INSTANTIATE_TEST_SUITE_P(ChunkFiles, TimerFed, ::testing::Values(ChunkCase{".stm", 1}, ChunkCase{".mad", 3}),
                         [](const ::testing::TestParamInfo<ChunkCase>& info) {
                           // Skips the dot, since gtest allows only letters, digits and
                           // underscores in parameter names: ".stm" becomes "stm".
                           return std::string(info.param.ending + 1);
                         });

}  // namespace
}  // namespace playback_test
