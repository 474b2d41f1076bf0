#include "stream_fixtures.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "tolbex_host.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

namespace tolbex::test {

namespace {

void FillPicture(AVFrame* frame, int index, bool distinct) {
  int k = distinct ? index : 0;
  uint8_t base = static_cast<uint8_t>(40 + (k * 37) % 160);
  for (int y = 0; y < frame->height; ++y) {
    std::memset(frame->data[0] + y * frame->linesize[0], base, static_cast<size_t>(frame->width));
  }
  int side = frame->height / 4;
  int x0 = (k * 8) % (frame->width - side);
  for (int y = side; y < 2 * side; ++y) {
    std::memset(frame->data[0] + y * frame->linesize[0] + x0, 235, static_cast<size_t>(side));
  }
  for (int plane = 1; plane <= 2; ++plane) {
    uint8_t chroma = static_cast<uint8_t>(plane == 1 ? 128 + (k * 11) % 60 : 128 - (k * 7) % 50);
    for (int y = 0; y < frame->height / 2; ++y) {
      std::memset(frame->data[plane] + y * frame->linesize[plane], chroma, static_cast<size_t>(frame->width / 2));
    }
  }
}

void Drain(AVCodecContext* context, AVPacket* packet, std::vector<EncodedPicture>* out) {
  while (avcodec_receive_packet(context, packet) == 0) {
    EncodedPicture picture;
    picture.data.assign(packet->data, packet->data + packet->size);
    picture.key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
    out->push_back(std::move(picture));
    av_packet_unref(packet);
  }
}

}  // namespace

std::vector<EncodedPicture> EncodeH264(int width, int height, int count, int gop, bool distinct) {
  std::vector<EncodedPicture> out;
  // The codec library under test may have set a log callback of its own and
  // been unloaded since; the encoder's messages must not go there.
  av_log_set_callback(&av_log_default_callback);
  av_log_set_level(AV_LOG_ERROR);
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (!codec) return out;
  AVCodecContext* context = avcodec_alloc_context3(codec);
  context->width = width;
  context->height = height;
  context->time_base = AVRational{1, 25};
  context->framerate = AVRational{25, 1};
  context->pix_fmt = AV_PIX_FMT_YUV420P;
  context->gop_size = gop;
  context->max_b_frames = 0;
  context->thread_count = 1;
  av_opt_set(context->priv_data, "preset", "ultrafast", 0);
  av_opt_set(context->priv_data, "tune", "zerolatency", 0);
  av_opt_set(context->priv_data, "x264-params", ("keyint=" + std::to_string(gop) + ":scenecut=0").c_str(), 0);
  if (avcodec_open2(context, codec, nullptr) < 0) {
    avcodec_free_context(&context);
    return out;
  }
  AVFrame* frame = av_frame_alloc();
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = width;
  frame->height = height;
  av_frame_get_buffer(frame, 0);
  AVPacket* packet = av_packet_alloc();
  for (int k = 0; k < count; ++k) {
    av_frame_make_writable(frame);
    FillPicture(frame, k, distinct);
    frame->pts = k;
    avcodec_send_frame(context, frame);
    Drain(context, packet, &out);
  }
  avcodec_send_frame(context, nullptr);
  Drain(context, packet, &out);
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&context);
  return out;
}

void PutLe32(std::vector<uint8_t>* out, uint32_t value) {
  for (int k = 0; k < 4; ++k) out->push_back(static_cast<uint8_t>(value >> (8 * k)));
}

void PutLe64(std::vector<uint8_t>* out, uint64_t value) {
  for (int k = 0; k < 8; ++k) out->push_back(static_cast<uint8_t>(value >> (8 * k)));
}

void PutTag(std::vector<uint8_t>* out, const char* tag) { out->insert(out->end(), tag, tag + 4); }

uint32_t TagWord(const char* tag) {
  return static_cast<uint32_t>(static_cast<uint8_t>(tag[0])) | static_cast<uint32_t>(static_cast<uint8_t>(tag[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(tag[2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(tag[3])) << 24;
}

void AppendType6Frame(std::vector<uint8_t>* out, const char* tag, uint64_t timestampMs,
                      const std::vector<uint8_t>& data) {
  PutTag(out, tag);
  PutLe32(out, static_cast<uint32_t>(8 + data.size()));
  PutLe64(out, timestampMs);
  out->insert(out->end(), data.begin(), data.end());
}

std::vector<uint8_t> BuildType6Stream(const std::vector<EncodedPicture>& pictures, uint64_t startMs,
                                      uint64_t stepMs) {
  std::vector<uint8_t> out;
  for (size_t k = 0; k < pictures.size(); ++k) {
    AppendType6Frame(&out, pictures[k].key ? "00dc" : "01dc", startMs + k * stepMs, pictures[k].data);
  }
  return out;
}

uint64_t WindowChecksum(TOLBEX_HWND window) {
  int32_t width = 0;
  int32_t height = 0;
  TolbexHost_ReadPixels(window, nullptr, 0, &width, &height);
  if (width <= 0 || height <= 0) return 0;
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
  if (!TolbexHost_ReadPixels(window, pixels.data(), static_cast<int32_t>(pixels.size()), &width, &height)) return 0;
  uint64_t hash = 1469598103934665603ull;
  for (uint32_t p : pixels) {
    hash ^= p;
    hash *= 1099511628211ull;
  }
  return hash;
}

double NowMs() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

std::vector<SeenPicture> WatchWindow(TOLBEX_HWND window, size_t pictures, int durationMs) {
  std::vector<SeenPicture> seen;
  uint64_t last = WindowChecksum(window);
  double end = NowMs() + durationMs;
  while (NowMs() < end && seen.size() < pictures) {
    uint64_t now = WindowChecksum(window);
    if (now != last) {
      seen.push_back(SeenPicture{now, NowMs()});
      last = now;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return seen;
}

double MedianGapMs(const std::vector<SeenPicture>& seen) {
  if (seen.size() < 2) return 0;
  std::vector<double> gaps;
  for (size_t k = 1; k < seen.size(); ++k) gaps.push_back(seen[k].atMs - seen[k - 1].atMs);
  std::sort(gaps.begin(), gaps.end());
  return gaps[gaps.size() / 2];
}

bool WriteBmp(const std::string& path, int width, int height, uint8_t red, uint8_t green, uint8_t blue) {
  int stride = (width * 3 + 3) & ~3;
  std::vector<uint8_t> file;
  file.push_back('B');
  file.push_back('M');
  PutLe32(&file, static_cast<uint32_t>(54 + stride * height));
  PutLe32(&file, 0);
  PutLe32(&file, 54);
  PutLe32(&file, 40);
  PutLe32(&file, static_cast<uint32_t>(width));
  PutLe32(&file, static_cast<uint32_t>(height));
  file.push_back(1);
  file.push_back(0);
  file.push_back(24);
  file.push_back(0);
  for (int k = 0; k < 6; ++k) PutLe32(&file, 0);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      file.push_back(blue);
      file.push_back(green);
      file.push_back(red);
    }
    for (int pad = width * 3; pad < stride; ++pad) file.push_back(0);
  }
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return false;
  bool ok = std::fwrite(file.data(), 1, file.size(), out) == file.size();
  return std::fclose(out) == 0 && ok;
}

}  // namespace tolbex::test
