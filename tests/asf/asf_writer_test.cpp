// Our own ASF files: ffprobe reads them cleanly and sees what we wrote, and
// our reader gives back every frame byte for byte.
#include "asf_support.h"
#include "asf_writer.h"

#include <gtest/gtest.h>

namespace tolbex::asftest {
namespace {

// Packets this small force larger frames to be split, which the reader test below counts on.
AsfWriterOptions smallPackets() {
  AsfWriterOptions o{};
  o.packetSize = 1024;
  o.prerollMs = 500;
  return o;
}

TEST(AsfWriter, FfprobeReadsOurFileCleanlyWithTheFramesWeWrote) {
  const std::string path = scratchPath("own_probe.asf");
  const std::vector<Written> written = writeOwnSample(path, smallPackets());
  const ProbeResult probe = probePackets(path);
  ASSERT_EQ(probe.nExitCode, 0);
  // ffprobe runs at error level, so any text here is a complaint about the file, even when the
  // exit code is 0.
  EXPECT_TRUE(probe.errors.empty()) << probe.errors.substr(0, 600);
  ASSERT_EQ(probe.packets.size(), written.size());
  std::vector<ProbePacket> mine;
  for (const Written& w : written) {
    mine.push_back(ProbePacket{w.type, w.frame.nTimestamp, static_cast<uint32_t>(w.frame.data.size()),
                               w.frame.nKind == ASF_FRAME_KEY});
  }
  auto expected = packetsByType(mine);
  auto seen = packetsByType(probe.packets);
  // Checked before the loop, which goes through the written types only and would not notice an
  // extra one.
  ASSERT_EQ(seen.size(), 3u);
  for (const auto& [type, list] : expected) {
    ASSERT_EQ(seen[type].size(), list.size()) << type;
    for (size_t i = 0; i < list.size(); ++i) {
      SCOPED_TRACE(type + " packet " + std::to_string(i));
      EXPECT_EQ(seen[type][i].nTimestamp, list[i].nTimestamp);
      EXPECT_EQ(seen[type][i].nSize, list[i].nSize);
      EXPECT_EQ(seen[type][i].bKey, list[i].bKey);
    }
  }
  std::string streams;
  ASSERT_EQ(runCommand("ffprobe -v error -show_entries stream=codec_name,width,height,sample_rate -of csv=p=0 '" + path +
                           "'",
                       &streams),
            0);
  EXPECT_NE(streams.find("h264,176,144"), std::string::npos) << streams;
  EXPECT_NE(streams.find("adpcm_g726,8000"), std::string::npos) << streams;
}

TEST(AsfWriter, ReaderGivesBackEveryFrameAndTheDuration) {
  const std::string path = scratchPath("own_read.asf");
  const std::vector<Written> written = writeOwnSample(path, smallPackets());
  std::vector<ReadFrame> frames;
  AsfFileInfo info{};
  ASSERT_EQ(readAllFrames(path, frames, &info), static_cast<uint32_t>(ASF_OK));
  EXPECT_EQ(info.videoStream, 1u);
  EXPECT_EQ(info.audioStream, 2u);
  EXPECT_EQ(info.auxiliaryStream, 3u);
  // 100 frames of 40 ms.
  EXPECT_EQ(info.durationHours * 3600 + info.durationMinutes * 60 + info.durationSeconds, 4u);
  ASSERT_EQ(frames.size(), written.size());
  size_t split = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    // The equality covers timestamp, stream, kind and data, so this also requires the order across
    // streams to be the order written.
    EXPECT_EQ(frames[i], written[i].frame) << "frame " << i;
    split += frames[i].data.size() > 1024;
  }
  // A frame above 1024 bytes cannot fit in one packet, so at least one must exist for the test to
  // cover the joining of pieces.
  EXPECT_GT(split, 0u);
}

// The writer must put nothing into a file that changes between runs, such as the current time or a
// random id.
TEST(AsfWriter, OutputIsDeterministic) {
  const std::string a = scratchPath("own_a.asf");
  const std::string b = scratchPath("own_b.asf");
  writeOwnSample(a, AsfWriterOptions{});
  writeOwnSample(b, AsfWriterOptions{});
  const auto bytesA = readFileBytes(a);
  // Two missing files would also compare equal, as readFileBytes gives an empty vector for each.
  EXPECT_GT(bytesA.size(), 10000u);
  EXPECT_EQ(bytesA, readFileBytes(b));
}

// Follows a writer through creation, frames, a late stream and closing. The only accepted frame is
// the single byte at time 0, and reading the file at the end shows that the refused calls left no
// frame in it.
TEST(AsfWriter, RefusesMisuse) {
  const std::string path = scratchPath("own_misuse.asf");
  AsfWriter w = nullptr;
  AsfWriterOptions bad{};
  bad.packetSize = 100;
  EXPECT_EQ(ASF_CreateWriter(&w, path.c_str(), &bad), static_cast<uint32_t>(ASF_ERR_ARGUMENT));
  EXPECT_EQ(w, nullptr);
  EXPECT_EQ(ASF_CreateWriter(&w, "/nonexistent-dir/x.asf", nullptr), static_cast<uint32_t>(ASF_ERR_OPEN));
  ASSERT_EQ(ASF_CreateWriter(&w, path.c_str(), nullptr), static_cast<uint32_t>(ASF_OK));
  uint32_t video = 0;
  ASSERT_EQ(ASF_AddVideoStream(w, ASF_FOURCC('H', '2', '6', '4'), 16, 16, nullptr, 0, &video),
            static_cast<uint32_t>(ASF_OK));
  const uint8_t byte = 1;
  // Only stream 1 exists, so 0 and 2 are the numbers just outside the range.
  EXPECT_EQ(ASF_WriteFrame(w, 0, 0, 0, &byte, 1, 1), static_cast<uint32_t>(ASF_ERR_ARGUMENT));
  EXPECT_EQ(ASF_WriteFrame(w, 2, 0, 0, &byte, 1, 1), static_cast<uint32_t>(ASF_ERR_ARGUMENT));
  EXPECT_EQ(ASF_WriteFrame(w, video, -1, 0, &byte, 1, 1), static_cast<uint32_t>(ASF_ERR_ARGUMENT));
  EXPECT_EQ(ASF_WriteFrame(w, video, 0, 0, &byte, 0, 1), static_cast<uint32_t>(ASF_ERR_ARGUMENT));
  EXPECT_EQ(ASF_WriteFrame(w, video, 0, 40, &byte, 1, 1), static_cast<uint32_t>(ASF_OK));
  uint32_t late = 0;
  // Refused because a frame has already been written, and the set of streams is fixed by then.
  EXPECT_EQ(ASF_AddBinaryStream(w, &late), static_cast<uint32_t>(ASF_ERR_ARGUMENT));
  EXPECT_EQ(ASF_CloseWriter(w), static_cast<uint32_t>(ASF_OK));
  // A closed handle must be recognised and answered with an error.
  EXPECT_EQ(ASF_CloseWriter(w), static_cast<uint32_t>(ASF_ERR_ARGUMENT));

  std::vector<ReadFrame> frames;
  ASSERT_EQ(readAllFrames(path, frames), static_cast<uint32_t>(ASF_OK));
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].data, std::vector<uint8_t>{1});
}

} // namespace
} // namespace tolbex::asftest
