// Sound-only playback of a thread-paced file: the feeding follows the sound
// device, and the end waits for the sound to be played.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "playback/file_player.h"
#include "sample_card.h"
#include "scratch_folder.h"
#include "tolbex_host.h"

namespace {

using tolbex::playback::FilePlayer;

const std::string& Recording() {
  static const std::string path = [] {
    static const tolbex::testsupport::ScratchFolder folder("tolbex_playback_engine");
    samplecard::RecordingOptions options;
    options.seconds = 6;
    options.width = 176;
    options.height = 144;
    std::string p = folder.Path() + "/F10000000N100.asf";
    return samplecard::WriteRecording(p, options) ? p : std::string();
  }();
  return path;
}

// The latest progress second and whether the end was reported.
struct Progress {
  std::atomic<int32_t> second{-1};
  std::atomic<int32_t> ends{0};
  static void TOLBEX_CALL Callback(TOLBEX_USER user, int32_t first, int32_t second) {
    auto* self = reinterpret_cast<Progress*>(user);
    if (first == -1 && second == -1) {
      ++self->ends;
    } else if (second >= 0) {
      self->second = second;
    }
  }
};

int64_t PlayedBytes(int32_t device) {
  TOLBEX_HOST_SOUND_INFO info{};
  return TolbexHost_GetSoundDeviceInfo(0, device, &info) == 1 ? info.bytes : -1;
}

TEST(SoundOnly, ReadingFollowsTheSoundDeviceSoThatAPauseLosesLittle) {
  ASSERT_FALSE(Recording().empty());
  // Twice real time keeps the test short; feeding must follow the device.
  ASSERT_EQ(TolbexHost_SetSoundClock(2), 1);
  TOLBEX_HWND window = TolbexHost_CreateWindow(0, 200, 176, 144);
  auto player = FilePlayer::Create();
  ASSERT_TRUE(player);
  int32_t channels = 1, relative = 0;
  ASSERT_EQ(player->OpenEx(Recording().c_str(), &channels, &relative), 1);
  player->SetDecodeVideo(0);
  Progress progress;
  player->SetInfoCallback(reinterpret_cast<TOLBEX_USER>(&progress), &Progress::Callback);
  ASSERT_EQ(player->StartEx(window, nullptr, nullptr, nullptr), 1);
  const int32_t device = TolbexHost_GetSoundDeviceCount(0) + 1;
  ASSERT_EQ(player->OpenSoundEx(0), 1);
  constexpr int64_t kBytesPerSecond = 16000;  // 8000 Hz, 16-bit mono
  ASSERT_EQ(TolbexHost_WaitPlayedSound(device, kBytesPerSecond / 2, 4000), 1);
  EXPECT_FALSE(player->ReaderAtEnd()) << "half a second played: most of the six seconds are still unread";
  EXPECT_EQ(progress.ends.load(), 0);

  // A pause throws away only what was buffered for the device.
  ASSERT_EQ(player->PauseLocalSound(1), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_EQ(player->PauseLocalSound(0), 1);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(6);
  while (progress.ends.load() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(progress.ends.load(), 1) << "the end follows the sound";
  EXPECT_EQ(progress.second.load(), 5);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(progress.ends.load(), 1) << "reported once";
  // The pause drops the device's backlog of about a second (ten units and the
  // frames shown meanwhile); the rest of the six seconds is played.
  EXPECT_GE(PlayedBytes(device), 3 * kBytesPerSecond);

  player->Close();
  TolbexHost_DestroyWindow(window);
  TolbexHost_SetSoundClock(1);
}

}  // namespace
