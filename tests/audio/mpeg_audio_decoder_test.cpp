#include "audio/mpeg_audio_decoder.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "mpeg_audio_oracle_support.h"

namespace tolbex::audio {
namespace {

using audiotest::FrameSpan;

// Two tones per channel, all well below the top subband.
const char kTones48[] =
    "aevalsrc=0.3*sin(2*PI*440*t)+0.15*sin(2*PI*3150*t)+0.1*sin(2*PI*9100*t)|"
    "0.3*sin(2*PI*1000*t)+0.15*sin(2*PI*6100*t)+0.1*sin(2*PI*250*t):s=48000:d=3";
// Tones plus low-passed noise, so that the large Huffman tables are used.
const char kTonesNoise48[] =
    "aevalsrc=0.3*sin(2*PI*440*t)+0.1*sin(2*PI*3150*t)|0.3*sin(2*PI*1000*t)+0.1*sin(2*PI*250*t):s=48000:d=3[a];"
    "anoisesrc=d=3:c=pink:r=48000:a=0.3,lowpass=f=11000,lowpass=f=11000[n];"
    "[a][n]amix=inputs=2:normalize=0,aformat=channel_layouts=stereo";
// Decaying bursts: the encoder switches to short blocks.
const char kBursts[] =
    "aevalsrc=0.6*sin(2*PI*700*t)*exp(-20*mod(t\\,0.25))|0.6*sin(2*PI*1300*t)*exp(-30*mod(t\\,0.3)):s=48000:d=3,"
    "lowpass=f=7000";
// Nearly identical channels: joint stereo with mid/side coding.
const char kCorrelated[] =
    "aevalsrc=0.3*sin(2*PI*440*t)+0.1*sin(2*PI*3150*t)|0.28*sin(2*PI*440*t)+0.1*sin(2*PI*3150*t+0.3):s=44100:d=3";

struct DecodedStream {
  std::vector<int16_t> pcm;
  int nFrames = 0;
  int nOutputBytes = 0;
  int nSampleRate = 0;
  int nChannels = 0;
  bool bAllDecoded = true;
};

// Feeds every frame with its own length, the way a demultiplexer would.
DecodedStream DecodeStream(const std::vector<uint8_t>& stream) {
  DecodedStream result;
  MpegAudioDecoder decoder;
  for (const FrameSpan& f : audiotest::SplitFrames(stream)) {
    const uint8_t* frame = stream.data() + f.nOffset;
    if (!decoder.IsStarted() && decoder.Start(frame, f.nBytes) != MpegAudioDecoder::kStartOk) {
      result.bAllDecoded = false;
      return result;
    }
    const uint8_t* out = decoder.Decode(frame, f.nBytes);
    if (!out) {
      result.bAllDecoded = false;
      return result;
    }
    const auto* samples = reinterpret_cast<const int16_t*>(out);
    result.pcm.insert(result.pcm.end(), samples, samples + decoder.OutputBytesPerFrame() / 2);
    ++result.nFrames;
  }
  result.nOutputBytes = decoder.OutputBytesPerFrame();
  result.nSampleRate = decoder.SampleRate();
  result.nChannels = decoder.Channels();
  return result;
}

struct OracleCase {
  const char* pName;
  std::string source;
  std::string codec;
  int nSampleRate;
  int nChannels;
  int nOutputBytes;  // per frame
};

void PrintTo(const OracleCase& c, std::ostream* os) { *os << c.pName; }

class MpegAudioOracleTest : public ::testing::TestWithParam<OracleCase> {};

// Whole streams from real encoders, decoded by us frame by frame and by
// libmpg123, must agree to 80 dB; the output size per frame follows the layer,
// version and channel count.
TEST_P(MpegAudioOracleTest, MatchesReferenceDecoder) {
  const OracleCase& c = GetParam();
  const std::vector<uint8_t> stream =
      audiotest::EncodeWithFfmpeg(std::string(c.pName) + ".bin", c.source, c.codec);
  ASSERT_FALSE(stream.empty()) << "ffmpeg failed";
  const DecodedStream ours = DecodeStream(stream);
  ASSERT_TRUE(ours.bAllDecoded);
  ASSERT_GT(ours.nFrames, 20);
  EXPECT_EQ(ours.nSampleRate, c.nSampleRate);
  EXPECT_EQ(ours.nChannels, c.nChannels);
  EXPECT_EQ(ours.nOutputBytes, c.nOutputBytes);

  const std::vector<int16_t> reference = audiotest::DecodeWithMpg123(stream, c.nSampleRate, c.nChannels);
  ASSERT_EQ(reference.size(), ours.pcm.size());
  EXPECT_GT(audiotest::RmsOf(reference), 1000.0);
  EXPECT_GE(audiotest::SnrDb(reference, ours.pcm), 80.0);
}

INSTANTIATE_TEST_SUITE_P(
    MpegAudioStreams, MpegAudioOracleTest,
    ::testing::Values(
        OracleCase{"layer2_48k_stereo_192k", kTones48, "-c:a mp2 -b:a 192k", 48000, 2, 4608},
        OracleCase{"layer2_32k_mono_48k", kTones48, "-ac 1 -ar 32000 -c:a mp2 -b:a 48k", 32000, 1, 2304},
        OracleCase{"layer2_48k_stereo_64k", kTones48, "-c:a mp2 -b:a 64k", 48000, 2, 4608},
        OracleCase{"layer2_44k_stereo_256k", kTones48, "-ar 44100 -c:a mp2 -b:a 256k", 44100, 2, 4608},
        OracleCase{"layer2_24k_stereo_lsf", kTones48, "-ar 24000 -c:a mp2 -b:a 96k", 24000, 2, 4608},
        OracleCase{"layer2_joint_crc", kTones48,
                   "-c:a libtwolame -b:a 160k -mode joint_stereo -error_protection 1", 48000, 2, 4608},
        OracleCase{"layer3_44k_stereo", kTonesNoise48, "-ar 44100 -c:a libmp3lame -b:a 128k", 44100, 2, 4608},
        OracleCase{"layer3_48k_stereo_320k", kTonesNoise48, "-c:a libmp3lame -b:a 320k", 48000, 2, 4608},
        OracleCase{"layer3_48k_mono", kTones48, "-ac 1 -c:a libmp3lame -b:a 96k", 48000, 1, 2304},
        OracleCase{"layer3_22k_mpeg2", kTonesNoise48, "-af lowpass=f=9000 -ar 22050 -c:a libmp3lame -b:a 64k", 22050,
                   2, 2304},
        OracleCase{"layer3_24k_mpeg2_bursts", kBursts, "-ar 24000 -c:a libmp3lame -b:a 48k", 24000, 2, 2304},
        OracleCase{"layer3_44k_bursts", kBursts, "-ar 44100 -c:a libmp3lame -b:a 160k", 44100, 2, 4608},
        OracleCase{"layer3_44k_mid_side", kCorrelated, "-c:a libmp3lame -b:a 96k -joint_stereo 1", 44100, 2, 4608},
        OracleCase{"layer3_8k_mpeg25", kTones48, "-af lowpass=f=3500 -ar 8000 -c:a libmp3lame -b:a 24k", 8000, 2,
                   2304}),
    [](const ::testing::TestParamInfo<OracleCase>& info) { return std::string(info.param.pName); });

// Layer I has no encoder at hand; these streams come from a small encoder that
// places tones straight into subbands.
struct Layer1Case {
  const char* pName;
  audiotest::Layer1Stream stream;
  int nSampleRate;
  int nChannels;
};

std::vector<audiotest::SubbandTone> Layer1Tones() {
  return {{0, 1, 0.5, 0.031}, {0, 4, 0.2, 0.113}, {0, 9, 0.1, 0.27}, {1, 2, 0.4, 0.052},
          {1, 6, 0.15, 0.19},  {1, 12, 0.08, 0.33}, {0, 15, 0.05, 0.41}};
}

audiotest::Layer1Stream Layer1(int version, int rateIndex, int bitRateIndex, int mode, int modeExt, bool crc,
                                std::vector<audiotest::SubbandTone> tones) {
  audiotest::Layer1Stream s;
  s.nVersion = version;
  s.nSampleRateIndex = rateIndex;
  s.nBitRateIndex = bitRateIndex;
  s.nMode = mode;
  s.nModeExtension = modeExt;
  s.bCrc = crc;
  s.tones = std::move(tones);
  return s;
}

std::vector<audiotest::SubbandTone> MonoTones() {
  std::vector<audiotest::SubbandTone> tones;
  for (auto t : Layer1Tones()) {
    t.nChannel = 0;
    tones.push_back(t);
  }
  return tones;
}

TEST(MpegAudioLayer1Test, MatchesReferenceDecoder) {
  const Layer1Case cases[] = {
      {"stereo_48k", Layer1(0, 1, 12, 0, 0, false, Layer1Tones()), 48000, 2},
      {"joint_stereo_44k_crc", Layer1(0, 0, 12, 1, 1, true, Layer1Tones()), 44100, 2},
      {"mono_mpeg2_24k", Layer1(1, 1, 14, 3, 0, false, MonoTones()), 24000, 1},
  };
  for (const Layer1Case& c : cases) {
    SCOPED_TRACE(c.pName);
    const std::vector<uint8_t> stream = audiotest::EncodeLayer1(c.stream);
    ASSERT_FALSE(stream.empty());
    const DecodedStream ours = DecodeStream(stream);
    ASSERT_TRUE(ours.bAllDecoded);
    EXPECT_EQ(ours.nFrames, c.stream.nFrames);
    EXPECT_EQ(ours.nOutputBytes, 384 * 2 * c.nChannels);
    EXPECT_EQ(ours.nSampleRate, c.nSampleRate);
    const std::vector<int16_t> reference = audiotest::DecodeWithMpg123(stream, c.nSampleRate, c.nChannels);
    ASSERT_EQ(reference.size(), ours.pcm.size());
    EXPECT_GT(audiotest::RmsOf(reference), 1000.0);
    EXPECT_GE(audiotest::SnrDb(reference, ours.pcm), 80.0);
  }
}

// No encoder at hand writes intensity stereo; these frames use it in every
// band above the right channel's last value, alone and with mid/side.
TEST(MpegAudioLayer3Test, IntensityStereoMatchesReferenceDecoder) {
  for (int nModeExtension : {1, 3}) {
    SCOPED_TRACE(nModeExtension);
    const std::vector<uint8_t> stream = audiotest::EncodeLayer3Intensity(nModeExtension, 40);
    ASSERT_FALSE(stream.empty());
    const DecodedStream ours = DecodeStream(stream);
    ASSERT_TRUE(ours.bAllDecoded);
    EXPECT_EQ(ours.nFrames, 40);
    const std::vector<int16_t> reference = audiotest::DecodeWithMpg123(stream, 48000, 2);
    ASSERT_EQ(reference.size(), ours.pcm.size());
    EXPECT_GT(audiotest::RmsOf(reference), 300.0);
    EXPECT_GE(audiotest::SnrDb(reference, ours.pcm), 80.0);
  }
}

// Energy coded in subband 31 never reaches the output: a Layer I stream with a
// tone there decodes exactly like the same stream without it.
TEST(MpegAudioBandLimitTest, TopSubbandIsSilentInLayer1) {
  std::vector<audiotest::SubbandTone> tones = {{0, 3, 0.3, 0.07}, {1, 5, 0.3, 0.11}};
  const std::vector<uint8_t> without = audiotest::EncodeLayer1(Layer1(0, 1, 12, 0, 0, false, tones));
  tones.push_back({0, 31, 0.5, 0.2});
  tones.push_back({1, 31, 0.5, 0.3});
  const std::vector<uint8_t> with = audiotest::EncodeLayer1(Layer1(0, 1, 12, 0, 0, false, tones));

  const std::vector<int16_t> referenceWith = audiotest::DecodeWithMpg123(with, 48000, 2);
  const std::vector<int16_t> referenceWithout = audiotest::DecodeWithMpg123(without, 48000, 2);
  ASSERT_LT(audiotest::SnrDb(referenceWithout, referenceWith), 10.0) << "the stream must carry subband 31";
  EXPECT_GE(audiotest::SnrDb(referenceWithout, DecodeStream(with).pcm), 80.0);
}

// A 23.75 kHz tone at 48 kHz lies in subband 31 (23.25 to 24 kHz): the
// reference decoder plays it, ours keeps only what the analysis filter's
// transition band let into subband 30, 50 dB down. (Closer to the band edge
// more leaks: a 23.5 kHz tone comes out 33 dB down.) This encoder has no
// psychoacoustic model, so it keeps the tone.
TEST(MpegAudioBandLimitTest, TopSubbandToneIsSilentInLayer3) {
  const std::vector<uint8_t> stream = audiotest::EncodeWithFfmpeg(
      "layer3_tone_23k75.bin", "aevalsrc=0.5*sin(2*PI*23750*t):s=48000:d=2", "-ac 1 -c:a libshine -b:a 128k");
  ASSERT_FALSE(stream.empty());
  const DecodedStream ours = DecodeStream(stream);
  ASSERT_TRUE(ours.bAllDecoded);
  const std::vector<int16_t> reference = audiotest::DecodeWithMpg123(stream, 48000, 1);
  const double dReference = audiotest::RmsOf(reference);
  ASSERT_GT(dReference, 3000.0) << "the encoder must keep the tone";
  EXPECT_LT(audiotest::RmsOf(ours.pcm), dReference / 316.0);
}

}  // namespace
}  // namespace tolbex::audio
