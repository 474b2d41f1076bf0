/*
 * Feeds an AudioPipeline plain blocks, ADPCM, voice, MPEG and talkback data and checks what its
 * ring or the caller's buffer then holds. The decoders and the talkback encoder store their result
 * in the ring, voice decoding optionally in a buffer instead, and Read takes the ring's bytes out,
 * equalizing PCM on the way. Tests that look at stored bytes therefore switch the content to
 * Encoded first. SpanDSP and the voice helpers supply expected samples, libavcodec the MPEG input.
 * The equalizer is one shared instance, so its state is not private to a pipeline.
 */
#include "audio/audio_pipeline.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <spandsp.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "audio/equalizer.h"
#include "audio/voice_signal_support.h"
#include "platform/diagnostics.h"
#include "tolbex.h"

namespace tolbex::audio {
namespace {

// The step of 7 is odd, so 256 bytes pass before the sequence repeats, and a block read from the
// wrong place shows up in a comparison. Seed 5 gives 5, 12, 19.
std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
  return bytes;
}

// memcpy keeps the host's byte order and needs no alignment, unlike a cast of the byte pointer.
// Samples goes back the same way and drops an odd last byte.
std::vector<uint8_t> Pcm(const std::vector<int16_t>& samples) {
  std::vector<uint8_t> bytes(samples.size() * 2);
  std::memcpy(bytes.data(), samples.data(), bytes.size());
  return bytes;
}

std::vector<int16_t> Samples(const std::vector<uint8_t>& bytes) {
  std::vector<int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

std::vector<uint8_t> ReadAll(AudioPipeline& pipeline) {
  // Asks for exactly what is stored, because a request for more would return nothing. The bytes
  // come out as stored only with Encoded content.
  std::vector<uint8_t> bytes(static_cast<size_t>(pipeline.Capacity() - pipeline.FreeBytes()));
  if (!bytes.empty()) {
    EXPECT_EQ(pipeline.Read(bytes.data(), static_cast<int32_t>(bytes.size())), static_cast<int32_t>(bytes.size()));
  }
  return bytes;
}

int32_t Used(const AudioPipeline& pipeline) { return pipeline.Capacity() - pipeline.FreeBytes(); }

// A pipeline whose ring bytes leave it untouched, to look at what was stored.
class RawPipeline : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(m_pipeline.Allocate(64, 1024), 1);
    m_pipeline.SetContent(AudioContent::Encoded);
    // The ADPCM and MPEG decoders store nothing while the sound is off.
    m_pipeline.SetSoundOn(1);
  }
  AudioPipeline m_pipeline;
};

TEST(AudioPipelineRing, HoldsExactlyItsCapacityAndRefusesBlocksWhole) {
  AudioPipeline pipeline;
  EXPECT_EQ(pipeline.Write(Pattern(10, 1).data(), 10), 0) << "no ring yet";
  // 4 * 25 gives a ring of 100 bytes, all of them usable: a block of 101 is refused whole, one of
  // 100 fills it.
  ASSERT_EQ(pipeline.Allocate(4, 25), 1);
  EXPECT_EQ(pipeline.Capacity(), 100);
  const auto oversized = Pattern(101, 3);
  EXPECT_EQ(pipeline.Write(oversized.data(), 101), 0);
  EXPECT_EQ(pipeline.FreeBytes(), 100);
  EXPECT_EQ(pipeline.Write(oversized.data(), 100), 1);
  EXPECT_EQ(pipeline.FreeBytes(), 0);
  EXPECT_EQ(pipeline.Write(oversized.data(), 1), 0) << "a full ring refuses, it never overwrites";
  EXPECT_EQ(pipeline.Write(oversized.data(), 0), 0);
  EXPECT_EQ(pipeline.Write(oversized.data(), -5), 0);
  EXPECT_EQ(pipeline.Allocate(0, 1024), 0);
  // 2^20 * 2^20 is 2^40, which would become 0 if the product were cut to 32 bits.
  EXPECT_EQ(pipeline.Allocate(1 << 20, 1 << 20), 0) << "sizes beyond 32 bits are refused";
}

TEST(AudioPipelineRing, WrappedBlockReadsBackIdentical) {
  AudioPipeline pipeline;
  pipeline.SetContent(AudioContent::Encoded);
  ASSERT_EQ(pipeline.Allocate(1, 100), 1);
  const auto first = Pattern(70, 5);
  // Moves both ring positions to 70, so that the next block has to wrap.
  ASSERT_EQ(pipeline.Write(first.data(), 70), 1);
  std::vector<uint8_t> out(70);
  ASSERT_EQ(pipeline.Read(out.data(), 70), 70);
  EXPECT_EQ(out, first);
  const auto wrapped = Pattern(80, 9);  // 30 bytes to the end, 50 from the start
  ASSERT_EQ(pipeline.Write(wrapped.data(), 80), 1);
  out.assign(80, 0);
  ASSERT_EQ(pipeline.Read(out.data(), 80), 80);
  EXPECT_EQ(out, wrapped);
}

TEST(AudioPipelineRing, ReadsWholeBlocksOrNothing) {
  AudioPipeline pipeline;
  pipeline.SetContent(AudioContent::Encoded);
  ASSERT_EQ(pipeline.Allocate(2, 1024), 1);
  const auto bytes = Pattern(961, 1);
  ASSERT_EQ(pipeline.Write(bytes.data(), 959), 1);
  // The marker shows that a refused read leaves the destination alone. With 959 bytes stored, 960
  // are refused; two more make 961, and one stays behind after the read.
  std::vector<uint8_t> out(960, 0xEE);
  EXPECT_EQ(pipeline.Read(out.data(), 960), 0);
  EXPECT_EQ(Used(pipeline), 959) << "a short read takes nothing";
  EXPECT_EQ(out[0], 0xEE);
  ASSERT_EQ(pipeline.Write(bytes.data() + 959, 2), 1);
  EXPECT_EQ(pipeline.Read(out.data(), 960), 960);
  EXPECT_EQ(Used(pipeline), 1);
  EXPECT_TRUE(std::equal(out.begin(), out.end(), bytes.begin()));
  EXPECT_EQ(pipeline.Read(out.data(), -1), 0);
  EXPECT_EQ(Used(pipeline), 1);
}

TEST(AudioPipelineRing, BufferedUnitsCountsInLastReadLength) {
  AudioPipeline pipeline;
  ASSERT_EQ(pipeline.Allocate(8, 1024), 1);
  EXPECT_EQ(pipeline.BufferedUnits(), 0);
  const auto bytes = Pattern(4000, 2);
  ASSERT_EQ(pipeline.Write(bytes.data(), 4000), 1);
  EXPECT_EQ(pipeline.BufferedUnits(), 2) << "1600 bytes a unit before any read";
  EXPECT_EQ(pipeline.Read(nullptr, 508), 508);
  // 3492 bytes are left, which make 6 units of 508. A null destination drops the bytes but still
  // counts as a read.
  EXPECT_EQ(pipeline.BufferedUnits(), (4000 - 508) / 508);
  EXPECT_EQ(pipeline.Read(nullptr, 5000), 0) << "a failed read still sets the unit";
  EXPECT_EQ(pipeline.BufferedUnits(), 0);
  // A zero length must not end up as the divisor of the next count.
  EXPECT_EQ(pipeline.Read(nullptr, 0), 0);
  EXPECT_EQ(pipeline.BufferedUnits(), 0);
}

TEST(AudioPipelineRing, FlushEmptiesTheRing) {
  AudioPipeline pipeline;
  pipeline.SetContent(AudioContent::Encoded);
  ASSERT_EQ(pipeline.Allocate(1, 100), 1);
  const auto bytes = Pattern(60, 4);
  ASSERT_EQ(pipeline.Write(bytes.data(), 60), 1);
  pipeline.Flush();
  EXPECT_EQ(pipeline.FreeBytes(), 100);
  std::vector<uint8_t> out(60);
  EXPECT_EQ(pipeline.Read(out.data(), 60), 0);
  ASSERT_EQ(pipeline.Write(bytes.data(), 60), 1);
  ASSERT_EQ(pipeline.Read(out.data(), 60), 60);
  EXPECT_EQ(out, bytes);
}

TEST(AudioPipelineEqualizer, RunsOnlyOverPcmDeliveredToADestination) {
  AudioPipeline pipeline;
  ASSERT_EQ(pipeline.Allocate(4, 1024), 1);
  // Band 5 (1000 Hz at 44100 samples/s) lifts about 181 Hz at 8000.
  std::vector<int16_t> tone(800);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>(20000 * std::sin(2 * M_PI * 181 * i / 8000.0));
  const auto loud = Pcm(tone);
  float meter[10];
  // Adds up the magnitudes of the ten band meters of channel 0. Equalizing a block renews them, so
  // a sum that stays exactly the same shows that the equalizer did not run.
  auto meterSum = [&] {
    EXPECT_TRUE(Equalizer::Instance().GetMeter(meter, 10, 0));
    float sum = 0;
    for (float value : meter) sum += std::fabs(value);
    return sum;
  };
  Equalizer::Instance().SetBandGain(12, 5, 0);
  const auto quiet = Pcm(std::vector<int16_t>(800, 0));
  std::vector<uint8_t> out(1600);
  ASSERT_EQ(pipeline.Write(quiet.data(), 1600), 1);
  ASSERT_EQ(pipeline.Read(out.data(), 1600), 1600);
  const float quietLevel = meterSum();  // the dither alone

  ASSERT_EQ(pipeline.Write(loud.data(), 1600), 1);
  ASSERT_EQ(pipeline.Read(nullptr, 1600), 1600);
  EXPECT_EQ(meterSum(), quietLevel) << "dropped bytes are not equalized";

  ASSERT_EQ(pipeline.Write(loud.data(), 1600), 1);
  ASSERT_EQ(pipeline.Read(out.data(), 1600), 1600);
  EXPECT_GT(meterSum(), 2 * quietLevel + 1000);
  EXPECT_NE(out, loud) << "PCM is equalized on its way out";

  pipeline.SetContent(AudioContent::Encoded);
  const float before = meterSum();
  ASSERT_EQ(pipeline.Write(loud.data(), 1600), 1);
  ASSERT_EQ(pipeline.Read(out.data(), 1600), 1600);
  EXPECT_EQ(out, loud) << "encoded bytes leave the ring as stored";
  EXPECT_EQ(meterSum(), before);
}

TEST(AudioPipelineEqualizer, OddDestinationAddressGetsTheSameSamples) {
  std::vector<int16_t> tone(800);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>(9000 * std::sin(i * 0.3));
  const auto bytes = Pcm(tone);
  std::vector<uint8_t> results[2];
  for (int odd = 0; odd < 2; ++odd) {
    AudioPipeline pipeline;  // puts the equalizer back to its start
    Equalizer::Instance().ClearHistory();
    ASSERT_EQ(pipeline.Allocate(4, 1024), 1);
    std::vector<uint8_t> out(1601);
    ASSERT_EQ(pipeline.Write(bytes.data(), 1600), 1);
    // The spare byte in out makes room for the shift by one, which puts the samples at an address
    // that is not aligned for int16_t.
    ASSERT_EQ(pipeline.Read(out.data() + odd, 1600), 1600);
    results[odd].assign(out.begin() + odd, out.begin() + odd + 1600);
  }
  // The dither differs between runs: samples agree within its reach.
  const auto even = Samples(results[0]);
  const auto odd = Samples(results[1]);
  for (size_t i = 0; i < even.size(); ++i) ASSERT_NEAR(even[i], odd[i], 2) << "sample " << i;
}

std::vector<int16_t> SpandspImaBlock(const std::vector<uint8_t>& block) {
  ima_adpcm_state_t* state = ima_adpcm_init(nullptr, IMA_ADPCM_IMA4, 0);
  // Two samples for each byte is more than the decoder can fill, as the 4 header bytes yield just
  // one sample between them.
  std::vector<int16_t> samples(2 * block.size() + 8);
  const int count = ima_adpcm_decode(state, samples.data(), block.data(), static_cast<int>(block.size()));
  ima_adpcm_free(state);
  samples.resize(static_cast<size_t>(count));
  return samples;
}

TEST_F(RawPipeline, AdpcmBlockDecodesLikeTheReference) {
  for (int stepIndex : {0, 17, 40, 88}) {
    // A 4-byte header and 37 bytes of codes: the predictor itself is the first sample and each
    // code byte adds two, 75 in all.
    std::vector<uint8_t> block = Pattern(4 + 37, static_cast<uint8_t>(stepIndex));
    // Low byte first, the two bytes make 0xF234 or 62004, which is -3532 as a signed 16-bit value.
    block[0] = 0x34;
    block[1] = 0xF2;  // predictor -3532
    block[2] = static_cast<uint8_t>(stepIndex);
    m_pipeline.DecodeAdpcmFrame(block.data(), static_cast<int32_t>(block.size()));
    const auto samples = Samples(ReadAll(m_pipeline));
    ASSERT_EQ(samples.size(), 1u + 2 * 37);
    EXPECT_EQ(samples[0], -3532);
    EXPECT_EQ(samples, SpandspImaBlock(block)) << "step index " << stepIndex;
  }
}

TEST_F(RawPipeline, AdpcmBlockSizesAndStepIndexClamp) {
  std::vector<uint8_t> block = {0x10, 0x00, 0x05, 0x00};
  m_pipeline.DecodeAdpcmFrame(block.data(), 3);
  EXPECT_EQ(Used(m_pipeline), 0) << "3 bytes store nothing";
  m_pipeline.DecodeAdpcmFrame(block.data(), 4);
  EXPECT_EQ(Samples(ReadAll(m_pipeline)), std::vector<int16_t>{16}) << "a bare header stores its predictor";

  // Only the step index differs between two calls, so equal output proves the clamp: 120 acts as
  // 88, and -7, stored as 0xF9, acts as 0.
  auto decodeWithIndex = [&](int8_t index) {
    std::vector<uint8_t> b = Pattern(24, 3);
    b[0] = 0;
    b[1] = 0;
    b[2] = static_cast<uint8_t>(index);
    m_pipeline.DecodeAdpcmFrame(b.data(), static_cast<int32_t>(b.size()));
    return ReadAll(m_pipeline);
  };
  EXPECT_EQ(decodeWithIndex(120), decodeWithIndex(88));
  EXPECT_EQ(decodeWithIndex(-7), decodeWithIndex(0));

  // 2048 payload bytes are 4096 codes; with the predictor that is 4097 samples, 8194 bytes. With
  // one payload byte more, not even the part within the limit is stored.
  std::vector<uint8_t> large = Pattern(4 + 2048, 1);
  m_pipeline.DecodeAdpcmFrame(large.data(), static_cast<int32_t>(large.size()));
  EXPECT_EQ(Used(m_pipeline), 2 * (1 + 4096));
  m_pipeline.Flush();
  large.push_back(0x11);
  m_pipeline.DecodeAdpcmFrame(large.data(), static_cast<int32_t>(large.size()));
  EXPECT_EQ(Used(m_pipeline), 0) << "a payload beyond 2048 bytes is dropped whole";

  m_pipeline.SetSoundOn(0);
  m_pipeline.DecodeAdpcmFrame(block.data(), 4);
  EXPECT_EQ(Used(m_pipeline), 0) << "nothing is decoded while the sound is off";
}

// The first frames of a speech-like signal, 20 ms each.
std::vector<uint8_t> VoiceFrames(int mode, int frames) {
  auto stream = test::EncodeStream(mode, test::SpeechLikeSignal(1), 160);
  // Byte 2 of a frame gives its payload in 2-byte units. For 160 samples, 4-bit codes take 80
  // bytes, so the byte is 40 and the frame 84 bytes; 2-bit codes give 20 and 44.
  const size_t frameSize = stream.size() >= 3 ? 4 + 2 * static_cast<size_t>(stream[2]) : 0;
  stream.resize(std::min(stream.size(), frameSize * static_cast<size_t>(frames)));
  return stream;
}

TEST_F(RawPipeline, VoiceBlockPicksTheModeFromTheFirstFrameSize) {
  const auto block = VoiceFrames(HI_VOICE_MODE_G726_32K, 2);
  ASSERT_EQ(block.size(), 168u);
  ASSERT_EQ(block[2], 40);
  std::vector<uint8_t> out(2000);
  // outLength goes in as the capacity and comes back as the bytes written: two frames of 160
  // samples are 640 bytes.
  int32_t outLength = static_cast<int32_t>(out.size());
  m_pipeline.DecodeVoiceFrames(block.data(), 168, out.data(), &outLength);
  ASSERT_EQ(outLength, 640);
  out.resize(640);
  EXPECT_EQ(Samples(out), test::DecodeStream(HI_VOICE_MODE_G726_32K, block));
  EXPECT_EQ(Used(m_pipeline), 0) << "decoded into out, not the ring";

  // The mode stays: 20 ms frames of 2-bit codes are now read as 4-bit codes.
  const auto small = VoiceFrames(HI_VOICE_MODE_G726_16K, 1);
  ASSERT_EQ(small.size(), 44u);
  m_pipeline.DecodeVoiceFrames(small.data(), 44, nullptr, nullptr);
  // 40 payload bytes hold 80 codes of 4 bits, so 160 bytes are stored; read as 2-bit codes they
  // would give 320.
  EXPECT_EQ(Used(m_pipeline), 160);
}

TEST_F(RawPipeline, VoiceBlockStoresEveryDecodedFrame) {
  const auto block = VoiceFrames(HI_VOICE_MODE_G726_16K, 3);
  // With no output buffer the samples go to the ring. This pipeline has not decoded anything yet,
  // so the 44-byte frames select the 2-bit mode.
  m_pipeline.DecodeVoiceFrames(block.data(), static_cast<int32_t>(block.size()), nullptr, nullptr);
  EXPECT_EQ(Samples(ReadAll(m_pipeline)), test::DecodeStream(HI_VOICE_MODE_G726_16K, block));
}

TEST_F(RawPipeline, VoiceBlocksThatAreNotDecoded) {
  const auto block = VoiceFrames(HI_VOICE_MODE_G726_32K, 2);
  struct Case {
    std::string name;
    std::vector<uint8_t> data;
    int32_t capacity;
  };
  // Changing byte 2 changes the frame size, 4 + 2 * value: 3 gives 10 and 100 gives 204, while
  // 0xF0 is -16 as a signed byte and gives a negative size.
  auto withByte = [&](size_t at, uint8_t value) {
    auto copy = block;
    copy[at] = value;
    return copy;
  };
  std::vector<uint8_t> padded = block;
  padded.resize(170);
  const Case cases[] = {
      {"length not a multiple of the frame size", padded, 2000},
      {"frame size 10", withByte(2, 3), 2000},
      {"frame size 204", withByte(2, 100), 2000},
      {"negative size byte", withByte(2, 0xF0), 2000},
      {"capacity below one frame", block, 319},
      {"too short to hold a size", std::vector<uint8_t>(block.begin(), block.begin() + 2), 2000},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out(2000, 0);
    int32_t outLength = c.capacity;
    m_pipeline.DecodeVoiceFrames(c.data.data(), static_cast<int32_t>(c.data.size()), out.data(), &outLength);
    EXPECT_EQ(outLength, 0) << c.name;
    m_pipeline.DecodeVoiceFrames(c.data.data(), static_cast<int32_t>(c.data.size()), nullptr, nullptr);
    // The capacity limits only the caller's buffer. In that case the block itself is well formed
    // and may reach the ring, so the ring is not checked, and the flush below empties it for the
    // next case.
    if (c.capacity >= 320) {
      EXPECT_EQ(Used(m_pipeline), 0) << c.name;
    }
    m_pipeline.Flush();
  }
}

TEST_F(RawPipeline, VoiceFramesTheCodecRejectsAreSkipped) {
  const auto block = VoiceFrames(HI_VOICE_MODE_G726_32K, 3);
  const auto reference = test::DecodeStream(HI_VOICE_MODE_G726_32K, block);
  struct Case {
    const char* name;
    size_t at;
    uint8_t value;
  };
  // Frames are 84 bytes, so both cases damage a header byte of the second one. Two of the three
  // frames are still decoded, 640 bytes.
  for (const Case& c : {Case{"frame type 2", 84 + 1, 0x02}, Case{"payload longer than its slot", 84 + 3, 0x01}}) {
    // A new pipeline for each case carries over no codec state. It gets no ring, as the samples go
    // to out.
    AudioPipeline pipeline;
    auto damaged = block;
    damaged[c.at] = c.value;
    std::vector<uint8_t> out(2000);
    int32_t outLength = 2000;
    pipeline.DecodeVoiceFrames(damaged.data(), static_cast<int32_t>(damaged.size()), out.data(), &outLength);
    ASSERT_EQ(outLength, 640) << c.name;
    const auto samples = Samples(std::vector<uint8_t>(out.begin(), out.begin() + 640));
    // Only the first frame is compared: G.726 adapts as it goes, so the samples after a skipped
    // frame may differ from the reference.
    EXPECT_TRUE(std::equal(samples.begin(), samples.begin() + 160, reference.begin())) << c.name;
  }
  // Room for one frame of two: the block stops at the frame that does not fit.
  std::vector<uint8_t> out(2000);
  int32_t outLength = 500;
  m_pipeline.DecodeVoiceFrames(block.data(), 168, out.data(), &outLength);
  EXPECT_EQ(outLength, 320);
}

TEST_F(RawPipeline, TalkbackBufferBecomesOneFrameThatReadsBackIntact) {
  std::vector<int16_t> tone(80);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>(6000 * std::sin(i * 0.4));
  const auto pcm = Pcm(tone);
  // 160 bytes are 80 samples, at 2 bits each 20 bytes of codes. With the 4-byte header the frame
  // has 24 bytes, and byte 2 counts the codes as 10 units of 2 bytes.
  m_pipeline.EncodeTalkback(pcm.data(), 160);
  const auto frame = ReadAll(m_pipeline);
  ASSERT_EQ(frame.size(), 24u);
  EXPECT_EQ(frame[0], 0x00);
  EXPECT_EQ(frame[1], 0x01);
  EXPECT_EQ(frame[2], 10);
  EXPECT_EQ(frame[3], 0);
  EXPECT_EQ(frame, test::EncodeStream(HI_VOICE_MODE_G726_16K, tone, 80));
}

TEST_F(RawPipeline, TalkbackBufferTheEncoderRejectsLeavesAMessage) {
  std::vector<std::string> messages;
  // The sink holds a reference to messages, so it is removed before the vector goes out of scope.
  platform::SetDebugOutputSink([&](const std::string& text) { messages.push_back(text); });
  const std::vector<uint8_t> pcm(1000, 0);
  m_pipeline.EncodeTalkback(pcm.data(), 964);  // 482 samples
  m_pipeline.EncodeTalkback(pcm.data(), 1);
  platform::SetDebugOutputSink(nullptr);
  EXPECT_EQ(Used(m_pipeline), 0);
  EXPECT_EQ(messages, (std::vector<std::string>{"Not Encoder!!!!", "Not Encoder!!!!"}));
}

// MPEG-1 Layer II frames of a stereo tone, 48000 samples/s at 192 kbit/s:
// 576 bytes each, as the streams carry them.
std::vector<std::vector<uint8_t>> Mp2Frames(int count) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MP2);
  if (!codec) return {};
  AVCodecContext* context = avcodec_alloc_context3(codec);
  context->sample_rate = 48000;
  context->bit_rate = 192000;
  context->sample_fmt = AV_SAMPLE_FMT_S16;
  av_channel_layout_default(&context->ch_layout, 2);
  std::vector<std::vector<uint8_t>> frames;
  if (avcodec_open2(context, codec, nullptr) == 0) {
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    frame->nb_samples = context->frame_size;
    frame->format = context->sample_fmt;
    av_channel_layout_copy(&frame->ch_layout, &context->ch_layout);
    av_frame_get_buffer(frame, 0);
    int64_t n = 0;
    // Allows four inputs more than the frames wanted, as an encoder may hold back its first
    // output; the limit also ends the loop if nothing comes out.
    for (int f = 0; f < count + 4 && static_cast<int>(frames.size()) < count; ++f) {
      auto* samples = reinterpret_cast<int16_t*>(frame->data[0]);
      // n runs on across frames, so the tone has no jump in phase at a frame border.
      for (int i = 0; i < frame->nb_samples; ++i, ++n) {
        samples[2 * i] = samples[2 * i + 1] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 1000 * n / 48000.0));
      }
      avcodec_send_frame(context, frame);
      while (avcodec_receive_packet(context, packet) == 0) {
        frames.emplace_back(packet->data, packet->data + packet->size);
        av_packet_unref(packet);
      }
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
  }
  avcodec_free_context(&context);
  return frames;
}

TEST_F(RawPipeline, MpegFramesDecodeIntoStereoBlocks) {
  const auto frames = Mp2Frames(6);
  ASSERT_EQ(frames.size(), 6u);
  ASSERT_EQ(frames[0].size(), 576u);
  m_pipeline.SetSoundOn(0);
  m_pipeline.DecodeMpegFrame(frames[0].data(), 576);
  EXPECT_EQ(Used(m_pipeline), 0) << "nothing is decoded while the sound is off";
  m_pipeline.SetSoundOn(1);
  for (const auto& frame : frames) m_pipeline.DecodeMpegFrame(frame.data(), 576);
  const auto samples = Samples(ReadAll(m_pipeline));
  // A Layer II frame decodes to 1152 samples per channel, 2304 for stereo.
  ASSERT_EQ(samples.size(), 6u * 2304);
  double energy = 0;
  // The first two blocks are left out, so that the decoder's start does not lower the average. A
  // sine of amplitude 8000 has an RMS near 5657, well above the limit.
  for (size_t i = 2 * 2304; i < samples.size(); ++i) energy += double(samples[i]) * samples[i];
  EXPECT_GT(std::sqrt(energy / (samples.size() - 2 * 2304)), 2000) << "the tone comes through";
}

TEST_F(RawPipeline, ShortMpegFrameIsReadOnlyAsFarAsItGoes) {
  const auto frames = Mp2Frames(2);
  ASSERT_EQ(frames.size(), 2u);
  m_pipeline.DecodeMpegFrame(frames[0].data(), 576);
  const int32_t afterFirst = Used(m_pipeline);
  // A heap block of exactly the short length: reading past it would be caught.
  auto shortFrame = std::make_unique<uint8_t[]>(100);
  std::memcpy(shortFrame.get(), frames[1].data(), 100);
  m_pipeline.DecodeMpegFrame(shortFrame.get(), 100);
  // The cut frame may add one stereo block at most, 2304 samples of 2 bytes, or nothing at all.
  EXPECT_LE(Used(m_pipeline) - afterFirst, 4608);
  // An empty frame and a null pointer must both be accepted; nothing is compared, so getting past
  // the calls is the check.
  m_pipeline.DecodeMpegFrame(shortFrame.get(), 0);
  m_pipeline.DecodeMpegFrame(nullptr, 576);
}

}  // namespace
}  // namespace tolbex::audio
