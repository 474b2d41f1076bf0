// Seeks land on the key frame at or before the target and hand it out first;
// ASF_ForwardIFrame walks key frame by key frame towards the start. Checked
// on ffmpeg's files, on ours with and without the simple index, and on a
// chunk-stream file.
#include "asf_support.h"

#include <gtest/gtest.h>

#include <functional>

namespace tolbex::asftest {
namespace {

using MakeFile = std::function<std::string()>;

struct NavCase {
  const char* name;
  MakeFile make;
};

std::string chunkSample() {
  std::vector<Chunk> chunks;
  for (int i = 0; i < 60; ++i) {
    chunks.push_back({i % 12 == 0 ? "00dc" : "01dc", pattern(100 + i, i), static_cast<uint32_t>((8 - (100 + i) % 8) % 8)});
    if (i % 2 == 0) {
      chunks.push_back({"01wb", pattern(84, 1000 + i), 0});
    }
  }
  const std::string path = scratchPath("nav.mad");
  writeFileBytes(path, buildChunkFile(0x0600, "KTA4400_1_N", 0, '0', chunks));
  return path;
}

std::string ownSample(bool index) {
  const std::string path = scratchPath(index ? "nav_index.asf" : "nav_noindex.asf");
  AsfWriterOptions o{};
  o.packetSize = 1500;
  o.prerollMs = 3100;
  o.noIndex = index ? 0 : 1;
  o.indexIntervalMs = 500;
  writeOwnSample(path, o);
  return path;
}

class Navigation : public ::testing::TestWithParam<NavCase> {
protected:
  void SetUp() override {
    m_path = GetParam().make();
    ASSERT_FALSE(m_path.empty());
    AsfFileInfo info{};
    ASSERT_EQ(readAllFrames(m_path, m_all, &info), static_cast<uint32_t>(ASF_OK));
    m_nVideo = info.videoStream;
    for (size_t i = 0; i < m_all.size(); ++i) {
      if (m_all[i].nStream == m_nVideo) {
        m_video.push_back(i);
        if (m_all[i].nKind == ASF_FRAME_KEY) {
          m_keys.push_back(i);
        }
      }
    }
    ASSERT_GE(m_keys.size(), 3u);
    ASSERT_EQ(ASF_CreateReader(&m_reader, m_path.c_str()), static_cast<uint32_t>(ASF_OK));
    AsfFileInfo again{};
    ASSERT_EQ(ASF_ReadFileInfo(m_reader, &again), static_cast<uint32_t>(ASF_OK));
  }
  void TearDown() override {
    if (m_reader) {
      EXPECT_EQ(ASF_DestroyReader(m_reader), static_cast<uint32_t>(ASF_OK));
    }
  }

  // Index into m_all of the key frame a seek to target must land on.
  size_t landing(int64_t target) const {
    size_t best = m_keys.front();
    bool found = false;
    for (size_t k : m_keys) {
      if (m_all[k].nTimestamp <= target && (!found || m_all[k].nTimestamp > m_all[best].nTimestamp)) {
        best = k;
        found = true;
      }
    }
    return best;
  }

  // The next n video frames read must be those that follow frame `after`.
  void expectVideoAfter(size_t after, int n) {
    auto it = std::find(m_video.begin(), m_video.end(), after);
    ASSERT_NE(it, m_video.end());
    for (int i = 0; i < n && ++it != m_video.end(); ++i) {
      ReadFrame f;
      do {
        AsfFrame block{};
        ASSERT_EQ(ASF_ReadFrame(m_reader, &block), static_cast<uint32_t>(ASF_OK));
        f = takeFrame(block);
      } while (f.nStream != m_nVideo);
      EXPECT_EQ(f, m_all[*it]) << "video frame " << i << " after frame " << after;
    }
  }

  std::string m_path;
  std::vector<ReadFrame> m_all;
  std::vector<size_t> m_video;
  std::vector<size_t> m_keys;
  uint32_t m_nVideo = 0;
  AsfReader m_reader = nullptr;
};

TEST_P(Navigation, SeekLandsOnTheKeyFrameAtOrBeforeTheTarget) {
  const int64_t k1 = m_all[m_keys[1]].nTimestamp;
  const int64_t kLast = m_all[m_keys.back()].nTimestamp;
  for (int64_t target : {int64_t{0}, k1 - 1, k1, k1 + 1, (k1 + kLast) / 2, kLast + 10, int64_t{1} << 40}) {
    SCOPED_TRACE("target " + std::to_string(target));
    ASSERT_EQ(ASF_SeekFrame(m_reader, 0, static_cast<uint32_t>(target), static_cast<uint32_t>(target >> 32), 0),
              static_cast<uint32_t>(ASF_OK));
    const size_t expected = landing(target);
    AsfFrame block{};
    ASSERT_EQ(ASF_ReadFrame(m_reader, &block), static_cast<uint32_t>(ASF_OK));
    EXPECT_EQ(takeFrame(block), m_all[expected]);
    expectVideoAfter(expected, 4);
  }
  EXPECT_EQ(ASF_SeekFrame(m_reader, 0, 0, 0x80000000u, 0), static_cast<uint32_t>(ASF_ERR_ARGUMENT));
}

TEST_P(Navigation, ForwardIFrameStepsBackKeyByKey) {
  AsfFrame block{};
  // Nothing read yet: there is no key frame before the read position.
  EXPECT_EQ(ASF_ForwardIFrame(m_reader, &block), static_cast<uint32_t>(ASF_ERR_NO_KEY_FRAME));
  EXPECT_EQ(ASF_FreeFrame(&block), static_cast<uint32_t>(ASF_OK));

  // Read up to the second delta after key frame 2: the walk starts at key frame 2.
  const size_t stop = m_video[std::find(m_video.begin(), m_video.end(), m_keys[2]) - m_video.begin() + 2];
  for (size_t i = 0; i <= stop; ++i) {
    ASSERT_EQ(ASF_ReadFrame(m_reader, &block), static_cast<uint32_t>(ASF_OK));
    ASF_FreeFrame(&block);
  }
  for (int k = 2; k >= 0; --k) {
    ASSERT_EQ(ASF_ForwardIFrame(m_reader, &block), static_cast<uint32_t>(ASF_OK)) << "key " << k;
    EXPECT_EQ(block.kind, static_cast<uint32_t>(ASF_FRAME_KEY));
    EXPECT_EQ(takeFrame(block), m_all[m_keys[k]]) << "key " << k;
  }
  EXPECT_EQ(ASF_ForwardIFrame(m_reader, &block), static_cast<uint32_t>(ASF_ERR_NO_KEY_FRAME));
  ASF_FreeFrame(&block);

  // From the last key frame a seek lands on, down to the first; reading on
  // continues after the key frame handed out last.
  const int64_t end = m_all.back().nTimestamp + 1000;
  ASSERT_EQ(ASF_SeekFrame(m_reader, 0, static_cast<uint32_t>(end), 0, 0), static_cast<uint32_t>(ASF_OK));
  for (size_t k = m_keys.size(); k-- > 1;) {
    ASSERT_EQ(ASF_ForwardIFrame(m_reader, &block), static_cast<uint32_t>(ASF_OK)) << "key " << k;
    EXPECT_EQ(takeFrame(block), m_all[m_keys[k]]) << "key " << k;
  }
  expectVideoAfter(m_keys[1], 3);
}

INSTANTIATE_TEST_SUITE_P(
    Files, Navigation,
    ::testing::Values(NavCase{"FfmpegBframes", [] { return ffmpegAsf("ffmpeg_default.asf", "-c:a wmav2"); }},
                      NavCase{"FfmpegSmallPackets",
                              [] { return ffmpegAsf("ffmpeg_small.asf", "-bf 0 -c:a pcm_s16le -packet_size 512"); }},
                      NavCase{"OwnIndexed", [] { return ownSample(true); }},
                      NavCase{"OwnWithoutIndex", [] { return ownSample(false); }},
                      NavCase{"ChunkStream", [] { return chunkSample(); }}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace tolbex::asftest
