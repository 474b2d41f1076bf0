// Talkback capture through the exported functions, as a host uses them.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "tolbex.h"
#include "tolbex_host.h"

namespace {

// Drives the capture exports against a host-supplied microphone tone and checks the voice data
// that comes out. The fixture sets the sound clock and clears the tone afterwards, NextBlock polls
// an open capture until a block is ready, and DecodeFrames turns that block back into samples to
// compare with the tone. The other tests cover refused handles, a failed open and several captures
// live at once.
constexpr double kPi = 3.14159265358979323846;

class CaptureExportTest : public ::testing::Test {
 protected:
  // These settings take no handle and so outlast a test, which is why TearDown puts them back.
  void SetUp() override { TolbexHost_SetSoundClock(20); }
  void TearDown() override {
    TolbexHost_SetSoundClock(1);
    TolbexHost_SetMicrophoneTone(0, 0);
  }
};

// Polls for the next 960-byte block for at most ten seconds.
bool NextBlock(TOLBEX_HANDLE capture, std::vector<uint8_t>* block) {
  block->assign(960, 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    int32_t length = 0;
    // Any result but 1 counts as "not yet", so a refused handle shows up as a timeout. A block of
    // another length fails at once.
    if (Tolbex_ReadAudioBuffer(capture, block->data(), &length) == 1) return length == 960;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

// Each call starts from a reset decoder, so no state carries over from the previous block.
std::vector<int16_t> DecodeFrames(const std::vector<uint8_t>& frames) {
  alignas(8) uint8_t state[HI_VOICE_STATE_SIZE];
  EXPECT_EQ(HI_VOICE_DecReset(state, HI_VOICE_MODE_G726_16K), HI_VOICE_OK);
  std::vector<int16_t> samples;
  for (size_t at = 0; at + 4 <= frames.size();) {
    // The length field counts 16-bit words, low byte first: 10 words give 4 + 20 = 24 bytes.
    const size_t size = 4 + 2 * static_cast<size_t>(frames[at + 2] | (frames[at + 3] << 8));
    int16_t out[HI_VOICE_MAX_SAMPLES];
    int16_t count = 0;
    EXPECT_EQ(HI_VOICE_DecodeFrame(state, frames.data() + at, out, &count), HI_VOICE_OK) << "frame at " << at;
    samples.insert(samples.end(), out, out + count);
    at += size;
  }
  return samples;
}

TEST_F(CaptureExportTest, MicrophoneToneArrivesAsDecodableVoiceFrames) {
  const double frequency = 600;
  ASSERT_EQ(TolbexHost_SetMicrophoneTone(frequency, 9000), 1);
  TOLBEX_HANDLE capture = Tolbex_OpenAudioCapture();
  ASSERT_NE(capture, nullptr);
  std::vector<int16_t> samples;
  for (int block = 0; block < 2; ++block) {
    std::vector<uint8_t> frames;
    ASSERT_TRUE(NextBlock(capture, &frames));
    for (size_t at = 0; at < frames.size(); at += 24) {
      ASSERT_EQ(frames[at], 0x00);
      ASSERT_EQ(frames[at + 1], 0x01);
      ASSERT_EQ(frames[at + 2], 10);
    }
    const auto decoded = DecodeFrames(frames);
    // 960 / 24 = 40 frames, each with 20 bytes of 2-bit codes, or 80 samples: 40 * 80 = 3200.
    ASSERT_EQ(decoded.size(), 3200u);
    samples.insert(samples.end(), decoded.begin(), decoded.end());
  }
  EXPECT_EQ(Tolbex_CloseAudioCapture(capture), 1);
  // The two blocks are one continuous recording: correlate its settled part
  // with the tone.
  double re = 0, im = 0, energy = 0;
  // Using both cosine and sine makes the result independent of the tone's starting phase. A gap
  // between the blocks would shift the phase and lower the sums.
  for (size_t n = 400; n < samples.size(); ++n) {
    const double phase = 2 * kPi * frequency * static_cast<double>(n) / 8000;
    re += samples[n] * std::cos(phase);
    im += samples[n] * std::sin(phase);
    energy += double(samples[n]) * samples[n];
  }
  const double count = static_cast<double>(samples.size() - 400);
  // The ratio is 1 for a pure tone and near 0 for unrelated sound.
  EXPECT_GT(2 * (re * re + im * im) / (count * energy), 0.8);
  // A sine of peak 9000 has an RMS of about 6364.
  EXPECT_GT(std::sqrt(energy / count), 4000);
}

TEST_F(CaptureExportTest, HandlesAreCheckedAndCallsRefuseBadArguments) {
  std::vector<uint8_t> buffer(960);
  int32_t length = 0;
  EXPECT_EQ(Tolbex_ReadAudioBuffer(nullptr, buffer.data(), &length), 0);
  EXPECT_EQ(Tolbex_CloseAudioCapture(nullptr), 0);
  int notACapture = 0;
  EXPECT_EQ(Tolbex_ReadAudioBuffer(&notACapture, buffer.data(), &length), 0);
  EXPECT_EQ(Tolbex_CloseAudioCapture(&notACapture), 0);

  TOLBEX_HANDLE capture = Tolbex_OpenAudioCapture();
  ASSERT_NE(capture, nullptr);
  EXPECT_EQ(Tolbex_ReadAudioBuffer(capture, nullptr, &length), 0);
  EXPECT_EQ(Tolbex_CloseAudioCapture(capture), 1);
  EXPECT_EQ(Tolbex_ReadAudioBuffer(capture, buffer.data(), &length), 0) << "a closed handle is refused";
  EXPECT_EQ(Tolbex_CloseAudioCapture(capture), 0);
}

TEST_F(CaptureExportTest, NoInputDeviceGivesNoHandle) {
  ASSERT_EQ(TolbexHost_FailSoundOpen(0, 1), 1);
  // The failure is used up by this open, so the next one succeeds.
  EXPECT_EQ(Tolbex_OpenAudioCapture(), nullptr);
  TOLBEX_HANDLE capture = Tolbex_OpenAudioCapture();
  EXPECT_NE(capture, nullptr);
  EXPECT_EQ(Tolbex_CloseAudioCapture(capture), 1);
}

TEST_F(CaptureExportTest, ManyCapturesOpenReadAndCloseWithoutHanging) {
  TolbexHost_SetSoundClock(100);
  TolbexHost_SetMicrophoneTone(250, 4000);
  std::vector<TOLBEX_HANDLE> live;
  for (int cycle = 0; cycle < 20; ++cycle) {
    TOLBEX_HANDLE capture = Tolbex_OpenAudioCapture();
    ASSERT_NE(capture, nullptr);
    live.push_back(capture);
    // From the third cycle on, the oldest capture is read and closed while two newer ones stay
    // open. Those last two are closed after the loop.
    if (live.size() == 3) {
      std::vector<uint8_t> block;
      EXPECT_TRUE(NextBlock(live.front(), &block));
      EXPECT_EQ(Tolbex_CloseAudioCapture(live.front()), 1);
      live.erase(live.begin());
    }
  }
  for (TOLBEX_HANDLE capture : live) EXPECT_EQ(Tolbex_CloseAudioCapture(capture), 1);
}

}  // namespace
