// Every recorder format converts through the exports into files that ffprobe
// and ffmpeg read: the source's pictures exactly, its sound as it decodes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "avi_support.h"
#include "tolbex.h"

namespace avitest {
namespace {

using samplecard::RecorderSound;

// One recorder format and what its conversion must give. Channels from withContent up to channels
// still get an output file, but one without pictures or sound.
struct Format {
  const char* extension;
  int32_t channels;     // what the start reports
  int32_t withContent;  // channels the sample file fills
  RecorderSound sound;
};

const Format kFormats[] = {
    {".stm", 1, 1, RecorderSound::MuLaw},    {".atm", 1, 1, RecorderSound::Mpeg},
    {".mad", 4, 2, RecorderSound::ImaAdpcm}, {".car", 4, 2, RecorderSound::MuLaw},
    {".m65", 4, 2, RecorderSound::MuLaw},    {".sgf", 1, 1, RecorderSound::Voice},
    {".asf", 1, 1, RecorderSound::Voice},
};

// Googletest finds this by argument-dependent lookup and prints the extension in failures in place
// of the raw bytes of the struct.
void PrintTo(const Format& f, std::ostream* os) { *os << f.extension; }

// The dot is skipped because a test name may hold only letters, digits and underscores.
std::string Name(const ::testing::TestParamInfo<Format>& info) { return info.param.extension + 1; }

// One state runs through all frames, as the decoders adapt from one frame to the next. A frame
// that fails gives an empty result for the whole sound, which the callers' check for a non-empty
// reference turns into a failure.
std::vector<int16_t> VoiceDecode(int mode, const std::vector<std::vector<uint8_t>>& frames) {
  std::vector<int16_t> pcm;
  uint8_t state[128] = {};
  HI_VOICE_DecReset(state, mode);
  for (const auto& frame : frames) {
    std::vector<uint8_t> copy = frame;
    int16_t samples[HI_VOICE_MAX_SAMPLES + 8];
    int16_t count = 0;
    if (HI_VOICE_DecodeFrame(state, copy.data(), samples, &count) != 0) return {};
    pcm.insert(pcm.end(), samples, samples + count);
  }
  return pcm;
}

// The G.711 mu-law expansion.
int16_t MuLawExpand(uint8_t code) {
  // Mu-law bytes are stored inverted. After the complement, bit 7 is the sign, bits 4 to 6 the
  // shift and the low four bits the step; 0x84 is the bias added before the shift and taken off
  // after it. Code 0xFF gives 0, and code 0x00 gives 132 - (252 << 7) = -32124.
  const int u = ~code & 0xFF;
  const int t = (((u & 0x0F) << 3) + 0x84) << ((u & 0x70) >> 4);
  return static_cast<int16_t>((u & 0x80) ? 0x84 - t : t - 0x84);
}

// Payload bytes as one voice frame of the given mode's layout.
std::vector<uint8_t> AsVoiceFrame(const uint8_t* data, size_t length) {
  // The header holds the length in 16-bit words, low byte first, so the payload should have an
  // even length. 504 bytes are 252 words, stored as 0xFC and 0x00.
  std::vector<uint8_t> frame(4 + length);
  frame[1] = 0x01;
  frame[2] = static_cast<uint8_t>(length / 2);
  frame[3] = static_cast<uint8_t>((length / 2) >> 8);
  if (length) std::memcpy(frame.data() + 4, data, length);
  return frame;
}

// What the source's sound decodes to, with independent decoders: the voice
// codec for G.711, IMA ADPCM and G.726, ffmpeg for MPEG audio.
std::vector<int16_t> ExpectedSound(const std::string& source, int channel, RecorderSound sound) {
  const auto blocks = SourceAudio(source, channel);
  std::vector<std::vector<uint8_t>> frames;
  switch (sound) {
    case RecorderSound::MuLaw: {
      // The raw block is the 4-byte length word and the 504 bytes after it.
      std::vector<int16_t> pcm;
      for (const auto& b : blocks) {
        // The length word is expanded like sound, so a block of 504 bytes starts with the codes
        // 0xF8, 0x01, 0 and 0 and yields 508 samples.
        const uint8_t word[4] = {static_cast<uint8_t>(b.size()), static_cast<uint8_t>(b.size() >> 8), 0, 0};
        for (uint8_t code : word) pcm.push_back(MuLawExpand(code));
        for (uint8_t code : b) pcm.push_back(MuLawExpand(code));
      }
      return pcm;
    }
    case RecorderSound::ImaAdpcm:
      // These blocks are bare payload and need a frame header before the voice decoder can take
      // them. The Voice blocks below are passed on as they are, so they must already be whole
      // frames.
      for (const auto& b : blocks) frames.push_back(AsVoiceFrame(b.data(), b.size()));
      return VoiceDecode(35, frames);
    case RecorderSound::Voice:
      return VoiceDecode(6, blocks);
    case RecorderSound::Mpeg: {
      std::vector<uint8_t> stream;
      // The blocks are joined before decoding, because ffmpeg reads the sound as one continuous
      // stream from a file.
      for (const auto& b : blocks) stream.insert(stream.end(), b.begin(), b.end());
      // The channel is part of the name so that one channel's stream does not overwrite another's.
      const std::string mp2 = ScratchFolder() + "/source-" + std::to_string(channel) + ".mp2";
      if (!WriteBytes(mp2, stream)) return {};
      int rc = 0;
      return DecodedAudio(mp2, &rc);
    }
    case RecorderSound::None:
      break;
  }
  return {};
}

double SnrDb(const std::vector<int16_t>& reference, const std::vector<int16_t>& test) {
  double signal = 0, noise = 0;
  // Only the common length counts, so the caller compares the sizes as well. Equal signals give
  // 200 instead of a division by zero.
  for (size_t i = 0; i < std::min(reference.size(), test.size()); ++i) {
    signal += static_cast<double>(reference[i]) * reference[i];
    const double d = static_cast<double>(reference[i]) - test[i];
    noise += d * d;
  }
  return noise == 0 ? 200 : 10 * std::log10(signal / noise);
}

// The reference pictures as an elementary stream, hashed by ffmpeg.
std::vector<std::string> ExpectedHashes(int channel, samplecard::VideoCodec codec) {
  std::vector<uint8_t> stream;
  for (const auto& frame : RecorderPictures(codec)[static_cast<size_t>(channel)]) {
    stream.insert(stream.end(), frame.data.begin(), frame.data.end());
  }
  const bool mpeg4 = codec == samplecard::VideoCodec::kMpeg4;
  // The file extension tells ffmpeg which kind of raw stream to expect, as a bare elementary
  // stream has no container to say so.
  const std::string path = ScratchFolder() + "/pictures-" + std::to_string(channel) + (mpeg4 ? ".m4v" : ".h264");
  // An empty list cannot pass for a match: the test first requires 125 hashes.
  if (!WriteBytes(path, stream)) return {};
  int rc = 0;
  return VideoHashes(path, &rc);
}

class Conversion : public ::testing::TestWithParam<Format> {};

TEST_P(Conversion, AviFilesHoldTheSourcesPicturesAndSound) {
  const Format& f = GetParam();
  const std::string source = RecorderFile(f.extension);
  ASSERT_FALSE(source.empty());
  // Each format converts into its own folder, so the count of files below sees this job's output
  // alone.
  const std::string out = NewFolder(std::string("avi_") + (f.extension + 1));
  TOLBEX_HANDLE handle = Tolbex_OpenAviHandle();
  ASSERT_NE(handle, nullptr);
  // The last argument 0 asks for AVI files; the chunk stream test below passes 1.
  const Job job = Convert(handle, source, out, 0);
  ASSERT_EQ(job.started, 1);
  EXPECT_EQ(job.channels, f.channels);
  ASSERT_FALSE(job.reports.empty());
  EXPECT_EQ(job.reports.back(), Report(0, 100));
  EXPECT_TRUE(Monotone(job.reports));
  // A job that succeeds starts with 5 percent and ends with 100, and its progress does not go back
  // in between.
  EXPECT_EQ(job.reports.front(), Report(0, 5));
  EXPECT_EQ(Tolbex_CloseAviHandle(handle), 1);
  // Only the outputs remain.
  EXPECT_EQ(FilesIn(out).size(), static_cast<size_t>(f.channels));

  for (int c = 0; c < f.channels; ++c) {
    SCOPED_TRACE("channel " + std::to_string(c + 1));
    const std::string avi = OutputName(out, source, f.channels, c, ".avi");
    std::string probe;
    // With these options ffprobe prints one line per stream with bare values separated by bars. A
    // sound stream has no size and shows its frame rate as 0/0.
    ASSERT_EQ(RunCommand("ffprobe -v error -show_entries stream=codec_type,codec_name,width,height,r_frame_rate "
                         "-of compact=p=0:nk=1 '" + avi + "'",
                         &probe),
              0);
    // Mu-law sound stays in its coded form; the other kinds are stored as 16-bit linear samples.
    const std::string expectedAudio = f.sound == RecorderSound::MuLaw ? "pcm_mulaw" : "pcm_s16le";
    // The header names the codec the pictures are; a channel without
    // pictures keeps H.264.
    const samplecard::VideoCodec codec = RecorderCodec(f.extension);
    const std::string expectedVideo = codec == samplecard::VideoCodec::kMpeg4 && c < f.withContent ? "mpeg4" : "h264";
    EXPECT_EQ(probe, expectedVideo + "|video|352|288|25/1\n" + expectedAudio + "|audio|0/0\n");
    if (c >= f.withContent) {
      // For .mad, .car and .m65 these are channels 3 and 4: the file must exist and have valid
      // headers, yet contain no chunks.
      EXPECT_TRUE(AviChunks(avi).empty());
      continue;
    }
    int rc = -1;
    const std::vector<std::string> hashes = VideoHashes(avi, &rc);
    EXPECT_EQ(rc, 0);
    const std::vector<std::string> expected = ExpectedHashes(f.extension == std::string(".asf") ? 0 : c, codec);
    // Checked before the comparison, since two empty lists would be equal if ffmpeg read nothing
    // on either side.
    ASSERT_EQ(expected.size(), 125u);
    EXPECT_EQ(hashes, expected);

    const std::vector<int16_t> sound = DecodedAudio(avi, &rc);
    EXPECT_EQ(rc, 0);
    const std::vector<int16_t> reference = ExpectedSound(source, c, f.sound);
    ASSERT_FALSE(reference.empty());
    // MPEG audio is decoded by two different paths, so it is held to 30 dB, an error of at most a
    // thousandth of the signal's energy. The size is compared separately because SnrDb ignores a
    // missing tail. The other kinds must match sample for sample.
    if (f.sound == RecorderSound::Mpeg) {
      EXPECT_EQ(sound.size(), reference.size());
      EXPECT_GT(SnrDb(reference, sound), 30.0);
    } else {
      EXPECT_EQ(sound, reference);
    }
  }
}

// Mode 1 writes the chunks without AVI headers or index, so ChunksOf can read the file from its
// first byte to its last.
TEST_P(Conversion, ChunkStreamFilesHoldTheBarePictures) {
  const Format& f = GetParam();
  const std::string source = RecorderFile(f.extension);
  const std::string out = NewFolder(std::string("stream_") + (f.extension + 1));
  TOLBEX_HANDLE handle = Tolbex_OpenAviHandle();
  const Job job = Convert(handle, source, out, 1);
  ASSERT_EQ(job.started, 1);
  EXPECT_EQ(job.channels, f.channels);
  ASSERT_FALSE(job.reports.empty());
  EXPECT_EQ(job.reports.back(), Report(0, 100));
  EXPECT_TRUE(Monotone(job.reports));
  EXPECT_EQ(Tolbex_CloseAviHandle(handle), 1);
  EXPECT_EQ(FilesIn(out).size(), static_cast<size_t>(f.channels));
  for (int c = 0; c < f.withContent; ++c) {
    const std::string mpeg = OutputName(out, source, f.channels, c, ".mpeg");
    const std::vector<uint8_t> bytes = ReadBytes(mpeg);
    const std::vector<Chunk> chunks = ChunksOf(bytes, 0, bytes.size());
    std::vector<std::vector<uint8_t>> pictures;
    size_t audio = 0;
    for (const Chunk& chunk : chunks) {
      // Key pictures and the others have different ids; both are collected in file order, so that
      // position i lines up with reference picture i.
      if (chunk.id == "00db" || chunk.id == "00dc") pictures.push_back(chunk.data);
      if (chunk.id == "01wb") ++audio;
    }
    const auto& reference =
        RecorderPictures(RecorderCodec(f.extension))[static_cast<size_t>(f.extension == std::string(".asf") ? 0 : c)];
    ASSERT_EQ(pictures.size(), reference.size()) << mpeg;
    for (size_t i = 0; i < pictures.size(); ++i) EXPECT_EQ(pictures[i], reference[i].data) << "picture " << i;
    // One sound chunk is expected for each sound block of the source.
    EXPECT_EQ(audio, SourceAudio(source, c).size());
    // Every chunk was taken whole: nothing is left over.
    size_t total = 0;
    // Each chunk takes 8 bytes for id and length plus its data. If the sum equals the file size,
    // there is neither padding between the chunks nor a remainder after them.
    for (const Chunk& chunk : chunks) total += 8 + chunk.data.size();
    EXPECT_EQ(total, bytes.size());
  }
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, Conversion, ::testing::ValuesIn(kFormats), Name);

}  // namespace
}  // namespace avitest
