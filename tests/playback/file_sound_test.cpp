// Sound of a file player: the recording's voice reaches a virtual output
// device through the channel's pipeline and the equalizer.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "playback_support.h"
#include "played_sound.h"

namespace playback_test {
namespace {

using played_sound::DominantFrequency;
using played_sound::LoudSamples;
using played_sound::Magnitude;

TOLBEX_HOST_SOUND_INFO DeviceInfo(int32_t device) {
  TOLBEX_HOST_SOUND_INFO info{};
  EXPECT_EQ(TolbexHost_GetSoundDeviceInfo(0, device, &info), 1) << device;
  return info;
}

class FileSound : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(ShortRecording().empty());
    m_window = TolbexHost_CreateWindow(200, 0, 176, 144);
    m_player = Tolbex_OpenFileDecoderEx(ShortRecording().c_str());
    ASSERT_NE(m_player, nullptr);
  }
  void TearDown() override {
    if (m_player) {
      EXPECT_EQ(Tolbex_CloseFileDecoder(m_player), 1);
    }
    TolbexHost_DestroyWindow(m_window);
  }

  // Opens the sound of channel 0 and gives the output device it opened.
  int32_t OpenSound() {
    int32_t before = TolbexHost_GetSoundDeviceCount(0);
    EXPECT_EQ(Tolbex_OpenFileSoundEx(m_player, 0), 1);
    EXPECT_EQ(TolbexHost_GetSoundDeviceCount(0), before + 1) << "one output device opened";
    return before + 1;
  }

  // The device plays the recording's 500 Hz tone (channel 1: 400 + 100 Hz).
  void ExpectTone(int32_t device) {
    ASSERT_EQ(TolbexHost_WaitPlayedSound(device, 8000, 4000), 1) << "half a second of sound";
    // The two buffers queued at the open play before any voice can: silence,
    // not a DC level that clicks.
    std::vector<uint8_t> first(2 * 1600, 0xAA);
    ASSERT_EQ(TolbexHost_ReadPlayedSound(device, 0, first.data(), static_cast<int32_t>(first.size())), 3200);
    EXPECT_EQ(first, std::vector<uint8_t>(3200, 0));
    std::vector<int16_t> loud = LoudSamples(device, 8000);
    ASSERT_GE(loud.size(), 1600u) << "at least 200 ms of voice, not silence";
    EXPECT_EQ(DominantFrequency(loud), 500.0);
    // A tone, not noise: the 500 Hz bin stands far above its neighbours.
    EXPECT_GT(Magnitude(loud, 500), 5 * Magnitude(loud, 400));
    EXPECT_GT(Magnitude(loud, 500), 5 * Magnitude(loud, 600));
  }

  TOLBEX_HWND m_window = nullptr;
  TOLBEX_HANDLE m_player = nullptr;
};

TEST_F(FileSound, PlaysTheRecordingsToneInVoiceModeAndReopensAfterClose) {
  EXPECT_EQ(Tolbex_OpenFileSoundEx(m_player, 0), 0) << "no channel before the start";
  ASSERT_EQ(Tolbex_FileStartPlayEx(m_player, m_window), 1);
  int32_t device = OpenSound();
  TOLBEX_HOST_SOUND_INFO info = DeviceInfo(device);
  EXPECT_EQ(info.open, 1);
  EXPECT_EQ(info.formatTag, 1) << "PCM";
  EXPECT_EQ(info.channels, 1);
  EXPECT_EQ(info.samplesPerSec, 8000);
  EXPECT_EQ(info.bitsPerSample, 16);
  ExpectTone(device);
  EXPECT_EQ(Tolbex_OpenFileSoundEx(m_player, 0), 0) << "already on";
  EXPECT_EQ(Tolbex_OpenFileSoundEx(m_player, 1), 0) << "a channel the file does not have";

  EXPECT_EQ(Tolbex_CloseFileSoundEx(m_player, 0), 1);
  EXPECT_EQ(DeviceInfo(device).open, 0);
  EXPECT_EQ(Tolbex_CloseFileSoundEx(m_player, 0), 0) << "already off";
  EXPECT_EQ(Tolbex_CloseFileSoundEx(m_player, 4), 0) << "channel 4 is channel 0 again";

  ASSERT_EQ(Tolbex_SetFileTime(m_player, 0), 1);  // back to the start: voice enough for a second device
  int32_t again = OpenSound();
  ExpectTone(again);
  EXPECT_EQ(Tolbex_CloseFileSoundEx(m_player, 4), 1) << "channel 4 is channel 0";
}

TEST_F(FileSound, VolumeIsRangeCheckedAndNeedsTheSoundOn) {
  EXPECT_EQ(Tolbex_SetFileVolumeEx(m_player, 0, 1000), 1) << "no channel yet";
  ASSERT_EQ(Tolbex_FileStartPlayEx(m_player, m_window), 1);
  EXPECT_EQ(Tolbex_SetFileVolumeEx(m_player, 0, 1000), 0) << "sound off";
  int32_t device = OpenSound();
  EXPECT_EQ(Tolbex_SetFileVolumeEx(m_player, 0, 65536), 0);
  EXPECT_EQ(Tolbex_SetFileVolumeEx(m_player, 0, -1), 0);
  EXPECT_EQ(Tolbex_SetFileVolumeEx(m_player, 0, 0x3000), 1);
  EXPECT_EQ(DeviceInfo(device).volume, 0x30003000u) << "both sides";
  EXPECT_EQ(Tolbex_SetFileVolumeEx(m_player, 0, 65535), 1);
  EXPECT_EQ(DeviceInfo(device).volume, 0xFFFFFFFFu);
  EXPECT_EQ(Tolbex_SetFileVolumeEx(m_player, 1, 100), 1) << "a channel the file does not have";
  EXPECT_EQ(DeviceInfo(device).volume, 0xFFFFFFFFu) << "and nothing changed";
  EXPECT_EQ(Tolbex_SetFileVolumeEx(nullptr, 0, 100), 0);
}

TEST_F(FileSound, PauseLocalSoundPausesTheOutputDevice) {
  ASSERT_EQ(Tolbex_FileStartPlayEx(m_player, m_window), 1);
  int32_t device = OpenSound();
  ASSERT_EQ(TolbexHost_WaitPlayedSound(device, 1600, 3000), 1);
  ASSERT_EQ(Tolbex_PauseLocalSound(m_player, 1), 1);
  TOLBEX_HOST_SOUND_INFO paused = DeviceInfo(device);
  EXPECT_EQ(paused.paused, 1);
  EXPECT_GE(paused.pauseCalls, 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(DeviceInfo(device).bytes, paused.bytes) << "a paused device plays nothing";
  ASSERT_EQ(Tolbex_PauseLocalSound(m_player, 0), 1);
  TOLBEX_HOST_SOUND_INFO resumed = DeviceInfo(device);
  EXPECT_EQ(resumed.paused, 0);
  EXPECT_GE(resumed.restartCalls, 1);
  EXPECT_EQ(TolbexHost_WaitPlayedSound(device, paused.bytes + 1600, 3000), 1) << "plays again";
}

// Opens a recorder file fed by the timer, starts it paused into the window and
// opens its sound: held until the sound is on, so that none of it is read before.
void StartTimerFedWithSound(const std::string& path, TOLBEX_HWND window, TOLBEX_HANDLE* player, int32_t* device) {
  *player = Tolbex_OpenFileDecoder(path.c_str(), 0);
  ASSERT_NE(*player, nullptr);
  ASSERT_EQ(Tolbex_RegistFilePlayInfoMsg(*player, window, kInfoMessage, 0), 1);
  ASSERT_EQ(Tolbex_PausePlay(*player, 1), 1);
  ASSERT_EQ(Tolbex_FileStartPlay(*player, window), 1);
  *device = TolbexHost_GetSoundDeviceCount(0) + 1;
  ASSERT_EQ(Tolbex_OpenFileSoundEx(*player, 0), 1);
}

// A recorder file opened with Tolbex_OpenFileDecoder is fed by the timer:
// its IMA ADPCM tone plays, its pictures are taken at the frame interval, the
// end comes once, and progress carries the file's four seconds.
TEST(TimerFedSound, ARecorderFilePlaysItsSoundToTheEndOnce) {
  const std::string mad = RecorderFile(".mad");
  ASSERT_FALSE(mad.empty());
  TOLBEX_HWND window = TolbexHost_CreateWindow(0, 0, 176, 144);
  TOLBEX_HANDLE player = nullptr;
  int32_t device = 0;
  ASSERT_NO_FATAL_FAILURE(StartTimerFedWithSound(mad, window, &player, &device));
  ASSERT_EQ(TolbexHost_GetSoundDeviceCount(0), device);
  const auto started = Clock::now();
  ASSERT_EQ(Tolbex_PausePlay(player, 0), 1);

  std::vector<InfoPair> messages;
  ASSERT_TRUE(CollectUntilEnd(window, kInfoMessage, 20, &messages)) << "the end is reported";
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  EXPECT_GE(seconds, 2.5) << "paced: 100 pictures at 40 ms each, not drained at once";
  ASSERT_GE(messages.size(), 3u);
  for (size_t i = 1; i + 1 < messages.size(); ++i) EXPECT_EQ(messages[i].first, 4) << "the duration, " << i;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (const InfoPair& m : TakeMessages(window, kInfoMessage)) EXPECT_NE(m, (InfoPair{-1, -1})) << "once";

  ASSERT_EQ(TolbexHost_WaitPlayedSound(device, 16000, 4000), 1) << "a second of sound";
  std::vector<int16_t> loud = LoudSamples(device, 48000);
  ASSERT_GE(loud.size(), 16000u) << "at least two seconds of the tone";
  EXPECT_EQ(DominantFrequency(loud), 500.0);
  EXPECT_EQ(Tolbex_CloseFileDecoder(player), 1);
  TolbexHost_DestroyWindow(window);
}

// A type-1 recorder file plays its raw mu-law blocks as they are in the
// file: the 508 bytes after each audio tag, every block in order, none lost
// around the key pictures and none shifted.
TEST(TimerFedSound, ATypeOneFilePlaysEveryRawBlockOfTheFileAsItIs) {
  const std::string stm = RecorderFile(".stm");
  ASSERT_FALSE(stm.empty());
  std::ifstream in(stm, std::ios::binary);
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<uint8_t> expected;
  for (size_t at = 512; at + 8 <= file.size();) {
    uint32_t length = 0;
    std::memcpy(&length, &file[at + 4], 4);
    if (std::memcmp(&file[at], "01wb", 4) == 0) expected.insert(expected.end(), &file[at + 4], &file[at + 4 + 508]);
    at += (8 + length + 7) / 8 * 8;
  }
  ASSERT_GT(expected.size(), 50u * 508);

  TOLBEX_HWND window = TolbexHost_CreateWindow(0, 0, 176, 144);
  TOLBEX_HANDLE player = nullptr;
  int32_t device = 0;
  ASSERT_NO_FATAL_FAILURE(StartTimerFedWithSound(stm, window, &player, &device));
  ASSERT_EQ(Tolbex_PausePlay(player, 0), 1);
  std::vector<InfoPair> messages;
  ASSERT_TRUE(CollectUntilEnd(window, kInfoMessage, 20, &messages));
  // The device plays silence (0xFF) before the first block.
  bool whole = false;
  WaitUntil(
      [&] {
        std::vector<uint8_t> played(expected.size() + 65536);
        const int32_t got = TolbexHost_ReadPlayedSound(device, 0, played.data(), static_cast<int32_t>(played.size()));
        played.resize(static_cast<size_t>(std::max(got, 0)));
        const auto first = std::find_if(played.begin(), played.end(), [](uint8_t b) { return b != 0xFF; });
        whole = static_cast<size_t>(played.end() - first) >= expected.size() &&
                std::equal(expected.begin(), expected.end(), first);
        return whole || static_cast<size_t>(played.end() - first) >= expected.size();
      },
      20);
  EXPECT_TRUE(whole) << "every block of the file, in order, as it is";
  EXPECT_EQ(Tolbex_CloseFileDecoder(player), 1);
  TolbexHost_DestroyWindow(window);
}

}  // namespace
}  // namespace playback_test
