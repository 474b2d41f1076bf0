// A thread-paced file on the test clock: each picture at its recorded
// spacing, or at the speed level's, the end reported once after the last one;
// the player's life from open to close; and a host that calls back into the
// player from its play-info callback.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/time_record.h"
#include "platform/clock.h"
#include "playback/file_player.h"
#include "sample_card.h"
#include "scratch_folder.h"
#include "tolbex_host.h"

namespace {

using tolbex::platform::TestClock;
using tolbex::playback::FilePlayer;

constexpr uint32_t kKeyKind = 0x63643000;
constexpr uint32_t kDeltaKind = 0x63643100;

// Two seconds at 25 pictures a second, without sound or vehicle records.
const std::string& Recording() {
  static const std::string path = [] {
    static const tolbex::testsupport::ScratchFolder folder("tolbex_file_pacing");
    samplecard::RecordingOptions options;
    options.seconds = 2;
    options.width = 176;
    options.height = 144;
    options.audio = false;
    options.vehicle = false;
    std::string p = folder.Path() + "/F10000000N100.asf";
    return samplecard::WriteRecording(p, options) ? p : std::string();
  }();
  return path;
}

// The clock time of each picture taken for showing, and of each end report.
struct Watch {
  TestClock* clock = nullptr;
  std::mutex mutex;
  std::vector<uint32_t> pictures;
  std::vector<int64_t> times;  // each picture's own time, microseconds
  std::vector<uint32_t> kinds;
  std::vector<uint32_t> ends;

  static void TOLBEX_CALL OnFrame(TOLBEX_USER user, const void* time, const char*, int32_t, uint32_t kind) {
    auto* self = reinterpret_cast<Watch*>(user);
    if (kind != kKeyKind && kind != kDeltaKind) return;
    std::lock_guard<std::mutex> guard(self->mutex);
    self->pictures.push_back(self->clock->TickCount());
    self->times.push_back(static_cast<const tolbex::base::TimeRecord*>(time)->subSecond);
    self->kinds.push_back(kind);
  }
  size_t Count() {
    std::lock_guard<std::mutex> guard(mutex);
    return pictures.size();
  }
  std::vector<int64_t> Times() {
    std::lock_guard<std::mutex> guard(mutex);
    return times;
  }
  static void TOLBEX_CALL OnInfo(TOLBEX_USER user, int32_t first, int32_t second) {
    auto* self = reinterpret_cast<Watch*>(user);
    if (first != -1 || second != -1) return;
    std::lock_guard<std::mutex> guard(self->mutex);
    self->ends.push_back(self->clock->TickCount());
  }
};

class FilePacing : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(Recording().empty());
    m_watch.clock = &m_clock;
    m_window = TolbexHost_CreateWindow(0, 200, 180, 148);
    m_player = FilePlayer::Create(m_clock);
    ASSERT_TRUE(m_player);
    int32_t channels = 1, relative = 0;
    ASSERT_EQ(m_player->OpenEx(Recording().c_str(), &channels, &relative), 1);
    m_player->Decoder().SetFrameCallBack(reinterpret_cast<TOLBEX_USER>(&m_watch), &Watch::OnFrame);
    m_player->SetInfoCallback(reinterpret_cast<TOLBEX_USER>(&m_watch), &Watch::OnInfo);
  }
  void TearDown() override {
    if (m_player) m_player->Close();
    m_player.reset();
    TolbexHost_DestroyWindow(m_window);
  }

  // Moves the clock a millisecond at a time, letting the pacing thread finish
  // each step, until the end is reported or ms passed.
  void RunUntilEnd(uint32_t ms) {
    for (uint32_t step = 0; step < ms; ++step) {
      m_clock.Advance(1);
      ASSERT_TRUE(m_clock.Settle(1));
      std::lock_guard<std::mutex> guard(m_watch.mutex);
      if (!m_watch.ends.empty()) break;
    }
    // Once ended the player stays quiet.
    ASSERT_TRUE(m_clock.AdvanceSettled(500, 1, 1));
  }

  static std::vector<uint32_t> Gaps(const std::vector<uint32_t>& at) {
    std::vector<uint32_t> gaps;
    for (size_t k = 1; k < at.size(); ++k) gaps.push_back(at[k] - at[k - 1]);
    return gaps;
  }

  TestClock m_clock;
  Watch m_watch;
  TOLBEX_HWND m_window = nullptr;
  std::shared_ptr<FilePlayer> m_player;
};

TEST_F(FilePacing, PicturesComeAtTheirRecordedSpacingAndTheEndOnceAfterTheLast) {
  ASSERT_TRUE(m_clock.Settle(1));
  ASSERT_EQ(m_player->StartEx(m_window, nullptr, nullptr, nullptr), 1);
  RunUntilEnd(5000);
  std::lock_guard<std::mutex> guard(m_watch.mutex);
  ASSERT_EQ(m_watch.pictures.size(), 50u);
  // The first picture has time 0, which counts as no previous picture: it
  // and the next come at once, and the third makes up the millisecond they
  // took. From then on each comes at its recorded spacing.
  const std::vector<uint32_t> gaps = Gaps(m_watch.pictures);
  EXPECT_LE(m_watch.pictures[2] - m_watch.pictures[0], 40u);
  EXPECT_EQ(std::vector<uint32_t>(gaps.begin() + 2, gaps.end()), std::vector<uint32_t>(47, 40));
  ASSERT_EQ(m_watch.ends.size(), 1u);
  EXPECT_GE(m_watch.ends[0], m_watch.pictures.back());
  EXPECT_LE(m_watch.ends[0] - m_watch.pictures.back(), 100u) << "reported as soon as nothing is left";
}

TEST_F(FilePacing, ASpeedLevelSpacesThePicturesByItsOwnInterval) {
  ASSERT_TRUE(m_clock.Settle(1));
  ASSERT_EQ(m_player->StartEx(m_window, nullptr, nullptr, nullptr), 1);
  ASSERT_EQ(m_player->SetSpeed(2), 1);
  ASSERT_TRUE(m_clock.AdvanceSettled(2100, 1, 1));
  std::lock_guard<std::mutex> guard(m_watch.mutex);
  ASSERT_GE(m_watch.pictures.size(), 8u);
  EXPECT_EQ(Gaps(m_watch.pictures), std::vector<uint32_t>(m_watch.pictures.size() - 1, 250));
}

TEST_F(FilePacing, AStepShowsTheNextPictureAndHoldsAndAStepBackTheKeyPictureBefore) {
  ASSERT_TRUE(m_clock.Settle(1));
  ASSERT_EQ(m_player->StartEx(m_window, nullptr, nullptr, nullptr), 1);
  ASSERT_TRUE(m_clock.AdvanceSettled(1000, 1, 1));
  const size_t playing = m_watch.Count();
  ASSERT_GE(playing, 20u);

  ASSERT_EQ(m_player->Step(0), 1);
  ASSERT_EQ(m_watch.Count(), playing + 1) << "a step shows one picture at once";
  ASSERT_TRUE(m_clock.AdvanceSettled(1000, 1, 1));
  ASSERT_EQ(m_watch.Count(), playing + 1) << "and nothing follows it";
  ASSERT_EQ(m_player->Step(0), 1);
  std::vector<int64_t> times = m_watch.Times();
  ASSERT_EQ(times.size(), playing + 2);
  const int64_t forward = times.back();
  EXPECT_EQ(forward - times[playing], 40000) << "the picture after the stepped one";
  EXPECT_EQ(forward - times[playing - 1], 80000);

  ASSERT_EQ(m_player->Step(1), 1);
  times = m_watch.Times();
  ASSERT_EQ(times.size(), playing + 3);
  std::lock_guard<std::mutex> guard(m_watch.mutex);
  EXPECT_EQ(m_watch.kinds.back(), kKeyKind);
  EXPECT_LE(times.back(), forward);
  EXPECT_EQ(times.back() % 1000000, 0) << "key pictures start each second";
}

// Once armed, the next progress report seeks to second 1 and steps, both on
// the callback's own thread and on another thread of the host's, which the
// callback waits for (at most 10 s, so that a player holding its locks over
// the callback fails the test instead of hanging it).
struct ReenteringHost {
  FilePlayer* player = nullptr;
  Watch* watch = nullptr;
  std::atomic<bool> armed{false};
  std::atomic<bool> fired{false};
  std::thread::id callbackThread;
  int ownSeek = 0, ownStep = 0, otherSeek = 0, otherStep = 0;
  bool otherDone = false;
  std::promise<void> otherFinished;
  std::thread other;

  ~ReenteringHost() {
    if (other.joinable()) other.join();
  }
  void Arm() {
    if (other.joinable()) other.join();
    otherFinished = std::promise<void>();
    fired = false;
    armed = true;
  }
  static void TOLBEX_CALL OnInfo(TOLBEX_USER user, int32_t first, int32_t second) {
    auto* self = reinterpret_cast<ReenteringHost*>(user);
    Watch::OnInfo(reinterpret_cast<TOLBEX_USER>(self->watch), first, second);
    if (first < 0 || second < 0 || !self->armed.exchange(false)) return;
    self->callbackThread = std::this_thread::get_id();
    self->ownSeek = self->player->SeekSeconds(1);
    self->ownStep = self->player->Step(0);
    self->other = std::thread([self] {
      self->otherSeek = self->player->SeekSeconds(1);
      self->otherStep = self->player->Step(0);
      self->otherFinished.set_value();
    });
    self->otherDone = self->otherFinished.get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    self->fired = true;
  }
  void ExpectBothSeekedAndStepped() {
    if (other.joinable()) other.join();
    EXPECT_TRUE(otherDone) << "the other thread's seek and step waited for the callback";
    EXPECT_EQ(ownSeek, 1);
    EXPECT_EQ(ownStep, 1);
    EXPECT_EQ(otherSeek, 1);
    EXPECT_EQ(otherStep, 1);
  }
};

TEST_F(FilePacing, AHostMaySeekAndStepFromItsPlayInfoCallbackOnThePacingThreadAndOnItsOwn) {
  ReenteringHost host;
  host.player = m_player.get();
  host.watch = &m_watch;
  m_player->SetInfoCallback(reinterpret_cast<TOLBEX_USER>(&host), &ReenteringHost::OnInfo);
  ASSERT_TRUE(m_clock.Settle(1));
  ASSERT_EQ(m_player->StartEx(m_window, nullptr, nullptr, nullptr), 1);

  // Playing: the pacing thread reads, and reports from there.
  host.Arm();
  for (int ms = 0; ms < 1000 && !host.fired; ++ms) {
    m_clock.Advance(1);
    ASSERT_TRUE(m_clock.Settle(1)) << "the pacing thread did not come back from the callback";
  }
  ASSERT_TRUE(host.fired);
  EXPECT_NE(host.callbackThread, std::this_thread::get_id());
  host.ExpectBothSeekedAndStepped();
  std::vector<int64_t> times = m_watch.Times();
  ASSERT_FALSE(times.empty());
  EXPECT_GE(times.back(), 1000000) << "shown after the seek to second 1";

  // Stepping: the host's step reads after a seek emptied the queue, and
  // reports on the host's thread.
  ASSERT_EQ(m_player->SeekSeconds(0), 1);
  host.Arm();
  const size_t before = m_watch.Count();
  ASSERT_EQ(m_player->Step(0), 1);
  ASSERT_TRUE(host.fired);
  EXPECT_EQ(host.callbackThread, std::this_thread::get_id());
  host.ExpectBothSeekedAndStepped();
  times = m_watch.Times();
  ASSERT_GE(times.size(), before + 3) << "three steps, each showing a picture";
  EXPECT_GE(times.back(), 1000000);
  EXPECT_LT(times.back(), 2000000);
}

TEST_F(FilePacing, ThePlayersLifeRefusesTheMovesItsStateDoesNotAllow) {
  EXPECT_EQ(m_player->CurrentState(), FilePlayer::State::Opened);
  EXPECT_EQ(m_player->StopEx(), 0) << "nothing started";
  EXPECT_EQ(m_player->Close(), 0) << "a never started player is not closed";
  ASSERT_EQ(m_player->StartEx(m_window, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(m_player->CurrentState(), FilePlayer::State::Playing);
  EXPECT_EQ(m_player->StartEx(m_window, nullptr, nullptr, nullptr), 0) << "already playing";
  EXPECT_EQ(m_player->StopEx(), 1);
  EXPECT_EQ(m_player->CurrentState(), FilePlayer::State::Stopped);
  EXPECT_EQ(m_player->StartEx(m_window, nullptr, nullptr, nullptr), 0) << "stopped until closed";
  EXPECT_EQ(m_player->Close(), 1);
  EXPECT_EQ(m_player->CurrentState(), FilePlayer::State::Closed);
  EXPECT_EQ(m_player->Close(), 0);
}

}  // namespace
