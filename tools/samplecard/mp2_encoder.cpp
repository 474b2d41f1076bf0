/*
 * Synthesises a two-channel sine tone and compresses it to MPEG audio, one block of samples per
 * call. The constructor opens the codec and publishes its context only when every step has worked.
 * Next then fills the shared frame from a running sample counter, sends it and collects the
 * packets that are ready. Because the counter carries over, the tone continues across calls
 * without a jump in phase.
 */
#include "mp2_encoder.h"

#include <cmath>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

namespace samplecard {

Mp2ToneEncoder::Mp2ToneEncoder(double leftFrequency, double rightFrequency, double amplitude)
    : m_left(leftFrequency), m_right(rightFrequency), m_amplitude(amplitude) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MP2);
  if (!codec) return;
  AVCodecContext* context = avcodec_alloc_context3(codec);
  if (!context) return;
  context->sample_rate = kSampleRate;
  // 1152 samples last 24 ms at 48000 samples/s, and 24 ms at this rate is 576 bytes.
  context->bit_rate = 192000;
  context->sample_fmt = AV_SAMPLE_FMT_S16;
  av_channel_layout_default(&context->ch_layout, 2);
  m_pFrame = av_frame_alloc();
  m_pPacket = av_packet_alloc();
  if (!m_pFrame || !m_pPacket || avcodec_open2(context, codec, nullptr) < 0) {
    avcodec_free_context(&context);
    return;
  }
  m_pFrame->format = AV_SAMPLE_FMT_S16;
  m_pFrame->nb_samples = kFrameSamples;
  m_pFrame->sample_rate = kSampleRate;
  av_channel_layout_default(&m_pFrame->ch_layout, 2);
  if (av_frame_get_buffer(m_pFrame, 0) < 0) {
    avcodec_free_context(&context);
    return;
  }
  m_pContext = context;
}

Mp2ToneEncoder::~Mp2ToneEncoder() {
  av_packet_free(&m_pPacket);
  av_frame_free(&m_pFrame);
  avcodec_free_context(&m_pContext);
}

bool Mp2ToneEncoder::Next(std::vector<std::vector<uint8_t>>* frames) {
  // The codec may still refer to the previous block's buffer, so it must be made writable before
  // new samples go in.
  if (!m_pContext || av_frame_make_writable(m_pFrame) < 0) return false;
  constexpr double kPi = 3.14159265358979323846;
  auto* samples = reinterpret_cast<int16_t*>(m_pFrame->data[0]);
  for (int i = 0; i < kFrameSamples; ++i) {
    const double t = static_cast<double>(m_nSample + i) / kSampleRate;
    // Samples are interleaved, left at even and right at odd positions. The amplitude must stay
    // within 32767 to fit 16 bits.
    samples[2 * i] = static_cast<int16_t>(std::lround(m_amplitude * std::sin(2 * kPi * m_left * t)));
    samples[2 * i + 1] = static_cast<int16_t>(std::lround(m_amplitude * std::sin(2 * kPi * m_right * t)));
  }
  m_pFrame->pts = m_nSample;
  m_nSample += kFrameSamples;
  if (avcodec_send_frame(m_pContext, m_pFrame) < 0) return false;
  for (;;) {
    const int result = avcodec_receive_packet(m_pContext, m_pPacket);
    // The codec needs more input; this counts as success even if no frame was appended.
    if (result == AVERROR(EAGAIN)) return true;
    if (result < 0) return false;
    frames->emplace_back(m_pPacket->data, m_pPacket->data + m_pPacket->size);
    av_packet_unref(m_pPacket);
  }
}

}  // namespace samplecard
