/*
 * Wraps one libavcodec video encoder that compresses pictures painted straight into its own frame.
 * A caller checks IsOpen, fills the planes, calls Encode once per picture and Finish once at the
 * end; both hand over to Receive, which empties the codec of the packets that are ready. One frame
 * and one packet are reused throughout, and a non-null context pointer is the sign that setup
 * succeeded.
 */
#include "h264_encoder.h"

#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

namespace samplecard {

H264Encoder::H264Encoder(int width, int height, int fps, int keyInterval, VideoCodec kind) {
  av_log_set_level(AV_LOG_ERROR);
  const bool mpeg4 = kind == VideoCodec::kMpeg4;
  const AVCodec* codec = avcodec_find_encoder_by_name(mpeg4 ? "mpeg4" : "libx264");
  if (!codec) return;
  AVCodecContext* context = avcodec_alloc_context3(codec);
  if (!context) return;
  context->width = width;
  context->height = height;
  context->time_base = AVRational{1, fps};
  context->framerate = AVRational{fps, 1};
  context->pix_fmt = AV_PIX_FMT_YUV420P;
  context->gop_size = keyInterval;
  // Without B-frames, packets leave the codec in the order the pictures went in.
  context->max_b_frames = 0;
  context->thread_count = 1;
  if (mpeg4) {
    // A fixed quantiser and no scene-change key pictures.
    context->flags |= AV_CODEC_FLAG_QSCALE | AV_CODEC_FLAG_BITEXACT;
    // The codec takes quality in lambda units, so quantiser 4 is scaled by FF_QP2LAMBDA.
    context->global_quality = FF_QP2LAMBDA * 4;
    context->keyint_min = keyInterval;
    av_opt_set_int(context, "sc_threshold", 1000000000, AV_OPT_SEARCH_CHILDREN);
  } else {
    av_opt_set(context->priv_data, "preset", "veryfast", 0);
    av_opt_set(context->priv_data, "tune", "zerolatency", 0);
    // With scene cuts off the interval alone places the key pictures: 25 puts them at 0, 25, 50
    // and so on.
    std::string params = "keyint=" + std::to_string(keyInterval) + ":min-keyint=" + std::to_string(keyInterval) +
                         ":scenecut=0:threads=1";
    av_opt_set(context->priv_data, "x264-params", params.c_str(), 0);
  }
  if (avcodec_open2(context, codec, nullptr) < 0) {
    avcodec_free_context(&context);
    return;
  }
  m_pFrame = av_frame_alloc();
  m_pPacket = av_packet_alloc();
  if (!m_pFrame || !m_pPacket) {
    avcodec_free_context(&context);
    return;
  }
  m_pFrame->format = AV_PIX_FMT_YUV420P;
  m_pFrame->width = width;
  m_pFrame->height = height;
  if (av_frame_get_buffer(m_pFrame, 32) < 0) {
    avcodec_free_context(&context);
    return;
  }
  // Set last, so a failure above leaves IsOpen false; a frame or packet already allocated is still
  // freed by the destructor.
  m_pContext = context;
}

H264Encoder::~H264Encoder() {
  av_packet_free(&m_pPacket);
  av_frame_free(&m_pFrame);
  avcodec_free_context(&m_pContext);
}

uint8_t* H264Encoder::Plane(int i) {
  // The codec may still hold a reference to the previous picture's buffer. This call can therefore
  // replace the buffer, so plane pointers must be fetched anew for each picture.
  av_frame_make_writable(m_pFrame);
  return m_pFrame->data[i];
}

int H264Encoder::Stride(int i) const { return m_pFrame->linesize[i]; }

bool H264Encoder::Receive(std::vector<EncodedFrame>* out) {
  for (;;) {
    int result = avcodec_receive_packet(m_pContext, m_pPacket);
    // Both codes are normal ends: the codec wants another picture first, or draining is complete.
    if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return true;
    if (result < 0) return false;
    EncodedFrame frame;
    frame.data.assign(m_pPacket->data, m_pPacket->data + m_pPacket->size);
    frame.key = (m_pPacket->flags & AV_PKT_FLAG_KEY) != 0;
    frame.index = m_pPacket->pts;
    out->push_back(std::move(frame));
    av_packet_unref(m_pPacket);
  }
}

bool H264Encoder::Encode(std::vector<EncodedFrame>* out) {
  if (!m_pContext) return false;
  // Counts in units of the time base, 1/fps, and comes back as EncodedFrame::index.
  m_pFrame->pts = m_nNext++;
  if (avcodec_send_frame(m_pContext, m_pFrame) < 0) return false;
  return Receive(out);
}

bool H264Encoder::Finish(std::vector<EncodedFrame>* out) {
  if (!m_pContext) return false;
  // A null frame starts draining, after which the codec accepts no more pictures.
  if (avcodec_send_frame(m_pContext, nullptr) < 0) return false;
  return Receive(out);
}

}  // namespace samplecard
