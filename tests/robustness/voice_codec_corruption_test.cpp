// Random and damaged voice frames through HI_VOICE_DecodeFrame in every
// mode. Each frame sits in a buffer of exactly its own size (4 + 2N bytes)
// and the samples go to a buffer of exactly HI_VOICE_MAX_SAMPLES, so that the
// sanitizer build sees any read or write past them.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "robustness_support.h"
#include "sample_card.h"

namespace {

using robustness::Bytes;
using robustness::Rng;

const int16_t kModes[] = {HI_VOICE_MODE_G711_ALAW,    HI_VOICE_MODE_G711_ULAW,    HI_VOICE_MODE_ADPCM_DVI4,
                          HI_VOICE_MODE_ADPCM_IMA,    HI_VOICE_MODE_G726_16K,     HI_VOICE_MODE_G726_24K,
                          HI_VOICE_MODE_G726_32K,     HI_VOICE_MODE_G726_40K,     HI_VOICE_MODE_G726_16K_MSB,
                          HI_VOICE_MODE_G726_24K_MSB, HI_VOICE_MODE_G726_32K_MSB, HI_VOICE_MODE_G726_40K_MSB};

// A frame of a random kind: mostly a well-formed header with a random
// length (the length of a real frame of the mode, small, near the limits, or
// anything), sometimes a random header; random codes.
Bytes RandomFrame(Rng& rng, size_t realWords) {
  size_t words = 0;
  switch (rng.Below(5)) {
    case 0: words = rng.Below(8); break;
    case 1: words = 230 + rng.Below(40); break;
    case 2: words = rng.Below(65536); break;
    case 3: words = rng.Below(300); break;
    default: words = realWords; break;
  }
  Bytes frame = robustness::RandomBytes(4 + 2 * words, rng);
  if (rng.Below(5) != 0) {
    frame[0] = 0;
    frame[1] = 1;
  }
  frame[2] = static_cast<uint8_t>(words);
  frame[3] = static_cast<uint8_t>(words >> 8);
  return frame;
}

TEST(VoiceCodecCorruption, RandomFramesDecodeWithinTheirBuffersInEveryMode) {
  Rng rng(4711);
  for (int16_t mode : kModes) {
    SCOPED_TRACE(mode);
    uint8_t state[HI_VOICE_STATE_SIZE];
    ASSERT_EQ(HI_VOICE_DecReset(state, mode), HI_VOICE_OK);
    const auto real = samplecard::ToneVoiceFrames(mode, 1, 500.0, 8000.0);
    ASSERT_EQ(real.size(), 1u);
    const size_t realWords = real[0][2] | real[0][3] << 8;
    int decoded = 0;
    for (int i = 0; i < 400; ++i) {
      const Bytes frame = RandomFrame(rng, realWords);
      const Bytes before = frame;
      uint8_t stateBefore[HI_VOICE_STATE_SIZE];
      std::memcpy(stateBefore, state, sizeof state);
      std::vector<int16_t> samples(HI_VOICE_MAX_SAMPLES);
      int16_t count = -1;
      const uint32_t rc = HI_VOICE_DecodeFrame(state, frame.data(), samples.data(), &count);
      EXPECT_EQ(frame, before) << "the frame was changed";
      if (rc == HI_VOICE_OK) {
        decoded += count > 0;
        // A DVI4 frame of its two state words alone holds no sample.
        EXPECT_GE(count, 0);
        EXPECT_LE(count, HI_VOICE_MAX_SAMPLES);
      } else {
        EXPECT_TRUE(rc == HI_VOICE_ERR_DEC_LENGTH || rc == HI_VOICE_ERR_DEC_TYPE) << std::hex << rc;
        EXPECT_EQ(count, 0);
        EXPECT_EQ(std::memcmp(state, stateBefore, sizeof state), 0) << "a refused frame changed the state";
      }
    }
    // Enough frames of a usable length came for the decoder to do real work.
    EXPECT_GT(decoded, 20);
  }
}

TEST(VoiceCodecCorruption, DamagedToneFramesStillDecodeToFullFrames) {
  Rng rng(815);
  for (int16_t mode : kModes) {
    SCOPED_TRACE(mode);
    const auto frames = samplecard::ToneVoiceFrames(mode, 40, 500.0, 8000.0);
    ASSERT_EQ(frames.size(), 40u);
    uint8_t state[HI_VOICE_STATE_SIZE];
    ASSERT_EQ(HI_VOICE_DecReset(state, mode), HI_VOICE_OK);
    int16_t clean = 0;
    std::vector<int16_t> samples(HI_VOICE_MAX_SAMPLES);
    ASSERT_EQ(HI_VOICE_DecodeFrame(state, frames[0].data(), samples.data(), &clean), HI_VOICE_OK);
    for (size_t i = 1; i < frames.size(); ++i) {
      // Damage in the payload only: the frame keeps its length and decodes
      // to as many samples, however wrong the codes are.
      Bytes frame = frames[i];
      robustness::FlipBits(&frame, 4, frame.size(), 1 + static_cast<int>(rng.Below(20)), rng);
      int16_t count = 0;
      ASSERT_EQ(HI_VOICE_DecodeFrame(state, frame.data(), samples.data(), &count), HI_VOICE_OK);
      EXPECT_EQ(count, clean);
    }
  }
}

TEST(VoiceCodecCorruption, AStateOfAnUnknownModeRefusesEveryFrame) {
  Rng rng(99);
  const int16_t unknown[] = {0, 8, 34, 40, -1, 32767};
  for (int16_t mode : unknown) {
    SCOPED_TRACE(mode);
    uint8_t state[HI_VOICE_STATE_SIZE];
    EXPECT_NE(HI_VOICE_DecReset(state, mode), HI_VOICE_OK);
    for (int i = 0; i < 20; ++i) {
      const Bytes frame = RandomFrame(rng, 80);
      std::vector<int16_t> samples(HI_VOICE_MAX_SAMPLES);
      int16_t count = -1;
      EXPECT_NE(HI_VOICE_DecodeFrame(state, frame.data(), samples.data(), &count), HI_VOICE_OK);
      EXPECT_EQ(count, 0);
    }
  }
}

}  // namespace
