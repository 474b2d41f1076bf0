#include "audio/audio_capture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <cmath>
#include <thread>
#include <vector>

#include "audio/audio_device.h"
#include "audio/audio_pipeline.h"
#include "audio/voice_signal_support.h"
#include "scratch_folder.h"
#include "tolbex.h"
#include "tolbex_host.h"

namespace tolbex::audio {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Polls until the capture hands out a block, for at most ten seconds.
bool ReadBlock(AudioCapture& capture, std::vector<uint8_t>* block) {
  block->assign(960, 0);
  int32_t length = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (capture.Read(block->data(), &length) == 1) return length == 960;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

// Share of the signal's energy at one frequency (1 for a pure tone there).
double ToneShare(const std::vector<int16_t>& samples, double frequency, double rate) {
  // Correlating with both cosine and sine makes the phase of the tone irrelevant. For amplitude A
  // over N samples, re and im squared add up to about (A * N / 2) squared and the energy to A * A
  // * N / 2, so the result is 1.
  double re = 0, im = 0, energy = 0;
  for (size_t n = 0; n < samples.size(); ++n) {
    const double phase = 2 * kPi * frequency * static_cast<double>(n) / rate;
    re += samples[n] * std::cos(phase);
    im += samples[n] * std::sin(phase);
    energy += double(samples[n]) * samples[n];
  }
  // Silence would otherwise divide zero by zero.
  if (energy <= 0) return 0;
  return 2 * (re * re + im * im) / (static_cast<double>(samples.size()) * energy);
}

int ZeroCrossings(const std::vector<int16_t>& samples) {
  int crossings = 0;
  for (size_t n = 1; n < samples.size(); ++n) {
    if ((samples[n - 1] < 0) != (samples[n] < 0)) ++crossings;
  }
  return crossings;
}

class AudioCaptureTest : public ::testing::Test {
 protected:
  // Also runs after a failed ASSERT, so a test that stops early does not pass its clock or tone on
  // to the next one.
  void TearDown() override {
    TolbexHost_SetSoundClock(1);
    TolbexHost_SetMicrophoneTone(0, 0);
  }
};

TEST_F(AudioCaptureTest, CapturedToneComesBackAsFortyVoiceFrames) {
  TolbexHost_SetSoundClock(20);
  ASSERT_EQ(TolbexHost_SetMicrophoneTone(400, 8000), 1);
  AudioCapture capture;
  ASSERT_TRUE(capture.Open());
  std::vector<uint8_t> block;
  ASSERT_TRUE(ReadBlock(capture, &block));
  // A frame is a four-byte header and 20 bytes of voice; the third byte, 10, is half of those 20.
  // At two bits a sample they hold 80 samples, so 40 frames decode to 3200.
  for (size_t frame = 0; frame < 40; ++frame) {
    const uint8_t* header = block.data() + 24 * frame;
    ASSERT_EQ(header[0], 0x00) << "frame " << frame;
    ASSERT_EQ(header[1], 0x01) << "frame " << frame;
    ASSERT_EQ(header[2], 10) << "frame " << frame;
    ASSERT_EQ(header[3], 0) << "frame " << frame;
  }
  const auto samples = test::DecodeStream(HI_VOICE_MODE_G726_16K, block);
  ASSERT_EQ(samples.size(), 3200u) << "every frame decodes: 400 ms of sound";
  // Past the codec's first adaptation the tone is what comes back.
  const std::vector<int16_t> settled(samples.begin() + 400, samples.end());
  // A tone crosses zero twice a period: the 2800 settled samples are 0.35 s, so 400 Hz gives 280.
  EXPECT_NEAR(ZeroCrossings(settled), 2 * 400 * 0.35, 25);
  EXPECT_GT(ToneShare(settled, 400, 8000), 0.8);
  double energy = 0;
  for (int16_t s : settled) energy += double(s) * s;
  EXPECT_NEAR(std::sqrt(energy / settled.size()), 8000 / std::sqrt(2.0), 2000);
}

TEST_F(AudioCaptureTest, WavMicrophoneIsCapturedToo) {
  // 8000 samples/s of a 1000 Hz tone written as a WAV file.
  const tolbex::testsupport::ScratchFolder scratch("tolbex_audio_capture");
  const std::string path = scratch.Path() + "/capture_tone.wav";
  {
    std::vector<int16_t> tone(8000);
    for (size_t n = 0; n < tone.size(); ++n) tone[n] = static_cast<int16_t>(6000 * std::sin(2 * kPi * 1000 * n / 8000.0));
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    auto put32 = [&](uint32_t v) { std::fwrite(&v, 4, 1, file); };
    auto put16 = [&](uint16_t v) { std::fwrite(&v, 2, 1, file); };
    std::fwrite("RIFF", 1, 4, file);
    // 36 bytes of header follow this field, and 8000 two-byte samples add 16000.
    put32(36 + 16000);
    std::fwrite("WAVEfmt ", 1, 8, file);
    put32(16);
    put16(1);
    put16(1);
    put32(8000);
    put32(16000);
    put16(2);
    put16(16);
    std::fwrite("data", 1, 4, file);
    put32(16000);
    std::fwrite(tone.data(), 2, tone.size(), file);
    std::fclose(file);
  }
  ASSERT_EQ(TolbexHost_SetMicrophoneWav(path.c_str()), 1);
  // The failed call must leave the earlier WAV in use, as the capture below still expects its 1000
  // Hz tone.
  EXPECT_EQ(TolbexHost_SetMicrophoneWav((path + ".missing").c_str()), 0);
  TolbexHost_SetSoundClock(20);
  AudioCapture capture;
  ASSERT_TRUE(capture.Open());
  std::vector<uint8_t> block;
  ASSERT_TRUE(ReadBlock(capture, &block));
  const auto samples = test::DecodeStream(HI_VOICE_MODE_G726_16K, block);
  ASSERT_EQ(samples.size(), 3200u);
  EXPECT_GT(ToneShare(std::vector<int16_t>(samples.begin() + 400, samples.end()), 1000, 8000), 0.7);
  std::remove(path.c_str());
}

TEST_F(AudioCaptureTest, ReadHandsOutNineHundredSixtyBytesOrNothing) {
  TolbexHost_SetSoundClock(0.0001);  // no buffer comes back during the test
  AudioCapture capture;
  ASSERT_TRUE(capture.Open());
  AudioPipeline* pipeline = capture.Pipeline();
  ASSERT_NE(pipeline, nullptr);
  EXPECT_EQ(pipeline->Capacity(), 500 * 1024);
  std::vector<uint8_t> bytes(961);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
  // One byte short of a block: Read must return 0, leave length alone and take nothing from the
  // queue.
  ASSERT_EQ(pipeline->Write(bytes.data(), 959), 1);
  std::vector<uint8_t> out(960, 0xEE);
  int32_t length = -1;
  EXPECT_EQ(capture.Read(out.data(), &length), 0);
  EXPECT_EQ(length, -1);
  EXPECT_EQ(pipeline->Capacity() - pipeline->FreeBytes(), 959);
  // Now 961 bytes are queued. The two calls with a null argument must not consume any, or the next
  // Read would come up short; afterwards one byte remains.
  ASSERT_EQ(pipeline->Write(bytes.data() + 959, 2), 1);
  EXPECT_EQ(capture.Read(nullptr, &length), 0);
  EXPECT_EQ(capture.Read(out.data(), nullptr), 0);
  EXPECT_EQ(capture.Read(out.data(), &length), 1);
  EXPECT_EQ(length, 960);
  EXPECT_TRUE(std::equal(out.begin(), out.end(), bytes.begin())) << "the frames come out as queued";
  EXPECT_EQ(pipeline->Capacity() - pipeline->FreeBytes(), 1);
}

TEST_F(AudioCaptureTest, DeviceThatCannotBeOpenedGivesNoCapture) {
  TolbexHost_FailSoundOpen(0, 1);
  AudioCapture capture;
  EXPECT_FALSE(capture.Open());
  EXPECT_EQ(capture.Device(), nullptr);
  EXPECT_EQ(capture.Pipeline(), nullptr);
  std::vector<uint8_t> out(960);
  int32_t length = 0;
  EXPECT_EQ(capture.Read(out.data(), &length), 0);
  // The same object opens at the next try, so a failed Open must leave it reusable.
  EXPECT_TRUE(capture.Open());
}

TEST_F(AudioCaptureTest, InputHasTheCaptureFormatAndOpensOnce) {
  TolbexHost_SetSoundClock(20);
  // Declared before the device that is given a pointer to it, so it is destroyed after the device.
  AudioPipeline pipeline;
  pipeline.SetContent(AudioContent::Encoded);
  ASSERT_EQ(pipeline.Allocate(8, 1024), 1);
  AudioDevice device;
  device.SetPipeline(&pipeline);
  platform::WaveFormat format;
  // A refused size must not count as opened, or the next call would fail.
  EXPECT_FALSE(device.OpenInput(&format, 0));
  ASSERT_TRUE(device.OpenInput(&format, 160));
  EXPECT_EQ(format.formatTag, 1);
  EXPECT_EQ(format.channels, 1);
  EXPECT_EQ(format.samplesPerSec, 8000u);
  EXPECT_EQ(format.avgBytesPerSec, 16000u);
  EXPECT_EQ(format.blockAlign, 2);
  EXPECT_EQ(format.bitsPerSample, 16);
  EXPECT_FALSE(device.OpenInput(&format, 160)) << "already open";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Waits until one whole 24-byte frame is queued, since the input is closed before the frame is
  // read.
  while (pipeline.Capacity() - pipeline.FreeBytes() < 24 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  device.CloseInput();
  EXPECT_EQ(device.InputState(), AudioDevice::kStateClosed);
  std::vector<uint8_t> frame(24);
  ASSERT_EQ(pipeline.Read(frame.data(), 24), 24);
  EXPECT_EQ(frame[1], 0x01);
  EXPECT_EQ(frame[2], 10);
  device.CloseInput();
}

TEST_F(AudioCaptureTest, OpeningAndClosingWhileFramesFlowNeverHangs) {
  TolbexHost_SetSoundClock(50);
  TolbexHost_SetMicrophoneTone(300, 5000);
  for (int cycle = 0; cycle < 25; ++cycle) {
    // The capture is destroyed at the end of each cycle, in four cycles of five right after
    // opening, while the fast clock is still running. A deadlock there shows as a test that does
    // not finish.
    AudioCapture capture;
    ASSERT_TRUE(capture.Open());
    if (cycle % 5 == 0) {
      std::vector<uint8_t> block;
      EXPECT_TRUE(ReadBlock(capture, &block));
    }
  }
}

}  // namespace
}  // namespace tolbex::audio
