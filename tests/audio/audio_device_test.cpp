/*
 * Plays audio through an AudioDevice into the host's sound device and compares the bytes that come
 * out. Data goes from m_pipeline through the device's refills to the host, whose record the
 * helpers read back as whole buffers. The pipeline is allocated and attached before an open, and
 * an open output must be closed before it can be opened again. The buffer positions the tests
 * expect follow one schedule: two silent buffers start the playback, then refills alternate
 * between the two.
 */
#include "audio/audio_device.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "audio/audio_pipeline.h"
#include "tolbex_host.h"

namespace tolbex::audio {
namespace {

constexpr uint32_t kWaitMs = 10000;

TOLBEX_HOST_SOUND_INFO Latest() {
  TOLBEX_HOST_SOUND_INFO info{};
  EXPECT_EQ(TolbexHost_GetSoundDeviceInfo(0, 0, &info), 1);
  return info;
}

// Whole buffers the latest output device has played so far.
std::vector<std::vector<uint8_t>> PlayedBuffers(size_t bufferBytes, size_t count) {
  std::vector<uint8_t> bytes(bufferBytes * count);
  const int32_t got = TolbexHost_ReadPlayedSound(0, 0, bytes.data(), static_cast<int32_t>(bytes.size()));
  std::vector<std::vector<uint8_t>> buffers;
  // Fewer bytes than asked for give fewer buffers, and a partial tail is dropped: 1100 bytes at
  // 508 yield two buffers, with 84 left out.
  for (size_t at = 0; at + bufferBytes <= static_cast<size_t>(got); at += bufferBytes) {
    buffers.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                         bytes.begin() + static_cast<std::ptrdiff_t>(at + bufferBytes));
  }
  return buffers;
}

std::vector<uint8_t> Filled(size_t size, uint8_t value) { return std::vector<uint8_t>(size, value); }

class AudioDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TolbexHost_SetSoundClock(25);
    ASSERT_EQ(m_pipeline.Allocate(64, 1024), 1);
    m_device.SetPipeline(&m_pipeline);
  }
  void TearDown() override {
    // Closed here, while both members still exist, so that no playback is left drawing on
    // m_pipeline when the fixture is destroyed.
    m_device.CloseOutput();
    TolbexHost_SetSoundClock(1);
  }

  bool WaitBuffers(size_t bufferBytes, int count) {
    return TolbexHost_WaitPlayedSound(0, static_cast<int64_t>(bufferBytes) * count, kWaitMs) == 1;
  }

  AudioPipeline m_pipeline;
  AudioDevice m_device;
};

TEST_F(AudioDeviceTest, EachModeOpensItsFormatAndPlaysSilenceWhenStarved) {
  struct Mode {
    int32_t mode;
    int32_t formatTag, channels, rate, byteRate, blockAlign, bits;
    size_t bufferBytes;
    uint8_t silence;
  };
  // Each row keeps byteRate equal to rate times blockAlign, as 48000 * 4 = 192000. The silence
  // byte follows the format: signed 16-bit PCM is silent at 0, while mu-law codes zero as 0xFF.
  const Mode modes[] = {
      {0, 7, 1, 8000, 8000, 1, 8, 508, 0xFF},
      {1, 1, 2, 48000, 192000, 4, 16, 9216, 0},
      {2, 1, 1, 8000, 16000, 2, 16, 4050, 0},
      {3, 1, 1, 8000, 16000, 2, 16, 1600, 0},
  };
  for (const Mode& m : modes) {
    SCOPED_TRACE(m.mode);
    ASSERT_TRUE(m_device.OpenOutput(m.mode));
    const TOLBEX_HOST_SOUND_INFO info = Latest();
    EXPECT_EQ(info.formatTag, m.formatTag);
    EXPECT_EQ(info.channels, m.channels);
    EXPECT_EQ(info.samplesPerSec, m.rate);
    EXPECT_EQ(info.avgBytesPerSec, m.byteRate);
    EXPECT_EQ(info.blockAlign, m.blockAlign);
    EXPECT_EQ(info.bitsPerSample, m.bits);
    // Six buffers cover the two that start the playback and the four repeats after them, so
    // silence must already be in the buffers at the open.
    ASSERT_TRUE(WaitBuffers(m.bufferBytes, 6));
    const auto buffers = PlayedBuffers(m.bufferBytes, 6);
    ASSERT_EQ(buffers.size(), 6u);
    for (const auto& buffer : buffers) EXPECT_EQ(buffer, Filled(m.bufferBytes, m.silence));
    EXPECT_EQ(Latest().bytes % static_cast<int64_t>(m.bufferBytes), 0) << "whole buffers only";
    m_device.CloseOutput();
    EXPECT_EQ(m_device.OutputState(), AudioDevice::kStateClosed);
    EXPECT_EQ(Latest().open, 0);
  }
  EXPECT_FALSE(m_device.OpenOutput(4));
  EXPECT_FALSE(m_device.OpenOutput(-1));
  // No mode plays 8-bit PCM, but its silence is the middle of the range.
  EXPECT_EQ(AudioDevice::SilenceByte(platform::WaveFormat{platform::kWaveFormatPcm, 1, 8000, 8000, 1, 8, 0}), 0x80);
}

// Mu-law bytes leave the pipeline untouched, so every played byte is known.
TEST_F(AudioDeviceTest, StarvedOutputRepeatsFourTimesThenPlaysSilence) {
  const auto a = Filled(508, 0x11);
  const auto b = Filled(508, 0x22);
  // Both blocks are in the ring before the open, so the first two refills succeed and the later
  // ones fail.
  ASSERT_EQ(m_pipeline.Write(a.data(), 508), 1);
  ASSERT_EQ(m_pipeline.Write(b.data(), 508), 1);
  ASSERT_TRUE(m_device.OpenOutput(kOutputMuLaw));
  ASSERT_TRUE(WaitBuffers(508, 12));
  // Four failed refills in a row, two per buffer as they alternate, keep
  // what the buffers held; the fifth and later ones play mu-law silence.
  const auto f = Filled(508, 0xFF);
  const std::vector<std::vector<uint8_t>> expected = {f, f, a, b, a, b, a, b, f, f, f, f};
  EXPECT_EQ(PlayedBuffers(508, 12), expected);
}

TEST_F(AudioDeviceTest, OneSuccessfulRefillResetsTheRepeatCount) {
  ASSERT_TRUE(m_device.OpenOutput(kOutputMuLaw));
  ASSERT_TRUE(WaitBuffers(508, 8));  // long past four failures
  const auto c = Filled(508, 0x33);
  ASSERT_EQ(m_pipeline.Write(c.data(), 508), 1);
  // More than eight buffers may have played by now, so the target is counted from here. Twelve
  // more leave room for the good refill, its two repeats and the silence after them.
  const int64_t before = Latest().bytes;
  ASSERT_TRUE(TolbexHost_WaitPlayedSound(0, before + 508 * 12, kWaitMs));
  const auto buffers = PlayedBuffers(508, static_cast<size_t>(before / 508 + 12));
  std::vector<size_t> at;
  for (size_t i = 0; i < buffers.size(); ++i) {
    if (buffers[i] == c) at.push_back(i);
  }
  // Played once by the good refill and twice more by the two repeats that
  // fall on its buffer; a count left at five would have played it once.
  ASSERT_EQ(at.size(), 3u);
  // With the good refill at place i, failures 2 and 4 land on the same buffer and repeat c at i +
  // 2 and i + 4; at i + 6 the limit is past.
  EXPECT_EQ(at[1], at[0] + 2);
  EXPECT_EQ(at[2], at[0] + 4);
}

TEST_F(AudioDeviceTest, PcmModesPlayEqualizedSamples) {
  const std::vector<int16_t> samples(800, 1000);
  ASSERT_EQ(m_pipeline.Write(reinterpret_cast<const uint8_t*>(samples.data()), 1600), 1);
  ASSERT_TRUE(m_device.OpenOutput(kOutputVoice));
  ASSERT_TRUE(WaitBuffers(1600, 3));
  // Buffers 0 and 1 are the silent start; the 800 samples written before the open fill buffer 2.
  const auto buffers = PlayedBuffers(1600, 3);
  std::vector<int16_t> played(800);
  std::memcpy(played.data(), buffers[2].data(), 1600);
  // The neutral equalizer keeps a steady level one step closer to zero.
  for (int16_t sample : played) ASSERT_NEAR(sample, 999, 1);
}

TEST_F(AudioDeviceTest, OpenTwiceIsRefusedAndCloseIsSafeAnyTime) {
  m_device.CloseOutput();
  EXPECT_EQ(m_device.OutputState(), AudioDevice::kStateClosed);
  // The device count shows whether the refused open still reached the host. Asking for mu-law
  // makes a replaced format visible, as its tag would be 7 and not 1.
  const int32_t opened = TolbexHost_GetSoundDeviceCount(0);
  ASSERT_TRUE(m_device.OpenOutput(kOutputVoice));
  EXPECT_FALSE(m_device.OpenOutput(kOutputMuLaw));
  EXPECT_EQ(TolbexHost_GetSoundDeviceCount(0), opened + 1);
  EXPECT_EQ(Latest().formatTag, 1) << "the running device is left as it was";
  EXPECT_TRUE(WaitBuffers(1600, 2));
  m_device.CloseOutput();
  m_device.CloseOutput();
  EXPECT_EQ(Latest().open, 0);
}

TEST_F(AudioDeviceTest, OpenFailureLeavesTheOutputClosed) {
  // Makes one open fail: the first attempt below is refused and the later one goes through, with a
  // close of the unopened output in between.
  TolbexHost_FailSoundOpen(1, 0);
  EXPECT_FALSE(m_device.OpenOutput(kOutputVoice));
  EXPECT_EQ(m_device.OutputState(), AudioDevice::kStateClosed);
  m_device.CloseOutput();
  EXPECT_TRUE(m_device.OpenOutput(kOutputVoice));
}

TEST_F(AudioDeviceTest, PauseReachesTheDeviceOncePerChange) {
  ASSERT_TRUE(m_device.OpenOutput(kOutputVoice));
  EXPECT_TRUE(m_device.PauseOutput(1));
  // The repeated request succeeds without reaching the host, so pauseCalls stays at 1.
  EXPECT_TRUE(m_device.PauseOutput(1));
  TOLBEX_HOST_SOUND_INFO info = Latest();
  EXPECT_EQ(info.pauseCalls, 1);
  EXPECT_EQ(info.paused, 1);
  EXPECT_TRUE(m_device.PauseOutput(0));
  info = Latest();
  EXPECT_EQ(info.restartCalls, 1);
  EXPECT_EQ(info.paused, 0);
  EXPECT_TRUE(WaitBuffers(1600, 2)) << "a restarted device plays";
}

TEST_F(AudioDeviceTest, PausedValueSurvivesCloseAndOpen) {
  ASSERT_TRUE(m_device.OpenOutput(kOutputVoice));
  ASSERT_TRUE(m_device.PauseOutput(1));
  m_device.CloseOutput();
  EXPECT_EQ(m_device.Paused(), 1);
  ASSERT_TRUE(m_device.OpenOutput(kOutputVoice));
  // The kept value is not applied to the new device, which starts out playing although Paused()
  // still gives 1.
  EXPECT_TRUE(WaitBuffers(1600, 2)) << "the new device plays";
  EXPECT_TRUE(m_device.PauseOutput(1));
  EXPECT_EQ(Latest().pauseCalls, 0) << "the kept value makes the same request a no-op";
  EXPECT_EQ(m_device.Paused(), 1);
}

TEST_F(AudioDeviceTest, PauseAndVolumeFromAnotherThreadWhileTheOutputOpensAndCloses) {
  std::atomic<bool> done{false};
  std::thread host([&] {
    for (int i = 0; !done; ++i) {
      m_device.PauseOutput(i % 2);
      m_device.SetVolume(static_cast<uint32_t>(i) & 0xFFFFu);
    }
  });
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(m_device.OpenOutput(kOutputVoice));
    m_device.CloseOutput();
  }
  done = true;
  host.join();
  m_device.PauseOutput(0);
  ASSERT_TRUE(m_device.OpenOutput(kOutputVoice));
  EXPECT_TRUE(WaitBuffers(1600, 2)) << "the device still plays after the contest";
}

TEST_F(AudioDeviceTest, VolumeIsAppliedNowAndAtEveryOpen) {
  // Set with no device open, the level is kept and applied at the open. It goes to both halves of
  // the host's volume: 0x8000 becomes 0x80008000.
  EXPECT_TRUE(m_device.SetVolume(0x8000));
  ASSERT_TRUE(m_device.OpenOutput(kOutputVoice));
  EXPECT_EQ(Latest().volume, 0x80008000u);
  EXPECT_TRUE(m_device.SetVolume(0x1234));
  EXPECT_EQ(Latest().volume, 0x12341234u);
}

TEST_F(AudioDeviceTest, OpenCloseAndPauseWhileDataFlowsNeverHangs) {
  TolbexHost_SetSoundClock(200);
  std::atomic<bool> stop{false};
  std::thread feeder([&] {
    const std::vector<uint8_t> block(1600, 0x10);
    while (!stop.load()) {
      // Writes go on whether or not they are accepted: the 65536-byte ring holds 40 blocks of
      // 1600, and the next is refused until something is read or flushed.
      m_pipeline.Write(block.data(), 1600);
      std::this_thread::yield();
    }
  });
  const int32_t first = TolbexHost_GetSoundDeviceCount(0) + 1;
  constexpr int kCycles = 40;
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    // Forty cycles take each mode ten times. Odd cycles pause and restart, and only every third
    // waits for a byte, so closes also hit a device that may not have played yet.
    ASSERT_TRUE(m_device.OpenOutput(cycle % 4));
    m_device.PauseOutput(cycle % 2);
    if (cycle % 3 == 0) TolbexHost_WaitPlayedSound(0, 1, 50);
    m_device.PauseOutput(0);
    m_pipeline.Flush();
    m_device.CloseOutput();
    EXPECT_EQ(m_device.OutputState(), AudioDevice::kStateClosed);
  }
  stop.store(true);
  feeder.join();
  // Every device of the loop is checked, not just the newest, so one left open by an early cycle
  // is found.
  for (int32_t id = first; id < first + kCycles; ++id) {
    TOLBEX_HOST_SOUND_INFO info{};
    ASSERT_EQ(TolbexHost_GetSoundDeviceInfo(0, id, &info), 1);
    EXPECT_EQ(info.open, 0) << "device " << id;
  }
}

}  // namespace
}  // namespace tolbex::audio
