// The voice codecs against the reference implementations of spandsp: G.711
// over every input, G.726 code for code and sample for sample.
#include <gtest/gtest.h>

#include <spandsp.h>

#include <string>
#include <vector>

#include "audio/g726.h"
#include "audio/voice_signal_support.h"
#include "tolbex.h"

namespace tolbex::audio::test {
namespace {

// 160 samples fill whole bytes and whole 16-bit words at every G.726 width used here: 40, 60, 80
// and 100 bytes for 2, 3, 4 and 5 bits. The frame header counts words, so a size without this
// property would not round-trip.
constexpr int kFrameSamples = 160;

// A linear congruential generator seeded from the width, so a failing position comes back on every
// run and each width gets its own sequence. The code is taken from bit 16 upwards because the low
// bits of such a generator repeat after short periods. With 2 bits the mask is 3 and the codes are
// 0..3.
std::vector<uint8_t> RandomCodes(int bits, size_t count) {
  std::vector<uint8_t> codes(count);
  uint32_t seed = 987654321u + bits;
  for (uint8_t& code : codes) {
    seed = seed * 1103515245u + 12345u;
    code = static_cast<uint8_t>((seed >> 16) & ((1u << bits) - 1));
  }
  return codes;
}

// First position where two sequences differ, for a readable failure.
template <typename T>
::testing::AssertionResult SameSequence(const std::vector<T>& ours, const std::vector<T>& reference) {
  // The lengths are compared first because the loop below indexes both vectors by the size of
  // ours.
  if (ours.size() != reference.size()) {
    return ::testing::AssertionFailure() << "lengths " << ours.size() << " and " << reference.size();
  }
  for (size_t i = 0; i < ours.size(); ++i) {
    if (ours[i] != reference[i]) {
      // The unary plus promotes uint8_t to int, so a code prints as a number and not as a
      // character.
      return ::testing::AssertionFailure() << "first difference at " << i << ": ours " << +ours[i] << ", reference "
                                           << +reference[i];
    }
  }
  return ::testing::AssertionSuccess();
}

// Decoded samples against the reference decoder's. The reference returns the
// reconstructed signal times 4 in 16 bits, so a signal beyond the 14-bit range
// wraps around, where ours is limited to -8192..8191 first; such a sample must
// be at our limit. (The reconstructed signal itself is compared exactly below.)
::testing::AssertionResult SameDecodedSamples(const std::vector<int16_t>& ours, const std::vector<int16_t>& reference,
                                              int* limited = nullptr) {
  if (ours.size() != reference.size()) {
    return ::testing::AssertionFailure() << "lengths " << ours.size() << " and " << reference.size();
  }
  int wrapped = 0;
  for (size_t i = 0; i < ours.size(); ++i) {
    if (ours[i] == reference[i]) continue;
    // The limits -8192 and 8191 times 4 are -32768 and 32764. Wrapping to 16 bits keeps the two
    // low bits of the product zero, hence the test for a multiple of 4. A reconstructed 8192 gives
    // 32768, which the reference returns as -32768 and ours as 32764.
    const bool atLimit = (ours[i] == -32768 || ours[i] == 32764) && reference[i] % 4 == 0;
    if (!atLimit) {
      return ::testing::AssertionFailure() << "first difference at " << i << ": ours " << ours[i] << ", reference "
                                           << reference[i];
    }
    ++wrapped;
  }
  // Written on success only; after a failure the caller's variable keeps the value it had.
  if (limited) *limited = wrapped;
  return ::testing::AssertionSuccess();
}

// One codec mode with the code width and bit order of its payload. Pack and Unpack take the last
// two, so a wrong pairing with the mode shows up as differing codes.
struct G726Case {
  int nMode;
  int nBits;
  bool bMsbFirst;
};

class G726ReferenceTest : public ::testing::TestWithParam<G726Case> {};

// The codes are taken out of our own frames and given to the reference decoder too. Both decoders
// therefore see the same input, and a decoding difference is reported separately from an encoding
// one.
TEST_P(G726ReferenceTest, SpeechAndSilenceEncodeAndDecodeExactly) {
  const G726Case c = GetParam();
  const std::vector<std::pair<std::string, std::vector<int16_t>>> signals = {
      {"speech", SpeechLikeSignal(4)}, {"silence", std::vector<int16_t>(16000, 0)}};
  for (const auto& [name, signal] : signals) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> frames = EncodeStream(c.nMode, signal, kFrameSamples);
    // Both signals are multiples of 160 samples, so EncodeStream drops no tail. Four seconds are
    // 32000 samples or 200 frames; at 2 bits each frame has 4 + 40 bytes, 8800 in all.
    ASSERT_EQ(frames.size(), signal.size() / kFrameSamples * (4 + kFrameSamples * c.nBits / 8));
    const std::vector<uint8_t> codes = Unpack(Payloads(frames), c.nBits, c.bMsbFirst);
    EXPECT_TRUE(SameSequence(codes, SpandspEncode(c.nBits, signal)));

    int limited = 0;
    EXPECT_TRUE(SameDecodedSamples(DecodeStream(c.nMode, frames), SpandspDecode(c.nBits, codes), &limited));
    // The speech signal scales up its loud passage only from the fifth second on, and four seconds
    // stop short of it. No sample should need the allowance for wrapped values here.
    EXPECT_EQ(limited, 0);
  }
}

TEST_P(G726ReferenceTest, ArbitraryCodesDecodeExactly) {
  // Codes no encoder would send drive the adaptation to its limits.
  const G726Case c = GetParam();
  // 24000 codes make exactly 50 frames of 480 samples, so FrameCodes leaves nothing out and both
  // decoders return the same number of samples.
  const std::vector<uint8_t> codes = RandomCodes(c.nBits, 8000 * 3);
  const std::vector<uint8_t> frames = FrameCodes(Pack(codes, c.nBits, c.bMsbFirst), kFrameSamples * 3, c.nBits);
  int limited = 0;
  EXPECT_TRUE(SameDecodedSamples(DecodeStream(c.nMode, frames), SpandspDecode(c.nBits, codes), &limited));
  // Without this check the test could pass while the limiting branch of SameDecodedSamples was
  // never reached.
  EXPECT_GT(limited, 0) << "the codes no longer reach the limits";
}

TEST_P(G726ReferenceTest, AllZeroCodesFromResetMatchReference) {
  const G726Case c = GetParam();
  const std::vector<uint8_t> codes(480, 0);
  // Frames of 80 samples split the 480 codes into six. At 3 bits a frame is 30 bytes or 15 words,
  // so an odd word count is covered as well.
  const std::vector<uint8_t> frames = FrameCodes(Pack(codes, c.nBits, c.bMsbFirst), 80, c.nBits);
  EXPECT_TRUE(SameDecodedSamples(DecodeStream(c.nMode, frames), SpandspDecode(c.nBits, codes)));
}

// Each width appears twice, once per bit order. The generated names, such as Mode36, must be
// unique and free of punctuation for googletest to accept them.
INSTANTIATE_TEST_SUITE_P(AllModes, G726ReferenceTest,
                         ::testing::Values(G726Case{4, 2, false}, G726Case{5, 3, false}, G726Case{6, 4, false},
                                           G726Case{7, 5, false}, G726Case{36, 2, true}, G726Case{37, 3, true},
                                           G726Case{38, 4, true}, G726Case{39, 5, true}),
                         [](const auto& info) { return "Mode" + std::to_string(info.param.nMode); });

TEST(G726CoderReferenceTest, ReconstructedSignalOfArbitraryCodesIsReferences) {
  for (int bits = 2; bits <= 5; ++bits) {
    SCOPED_TRACE(bits);
    const std::vector<uint8_t> codes = RandomCodes(bits, 8000 * 3);
    // One coder runs through the whole sequence, since its state adapts from code to code. A new
    // width starts with a new coder.
    G726Coder coder(bits);
    std::vector<int16_t> ours;
    int beyond14Bits = 0;
    for (uint8_t code : codes) {
      const int sr = coder.Decode(code);
      beyond14Bits += sr < -8192 || sr > 8191;
      // Going through uint16_t reduces the product modulo 65536, the same wrap the reference
      // shows. Nothing is limited here, so the comparison needs no exceptions: 8192 becomes -32768
      // on both sides.
      ours.push_back(static_cast<int16_t>(static_cast<uint16_t>(sr * 4)));
    }
    EXPECT_TRUE(SameSequence(ours, SpandspDecode(bits, codes)));
    EXPECT_GT(beyond14Bits, 0);
  }
}

TEST(G711ReferenceTest, EveryLinearValueCodesAsReference) {
  std::vector<int16_t> all(65536);
  // Index 0 holds -32768 and index 65535 holds 32767, so a reported position minus 32768 is the
  // sample value that failed.
  for (int v = 0; v < 65536; ++v) all[v] = static_cast<int16_t>(v - 32768);
  for (int mode : {HI_VOICE_MODE_G711_ALAW, HI_VOICE_MODE_G711_ULAW}) {
    SCOPED_TRACE(mode);
    uint8_t state[HI_VOICE_STATE_SIZE] = {};
    ASSERT_EQ(HI_VOICE_EncReset(state, static_cast<int16_t>(mode)), HI_VOICE_OK);
    std::vector<uint8_t> codes;
    uint8_t frame[4 + 480];
    // 65536 is 136 frames of 480 and a last one of 256. Both sizes are even, which the word count
    // needs: G.711 spends one byte per sample, giving 240 and 128 words.
    for (size_t pos = 0; pos < all.size(); pos += 480) {
      const int count = static_cast<int>(std::min<size_t>(480, all.size() - pos));
      ASSERT_EQ(HI_VOICE_EncodeFrame(state, all.data() + pos, frame, static_cast<int16_t>(count)), HI_VOICE_OK);
      ASSERT_EQ(frame[2] | (frame[3] << 8), count / 2);
      codes.insert(codes.end(), frame + 4, frame + 4 + count);
    }
    std::vector<uint8_t> reference;
    for (int16_t v : all) reference.push_back(mode == HI_VOICE_MODE_G711_ALAW ? linear_to_alaw(v) : linear_to_ulaw(v));
    EXPECT_TRUE(SameSequence(codes, reference));
  }
}

TEST(G711ReferenceTest, EveryCodeExpandsAsReference) {
  // The header announces 160 words, which is 320 payload bytes and so 320 samples.
  uint8_t frame[4 + 320] = {0x00, 0x01, 160, 0};
  // The cast wraps after 255, so all 256 codes occur and 0..63 come a second time to fill the
  // frame.
  for (int k = 0; k < 320; ++k) frame[4 + k] = static_cast<uint8_t>(k);
  for (int mode : {HI_VOICE_MODE_G711_ALAW, HI_VOICE_MODE_G711_ULAW}) {
    SCOPED_TRACE(mode);
    uint8_t state[HI_VOICE_STATE_SIZE] = {};
    ASSERT_EQ(HI_VOICE_DecReset(state, static_cast<int16_t>(mode)), HI_VOICE_OK);
    int16_t samples[HI_VOICE_MAX_SAMPLES];
    int16_t count = 0;
    ASSERT_EQ(HI_VOICE_DecodeFrame(state, frame, samples, &count), HI_VOICE_OK);
    ASSERT_EQ(count, 320);
    for (int k = 0; k < 320; ++k) {
      const uint8_t code = static_cast<uint8_t>(k);
      ASSERT_EQ(samples[k], mode == HI_VOICE_MODE_G711_ALAW ? alaw_to_linear(code) : ulaw_to_linear(code)) << k;
    }
  }
}

}  // namespace
}  // namespace tolbex::audio::test
