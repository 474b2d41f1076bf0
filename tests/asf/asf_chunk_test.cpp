// Recorder chunk-stream files read frame by frame: kinds, streams, lengths,
// timestamps from the header's frame interval, padding between chunks.
#include "asf_support.h"

#include <gtest/gtest.h>

namespace tolbex::asftest {
namespace {

// Builds chunk files in memory, writes them to scratch paths and checks what the reader makes of
// them. A chunk's tag decides its stream and kind, while its time comes from counting video frames
// and multiplying by an interval that depends on the header's code, name, level and standard. The
// other tests cover how such a file is recognised and how reading goes on across stray bytes.
// buildChunkFile puts a 512-byte header in front of the chunks, which has to be skipped when files
// are joined.
constexpr uint32_t kVideo = 1;
constexpr uint32_t kAudio = 2;
constexpr uint32_t kAux = 3;
// Chunks tagged 08dc come out on this stream; the file information is checked for the other three
// numbers only.
constexpr uint32_t kAlarm = 4;

// Only video chunks advance the clock; the other kinds take the time of the latest video frame on
// their channel. The second 01dc is the third video frame of channel '0', so it gets 2 * 80 = 160,
// and the aux and alarm chunks before it stay at 80.
TEST(ChunkFile, FramesCarryKindStreamLengthAndTime) {
  // Rate level 1, standard '0': 80 ms between frames.
  const std::vector<Chunk> chunks = {
      {"00dc", pattern(300, 1), 0}, {"01wb", pattern(84, 2), 0},  {"01dc", pattern(45, 3), 3},
      {"09dc", pattern(17, 4), 0},  {"08dc", pattern(8, 5), 0},   {"01dc", pattern(64, 6), 0},
      {"10dc", pattern(90, 7), 0},  {"11wb", pattern(20, 8), 0},  {"00dc", pattern(250, 9), 0},
      {"01wb", pattern(84, 10), 0},
  };
  const std::string path = scratchPath("clip.mad");
  writeFileBytes(path, buildChunkFile(0x0600, "KTA4400_1_N", 1, '0', chunks));

  std::vector<ReadFrame> frames;
  AsfFileInfo info{};
  uint32_t end = 0;
  ASSERT_EQ(readAllFrames(path, frames, &info, &end), static_cast<uint32_t>(ASF_OK));
  EXPECT_EQ(end, static_cast<uint32_t>(ASF_END_OF_FILE));
  EXPECT_EQ(info.videoStream, kVideo);
  EXPECT_EQ(info.audioStream, kAudio);
  EXPECT_EQ(info.auxiliaryStream, kAux);

  struct Expect {
    uint32_t stream;
    uint32_t kind;
    int64_t ts;
  };
  // Channel '1' frames are numbered apart from the main channel '0'.
  const Expect expected[] = {
      {kVideo, ASF_FRAME_KEY, 0},     {kAudio, ASF_FRAME_DELTA, 0},   {kVideo, ASF_FRAME_DELTA, 80},
      {kAux, ASF_FRAME_DELTA, 80},    {kAlarm, ASF_FRAME_DELTA, 80},  {kVideo, ASF_FRAME_DELTA, 160},
      {kVideo + 32, ASF_FRAME_KEY, 0}, {kAudio + 32, ASF_FRAME_DELTA, 0}, {kVideo, ASF_FRAME_KEY, 240},
      {kAudio, ASF_FRAME_DELTA, 240},
  };
  // Stops the test on a mismatch, since the loop indexes chunks and expected by frame number.
  ASSERT_EQ(frames.size(), chunks.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE("chunk " + std::to_string(i));
    // Padding must not leak into the data: the 45-byte chunk followed by 3 filler bytes comes back
    // as 45 bytes.
    EXPECT_EQ(frames[i].data, chunks[i].payload);
    // Channel '1' uses the main channel's stream numbers plus 32, so its video is stream 33 and
    // its audio 34.
    EXPECT_EQ(frames[i].nStream, expected[i].stream);
    EXPECT_EQ(frames[i].nKind, expected[i].kind);
    EXPECT_EQ(frames[i].nTimestamp, expected[i].ts);
  }
}

// The first four fields go into the file header; interval is the expected number of milliseconds
// between video frames.
struct IntervalCase {
  uint16_t code;
  const char* name;
  int8_t level;
  char standard;
  int64_t interval;
};

class ChunkInterval : public ::testing::TestWithParam<IntervalCase> {};

TEST_P(ChunkInterval, FromTheHeaderOfAKnownModel) {
  const IntervalCase& c = GetParam();
  std::vector<Chunk> chunks;
  for (int i = 0; i < 30; ++i) {
    chunks.push_back({i % 10 == 0 ? "00dc" : "01dc", pattern(20, i), 0});
  }
  const std::string path = scratchPath("interval.stm");
  writeFileBytes(path, buildChunkFile(c.code, c.name, c.level, c.standard, chunks));
  std::vector<ReadFrame> frames;
  AsfFileInfo info{};
  ASSERT_EQ(readAllFrames(path, frames, &info), static_cast<uint32_t>(ASF_OK));
  ASSERT_EQ(frames.size(), 30u);
  // The first of the 30 frames is at 0, so the last is at 29 intervals, while the duration counts
  // all 30. At 133 ms that is 3857 for the last frame and 3990 ms in total, reported as 3 whole
  // seconds.
  EXPECT_EQ(frames[29].nTimestamp, 29 * c.interval);
  EXPECT_EQ(info.durationSeconds + 60 * info.durationMinutes, static_cast<uint32_t>(30 * c.interval / 1000));
}

// The last three cases each differ from the first in a single field, so each shows that one
// mismatch alone is enough to lose the 80 ms interval.
INSTANTIATE_TEST_SUITE_P(
    Chunk, ChunkInterval,
    ::testing::Values(IntervalCase{0x0600, "KTA4400_1_N", 1, '0', 80}, IntervalCase{0x0200, "KTA4100_1_N", 2, '1', 133},
                      IntervalCase{0x0603, "KTA4600_2_N", 5, '0', 1280},
                      IntervalCase{0x4400, "KTBQX7700_1_", 4, '2', 533},
                      // Level out of range, unknown model, name differing in its last byte: 40 ms.
                      IntervalCase{0x0600, "KTA4400_1_N", 6, '0', 40}, IntervalCase{0x0700, "KTA4400_1_N", 1, '0', 40},
                      IntervalCase{0x0600, "KTA4400_1_X", 1, '0', 40}));

// The name clip.bin has no known extension, so that file can open only by its chunks. The others
// also try upper case and further extensions.
TEST(ChunkFile, RecognisedByContentOrExtension) {
  const std::vector<Chunk> chunks = {{"00dc", pattern(40, 1), 0}, {"01dc", pattern(40, 2), 0}};
  const auto file = buildChunkFile(0, "", 0, '0', chunks);
  for (const char* name : {"clip.bin", "CLIP.MAD", "clip.m65", "clip.car", "clip.atm"}) {
    const std::string path = scratchPath(name);
    writeFileBytes(path, file);
    std::vector<ReadFrame> frames;
    EXPECT_EQ(readAllFrames(path, frames), static_cast<uint32_t>(ASF_OK)) << name;
    EXPECT_EQ(frames.size(), 2u) << name;
  }
  // Without chunks a known extension still opens (no frames); another name does not.
  const std::vector<uint8_t> empty(4096, 0);
  const std::string known = scratchPath("blank.stm");
  writeFileBytes(known, empty);
  std::vector<ReadFrame> frames;
  uint32_t end = 0;
  EXPECT_EQ(readAllFrames(known, frames, nullptr, &end), static_cast<uint32_t>(ASF_OK));
  EXPECT_TRUE(frames.empty());
  EXPECT_EQ(end, static_cast<uint32_t>(ASF_END_OF_FILE));
  const std::string unknown = scratchPath("blank.bin");
  writeFileBytes(unknown, empty);
  AsfReader r = nullptr;
  EXPECT_EQ(ASF_CreateReader(&r, unknown.c_str()), static_cast<uint32_t>(ASF_ERR_FORMAT));
  EXPECT_EQ(r, nullptr);
}

TEST(ChunkFile, ResynchronisesOverGarbageAndStopsAtACutChunk) {
  std::vector<uint8_t> file = buildChunkFile(0, "", 0, '0', {{"00dc", pattern(33, 1), 0}});
  // The bytes '0' and 'd' look like the start of a tag but do not complete one, so the search has
  // to move on past them.
  const auto junk = std::vector<uint8_t>{0xFF, 0x12, '0', 'd', 'x', 0x00, 0x99};
  file.insert(file.end(), junk.begin(), junk.end());
  const auto tail = buildChunkFile(0, "", 0, '0', {{"01dc", pattern(21, 2), 0}, {"01wb", pattern(50, 3), 0}});
  // The tail's own header is dropped, so its chunks follow the junk directly.
  file.insert(file.end(), tail.begin() + 512, tail.end());
  // A last chunk whose length runs past the end of the file.
  const auto cut = buildChunkFile(0, "", 0, '0', {{"01dc", pattern(100, 4), 0}});
  // Keeps 60 bytes of a chunk that announces a 100-byte payload. It must end the reading as a
  // normal end of file and yield no fourth frame.
  file.insert(file.end(), cut.begin() + 512, cut.begin() + 512 + 60);
  const std::string path = scratchPath("resync.mad");
  writeFileBytes(path, file);
  std::vector<ReadFrame> frames;
  uint32_t end = 0;
  ASSERT_EQ(readAllFrames(path, frames, nullptr, &end), static_cast<uint32_t>(ASF_OK));
  EXPECT_EQ(end, static_cast<uint32_t>(ASF_END_OF_FILE));
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].data, pattern(33, 1));
  EXPECT_EQ(frames[1].data, pattern(21, 2));
  // Skipped junk does not count as time: this is the second video frame, and the blank header
  // gives the default 40 ms.
  EXPECT_EQ(frames[1].nTimestamp, 40);
  EXPECT_EQ(frames[2].data, pattern(50, 3));
}

} // namespace
} // namespace tolbex::asftest
