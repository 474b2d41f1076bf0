// Files written by the ffmpeg tool must yield exactly the packets ffprobe sees.
#include "asf_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace tolbex::asftest {
namespace {

// Compares the reader with ffprobe, packet by packet, on files that ffmpeg writes with the options
// of each case. The test reads every frame, takes off the parameter sets that the reader adds to
// key frames, and turns the frames into the same records that ffprobe's packets use. Both lists
// are then split by type and compared in order.
struct FfmpegCase {
  const char* name;
  const char* options;
};

class FfmpegFile : public ::testing::TestWithParam<FfmpegCase> {};

TEST_P(FfmpegFile, FramesMatchFfprobePackets) {
  const std::string path = ffmpegAsf(GetParam().name, GetParam().options);
  ASSERT_FALSE(path.empty()) << "ffmpeg could not write the sample";
  const ProbeResult probe = probePackets(path);
  ASSERT_EQ(probe.nExitCode, 0) << probe.errors;
  // Guards against a nearly empty sample, on which the comparisons below would prove little.
  ASSERT_GT(probe.packets.size(), 100u);

  std::vector<ReadFrame> frames;
  AsfFileInfo info{};
  uint32_t end = 0;
  ASSERT_EQ(readAllFrames(path, frames, &info, &end), static_cast<uint32_t>(ASF_OK));
  EXPECT_EQ(end, static_cast<uint32_t>(ASF_END_OF_FILE));
  ASSERT_NE(info.videoStream, 0u);
  ASSERT_NE(info.audioStream, 0u);
  EXPECT_NE(info.videoStream, info.audioStream);
  EXPECT_EQ(info.auxiliaryStream, 0u);
  EXPECT_EQ(info.durationHours, 0u);
  EXPECT_EQ(info.durationMinutes, 0u);
  EXPECT_GE(info.durationSeconds, 3u);
  EXPECT_LE(info.durationSeconds, 4u);

  // ffmpeg keeps the H.264 parameter sets in the stream header unless asked
  // to repeat them; the reader then puts them in front of every key frame
  // that lacks them, so that decoding can start at any key frame.
  std::string extradata;
  // The csv output with p=0 is the bare number, which atoi can read; if nothing is printed the
  // size becomes 0.
  ASSERT_EQ(runCommand("ffprobe -v error -select_streams v -show_entries stream=extradata_size -of csv=p=0 '" + path +
                           "'",
                       &extradata),
            0);
  const uint32_t parameterSets = static_cast<uint32_t>(std::atoi(extradata.c_str()));
  const bool inBand = std::string(GetParam().options).find("repeat-headers=1") != std::string::npos;

  ASSERT_EQ(frames.size(), probe.packets.size());
  std::vector<ProbePacket> mine;
  size_t splitFrames = 0;
  for (const ReadFrame& f : frames) {
    ASSERT_TRUE(f.nStream == info.videoStream || f.nStream == info.audioStream);
    EXPECT_EQ(f.nKind == ASF_FRAME_KEY || f.nKind == ASF_FRAME_DELTA, true);
    uint32_t size = static_cast<uint32_t>(f.data.size());
    // With parameter sets of 40 bytes, a key packet of 1000 bytes arrives as 1040, and taking 40
    // off makes it comparable with ffprobe.
    if (f.nStream == info.videoStream && f.nKind == ASF_FRAME_KEY && !inBand) {
      EXPECT_GT(size, parameterSets);
      // Index 4 skips a four-byte start code. The low five bits of the next byte are the unit
      // type: 0x67 & 0x1F is 7.
      EXPECT_EQ(f.data[parameterSets > 4 ? 4 : 0] & 0x1F, 7) << "a key frame starts with its sequence parameter set";
      size -= parameterSets;
    }
    mine.push_back(ProbePacket{f.nStream == info.videoStream ? "video" : "audio", f.nTimestamp, size,
                               f.nKind == ASF_FRAME_KEY});
    splitFrames += f.data.size() > 512;
  }
  // Grouping by type leaves the interleaving of audio and video out of the comparison; only the
  // order within each type counts.
  auto expected = packetsByType(probe.packets);
  auto actual = packetsByType(mine);
  ASSERT_EQ(actual.size(), expected.size());
  size_t keys = 0;
  for (const auto& [type, list] : expected) {
    // A missing type would give an empty list here, and the assertion stops before that list is
    // indexed.
    ASSERT_EQ(actual[type].size(), list.size()) << type;
    for (size_t i = 0; i < list.size(); ++i) {
      SCOPED_TRACE(type + " packet " + std::to_string(i));
      EXPECT_EQ(actual[type][i].nTimestamp, list[i].nTimestamp);
      EXPECT_EQ(actual[type][i].nSize, list[i].nSize);
      // ffmpeg marks every audio packet a key packet whatever the file says.
      if (type == "video") {
        EXPECT_EQ(actual[type][i].bKey, list[i].bKey);
      }
      keys += type == "video" && list[i].bKey;
    }
  }
  EXPECT_GE(keys, 4u);
  // A frame above 512 bytes cannot fit into one packet of that size, so this proves that frames
  // were really joined from several packets.
  if (std::string(GetParam().name).find("small") != std::string::npos) {
    EXPECT_GT(splitFrames, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Asf, FfmpegFile,
                         ::testing::Values(FfmpegCase{"ffmpeg_default.asf", "-c:a wmav2"},
                                           FfmpegCase{"ffmpeg_small.asf", "-bf 0 -c:a pcm_s16le -packet_size 512"},
                                           FfmpegCase{"ffmpeg_g726.asf", "-bf 0 -x264-params repeat-headers=1 -c:a adpcm_g726 -b:a 16k"}),
                         [](const auto& info) {
                           // Drops the 7 characters of "ffmpeg_" and the 4 of ".asf", as test
                           // names may not contain a dot: ffmpeg_g726.asf becomes g726.
                           std::string n = info.param.name;
                           return n.substr(7, n.size() - 11);
                         });

} // namespace
} // namespace tolbex::asftest
