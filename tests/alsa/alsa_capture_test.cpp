// Talkback capture through the exported functions, recording from ALSA.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

#include "alsa_support.h"
#include "tolbex.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Splits a run of back-to-back voice frames and decodes them in order. The decoder state is reset
// on entry, so each block passed in starts from a fresh state.
std::vector<int16_t> DecodeFrames(const std::vector<uint8_t>& frames) {
  alignas(8) uint8_t state[HI_VOICE_STATE_SIZE];
  EXPECT_EQ(HI_VOICE_DecReset(state, HI_VOICE_MODE_G726_16K), HI_VOICE_OK);
  std::vector<int16_t> samples;
  for (size_t at = 0; at + 4 <= frames.size();) {
    // Bytes 2 and 3 hold the payload length in 16-bit words, low byte first. With 0x0A and 0x00
    // there, the frame takes 4 + 2 * 10 = 24 bytes.
    const size_t size = 4 + 2 * static_cast<size_t>(frames[at + 2] | (frames[at + 3] << 8));
    int16_t out[HI_VOICE_MAX_SAMPLES];
    int16_t count = 0;
    EXPECT_EQ(HI_VOICE_DecodeFrame(state, frames.data() + at, out, &count), HI_VOICE_OK);
    samples.insert(samples.end(), out, out + count);
    at += size;
  }
  return samples;
}

TEST(AlsaCaptureTest, ATonePlayedIntoTheInputComesBackFromItsVoiceFrames) {
  setenv("TOLBEX_ALSA_DEVICE", "tolbex_in", 1);
  const double frequency = 600;
  std::vector<int16_t> tone(4 * 8000);
  for (size_t n = 0; n < tone.size(); ++n) {
    tone[n] = static_cast<int16_t>(std::lround(9000 * std::sin(2 * kPi * frequency * static_cast<double>(n) / 8000)));
  }
  alsa_test::WriteInput(tone);
  TOLBEX_HANDLE capture = Tolbex_OpenAudioCapture();
  ASSERT_NE(capture, nullptr);
  std::vector<int16_t> samples;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // 6400 samples are 0.8 s at 8000 per second; the deadline ends the loop if blocks stop coming.
  while (samples.size() < 6400 && std::chrono::steady_clock::now() < deadline) {
    std::vector<uint8_t> block(960);
    int32_t length = 0;
    if (Tolbex_ReadAudioBuffer(capture, block.data(), &length) != 1) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    ASSERT_EQ(length, 960);
    const std::vector<int16_t> decoded = DecodeFrames(block);
    samples.insert(samples.end(), decoded.begin(), decoded.end());
  }
  EXPECT_EQ(Tolbex_CloseAudioCapture(capture), 1);
  ASSERT_GE(samples.size(), 6400u);
  // The decoded sound is the tone (after the codec has settled).
  double re = 0, im = 0, energy = 0;
  // Skips 400 samples (50 ms). Correlating with both cosine and sine makes the result independent
  // of the phase at which the capture began.
  for (size_t n = 400; n < samples.size(); ++n) {
    const double phase = 2 * kPi * frequency * static_cast<double>(n) / 8000;
    re += samples[n] * std::cos(phase);
    im += samples[n] * std::sin(phase);
    energy += double(samples[n]) * samples[n];
  }
  const double count = static_cast<double>(samples.size() - 400);
  // For a pure tone of amplitude A over N samples, re * re + im * im is (A * N / 2) squared and
  // energy is N * A * A / 2, which makes this ratio 1.
  EXPECT_GT(2 * (re * re + im * im) / (count * energy), 0.8);
  // The ratio ignores loudness, so the level is checked apart: a sine of amplitude 9000 has an RMS
  // near 6364.
  EXPECT_GT(std::sqrt(energy / count), 4000);
}

}  // namespace
