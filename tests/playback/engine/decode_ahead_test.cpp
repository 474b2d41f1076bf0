// Decoding ahead changes nothing a host sees: the same session of steps,
// seeks and speed changes shows the same pictures, reported with the same
// times in the same order, with the pictures decoded ahead on threads and
// with every picture decoded one at a time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "codec/decode_ahead.h"
#include "playback/file_player.h"
#include "sample_card.h"
#include "scratch_folder.h"
#include "tolbex_host.h"

namespace {

using tolbex::codec::DecodeAhead;
using tolbex::playback::FilePlayer;

constexpr uint32_t kKeyKind = 0x63643000;
constexpr uint32_t kDeltaKind = 0x63643100;
constexpr int kWidth = 176;
constexpr int kHeight = 144;
constexpr int kSeconds = 6;

const std::string& Recording() {
  static const std::string path = [] {
    static const tolbex::testsupport::ScratchFolder folder("tolbex_decode_ahead");
    samplecard::RecordingOptions options;
    options.seconds = kSeconds;
    options.width = kWidth;
    options.height = kHeight;
    std::string p = folder.Path() + "/F10000000N100.asf";
    return samplecard::WriteRecording(p, options) ? p : std::string();
  }();
  return path;
}

// The pictures' times, in milliseconds of the day, as the frame callback
// reports them.
struct Reported {
  std::mutex mutex;
  std::vector<int64_t> times;

  static void TOLBEX_CALL Callback(TOLBEX_USER user, const void* time, const char*, int32_t, uint32_t kind) {
    if (kind != kKeyKind && kind != kDeltaKind) return;
    const auto* t = static_cast<const TOLBEX_TIME*>(time);
    auto* self = reinterpret_cast<Reported*>(user);
    std::lock_guard<std::mutex> guard(self->mutex);
    self->times.push_back(((t->hour * 60 + t->minute) * 60 + t->second) * 1000 + t->subSecond / 1000);
  }
  size_t Count() {
    std::lock_guard<std::mutex> guard(mutex);
    return times.size();
  }
  int64_t Last() {
    std::lock_guard<std::mutex> guard(mutex);
    return times.empty() ? -1 : times.back();
  }
};

uint64_t WindowHash(TOLBEX_HWND window) {
  std::vector<uint32_t> pixels(static_cast<size_t>(kWidth) * kHeight);
  int32_t w = 0, h = 0;
  if (TolbexHost_ReadPixels(window, pixels.data(), static_cast<int32_t>(pixels.size()), &w, &h) != 1) return 0;
  uint64_t hash = 1469598103934665603ull;
  for (uint32_t p : pixels) hash = (hash ^ p) * 1099511628211ull;
  return hash;
}

// What a session showed: after every step, the window's pixels and the time
// of the picture reported last; and every time reported, in order.
struct Session {
  std::vector<std::pair<int64_t, uint64_t>> steps;
  std::vector<int64_t> reported;
  // The pixels of each picture stepped to, by its time.
  std::map<int64_t, uint64_t> PicturesByTime() const {
    std::map<int64_t, uint64_t> byTime;
    for (const auto& [time, hash] : steps) byTime[time] = hash;
    return byTime;
  }
};

// The end of the file as the info callback reports it (-1, -1).
struct Ends {
  std::atomic<int> count{0};

  static void TOLBEX_CALL Callback(TOLBEX_USER user, int32_t first, int32_t second) {
    if (first == -1 && second == -1) ++reinterpret_cast<Ends*>(user)->count;
  }
};

void Steps(FilePlayer& player, TOLBEX_HWND window, Reported& reported, int count, int backward, Session* session) {
  for (int k = 0; k < count; ++k) {
    ASSERT_EQ(player.Step(backward), 1);
    session->steps.emplace_back(reported.Last(), WindowHash(window));
  }
}

// Stepping through the whole file forward with a seek, steps back and
// forward again, and a while at speed 2 between them.
Session Play(int32_t threads) {
  DecodeAhead::OverrideThreads(threads);
  Session session;
  TOLBEX_HWND window = TolbexHost_CreateWindow(0, 0, kWidth, kHeight);
  {
    auto player = FilePlayer::Create();
    Reported reported;
    int32_t channels = 1, relative = 0;
    EXPECT_EQ(player->OpenEx(Recording().c_str(), &channels, &relative), 1);
    player->Decoder().SetFrameCallBack(reinterpret_cast<TOLBEX_USER>(&reported), &Reported::Callback);
    player->Pause(1);
    EXPECT_EQ(player->StartEx(window, nullptr, nullptr, nullptr), 1);

    Steps(*player, window, reported, 60, 0, &session);
    EXPECT_EQ(player->SeekSeconds(1), 1);
    Steps(*player, window, reported, 30, 0, &session);
    Steps(*player, window, reported, 3, 1, &session);
    Steps(*player, window, reported, 20, 0, &session);

    // Speed 2 while playing: how far it gets depends on the clock, the
    // pictures stepped to afterwards do not.
    player->Pause(0);
    EXPECT_EQ(player->SetSpeed(2), 1);
    const size_t before = reported.Count();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (reported.Count() < before + 3 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GE(reported.Count(), before + 3);
    player->Pause(1);
    // Forward to the end of the file and beyond.
    Steps(*player, window, reported, kSeconds * 25, 0, &session);
    player->Close();
    std::lock_guard<std::mutex> guard(reported.mutex);
    session.reported = reported.times;
  }
  TolbexHost_DestroyWindow(window);
  DecodeAhead::OverrideThreads(-1);
  return session;
}

// A few steps forward in the first group of pictures, then steps back past
// its key picture: after each step, the time of the picture reported last,
// the window's pixels and how often the end was reported.
std::vector<std::tuple<int64_t, uint64_t, int>> StepBackToTheStart(int32_t threads) {
  DecodeAhead::OverrideThreads(threads);
  std::vector<std::tuple<int64_t, uint64_t, int>> steps;
  TOLBEX_HWND window = TolbexHost_CreateWindow(0, 0, kWidth, kHeight);
  {
    auto player = FilePlayer::Create();
    Reported reported;
    Ends ends;
    int32_t channels = 1, relative = 0;
    EXPECT_EQ(player->OpenEx(Recording().c_str(), &channels, &relative), 1);
    player->Decoder().SetFrameCallBack(reinterpret_cast<TOLBEX_USER>(&reported), &Reported::Callback);
    player->SetInfoCallback(reinterpret_cast<TOLBEX_USER>(&ends), &Ends::Callback);
    player->Pause(1);
    EXPECT_EQ(player->StartEx(window, nullptr, nullptr, nullptr), 1);
    for (int backward : {0, 0, 0, 1, 1, 1}) {
      EXPECT_EQ(player->Step(backward), 1);
      steps.emplace_back(reported.Last(), WindowHash(window), ends.count.load());
    }
    player->Close();
  }
  TolbexHost_DestroyWindow(window);
  DecodeAhead::OverrideThreads(-1);
  return steps;
}

TEST(DecodeAhead, StepsBackToTheFirstPictureEndWhereDecodingOneAtATimeEnds) {
  ASSERT_FALSE(Recording().empty());
  const auto alone = StepBackToTheStart(0);
  const auto ahead = StepBackToTheStart(4);
  ASSERT_EQ(alone.size(), 6u);
  // Back to the key picture the file starts with, and only the step that
  // finds nothing before it reports the end.
  EXPECT_EQ(std::get<0>(alone[3]), std::get<0>(alone[0]));
  EXPECT_EQ(std::get<2>(alone[3]), 0);
  EXPECT_EQ(std::get<2>(alone[4]), 1);
  EXPECT_EQ(ahead, alone);
}

TEST(DecodeAhead, ShowsWhatDecodingOneAtATimeShows) {
  ASSERT_FALSE(Recording().empty());
  const Session alone = Play(0);
  const Session ahead = Play(4);
  ASSERT_FALSE(::testing::Test::HasFailure());

  // Up to the speed change both sessions are the same step for step.
  constexpr size_t kSteppedFirst = 60 + 30 + 3 + 20;
  ASSERT_GE(alone.steps.size(), kSteppedFirst);
  ASSERT_GE(ahead.steps.size(), kSteppedFirst);
  for (size_t k = 0; k < kSteppedFirst; ++k) {
    SCOPED_TRACE("step " + std::to_string(k));
    EXPECT_EQ(ahead.steps[k].first, alone.steps[k].first);
    EXPECT_EQ(ahead.steps[k].second, alone.steps[k].second);
  }
  EXPECT_EQ(std::vector<int64_t>(ahead.reported.begin(), ahead.reported.begin() + kSteppedFirst),
            std::vector<int64_t>(alone.reported.begin(), alone.reported.begin() + kSteppedFirst));
  // Every picture stepped to shows the same in both sessions, the last
  // picture of the file included.
  const auto aloneByTime = alone.PicturesByTime();
  const auto aheadByTime = ahead.PicturesByTime();
  size_t shared = 0;
  for (const auto& [time, hash] : aheadByTime) {
    auto it = aloneByTime.find(time);
    if (it == aloneByTime.end()) continue;
    ++shared;
    EXPECT_EQ(hash, it->second) << "picture of " << time << " ms";
  }
  EXPECT_GE(shared + 25, aheadByTime.size()) << "after speed 2 the sessions step through the same pictures";
  EXPECT_EQ(ahead.steps.back(), alone.steps.back());
}

}  // namespace
