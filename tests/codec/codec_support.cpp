/*
 * Produces synthetic pictures, compresses them through libavcodec, decodes them again and lays
 * them out in packed formats, so that a test can compare bytes. Planes is the common currency:
 * MakePattern fills it, Encode copies it into an AVFrame, and DecodeWithLibavcodec returns it with
 * row padding removed. Both codec loops feed one item, drain whatever is ready, then send null and
 * drain once more. The functions share no state, and each codec call opens and frees its own
 * context.
 */
#include "codec_support.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace tolbex::codec::test {

namespace {

// Copies row by row because linesize may exceed the width through alignment, while Planes has no
// gaps. The frame must already have writable buffers of the same size.
void CopyIntoFrame(const Planes& planes, AVFrame* frame) {
  for (int32_t row = 0; row < planes.nHeight; ++row)
    std::memcpy(frame->data[0] + row * frame->linesize[0], &planes.y[static_cast<size_t>(row) * planes.nWidth],
                static_cast<size_t>(planes.nWidth));
  const int32_t cw = planes.nWidth / 2;
  for (int32_t row = 0; row < planes.nHeight / 2; ++row) {
    std::memcpy(frame->data[1] + row * frame->linesize[1], &planes.u[static_cast<size_t>(row) * cw], cw);
    std::memcpy(frame->data[2] + row * frame->linesize[2], &planes.v[static_cast<size_t>(row) * cw], cw);
  }
}

// Takes the size from the frame, not from the caller, and reads it as 8-bit 4:2:0. Appending only
// the visible width of each row drops the padding.
Planes PlanesOf(const AVFrame* frame) {
  Planes planes;
  planes.nWidth = frame->width;
  planes.nHeight = frame->height;
  const int32_t cw = frame->width / 2;
  for (int32_t row = 0; row < frame->height; ++row) {
    const uint8_t* in = frame->data[0] + row * frame->linesize[0];
    planes.y.insert(planes.y.end(), in, in + frame->width);
  }
  for (int32_t row = 0; row < frame->height / 2; ++row) {
    const uint8_t* u = frame->data[1] + row * frame->linesize[1];
    const uint8_t* v = frame->data[2] + row * frame->linesize[2];
    planes.u.insert(planes.u.end(), u, u + cw);
    planes.v.insert(planes.v.end(), v, v + cw);
  }
  return planes;
}

std::vector<Bytes> Encode(const char* encoderName, int32_t width, int32_t height, int32_t frames, int32_t gop,
                          bool x264) {
  std::vector<Bytes> units;
  const AVCodec* codec = avcodec_find_encoder_by_name(encoderName);
  if (!codec) return units;
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->width = width;
  ctx->height = height;
  ctx->pix_fmt = AV_PIX_FMT_YUV420P;
  ctx->time_base = AVRational{1, 25};
  ctx->framerate = AVRational{25, 1};
  ctx->gop_size = gop;
  // Without B pictures, packets leave in input order, so unit i holds pattern i.
  ctx->max_b_frames = 0;
  ctx->thread_count = 1;
  ctx->flags |= AV_CODEC_FLAG_BITEXACT;
  if (x264) {
    av_opt_set(ctx->priv_data, "preset", "veryfast", 0);
    av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
    // With scene cut detection off, gop_size alone places the key pictures: a gop of 8 puts them
    // at 0, 8, 16.
    av_opt_set(ctx->priv_data, "x264-params", "keyint_min=1:scenecut=0:bframes=0", 0);
    ctx->bit_rate = 400000;
  } else {
    ctx->bit_rate = 800000;
  }
  if (avcodec_open2(ctx, codec, nullptr) < 0) {
    avcodec_free_context(&ctx);
    return units;
  }
  AVFrame* frame = av_frame_alloc();
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = width;
  frame->height = height;
  av_frame_get_buffer(frame, 0);
  AVPacket* packet = av_packet_alloc();
  auto drain = [&] {
    while (avcodec_receive_packet(ctx, packet) == 0) {
      // Copies the bytes, since the unref below gives up the packet's data.
      units.emplace_back(packet->data, packet->data + packet->size);
      av_packet_unref(packet);
    }
  };
  for (int32_t i = 0; i < frames; ++i) {
    // The encoder may still hold a reference to the picture sent last; this gives the frame its
    // own buffer before the next pattern overwrites it.
    av_frame_make_writable(frame);
    CopyIntoFrame(MakePattern(width, height, i), frame);
    frame->pts = i;
    avcodec_send_frame(ctx, frame);
    drain();
  }
  // A null frame starts the flush, which releases packets the encoder still holds.
  avcodec_send_frame(ctx, nullptr);
  drain();
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&ctx);
  return units;
}

}  // namespace

Planes MakePattern(int32_t width, int32_t height, int32_t index) {
  Planes planes;
  planes.nWidth = width;
  planes.nHeight = height;
  planes.y.resize(static_cast<size_t>(width) * height);
  planes.u.resize(static_cast<size_t>(width / 2) * (height / 2));
  planes.v.resize(planes.u.size());
  for (int32_t row = 0; row < height; ++row) {
    for (int32_t x = 0; x < width; ++x) {
      // Boxes of 24 by 24 move left by 4 pixels per index. In row 0, x = 0 is textured at index 0
      // and flat at index 6, where 24 / 24 gives 1.
      const bool box = ((x + 4 * index) / 24 + row / 24) % 2 == 0;
      // Texture stays within 40 to 199, so it never equals the flat 200. At index 0, x = 100 and
      // row = 70 give 40 + 170 % 160 = 50.
      planes.y[static_cast<size_t>(row) * width + x] = static_cast<uint8_t>(box ? 40 + (x + row + 3 * index) % 160 : 200);
    }
  }
  for (int32_t row = 0; row < height / 2; ++row) {
    for (int32_t x = 0; x < width / 2; ++x) {
      // U changes along x and V along rows, so swapped planes or axes show up in a comparison. At
      // index 3, x = 10 gives U 87 and row = 10 gives V 169.
      planes.u[static_cast<size_t>(row) * (width / 2) + x] = static_cast<uint8_t>(64 + (x * 2 + index) % 128);
      planes.v[static_cast<size_t>(row) * (width / 2) + x] = static_cast<uint8_t>(192 - (row * 2 + index) % 128);
    }
  }
  return planes;
}

std::vector<Bytes> EncodeH264(int32_t width, int32_t height, int32_t frames, int32_t gop) {
  return Encode("libx264", width, height, frames, gop, true);
}

Bytes EncodeMpeg4KeyPicture(int32_t width, int32_t height) {
  std::vector<Bytes> units = Encode("mpeg4", width, height, 1, 1, false);
  return units.empty() ? Bytes{} : units.front();
}

std::vector<Planes> DecodeWithLibavcodec(const char* decoderName, const std::vector<Bytes>& units) {
  std::vector<Planes> pictures;
  const AVCodec* codec = avcodec_find_decoder_by_name(decoderName);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->thread_count = 1;
  avcodec_open2(ctx, codec, nullptr);
  AVFrame* frame = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  auto drain = [&] {
    while (avcodec_receive_frame(ctx, frame) == 0) {
      pictures.push_back(PlanesOf(frame));
      av_frame_unref(frame);
    }
  };
  for (const Bytes& unit : units) {
    Bytes padded(unit);
    // libavcodec's bitstream readers may read beyond the data, so zeroed padding follows it;
    // packet->size leaves it out.
    padded.resize(unit.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    packet->data = padded.data();
    packet->size = static_cast<int>(unit.size());
    // The packet has no reference-counted buffer, so libavcodec copies the bytes here and padded
    // may end with this iteration.
    avcodec_send_packet(ctx, packet);
    drain();
  }
  // Flushes pictures held back for output ordering; without it the last ones could be lost.
  avcodec_send_packet(ctx, nullptr);
  drain();
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&ctx);
  return pictures;
}

Bytes Yv12Of(const Planes& planes) {
  Bytes out(planes.y);
  out.insert(out.end(), planes.v.begin(), planes.v.end());
  out.insert(out.end(), planes.u.begin(), planes.u.end());
  return out;
}

// Each four bytes carry two pixels sharing one U and V, so the width must be even. Chroma rows are
// repeated, not interpolated. With width 176, row 3 and x = 6 write at offset 1068, from luma 534
// and 535 and chroma 91.
Bytes ReferenceUyvy(const Planes& planes) {
  Bytes out(static_cast<size_t>(planes.nWidth) * planes.nHeight * 2);
  const int32_t cw = planes.nWidth / 2;
  for (int32_t row = 0; row < planes.nHeight; ++row) {
    for (int32_t x = 0; x < planes.nWidth; x += 2) {
      uint8_t* p = &out[(static_cast<size_t>(row) * planes.nWidth + x) * 2];
      p[0] = planes.u[static_cast<size_t>(row / 2) * cw + x / 2];
      p[1] = planes.y[static_cast<size_t>(row) * planes.nWidth + x];
      p[2] = planes.v[static_cast<size_t>(row / 2) * cw + x / 2];
      p[3] = planes.y[static_cast<size_t>(row) * planes.nWidth + x + 1];
    }
  }
  return out;
}

Bytes SwscaleUyvy(const Planes& planes) {
  // libswscale reads and writes past the end of rows that are no multiple of
  // 16 pixels: give it slack on every buffer.
  constexpr size_t kSlack = 256;
  Bytes y(planes.y), u(planes.u), v(planes.v);
  for (Bytes* plane : {&y, &u, &v}) plane->resize(plane->size() + kSlack, 0);
  const size_t bytes = static_cast<size_t>(planes.nWidth) * planes.nHeight * 2;
  Bytes out(bytes + kSlack, 0);
  SwsContext* sws = sws_getContext(planes.nWidth, planes.nHeight, AV_PIX_FMT_YUV420P, planes.nWidth, planes.nHeight,
                                   AV_PIX_FMT_UYVY422, SWS_POINT, nullptr, nullptr, nullptr);
  const uint8_t* src[3] = {y.data(), u.data(), v.data()};
  const int srcStride[3] = {planes.nWidth, planes.nWidth / 2, planes.nWidth / 2};
  uint8_t* dst[1] = {out.data()};
  const int dstStride[1] = {planes.nWidth * 2};
  sws_scale(sws, src, srcStride, 0, planes.nHeight, dst, dstStride);
  sws_freeContext(sws);
  // Cuts the slack off again, leaving the same length as ReferenceUyvy for a direct comparison.
  out.resize(bytes);
  return out;
}

// Only joins strings; whether the library exists is not checked.
std::string BuiltLibraryPath(const std::string& baseName) {
  return std::string(TOLBEX_LIB_DIR) + "/lib" + baseName + ".so";
}

}  // namespace tolbex::codec::test
