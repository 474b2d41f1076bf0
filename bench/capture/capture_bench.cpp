// Tolbex_CaptureImage of a 704 x 576 picture shown by a type-5 stream, at
// quality 80: the snapshot converts the channel's UYVY picture into RGB and
// compresses it into a file. The peer is libjpeg compressing the same picture
// (decoded by libavcodec, in the snapshot's colours) into a file at the same
// quality, alone. Before timing, both files are decoded: the snapshot must
// match the peer's file to 40 dB (the snapshot may be of a later picture of
// the three, which the encoder gives a little differently).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

// The library's header needs the standard I/O declarations before it.
#include <jpeglib.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "bench_support.h"
#include "capture_support.h"
#include "capture/snapshot_colour.h"
#include "codec/uyvy_packing.h"
#include "h264_encoder.h"
#include "tolbex.h"
#include "tolbex_host.h"

namespace {

constexpr int kWidth = 704;
constexpr int kHeight = 576;
constexpr int kQuality = 80;
const char* const kSnapshot = "/tmp/tolbex_capture_bench.jpg";
const char* const kPeerFile = "/tmp/tolbex_capture_bench_peer.jpg";

constexpr double kMinimumPsnr = 40.0;

// A camera-like picture: smooth colours and some detail.
struct Planes {
  std::vector<uint8_t> y, u, v;
  Planes() : y(kWidth * kHeight), u(kWidth * kHeight / 4), v(kWidth * kHeight / 4) {
    for (int row = 0; row < kHeight; ++row)
      for (int x = 0; x < kWidth; ++x) {
        y[row * kWidth + x] = static_cast<uint8_t>(60 + 100 * row / kHeight + ((x / 8 + row / 8) % 2) * 30);
        if (row % 2 == 0 && x % 2 == 0) {
          u[(row / 2) * (kWidth / 2) + x / 2] = static_cast<uint8_t>(90 + 76 * x / kWidth);
          v[(row / 2) * (kWidth / 2) + x / 2] = static_cast<uint8_t>(200 - 90 * x / kWidth);
        }
      }
  }
};

void PutLe(std::vector<uint8_t>* out, uint64_t value, int bytes) {
  for (int k = 0; k < bytes; ++k) out->push_back(static_cast<uint8_t>(value >> (8 * k)));
}

// The picture, three times, as H.264 access units.
const std::vector<samplecard::EncodedFrame>& Encoded() {
  static const std::vector<samplecard::EncodedFrame> frames = [] {
    const Planes planes;
    samplecard::H264Encoder encoder(kWidth, kHeight, 25, 10);
    std::vector<samplecard::EncodedFrame> out;
    for (int k = 0; k < 3; ++k) {
      for (int p = 0; p < 3; ++p) {
        const std::vector<uint8_t>& in = p == 0 ? planes.y : p == 1 ? planes.u : planes.v;
        const int w = p == 0 ? kWidth : kWidth / 2, h = p == 0 ? kHeight : kHeight / 2;
        for (int row = 0; row < h; ++row) std::copy_n(&in[row * w], w, encoder.Plane(p) + row * encoder.Stride(p));
      }
      encoder.Encode(&out);
    }
    encoder.Finish(&out);
    return out;
  }();
  return frames;
}

// A type-5 stream of those pictures, 40 ms apart.
std::vector<uint8_t> Stream() {
  std::vector<uint8_t> stream;
  uint64_t ms = 1000;
  for (const auto& f : Encoded()) {
    const char* tag = f.key ? "00dc" : "01dc";
    stream.insert(stream.end(), tag, tag + 4);
    PutLe(&stream, f.data.size() + 8, 4);
    PutLe(&stream, ms, 8);
    stream.insert(stream.end(), f.data.begin(), f.data.end());
    ms += 40;
  }
  return stream;
}

// The first picture as libavcodec decodes it, in the colours the snapshot
// gives a UYVY picture (bytes red, green, blue): what the peer compresses.
std::vector<uint8_t> DecodedRgb() {
  std::vector<uint8_t> rgb;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* context = codec ? avcodec_alloc_context3(codec) : nullptr;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  if (context && packet && frame && avcodec_open2(context, codec, nullptr) == 0) {
    bool decoded = false;
    for (const auto& f : Encoded()) {
      if (av_new_packet(packet, static_cast<int>(f.data.size())) != 0) break;
      std::copy(f.data.begin(), f.data.end(), packet->data);
      const int sent = avcodec_send_packet(context, packet);
      av_packet_unref(packet);
      decoded = sent == 0 && avcodec_receive_frame(context, frame) == 0;
      if (sent != 0 || decoded) break;
    }
    // A decoder holding pictures back gives the first when drained.
    if (!decoded) decoded = avcodec_send_packet(context, nullptr) == 0 && avcodec_receive_frame(context, frame) == 0;
    if (decoded && frame->width == kWidth && frame->height == kHeight && frame->format == AV_PIX_FMT_YUV420P) {
      std::vector<uint8_t> uyvy(static_cast<size_t>(kWidth) * kHeight * 2);
      tolbex::codec::PackYuv420ToUyvy(frame->data[0], frame->linesize[0], frame->data[1], frame->data[2],
                                      frame->linesize[1], kWidth, kHeight, uyvy.data(), kWidth * 2);
      rgb.resize(static_cast<size_t>(kWidth) * kHeight * 3);
      tolbex::capture::SnapshotColour(uyvy.data(), rgb.data(), static_cast<size_t>(kWidth) * kHeight,
                                      tolbex::capture::PixelOrder::kRgb);
    }
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&context);
  return rgb;
}

// A stream decoder showing the picture in a window, once it shows it.
class ShowingStream {
 public:
  ShowingStream() : m_window(TolbexHost_CreateWindow(0, 0, kWidth + 4, kHeight + 4)), m_handle(Tolbex_OpenDecoder(5, 10)) {
    Tolbex_StartDecode(m_handle, 0, m_window, 0, 0);
    const std::vector<uint8_t> stream = Stream();
    Tolbex_InputDataToDecodeBuffer(m_handle, stream.data(), static_cast<int32_t>(stream.size()));
    // Until the first picture is decoded the snapshot has nothing to write.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!Snapshot(kSnapshot) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ShowingStream(const ShowingStream&) = delete;
  ShowingStream& operator=(const ShowingStream&) = delete;
  ~ShowingStream() {
    Tolbex_CloseDecoder(m_handle);
    TolbexHost_DestroyWindow(m_window);
  }
  bool Snapshot(const char* path) { return Tolbex_CaptureImage(m_handle, 0, path, kQuality, 0, nullptr) != 0; }

 private:
  TOLBEX_HWND m_window;
  TOLBEX_HANDLE m_handle;
};

// The picture the peer compresses.
std::vector<uint8_t> g_picture;

void BM_CaptureImage(benchmark::State& state) {
  ShowingStream stream;
  for (auto _ : state) {
    if (!stream.Snapshot(kSnapshot)) {
      state.SkipWithError("snapshot failed");
      break;
    }
  }
}

bool CompressAlone(const std::vector<uint8_t>& rgb) {
  std::FILE* file = std::fopen(kPeerFile, "wb");
  if (!file) return false;
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr errors{};
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, file);
  cinfo.image_width = kWidth;
  cinfo.image_height = kHeight;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, kQuality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(rgb.data() + cinfo.next_scanline * kWidth * 3);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return std::fclose(file) == 0;
}

void BM_LibjpegAlone(benchmark::State& state) {
  for (auto _ : state) {
    if (!CompressAlone(g_picture)) {
      state.SkipWithError("cannot write");
      break;
    }
  }
}

BENCHMARK(BM_CaptureImage)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_LibjpegAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

void Check(tolbex::bench::OutputChecks* checks) {
  namespace support = tolbex::capture::testing;
  g_picture = DecodedRgb();
  ShowingStream stream;
  if (g_picture.empty() || !stream.Snapshot(kSnapshot) || !CompressAlone(g_picture)) {
    checks->Report(false, "the snapshot and libjpeg's file", "no picture decoded or a file not written");
    return;
  }
  const support::Picture ours = support::DecodeJpeg(kSnapshot), theirs = support::DecodeJpeg(kPeerFile);
  checks->AtLeast(support::Psnr(ours.pixels, theirs.pixels), kMinimumPsnr,
                  "snapshot against libjpeg's file of libavcodec's picture, both decoded by djpeg", "dB");
}

}  // namespace

int main(int argc, char** argv) {
  tolbex::bench::OutputChecks checks;
  Check(&checks);
  return tolbex::bench::RunAgainstPeer(
      argc, argv, checks,
      "libjpeg-turbo " + std::to_string(LIBJPEG_TURBO_VERSION_NUMBER / 1000000) + "." +
          std::to_string(LIBJPEG_TURBO_VERSION_NUMBER / 1000 % 1000) + "." +
          std::to_string(LIBJPEG_TURBO_VERSION_NUMBER % 1000) +
          " (libjpeg 6 interface), RGB input, jpeg_set_defaults, quality 80, islow DCT, to a file",
      {{"JPEG snapshot of 704 x 576 at quality 80", "BM_CaptureImage", "BM_LibjpegAlone", ">= 0.8"}});
}
