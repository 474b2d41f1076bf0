// G.726 payloads exchanged with FFmpeg's g726 (most significant bit first) and
// g726le (least significant bit first) coders. FFmpeg does not follow the
// recommendation's arithmetic to the bit, so its signals are compared by
// signal-to-noise ratio; its bit layout must be ours exactly.
//
// At 40 kbit/s FFmpeg leaks the zero-predictor coefficients by 2^-8, as at the
// other rates, where the recommendation (and our coder, and the reference one)
// uses 2^-9. Its decoder therefore drifts away from any conforming 40 kbit/s
// stream and its encoder tracks its own decoder, so for that rate only the bit
// layout and a floor well below the others are asserted.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "audio/voice_signal_support.h"
#include "tolbex.h"

namespace tolbex::audio::test {
namespace {

constexpr int kFrameSamples = 160;
constexpr double kMinimumSnrDb = 30.0;
constexpr double kMinimumSnrDb40k = 6.0;

double MinimumSnr(int bits) { return bits == 5 ? kMinimumSnrDb40k : kMinimumSnrDb; }

struct ContextDeleter {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameDeleter {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketDeleter {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using ContextPtr = std::unique_ptr<AVCodecContext, ContextDeleter>;

ContextPtr OpenContext(const AVCodec* codec, int bits) {
  ContextPtr context(avcodec_alloc_context3(codec));
  context->sample_rate = 8000;
  av_channel_layout_default(&context->ch_layout, 1);
  context->bits_per_coded_sample = bits;
  context->bit_rate = 8000 * bits;
  context->sample_fmt = AV_SAMPLE_FMT_S16;
  if (avcodec_open2(context.get(), codec, nullptr) < 0) return nullptr;
  return context;
}

void Drain(AVCodecContext* context, AVFrame* frame, std::vector<int16_t>& out) {
  while (avcodec_receive_frame(context, frame) == 0) {
    const auto* data = reinterpret_cast<const int16_t*>(frame->data[0]);
    out.insert(out.end(), data, data + frame->nb_samples);
  }
}

std::vector<int16_t> FfmpegDecode(AVCodecID id, int bits, const std::vector<uint8_t>& payload) {
  ContextPtr context = OpenContext(avcodec_find_decoder(id), bits);
  EXPECT_TRUE(context);
  if (!context) return {};
  std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
  std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
  std::vector<int16_t> out;
  const size_t chunk = static_cast<size_t>(kFrameSamples) * bits / 8;
  for (size_t pos = 0; pos + chunk <= payload.size(); pos += chunk) {
    EXPECT_EQ(av_new_packet(packet.get(), static_cast<int>(chunk)), 0);
    std::memcpy(packet->data, payload.data() + pos, chunk);
    EXPECT_EQ(avcodec_send_packet(context.get(), packet.get()), 0);
    av_packet_unref(packet.get());
    Drain(context.get(), frame.get(), out);
  }
  avcodec_send_packet(context.get(), nullptr);
  Drain(context.get(), frame.get(), out);
  return out;
}

std::vector<uint8_t> FfmpegEncode(AVCodecID id, int bits, const std::vector<int16_t>& samples) {
  ContextPtr context = OpenContext(avcodec_find_encoder(id), bits);
  EXPECT_TRUE(context);
  if (!context) return {};
  const int frameSize = context->frame_size > 0 ? context->frame_size : kFrameSamples;
  std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
  std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
  std::vector<uint8_t> out;
  auto drain = [&] {
    while (avcodec_receive_packet(context.get(), packet.get()) == 0) {
      out.insert(out.end(), packet->data, packet->data + packet->size);
      av_packet_unref(packet.get());
    }
  };
  for (size_t pos = 0; pos + frameSize <= samples.size(); pos += frameSize) {
    frame->nb_samples = frameSize;
    frame->format = AV_SAMPLE_FMT_S16;
    EXPECT_EQ(av_channel_layout_copy(&frame->ch_layout, &context->ch_layout), 0);
    EXPECT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
    std::memcpy(frame->data[0], samples.data() + pos, frameSize * sizeof(int16_t));
    EXPECT_EQ(avcodec_send_frame(context.get(), frame.get()), 0);
    av_frame_unref(frame.get());
    drain();
  }
  avcodec_send_frame(context.get(), nullptr);
  drain();
  return out;
}

// Our frames of 160 samples around a packed payload.
std::vector<uint8_t> Frames(const std::vector<uint8_t>& payload, int bits) {
  const size_t chunk = static_cast<size_t>(kFrameSamples) * bits / 8;
  std::vector<uint8_t> frames;
  for (size_t pos = 0; pos + chunk <= payload.size(); pos += chunk) {
    const size_t words = chunk / 2;
    frames.insert(frames.end(), {0x00, 0x01, static_cast<uint8_t>(words), 0x00});
    frames.insert(frames.end(), payload.begin() + pos, payload.begin() + pos + chunk);
  }
  return frames;
}

struct InteropCase {
  int nMode;
  int nBits;
  AVCodecID eCodec;
  bool bMsbFirst;
};

class VoiceFfmpegTest : public ::testing::TestWithParam<InteropCase> {};

TEST_P(VoiceFfmpegTest, OurPayloadsDecodeWithFfmpeg) {
  const InteropCase c = GetParam();
  const std::vector<int16_t> signal = SpeechLikeSignal(3);
  const std::vector<uint8_t> frames = EncodeStream(c.nMode, signal, kFrameSamples);
  const std::vector<int16_t> ours = DecodeStream(c.nMode, frames);
  const std::vector<int16_t> theirs = FfmpegDecode(c.eCodec, c.nBits, Payloads(frames));
  ASSERT_EQ(theirs.size(), ours.size());
  EXPECT_GE(SnrDb(ours, theirs), MinimumSnr(c.nBits));
}

TEST_P(VoiceFfmpegTest, FfmpegPayloadsDecodeWithOurs) {
  const InteropCase c = GetParam();
  const std::vector<int16_t> signal = SpeechLikeSignal(3);
  const std::vector<uint8_t> payload = FfmpegEncode(c.eCodec, c.nBits, signal);
  const std::vector<uint8_t> frames = Frames(payload, c.nBits);
  ASSERT_GE(frames.size(), 100u * (4 + kFrameSamples * c.nBits / 8));
  const std::vector<int16_t> ours = DecodeStream(c.nMode, frames);
  const std::vector<int16_t> theirs = FfmpegDecode(c.eCodec, c.nBits, payload);
  ASSERT_GE(theirs.size(), ours.size());
  // FFmpeg's own 40 kbit/s codes only make sense to its own drifting decoder.
  if (c.nBits != 5) {
    EXPECT_GE(SnrDb(std::vector<int16_t>(theirs.begin(), theirs.begin() + ours.size()), ours), kMinimumSnrDb);
  }

  // Their codes, read in the layout of the mode, decode in the reference
  // coder exactly as ours read them.
  const std::vector<uint8_t> codes = Unpack(Payloads(frames), c.nBits, c.bMsbFirst);
  EXPECT_EQ(ours, SpandspDecode(c.nBits, codes));
}

INSTANTIATE_TEST_SUITE_P(AllRates, VoiceFfmpegTest,
                         ::testing::Values(InteropCase{4, 2, AV_CODEC_ID_ADPCM_G726LE, false},
                                           InteropCase{5, 3, AV_CODEC_ID_ADPCM_G726LE, false},
                                           InteropCase{6, 4, AV_CODEC_ID_ADPCM_G726LE, false},
                                           InteropCase{7, 5, AV_CODEC_ID_ADPCM_G726LE, false},
                                           InteropCase{36, 2, AV_CODEC_ID_ADPCM_G726, true},
                                           InteropCase{37, 3, AV_CODEC_ID_ADPCM_G726, true},
                                           InteropCase{38, 4, AV_CODEC_ID_ADPCM_G726, true},
                                           InteropCase{39, 5, AV_CODEC_ID_ADPCM_G726, true}),
                         [](const auto& info) { return "Mode" + std::to_string(info.param.nMode); });

}  // namespace
}  // namespace tolbex::audio::test
