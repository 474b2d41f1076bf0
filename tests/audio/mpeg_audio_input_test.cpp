#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "audio/mpeg_audio_decoder.h"
#include "mpeg_audio_oracle_support.h"

namespace tolbex::audio {
namespace {

using Frames = std::vector<std::vector<uint8_t>>;

const char kTones[] = "aevalsrc=0.3*sin(2*PI*440*t)+0.1*sin(2*PI*3150*t)|0.3*sin(2*PI*1000*t):s=48000:d=1";

// The frames of an ffmpeg-made stream, each in an allocation of its own size,
// so that any read past a frame is a heap overflow the sanitizer reports.
Frames MakeFrames(const std::string& name, const std::string& codec) {
  const std::vector<uint8_t> stream = audiotest::EncodeWithFfmpeg(name, kTones, codec);
  Frames frames;
  for (const audiotest::FrameSpan& f : audiotest::SplitFrames(stream)) {
    frames.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(f.nOffset),
                        stream.begin() + static_cast<std::ptrdiff_t>(f.nOffset + f.nBytes));
  }
  return frames;
}

// Encoded at the first call and kept until the process ends, so tests may hold pointers to the
// set. The bit rate fixes the frame size: 144 * 192000 / 48000 = 576 bytes.
const Frames& Layer2Stereo() {
  static const Frames s_frames = MakeFrames("input_layer2_48k_stereo.bin", "-c:a mp2 -b:a 192k");
  return s_frames;
}
const Frames& Layer2Mono() {
  static const Frames s_frames = MakeFrames("input_layer2_48k_mono.bin", "-ac 1 -c:a mp2 -b:a 192k");
  return s_frames;
}
const Frames& Layer3Stereo() {
  static const Frames s_frames = MakeFrames("input_layer3_48k_stereo.bin", "-c:a libmp3lame -b:a 192k");
  return s_frames;
}
// At 24 kHz a Layer III frame carries 576 samples per channel instead of 1152, and here takes 72 *
// 64000 / 24000 = 192 bytes.
const Frames& Layer3Lsf() {
  static const Frames s_frames = MakeFrames("input_layer3_24k_stereo.bin", "-ar 24000 -c:a libmp3lame -b:a 64k");
  return s_frames;
}

// Copies the whole block, not only the bytes one frame fills, so a comparison also catches stray
// writes behind the frame's samples. The copy keeps its contents when a later Decode changes the
// block.
std::vector<uint8_t> Block(const uint8_t* out) {
  return std::vector<uint8_t>(out, out + MpegAudioDecoder::kOutputBlockBytes);
}

// Decodes `frames` in order; `before(i, decoder)` runs ahead of frame i.
std::vector<uint8_t> DecodeAll(const Frames& frames,
                               const std::function<void(size_t, MpegAudioDecoder&)>& before = nullptr) {
  MpegAudioDecoder decoder;
  EXPECT_EQ(decoder.Start(frames[0].data(), frames[0].size()), MpegAudioDecoder::kStartOk);
  std::vector<uint8_t> pcm;
  for (size_t i = 0; i < frames.size(); ++i) {
    if (before) before(i, decoder);
    const uint8_t* out = decoder.Decode(frames[i].data(), frames[i].size());
    pcm.insert(pcm.end(), out, out + decoder.OutputBytesPerFrame());
  }
  return pcm;
}

TEST(MpegAudioDecoderTest, DecodeBeforeStartReturnsNull) {
  MpegAudioDecoder decoder;
  EXPECT_FALSE(decoder.IsStarted());
  EXPECT_EQ(decoder.Decode(Layer2Stereo()[0].data()), nullptr);
}

// The recorder streams' frames are 576 bytes; the pipeline passes no length.
TEST(MpegAudioDecoderTest, StreamFramesOf576BytesGiveFullBlocks) {
  struct Case {
    const Frames* pFrames;
    int nOutputBytes;
  } cases[] = {{&Layer2Stereo(), 4608}, {&Layer2Mono(), 2304}, {&Layer3Stereo(), 4608}};
  for (const Case& c : cases) {
    const Frames& frames = *c.pFrames;
    ASSERT_GT(frames.size(), 10u);
    MpegAudioDecoder decoder;
    std::vector<uint8_t> frame(frames[5]);
    ASSERT_EQ(frame.size(), MpegAudioDecoder::kStreamFrameBytes);
    ASSERT_EQ(decoder.Start(frame.data()), MpegAudioDecoder::kStartOk);
    EXPECT_EQ(decoder.OutputBytesPerFrame(), c.nOutputBytes);
    const uint8_t* out = nullptr;
    // Decoding joins the stream at frame 5. A Layer III frame may keep part of its data in earlier
    // frames, so five frames are run before the last block is examined for sound.
    for (size_t i = 5; i < 10; ++i) out = decoder.Decode(frames[i].data());
    ASSERT_NE(out, nullptr);
    const std::vector<uint8_t> block = Block(out);
    EXPECT_TRUE(std::any_of(block.begin(), block.begin() + c.nOutputBytes, [](uint8_t b) { return b != 0; }));
  }
}

TEST(MpegAudioDecoderTest, StartRejectsInvalidFirstHeader) {
  const std::vector<uint8_t>& good = Layer2Stereo()[0];
  std::vector<std::vector<uint8_t>> bad;
  // Each edit spoils one field of a valid header and leaves the rest, so a wrong acceptance points
  // at a single check.
  for (auto edit : std::vector<std::function<void(std::vector<uint8_t>&)>>{
           [](auto& f) { f[0] = 0xFE; },                          // no sync
           [](auto& f) { f[1] = static_cast<uint8_t>(f[1] & 0xF9); },  // layer 00
           [](auto& f) { f[2] = static_cast<uint8_t>(f[2] & 0x0F); },  // free format
           [](auto& f) { f[2] = static_cast<uint8_t>(f[2] | 0xF0); },  // bit-rate index 15
           [](auto& f) { f[2] = static_cast<uint8_t>(f[2] | 0x0C); },  // sampling-rate index 3
       }) {
    bad.push_back(good);
    edit(bad.back());
  }
  for (const auto& frame : bad) {
    MpegAudioDecoder decoder;
    EXPECT_EQ(decoder.Start(frame.data(), frame.size()), MpegAudioDecoder::kStartBadHeader);
    EXPECT_FALSE(decoder.IsStarted());
    // A refused Start must leave the object as it was: still not started, and free to accept a
    // valid frame next.
    EXPECT_EQ(decoder.Decode(good.data(), good.size()), nullptr);
    EXPECT_EQ(decoder.Start(good.data(), good.size()), MpegAudioDecoder::kStartOk);
    EXPECT_NE(decoder.Decode(good.data(), good.size()), nullptr);
  }
  MpegAudioDecoder decoder;
  EXPECT_EQ(decoder.Start(nullptr), MpegAudioDecoder::kStartBadHeader);
  EXPECT_EQ(decoder.Start(good.data(), 3), MpegAudioDecoder::kStartBadHeader);
  EXPECT_FALSE(decoder.IsStarted());
}

// A second Start, even with another layer, keeps the stream the first one set
// up: frames of the first stream go on decoding as before.
TEST(MpegAudioDecoderTest, SecondStartChangesNothing) {
  const Frames& layer2 = Layer2Stereo();
  const std::vector<uint8_t> expected = DecodeAll(layer2);
  const std::vector<uint8_t> restarted = DecodeAll(layer2, [](size_t i, MpegAudioDecoder& decoder) {
    if (i == 3) {
      // The call reports success although it changes nothing. The offered frame is Layer III at 24
      // kHz, so Layer or SampleRate would show it if the decoder had taken it over.
      EXPECT_EQ(decoder.Start(Layer3Lsf()[0].data(), Layer3Lsf()[0].size()), MpegAudioDecoder::kStartOk);
      EXPECT_EQ(decoder.Layer(), 2);
      EXPECT_EQ(decoder.SampleRate(), 48000);
    }
  });
  EXPECT_EQ(restarted, expected);
}

TEST(MpegAudioDecoderTest, OutputBlockIsZeroUntilAFrameDecodes) {
  MpegAudioDecoder decoder;
  ASSERT_EQ(decoder.Start(Layer3Stereo()[0].data()), MpegAudioDecoder::kStartOk);
  // A frame starting with 0x55 has no sync and is refused, yet a started decoder still returns its
  // block rather than null.
  std::vector<uint8_t> junk(576, 0x55);
  const uint8_t* out = decoder.Decode(junk.data(), junk.size());
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(Block(out), std::vector<uint8_t>(MpegAudioDecoder::kOutputBlockBytes, 0));
}

// Every frame the decoder refuses returns the block unchanged and leaves the
// stream state alone: the rest of the stream decodes exactly as without it.
TEST(MpegAudioDecoderTest, RefusedFramesKeepOutputAndState) {
  std::mt19937 random(1234);
  for (const Frames* pFrames : {&Layer2Stereo(), &Layer3Stereo()}) {
    const Frames& frames = *pFrames;
    const std::vector<uint8_t>& good = frames[7];
    std::vector<std::pair<std::string, std::vector<uint8_t>>> bad;
    auto edited = [&](const char* name, const std::function<void(std::vector<uint8_t>&)>& edit) {
      std::vector<uint8_t> f = good;
      edit(f);
      bad.emplace_back(name, f);
    };
    edited("no sync byte", [](auto& f) { f[0] = 0x7F; });
    edited("sync nibble", [](auto& f) { f[1] = static_cast<uint8_t>((f[1] & 0x0F) | 0xD0); });
    // Sets the two version bits to 01, the reserved value, by clearing the upper one and setting
    // the lower.
    edited("2.5 with ID bit", [](auto& f) { f[1] = static_cast<uint8_t>((f[1] & 0x0F) | 0xE8); });
    edited("layer 00", [](auto& f) { f[1] = static_cast<uint8_t>(f[1] & 0xF9); });
    edited("bit rate 0", [](auto& f) { f[2] = static_cast<uint8_t>(f[2] & 0x0F); });
    edited("bit rate 15", [](auto& f) { f[2] = static_cast<uint8_t>(f[2] | 0xF0); });
    edited("sampling rate 3", [](auto& f) { f[2] = static_cast<uint8_t>(f[2] | 0x0C); });
    // Clearing the index turns 48 kHz into 44.1 kHz. This header is valid in itself but disagrees
    // with the started stream, as do the next two.
    edited("other sampling rate", [](auto& f) { f[2] = static_cast<uint8_t>(f[2] & 0xF3); });
    // Layer bits 10 and 01 swap under this mask, so Layer II becomes Layer III and the reverse.
    edited("other layer", [](auto& f) { f[1] = static_cast<uint8_t>(f[1] ^ 0x06); });
    edited("single channel", [](auto& f) { f[3] = static_cast<uint8_t>(f[3] | 0xC0); });
    edited("random bytes", [&](auto& f) {
      for (auto& b : f) b = static_cast<uint8_t>(random());
      // Written after the random fill, so the frame can never begin with a sync byte by chance.
      f[0] = 0x12;
    });
    // The header is intact and claims 576 bytes, so only the length passed in shows that data is
    // missing.
    bad.emplace_back("truncated", std::vector<uint8_t>(good.begin(), good.begin() + 300));
    bad.emplace_back("three bytes", std::vector<uint8_t>(good.begin(), good.begin() + 3));
    bad.emplace_back("empty", std::vector<uint8_t>());

    const std::vector<uint8_t> expected = DecodeAll(frames);
    const std::vector<uint8_t> withBad = DecodeAll(frames, [&](size_t i, MpegAudioDecoder& decoder) {
      if (i != 8) return;
      // An empty frame is itself refused, which makes this call a way to read the current block.
      // If it touched the stream state, the comparison after the run would show it.
      const std::vector<uint8_t> previous = Block(decoder.Decode(nullptr, 0));
      for (const auto& [name, frame] : bad) {
        SCOPED_TRACE(name);
        const uint8_t* out = decoder.Decode(frame.empty() ? nullptr : frame.data(), frame.size());
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(Block(out), previous);
      }
    });
    EXPECT_EQ(withBad, expected);
  }
}

// Frames with valid headers of the stream and hostile contents: random side
// information (reaching back up to 511 bytes, claiming up to 4095 bits per
// granule), random payloads, buffers cut short. Nothing may read out of
// bounds; afterwards the decoder recovers as soon as its histories have run
// through valid frames.
TEST(MpegAudioDecoderTest, HostileFramesAreSafeAndForgotten) {
  std::mt19937 random(99);
  const Frames layer1 = [] {
    audiotest::Layer1Stream s;
    s.nFrames = 12;
    s.tones = {{0, 2, 0.4, 0.05}, {1, 3, 0.4, 0.07}};
    const std::vector<uint8_t> stream = audiotest::EncodeLayer1(s);
    Frames frames;
    for (const audiotest::FrameSpan& f : audiotest::SplitFrames(stream)) {
      frames.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(f.nOffset),
                          stream.begin() + static_cast<std::ptrdiff_t>(f.nOffset + f.nBytes));
    }
    return frames;
  }();
  for (const Frames* pFrames : {&layer1, &Layer2Stereo(), &Layer3Stereo(), &Layer3Lsf()}) {
    const Frames& frames = *pFrames;
    ASSERT_GT(frames.size(), 10u);
    MpegAudioDecoder decoder;
    ASSERT_EQ(decoder.Start(frames[0].data(), frames[0].size()), MpegAudioDecoder::kStartOk);
    for (int n = 0; n < 1500; ++n) {
      // The stream's header with another bit rate, padding and stereo mode.
      std::vector<uint8_t> header(frames[0].begin(), frames[0].begin() + 4);
      // The mask 0x0D keeps the sampling-rate index and the private bit, since another rate would
      // get the frame refused. The bit-rate index is drawn from 1 to 14, avoiding the two values
      // that are refused, 0 and 15.
      header[2] = static_cast<uint8_t>((header[2] & 0x0D) | ((1 + random() % 14) << 4) | ((random() & 1) << 1));
      // Modes 0 to 2 all mean two channels; mode 3, single channel, is left out because it would
      // not match the stream and would be refused before its contents matter.
      header[3] = static_cast<uint8_t>((random() % 3) << 6 | (random() & 3) << 4);
      // Longer than the largest frame these headers can claim, Layer II at 384 kbit/s with
      // padding: 144 * 384000 / 48000 + 1 = 1153 bytes.
      const size_t nClaimed = 1500;
      std::vector<uint8_t> frame(n % 7 == 0 ? 4 + random() % 40 : nClaimed);
      std::copy(header.begin(), header.end(), frame.begin());
      const uint8_t fill = n % 5 == 0 ? 0xFF : 0x00;
      // Out of every five frames one is filled with 0xFF, one with zeros and three with random
      // bytes.
      for (size_t i = 4; i < frame.size(); ++i) frame[i] = n % 5 < 2 ? fill : static_cast<uint8_t>(random());
      ASSERT_NE(decoder.Decode(frame.data(), frame.size()), nullptr);
    }
    // Valid frames again: from the fourth one on the output is that of a fresh
    // decoder given the same frames.
    MpegAudioDecoder fresh;
    ASSERT_EQ(fresh.Start(frames[0].data(), frames[0].size()), MpegAudioDecoder::kStartOk);
    for (size_t i = 0; i < 8; ++i) {
      const std::vector<uint8_t> a = Block(decoder.Decode(frames[i].data(), frames[i].size()));
      const std::vector<uint8_t> b = Block(fresh.Decode(frames[i].data(), frames[i].size()));
      // The first three blocks may still differ, because history left by the hostile frames can
      // mix into them.
      if (i >= 3) {
        EXPECT_EQ(a, b) << "frame " << i;
      }
    }
  }
}

// Each decoder keeps its own histories: two streams decoded alternately come
// out exactly as each decoded alone.
TEST(MpegAudioDecoderTest, DecodersKeepSeparateHistories) {
  const Frames& a = Layer3Stereo();
  const Frames& b = Layer3Lsf();
  const std::vector<uint8_t> aloneA = DecodeAll(a);
  const std::vector<uint8_t> aloneB = DecodeAll(b);
  // Both streams are Layer III and so use the same kinds of history; anything kept outside the
  // objects would be overwritten by the other stream between two frames.
  MpegAudioDecoder decoderA, decoderB;
  ASSERT_EQ(decoderA.Start(a[0].data(), a[0].size()), MpegAudioDecoder::kStartOk);
  ASSERT_EQ(decoderB.Start(b[0].data(), b[0].size()), MpegAudioDecoder::kStartOk);
  std::vector<uint8_t> mixedA, mixedB;
  for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    if (i < a.size()) {
      const uint8_t* out = decoderA.Decode(a[i].data(), a[i].size());
      mixedA.insert(mixedA.end(), out, out + decoderA.OutputBytesPerFrame());
    }
    if (i < b.size()) {
      const uint8_t* out = decoderB.Decode(b[i].data(), b[i].size());
      mixedB.insert(mixedB.end(), out, out + decoderB.OutputBytesPerFrame());
    }
  }
  EXPECT_EQ(mixedA, aloneA);
  EXPECT_EQ(mixedB, aloneB);
}

}  // namespace
}  // namespace tolbex::audio
