// The voice codec's exports give the same codes and samples on every build:
// a host on either system exchanges frames with the same recorders. The
// signal is made with integer arithmetic only, so it is the same everywhere,
// and the fingerprints below were taken from the Linux build.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tolbex.h"

namespace {

// FNV-1a over bytes.
struct Fingerprint {
  uint64_t value = 0xcbf29ce484222325ull;
  void Add(const uint8_t* bytes, size_t size) {
    for (size_t i = 0; i < size; ++i) value = (value ^ bytes[i]) * 0x100000001b3ull;
  }
};

// A voice-like test signal: two triangle waves of different periods and a
// pseudo-random hiss, loud enough to use every code of every mode.
std::vector<int16_t> Signal(size_t count) {
  std::vector<int16_t> samples(count);
  uint32_t noise = 12345;
  for (size_t n = 0; n < count; ++n) {
    auto triangle = [n](int period, int amplitude) {
      const int phase = static_cast<int>(n % static_cast<size_t>(period));
      const int half = period / 2;
      return (phase < half ? phase : period - phase) * 2 * amplitude / half - amplitude;
    };
    noise = noise * 1103515245u + 12345u;
    const int hiss = static_cast<int>((noise >> 16) & 0x7FF) - 0x400;
    const int envelope = static_cast<int>(n % 4000) < 2000 ? 1 : 3;  // loud and quiet stretches
    samples[n] = static_cast<int16_t>((triangle(18, 9000) + triangle(61, 6000) + hiss) / envelope);
  }
  return samples;
}

struct ModeCase {
  int16_t mode;
  uint64_t codes;
  uint64_t samples;
};

// Frames of 320 samples (40 ms), 25 of them, through one encoder and one
// decoder of the mode.
TEST(VoiceCodecExports, EveryModeGivesTheSameCodesAndSamplesOnEveryBuild) {
  const ModeCase cases[] = {
      {HI_VOICE_MODE_G711_ALAW, 0x4e426f121622e4c9ull, 0x611ac25c1aa74377ull},
      {HI_VOICE_MODE_G711_ULAW, 0x0776c8096c9d8e01ull, 0x7d2f66022126ca6full},
      {HI_VOICE_MODE_ADPCM_DVI4, 0x35febbf585c77316ull, 0x48544793fc42e7b7ull},
      {HI_VOICE_MODE_ADPCM_IMA, 0x5c01fd2710c44a9eull, 0xaec76233fdfefa75ull},
      {HI_VOICE_MODE_G726_16K, 0x2c15044657b2a997ull, 0xb173f9596b03fd9cull},
      {HI_VOICE_MODE_G726_24K, 0xf9cfa9ad50bd3a7dull, 0x4f03824d28758910ull},
      {HI_VOICE_MODE_G726_32K, 0x58eefdef12e3abfeull, 0x79676ca93163130aull},
      {HI_VOICE_MODE_G726_40K, 0x8ccbef91c79f12adull, 0xf7fb588bc87ee063ull},
      // The other packing order: other codes, the same samples.
      {HI_VOICE_MODE_G726_16K_MSB, 0xc465c5594bbdc349ull, 0xb173f9596b03fd9cull},
      {HI_VOICE_MODE_G726_24K_MSB, 0x5852b0497316e5bfull, 0x4f03824d28758910ull},
      {HI_VOICE_MODE_G726_32K_MSB, 0xfae3aedf22404868ull, 0x79676ca93163130aull},
      {HI_VOICE_MODE_G726_40K_MSB, 0x3f526a43139b4722ull, 0xf7fb588bc87ee063ull},
  };
  constexpr int16_t kFrameSamples = 320;
  constexpr int kFrames = 25;
  const std::vector<int16_t> signal = Signal(static_cast<size_t>(kFrameSamples) * kFrames);
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.mode);
    alignas(8) uint8_t encoder[HI_VOICE_STATE_SIZE];
    alignas(8) uint8_t decoder[HI_VOICE_STATE_SIZE];
    ASSERT_EQ(HI_VOICE_EncReset(encoder, c.mode), HI_VOICE_OK);
    ASSERT_EQ(HI_VOICE_DecReset(decoder, c.mode), HI_VOICE_OK);
    Fingerprint codes, samples;
    for (int f = 0; f < kFrames; ++f) {
      std::vector<uint8_t> frame(4 + 2 * HI_VOICE_MAX_SAMPLES, 0);
      ASSERT_EQ(HI_VOICE_EncodeFrame(encoder, signal.data() + f * kFrameSamples, frame.data(), kFrameSamples),
                HI_VOICE_OK);
      const size_t size = 4 + 2 * static_cast<size_t>(frame[2] | frame[3] << 8);
      codes.Add(frame.data(), size);
      std::vector<int16_t> decoded(HI_VOICE_MAX_SAMPLES, 0);
      int16_t count = 0;
      ASSERT_EQ(HI_VOICE_DecodeFrame(decoder, frame.data(), decoded.data(), &count), HI_VOICE_OK);
      ASSERT_GT(count, 0);
      samples.Add(reinterpret_cast<const uint8_t*>(decoded.data()), 2 * static_cast<size_t>(count));
    }
    EXPECT_EQ(codes.value, c.codes) << "codes";
    EXPECT_EQ(samples.value, c.samples) << "samples";
  }
}

}  // namespace
