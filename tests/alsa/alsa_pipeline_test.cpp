// A pushed stream's sound played through the exported functions into ALSA.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "alsa_support.h"
#include "sample_card.h"
#include "stream_fixtures.h"
#include "tolbex.h"

namespace {

// The first bytes of what the card was given (the test's sink takes
// sound as fast as it comes, so the file grows quickly while the sound is on).
std::vector<int16_t> ReadSamples(const std::string& path, size_t limitBytes) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes(limitBytes);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<size_t>(in.gcount()));
  std::vector<int16_t> samples(bytes.size() / 2);
  for (size_t n = 0; n < samples.size(); ++n) {
    samples[n] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * n]) | static_cast<uint8_t>(bytes[2 * n + 1]) << 8);
  }
  return samples;
}

// The sound device plays blocks of 100 ms. A block the pipeline could not
// fill in time is either played again from the buffer's last use (the block
// two before it) or silence; every other block must be the pipeline's next
// one. The equalizer on the way rounds each sample by up to one step.
struct Match {
  size_t blocks = 0;  // pipeline blocks found, in order
  std::string fault;  // the first block that was neither
};

Match MatchBlocks(const std::vector<int16_t>& played, const std::vector<int16_t>& expected) {
  constexpr size_t kBlock = 800;
  Match m;
  auto same = [](const int16_t* a, const int16_t* b, int tolerance) {
    for (size_t n = 0; n < kBlock; ++n) {
      if (std::abs(a[n] - b[n]) > tolerance) return false;
    }
    return true;
  };
  const std::vector<int16_t> silence(kBlock, 0);
  for (size_t at = 0; at + kBlock <= played.size() && (m.blocks + 1) * kBlock <= expected.size(); at += kBlock) {
    const int16_t* block = played.data() + at;
    if (same(block, expected.data() + m.blocks * kBlock, 1)) {
      ++m.blocks;
    } else if (!same(block, silence.data(), 0) && !(at >= 2 * kBlock && same(block, block - 2 * kBlock, 0))) {
      m.fault = "block " + std::to_string(at / kBlock) + " after " + std::to_string(m.blocks) + " of the pipeline's";
      break;
    }
  }
  return m;
}

// The voice frames decoded as the library's codec exports decode them.
std::vector<int16_t> Decoded(const std::vector<std::vector<uint8_t>>& frames) {
  alignas(8) uint8_t state[HI_VOICE_STATE_SIZE];
  EXPECT_EQ(HI_VOICE_DecReset(state, HI_VOICE_MODE_G726_32K), HI_VOICE_OK);
  std::vector<int16_t> samples;
  for (const std::vector<uint8_t>& frame : frames) {
    int16_t out[HI_VOICE_MAX_SAMPLES];
    int16_t count = 0;
    EXPECT_EQ(HI_VOICE_DecodeFrame(state, frame.data(), out, &count), HI_VOICE_OK);
    samples.insert(samples.end(), out, out + count);
  }
  return samples;
}

TEST(AlsaPipelineTest, APushedStreamsVoiceReachesTheCardAsThePipelineDecodesIt) {
  setenv("TOLBEX_ALSA_DEVICE", "tolbex_out", 1);
  const std::vector<std::vector<uint8_t>> frames = samplecard::ToneVoiceFrames(6, 100, 500, 8000);
  ASSERT_EQ(frames.size(), 100u);
  const std::vector<int16_t> expected = Decoded(frames);
  ASSERT_EQ(expected.size(), 100u * 160);
  std::vector<uint8_t> stream;
  for (size_t k = 0; k < frames.size(); ++k) tolbex::test::AppendType6Frame(&stream, "01wb", 1000 + 20 * k, frames[k]);

  TOLBEX_HANDLE decoder = Tolbex_OpenDecoder(6, 0);
  ASSERT_NE(decoder, nullptr);
  ASSERT_EQ(Tolbex_StartDecode(decoder, 0, nullptr, 0, 0), 1);
  ASSERT_EQ(Tolbex_OpenStreamSound(decoder, 0), 1);
  ASSERT_EQ(Tolbex_InputDataToDecodeBuffer(decoder, stream.data(), static_cast<int32_t>(stream.size())), 1);
  const std::string out = alsa_test::Folder() + "out.raw";
  const size_t whole = expected.size() / 800;
  Match match;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    match = MatchBlocks(ReadSamples(out, 4 << 20), expected);
  } while (match.blocks < whole && match.fault.empty() && std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(Tolbex_CloseStreamSound(decoder, 0), 1);
  EXPECT_EQ(Tolbex_CloseDecoder(decoder), 1);
  EXPECT_EQ(match.fault, "");
  EXPECT_EQ(match.blocks, whole) << "every block of the stream's voice reached the card, in order";
}

}  // namespace
