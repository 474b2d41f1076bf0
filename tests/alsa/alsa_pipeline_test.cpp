// A pushed stream's sound played through the exported functions into ALSA.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include "alsa_support.h"
#include "sample_card.h"
#include "stream_fixtures.h"
#include "tolbex.h"

namespace {

// The sound device plays blocks of 100 ms. A block the pipeline could not
// fill in time is either played again from the buffer's last use (the block
// two before it) or silence; every other block must be the pipeline's next
// one. The equalizer on the way rounds each sample by up to one step.
//
// The test's sink takes sound as fast as it comes, so while the pipeline is
// slow (a loaded machine) the card is given many filler blocks: what it was
// given is followed block by block as the file grows, however long it gets.
class BlockFollower {
 public:
  static constexpr size_t kBlock = 800;

  BlockFollower(std::string path, const std::vector<int16_t>& expected)
      : m_path(std::move(path)), m_expected(expected) {}

  size_t Blocks() const { return m_nBlocks; }
  const std::string& Fault() const { return m_fault; }
  bool Done() const { return !m_fault.empty() || (m_nBlocks + 1) * kBlock > m_expected.size(); }

  // Looks at the whole blocks written since the last call.
  void Poll() {
    std::ifstream in(m_path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(m_nOffset));
    std::vector<char> bytes(kBlock * 2 * 256);
    while (!Done() && in) {
      in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      const size_t whole = static_cast<size_t>(in.gcount()) / (kBlock * 2);
      for (size_t b = 0; b < whole && !Done(); ++b) Look(bytes.data() + b * kBlock * 2);
      m_nOffset += whole * kBlock * 2;
      if (whole * kBlock * 2 != static_cast<size_t>(in.gcount())) break;  // a block still being written
    }
  }

 private:
  using Block = std::array<int16_t, kBlock>;

  static bool Same(const int16_t* a, const int16_t* b, int tolerance) {
    for (size_t n = 0; n < kBlock; ++n) {
      if (std::abs(a[n] - b[n]) > tolerance) return false;
    }
    return true;
  }

  void Look(const char* bytes) {
    Block block;
    for (size_t n = 0; n < kBlock; ++n) {
      block[n] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * n]) | static_cast<uint8_t>(bytes[2 * n + 1]) << 8);
    }
    static const Block silence{};
    if (Same(block.data(), m_expected.data() + m_nBlocks * kBlock, 1)) {
      ++m_nBlocks;
    } else if (!Same(block.data(), silence.data(), 0) &&
               !(m_nSeen >= 2 && Same(block.data(), m_last[m_nSeen % 2].data(), 0))) {
      m_fault = "block " + std::to_string(m_nSeen) + " after " + std::to_string(m_nBlocks) + " of the pipeline's";
    }
    m_last[m_nSeen % 2] = block;  // overwrites the block two before this one
    ++m_nSeen;
  }

  const std::string m_path;
  const std::vector<int16_t>& m_expected;
  size_t m_nOffset = 0;       // bytes of the file looked at
  size_t m_nSeen = 0;         // blocks looked at
  size_t m_nBlocks = 0;       // pipeline blocks found, in order
  std::array<Block, 2> m_last{};  // the two blocks before the next
  std::string m_fault;        // the first block that was neither
};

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
  const size_t whole = expected.size() / BlockFollower::kBlock;
  BlockFollower played(alsa_test::Folder() + "out.raw", expected);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    played.Poll();
  } while (!played.Done() && std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(Tolbex_CloseStreamSound(decoder, 0), 1);
  EXPECT_EQ(Tolbex_CloseDecoder(decoder), 1);
  EXPECT_EQ(played.Fault(), "");
  EXPECT_EQ(played.Blocks(), whole) << "every block of the stream's voice reached the card, in order";
}

}  // namespace
