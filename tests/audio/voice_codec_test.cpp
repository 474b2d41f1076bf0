// The voice codec's frame format, limits, result codes and ADPCM layouts.
#include <gtest/gtest.h>

#include <spandsp.h>

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "audio/voice_signal_support.h"
#include "tolbex.h"

namespace tolbex::audio::test {
namespace {

// Fill value for buffers ahead of a call: a byte that still holds it afterwards counts as not
// written. A call that wrote this very value would go unnoticed.
constexpr uint8_t kUntouched = 0xEE;

// A codec state block, filled with the marker before the reset so that a test can tell which bytes
// the reset wrote. The constructor expects the reset to succeed, so it takes supported modes only;
// a test that needs an unsupported mode resets a good block a second time.
struct State {
  explicit State(int mode, bool encoder = true) {
    bytes.fill(kUntouched);
    const uint32_t result = encoder ? HI_VOICE_EncReset(bytes.data(), static_cast<int16_t>(mode))
                                    : HI_VOICE_DecReset(bytes.data(), static_cast<int16_t>(mode));
    EXPECT_EQ(result, HI_VOICE_OK);
  }
  void* get() { return bytes.data(); }
  std::array<uint8_t, HI_VOICE_STATE_SIZE> bytes;
};

// A sawtooth that stays within -10000..9999: sample 0 is -10000, sample 51 is 20247 % 20000 -
// 10000 = -9753.
std::vector<int16_t> Ramp(int count) {
  std::vector<int16_t> samples(count);
  for (int n = 0; n < count; ++n) samples[n] = static_cast<int16_t>((n * 397) % 20000 - 10000);
  return samples;
}

// The offset is in bytes. Copying avoids reading an int32_t through a pointer into a byte array,
// and the value comes out in the host's byte order.
int32_t Word32(const State& state, size_t offset) {
  int32_t value;
  std::memcpy(&value, state.bytes.data() + offset, sizeof value);
  return value;
}

TEST(VoiceEncodeTest, FrameHeaderAndLengthPerMode) {
  struct Case {
    int nMode;
    int nCount;
    int nWords;
  };
  // Columns are mode, samples and payload words of 16 bits. Codes that do not fill a last word are
  // dropped: 7 samples of 3 bits are 21 bits, hence 1 word, and 481 samples of 5 bits are 2405
  // bits, hence 150. Modes 3 and 35 add two header words, so 160 codes of 4 bits give 40 + 2 = 42.
  // In mode 35 the first sample needs no code, so 161 samples also give 42 and a single sample
  // gives the header alone.
  const Case cases[] = {
      {4, 80, 10},   {4, 160, 20},   {5, 160, 30},  {6, 160, 40},  {7, 160, 50},  {36, 160, 20}, {37, 160, 30},
      {38, 160, 40}, {39, 160, 50},  {5, 7, 1},     {7, 481, 150}, {1, 161, 80},  {2, 480, 240}, {3, 161, 42},
      {3, 160, 42},  {35, 161, 42},  {35, 1, 2},    {3, 1, 2},     {1, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "mode " << c.nMode << ", " << c.nCount << " samples");
    State state(c.nMode);
    const std::vector<int16_t> samples = Ramp(c.nCount);
    // Larger than the longest case (240 words), so the byte just behind the frame can still be
    // read and compared.
    std::vector<uint8_t> frame(4 + 2 * 512, kUntouched);
    ASSERT_EQ(HI_VOICE_EncodeFrame(state.get(), samples.data(), frame.data(), static_cast<int16_t>(c.nCount)),
              HI_VOICE_OK);
    EXPECT_EQ(frame[0], 0x00);
    EXPECT_EQ(frame[1], 0x01);
    // The length is stored low byte first and counts 16-bit words, without the four bytes of the
    // frame header.
    EXPECT_EQ(frame[2] | (frame[3] << 8), c.nWords);
    // Nothing is written past the frame, whatever codes did not fit.
    EXPECT_EQ(frame[4 + 2 * c.nWords], kUntouched);
  }
}

TEST(VoiceEncodeTest, ResultCodesInCheckingOrder) {
  State good(6);
  State unsupported(6);
  // The failed reset still stores mode 9 in the block, which is what makes the later encode call
  // report a mode error.
  EXPECT_EQ(HI_VOICE_EncReset(unsupported.get(), 9), HI_VOICE_ERR_ENC_MODE);
  const std::vector<int16_t> samples = Ramp(482);
  uint8_t frame[4 + 2 * 512];

  // Each call removes the error that the one before it reported, so the codes show the order of
  // the checks: state, input, output, count, then mode. A count of 0 together with a bad mode must
  // give the count error.
  EXPECT_EQ(HI_VOICE_EncodeFrame(nullptr, nullptr, nullptr, 0), HI_VOICE_ERR_NULL_STATE);
  EXPECT_EQ(HI_VOICE_EncodeFrame(good.get(), nullptr, nullptr, 0), HI_VOICE_ERR_NULL_INPUT);
  EXPECT_EQ(HI_VOICE_EncodeFrame(good.get(), samples.data(), nullptr, 0), HI_VOICE_ERR_NULL_OUTPUT);
  EXPECT_EQ(HI_VOICE_EncodeFrame(unsupported.get(), samples.data(), frame, 0), HI_VOICE_ERR_ENC_COUNT);
  EXPECT_EQ(HI_VOICE_EncodeFrame(unsupported.get(), samples.data(), frame, 80), HI_VOICE_ERR_ENC_MODE);

  // 482 is one more than 481, the largest count encoded above. A refused count must leave both the
  // output and the whole state block as they were.
  for (int16_t count : {int16_t{0}, int16_t{-1}, int16_t{482}, int16_t{32767}}) {
    SCOPED_TRACE(count);
    std::memset(frame, kUntouched, sizeof frame);
    const auto before = good.bytes;
    EXPECT_EQ(HI_VOICE_EncodeFrame(good.get(), samples.data(), frame, count), HI_VOICE_ERR_ENC_COUNT);
    EXPECT_EQ(frame[0], kUntouched);
    EXPECT_EQ(before, good.bytes);
  }
}

TEST(VoiceResetTest, ModesAndStateLayout) {
  for (int mode : {1, 2, 3, 35, 4, 5, 6, 7, 36, 37, 38, 39}) {
    uint8_t state[HI_VOICE_STATE_SIZE];
    EXPECT_EQ(HI_VOICE_EncReset(state, static_cast<int16_t>(mode)), HI_VOICE_OK) << mode;
    EXPECT_EQ(HI_VOICE_DecReset(state, static_cast<int16_t>(mode)), HI_VOICE_OK) << mode;
  }
  for (int mode : {0, 8, 9, 34, 40, 100, -1, -4}) {
    SCOPED_TRACE(mode);
    uint8_t state[HI_VOICE_STATE_SIZE];
    // Even a refused mode is stored as a 16-bit value at the start of the block, negative ones
    // included.
    EXPECT_EQ(HI_VOICE_EncReset(state, static_cast<int16_t>(mode)), HI_VOICE_ERR_ENC_MODE);
    int16_t stored;
    std::memcpy(&stored, state, 2);
    EXPECT_EQ(stored, mode);
    EXPECT_EQ(HI_VOICE_DecReset(state, static_cast<int16_t>(mode)), HI_VOICE_ERR_DEC_MODE);
  }
  EXPECT_EQ(HI_VOICE_EncReset(nullptr, 4), HI_VOICE_ERR_NULL_STATE);
  EXPECT_EQ(HI_VOICE_DecReset(nullptr, 4), HI_VOICE_ERR_NULL_STATE);

  // G.726 at 40 kbit/s, MSB first: mode, linear input, 5 bits, the initial adaptation state.
  State state(39, false);
  int16_t mode;
  std::memcpy(&mode, state.bytes.data(), 2);
  EXPECT_EQ(mode, 39);
  EXPECT_EQ(Word32(state, 4), 2);
  EXPECT_EQ(Word32(state, 8), 5);
  const int32_t expected[24] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 32, 32, 32, 32, 32, 0, 0, 32, 32, 0, 34816, 544};
  // The 24 words start at byte 12 and end at byte 107, which is why the next check starts at 108.
  for (int w = 0; w < 24; ++w) EXPECT_EQ(Word32(state, 12 + 4 * w), expected[w]) << "word " << w;
  // This relies on the marker fill in State: the reset must not touch the rest of the block.
  for (size_t b = 108; b < HI_VOICE_STATE_SIZE; ++b) EXPECT_EQ(state.bytes[b], kUntouched) << b;

  // ADPCM: predictor and step index start at 0.
  State adpcm(3);
  // The OR is zero only if all three bytes are zero.
  EXPECT_EQ(adpcm.bytes[2] | adpcm.bytes[3] | adpcm.bytes[4], 0);
}

class VoiceDecodeTest : public ::testing::Test {
 protected:
  // A frame of N words with payload bytes of a pattern.
  static std::vector<uint8_t> MakeFrame(int words, uint8_t type = 0x01) {
    // The vector starts zeroed, so byte 0 stays 0x00. Payload bytes depend only on their position,
    // for example 4 * 37 = 148 for the first, so equal arguments give equal frames.
    std::vector<uint8_t> frame(4 + 2 * words);
    frame[1] = type;
    frame[2] = static_cast<uint8_t>(words);
    frame[3] = static_cast<uint8_t>(words >> 8);
    for (size_t k = 4; k < frame.size(); ++k) frame[k] = static_cast<uint8_t>(k * 37);
    return frame;
  }

  // Each call uses a newly reset decoder, so cases cannot influence one another. The count is
  // preset to 99 to tell a decoder that sets it to 0 from one that leaves it alone.
  static uint32_t Decode(int mode, const std::vector<uint8_t>& frame, int16_t* count) {
    State state(mode, false);
    int16_t samples[HI_VOICE_MAX_SAMPLES];
    *count = 99;
    return HI_VOICE_DecodeFrame(state.get(), frame.data(), samples, count);
  }
};

TEST_F(VoiceDecodeTest, LengthRulesPerMode) {
  struct Case {
    int nMode;
    int nWords;
    int nSamples;  // -1: refused
  };
  // Modes 4 to 7 take whole blocks of 80 samples, that is multiples of 10, 15, 20 and 25 words, up
  // to 480 samples. Mode 3 has two header words and then four samples per word: 3 words give 4
  // samples, 122 give 480, and the header alone is valid with 0. Mode 35 gives one sample more,
  // taken from its header, hence 481 for 122 words.
  const Case cases[] = {
      {4, 10, 80},    {4, 11, -1},   {4, 60, 480},  {4, 61, -1},  {36, 20, 160}, {5, 15, 80},   {5, 16, -1},
      {5, 90, 480},   {6, 20, 80},   {6, 21, -1},   {7, 25, 80},  {7, 150, 480}, {7, 151, -1},  {1, 40, 80},
      {1, 41, -1},    {2, 240, 480}, {2, 241, -1},  {3, 2, 0},    {3, 3, 4},     {3, 122, 480}, {3, 123, -1},
      {35, 2, 1},     {35, 42, 161}, {35, 122, 481}, {35, 123, -1}, {3, 1, -1},   {35, 1, -1},   {6, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "mode " << c.nMode << ", N " << c.nWords);
    int16_t count = 0;
    const uint32_t result = Decode(c.nMode, MakeFrame(c.nWords), &count);
    if (c.nSamples < 0) {
      EXPECT_EQ(result, HI_VOICE_ERR_DEC_LENGTH);
      EXPECT_EQ(count, 0);
    } else {
      EXPECT_EQ(result, HI_VOICE_OK);
      EXPECT_EQ(count, c.nSamples);
    }
  }
}

TEST_F(VoiceDecodeTest, ResultCodesInCheckingOrder) {
  State state(4, false);
  State unsupported(4, false);
  EXPECT_EQ(HI_VOICE_DecReset(unsupported.get(), 40), HI_VOICE_ERR_DEC_MODE);
  std::vector<uint8_t> frame = MakeFrame(10);
  int16_t samples[HI_VOICE_MAX_SAMPLES];
  int16_t count = 99;

  EXPECT_EQ(HI_VOICE_DecodeFrame(nullptr, nullptr, nullptr, nullptr), HI_VOICE_ERR_NULL_STATE);
  EXPECT_EQ(HI_VOICE_DecodeFrame(state.get(), nullptr, samples, &count), HI_VOICE_ERR_NULL_INPUT);
  EXPECT_EQ(HI_VOICE_DecodeFrame(state.get(), frame.data(), nullptr, &count), HI_VOICE_ERR_NULL_OUTPUT);
  EXPECT_EQ(HI_VOICE_DecodeFrame(state.get(), frame.data(), samples, nullptr), HI_VOICE_ERR_NULL_OUTPUT);
  // The null checks come before the count is reset, unlike the later errors, which set it to 0.
  EXPECT_EQ(count, 99);

  // Type before length before mode before the mode's length rule.
  std::vector<uint8_t> empty = MakeFrame(0, 0x02);
  // This call has three errors at once: type 0x02, zero words and an unsupported mode. The
  // following calls mend them one by one to show which is reported first.
  EXPECT_EQ(HI_VOICE_DecodeFrame(unsupported.get(), empty.data(), samples, &count), HI_VOICE_ERR_DEC_TYPE);
  EXPECT_EQ(count, 0);
  empty[1] = 0x01;
  EXPECT_EQ(HI_VOICE_DecodeFrame(unsupported.get(), empty.data(), samples, &count), HI_VOICE_ERR_DEC_LENGTH);
  std::vector<uint8_t> odd = MakeFrame(11);
  EXPECT_EQ(HI_VOICE_DecodeFrame(unsupported.get(), odd.data(), samples, &count), HI_VOICE_ERR_DEC_MODE);
  // 11 words pass the general length check but are not a multiple of the 10 that mode 4 needs.
  EXPECT_EQ(HI_VOICE_DecodeFrame(state.get(), odd.data(), samples, &count), HI_VOICE_ERR_DEC_LENGTH);

  // Only the low two bits of the type byte count.
  for (uint8_t type : {uint8_t{0x00}, uint8_t{0x02}, uint8_t{0x03}, uint8_t{0xFE}}) {
    frame[1] = type;
    count = 99;
    // The plus sign promotes the byte to int, so a failure prints a number and not a character.
    EXPECT_EQ(HI_VOICE_DecodeFrame(state.get(), frame.data(), samples, &count), HI_VOICE_ERR_DEC_TYPE) << +type;
    EXPECT_EQ(count, 0);
  }
  // 0xFD ends in the bits 01 and is accepted, whereas 0xFE above ends in 10 and is refused.
  frame[1] = 0xFD;
  EXPECT_EQ(HI_VOICE_DecodeFrame(state.get(), frame.data(), samples, &count), HI_VOICE_OK);
  EXPECT_EQ(count, 80);
}

TEST_F(VoiceDecodeTest, FailureLeavesStateAndSamplesAlone) {
  for (int mode : {3, 6, 38}) {
    SCOPED_TRACE(mode);
    // A state that has decoded something, so that it differs from a reset one.
    State state(mode, false);
    int16_t samples[HI_VOICE_MAX_SAMPLES];
    int16_t count = 0;
    // 40 words suit all three modes: 152 samples in mode 3, 160 in modes 6 and 38.
    ASSERT_EQ(HI_VOICE_DecodeFrame(state.get(), MakeFrame(40).data(), samples, &count), HI_VOICE_OK);
    const auto before = state.bytes;
    std::fill(std::begin(samples), std::end(samples), int16_t{0x1234});
    // 123 words are refused by all three modes: one above the limit of 122 in mode 3, and no
    // multiple of 20 in the others.
    EXPECT_EQ(HI_VOICE_DecodeFrame(state.get(), MakeFrame(123).data(), samples, &count), HI_VOICE_ERR_DEC_LENGTH);
    EXPECT_EQ(before, state.bytes);
    EXPECT_EQ(samples[0], 0x1234);
  }
}

TEST_F(VoiceDecodeTest, DamagedStateStillDecodesAndEncodes) {
  // A state block full of noise behind a valid mode: the adaptation recovers
  // instead of running off the end of its arithmetic.
  for (int mode : {3, 35, 4, 5, 6, 7}) {
    SCOPED_TRACE(mode);
    for (uint32_t seed : {1u, 0xFFFFFFFFu, 77u}) {
      std::array<uint8_t, HI_VOICE_STATE_SIZE> state;
      uint32_t value = seed;
      for (uint8_t& byte : state) {
        // The generator wraps modulo 2^32 by unsigned arithmetic. Bits 23 to 30 are used because
        // the low bits of such a generator repeat after short periods. The all-ones seed skips it
        // and fills the block with 0xFF.
        value = value * 1103515245u + 12345u;
        byte = seed == 0xFFFFFFFFu ? 0xFF : static_cast<uint8_t>(value >> 23);
      }
      const int16_t stored = static_cast<int16_t>(mode);
      // The mode must be valid, or the calls would stop at the mode check and never reach the
      // damaged adaptation values.
      std::memcpy(state.data(), &stored, 2);
      // Copied before decoding, so the encoder also meets the raw noise and not what 20 decoded
      // frames have made of it.
      auto encoderState = state;
      int16_t samples[HI_VOICE_MAX_SAMPLES];
      int16_t count = 0;
      // For modes 4 to 7 this gives 60, 90, 120 and 150 words. Mode 35 yields 481 samples from its
      // 122.
      const int words = mode == 3 || mode == 35 ? 122 : 30 * (mode - 2);  // 480 samples
      for (int round = 0; round < 20; ++round) {
        ASSERT_EQ(HI_VOICE_DecodeFrame(state.data(), MakeFrame(words).data(), samples, &count), HI_VOICE_OK);
      }
      const std::vector<int16_t> ramp = Ramp(160);
      uint8_t frame[4 + 2 * 128];
      EXPECT_EQ(HI_VOICE_EncodeFrame(encoderState.data(), ramp.data(), frame, 160), HI_VOICE_OK);
    }
  }
}

TEST_F(VoiceDecodeTest, MsbFirstFrameIsLeftIntactAndDecodesTheSameTwice) {
  const std::vector<int16_t> signal = SpeechLikeSignal(1);
  const std::vector<uint8_t> frames = EncodeStream(36, std::vector<int16_t>(signal.begin(), signal.begin() + 160), 160);
  const std::vector<uint8_t> copy = frames;
  EXPECT_EQ(DecodeStream(36, frames), DecodeStream(36, frames));
  // A decoder that reordered the bits inside its input buffer would be caught here.
  EXPECT_EQ(frames, copy);
}

TEST(VoiceG726Test, StateCarriesAcrossFramesAndRoundTripIsClose) {
  // The same signal through 80- and 480-sample frames gives the same codes.
  const std::vector<int16_t> signal = SpeechLikeSignal(3);
  for (int mode : {4, 5, 6, 7}) {
    SCOPED_TRACE(mode);
    const std::vector<uint8_t> small = EncodeStream(mode, signal, 80);
    const std::vector<uint8_t> large = EncodeStream(mode, signal, 480);
    // Payloads are compared without frame headers, since the two streams are cut differently. 80
    // samples fill whole words at every rate, so no codes are lost at the frame ends, and a state
    // restarted per frame would show as a difference.
    EXPECT_EQ(Payloads(small), Payloads(large));
    const std::vector<int16_t> decoded = DecodeStream(mode, large);
    ASSERT_EQ(decoded.size(), signal.size());
    // Rough quality ladder of the four rates.
    const double minimum[] = {5.0, 10.0, 15.0, 20.0};
    EXPECT_GT(SnrDb(signal, decoded), minimum[mode - 4]);
  }
}

TEST(VoiceAdpcmTest, Dvi4FramesCarryTheEncoderStateAndMatchReferenceCodes) {
  const std::vector<int16_t> signal = SpeechLikeSignal(1);
  const std::vector<uint8_t> frames = EncodeStream(3, signal, 160);
  // Each frame has 4 bytes of frame header and 84 of payload: 4 for predictor and index, then 160
  // codes of 4 bits in 80 bytes.
  ASSERT_EQ(frames.size(), signal.size() / 160 * (4 + 84));

  // The reference DVI4 coder, whose chunks carry predictor (big-endian) and
  // index the same way and put the first code in the high nibble.
  ima_adpcm_state_t* reference = ima_adpcm_init(nullptr, IMA_ADPCM_DVI4, 0);
  ima_adpcm_state_t* referenceDecoder = ima_adpcm_init(nullptr, IMA_ADPCM_DVI4, 0);
  uint8_t chunk[4 + 80];
  int16_t referenceSamples[160];
  const std::vector<int16_t> decoded = DecodeStream(3, frames);
  ASSERT_EQ(decoded.size(), signal.size());
  for (size_t f = 0; f < signal.size() / 160; ++f) {
    SCOPED_TRACE(f);
    const uint8_t* frame = frames.data() + f * 88;
    ASSERT_EQ(ima_adpcm_encode(reference, chunk, signal.data() + f * 160, 160), 84);
    // Our frame stores the predictor low byte first, the reference chunk high byte first, so both
    // are rebuilt as signed values before comparing.
    const int predictor = static_cast<int16_t>(frame[4] | (frame[5] << 8));
    EXPECT_EQ(predictor, static_cast<int16_t>((chunk[0] << 8) | chunk[1]));
    EXPECT_EQ(frame[6], chunk[2]);
    EXPECT_EQ(frame[7], 0);
    ASSERT_EQ(std::memcmp(frame + 8, chunk + 4, 80), 0);
    ASSERT_EQ(ima_adpcm_decode(referenceDecoder, referenceSamples, chunk, 84), 160);
    // Decoded samples must match the reference bit for bit, not just closely.
    ASSERT_EQ(std::memcmp(decoded.data() + f * 160, referenceSamples, sizeof referenceSamples), 0);
  }
  ima_adpcm_free(reference);
  ima_adpcm_free(referenceDecoder);
}

TEST(VoiceAdpcmTest, ImaLayoutStartsFromTheFirstSample) {
  std::vector<int16_t> signal(161);
  // The signal starts at -1200, so a predictor left at its reset value of 0 could not pass for the
  // first sample.
  for (int n = 0; n < 161; ++n) signal[n] = static_cast<int16_t>(-1200 + 3000 * std::sin(n * 0.05));
  State encoder(35);
  uint8_t frame[4 + 2 * 42];
  ASSERT_EQ(HI_VOICE_EncodeFrame(encoder.get(), signal.data(), frame, 161), HI_VOICE_OK);
  ASSERT_EQ(frame[2], 42);
  EXPECT_EQ(static_cast<int16_t>(frame[4] | (frame[5] << 8)), signal[0]);
  EXPECT_EQ(frame[7], 0);

  State decoder(35, false);
  int16_t samples[HI_VOICE_MAX_SAMPLES];
  int16_t count = 0;
  ASSERT_EQ(HI_VOICE_DecodeFrame(decoder.get(), frame, samples, &count), HI_VOICE_OK);
  ASSERT_EQ(count, 161);
  // The first sample comes from the header and is exact; the 160 that follow are decoded from
  // codes and only need to be close.
  EXPECT_EQ(samples[0], signal[0]);
  EXPECT_GT(SnrDb(signal, std::vector<int16_t>(samples, samples + 161)), 15.0);

  // The same codes in DVI4 order decode the same once the nibbles are swapped.
  uint8_t swapped[4 + 2 * 42];
  // The first 8 bytes, frame header plus predictor and index, are the same in both layouts and
  // must not be swapped.
  std::memcpy(swapped, frame, 8);
  // A byte 0x3A becomes 0xA3; the cast drops the bits shifted above the byte.
  for (int k = 8; k < 4 + 2 * 42; ++k) swapped[k] = static_cast<uint8_t>((frame[k] << 4) | (frame[k] >> 4));
  State dvi4(3, false);
  int16_t dviSamples[HI_VOICE_MAX_SAMPLES];
  ASSERT_EQ(HI_VOICE_DecodeFrame(dvi4.get(), swapped, dviSamples, &count), HI_VOICE_OK);
  ASSERT_EQ(count, 160);
  // Mode 3 does not output the header's predictor as a sample, so its 160 samples line up with the
  // mode 35 output from the second sample on.
  EXPECT_EQ(std::memcmp(dviSamples, samples + 1, 160 * sizeof(int16_t)), 0);
}

}  // namespace
}  // namespace tolbex::audio::test
