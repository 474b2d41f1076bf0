// Tolbex_CaptureImage of a 704 x 576 picture shown by a type-5 stream, at
// quality 80: the snapshot converts the channel's UYVY picture into RGB and
// compresses it into a file. The peer is libjpeg compressing an RGB picture
// of the same content and size into a file with the same settings, alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

// The library's header needs the standard I/O declarations before it.
#include <jpeglib.h>

#include "h264_encoder.h"
#include "tolbex.h"
#include "tolbex_host.h"

namespace {

constexpr int kWidth = 704;
constexpr int kHeight = 576;
constexpr int kQuality = 80;
const char* const kSnapshot = "/tmp/tolbex_capture_bench.jpg";
const char* const kPeerFile = "/tmp/tolbex_capture_bench_peer.jpg";

double g_snapshotsPerSecond = 0;
double g_peerPerSecond = 0;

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
  std::vector<uint8_t> Rgb() const {
    std::vector<uint8_t> out(static_cast<size_t>(kWidth) * kHeight * 3);
    for (int row = 0; row < kHeight; ++row)
      for (int x = 0; x < kWidth; ++x) {
        const double Y = y[row * kWidth + x];
        const double U = u[(row / 2) * (kWidth / 2) + x / 2] - 128.0, V = v[(row / 2) * (kWidth / 2) + x / 2] - 128.0;
        const auto clamp = [](double c) { return static_cast<uint8_t>(std::clamp(c, 0.0, 255.0)); };
        uint8_t* px = &out[(static_cast<size_t>(row) * kWidth + x) * 3];
        px[0] = clamp(Y + 1.136 * V);
        px[1] = clamp(Y - 0.396 * U - 0.578 * V);
        px[2] = clamp(Y + 2.041 * U);
      }
    return out;
  }
};

void PutLe(std::vector<uint8_t>* out, uint64_t value, int bytes) {
  for (int k = 0; k < bytes; ++k) out->push_back(static_cast<uint8_t>(value >> (8 * k)));
}

// A type-5 stream of the picture, three times, 40 ms apart.
std::vector<uint8_t> Stream(const Planes& planes) {
  samplecard::H264Encoder encoder(kWidth, kHeight, 25, 10);
  std::vector<samplecard::EncodedFrame> frames;
  for (int k = 0; k < 3; ++k) {
    for (int p = 0; p < 3; ++p) {
      const std::vector<uint8_t>& in = p == 0 ? planes.y : p == 1 ? planes.u : planes.v;
      const int w = p == 0 ? kWidth : kWidth / 2, h = p == 0 ? kHeight : kHeight / 2;
      for (int row = 0; row < h; ++row) std::copy_n(&in[row * w], w, encoder.Plane(p) + row * encoder.Stride(p));
    }
    encoder.Encode(&frames);
  }
  encoder.Finish(&frames);
  std::vector<uint8_t> stream;
  uint64_t ms = 1000;
  for (const auto& f : frames) {
    const char* tag = f.key ? "00dc" : "01dc";
    stream.insert(stream.end(), tag, tag + 4);
    PutLe(&stream, f.data.size() + 8, 4);
    PutLe(&stream, ms, 8);
    stream.insert(stream.end(), f.data.begin(), f.data.end());
    ms += 40;
  }
  return stream;
}

void BM_CaptureImage(benchmark::State& state) {
  const Planes planes;
  TOLBEX_HWND window = TolbexHost_CreateWindow(0, 0, kWidth + 4, kHeight + 4);
  TOLBEX_HANDLE handle = Tolbex_OpenDecoder(5, 10);
  Tolbex_StartDecode(handle, 0, window, 0, 0);
  const std::vector<uint8_t> stream = Stream(planes);
  Tolbex_InputDataToDecodeBuffer(handle, stream.data(), static_cast<int32_t>(stream.size()));
  // Until the first picture is decoded the snapshot has nothing to write.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!Tolbex_CaptureImage(handle, 0, kSnapshot, kQuality, 0, nullptr)) {
    if (std::chrono::steady_clock::now() > deadline) {
      state.SkipWithError("no picture");
      Tolbex_CloseDecoder(handle);
      TolbexHost_DestroyWindow(window);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (auto _ : state) {
    if (!Tolbex_CaptureImage(handle, 0, kSnapshot, kQuality, 0, nullptr)) state.SkipWithError("snapshot failed");
  }
  state.counters["per_second"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  Tolbex_CloseDecoder(handle);
  TolbexHost_DestroyWindow(window);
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
  const std::vector<uint8_t> rgb = Planes().Rgb();
  for (auto _ : state) {
    if (!CompressAlone(rgb)) state.SkipWithError("cannot write");
  }
  state.counters["per_second"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Rates, read back from the reporter.
class RateReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      auto found = run.counters.find("per_second");
      if (found == run.counters.end()) continue;
      const std::string name = run.benchmark_name();
      if (name.find("BM_CaptureImage") == 0) g_snapshotsPerSecond = found->second.value;
      if (name.find("BM_LibjpegAlone") == 0) g_peerPerSecond = found->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

BENCHMARK(BM_CaptureImage)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_LibjpegAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  if (g_snapshotsPerSecond > 0 && g_peerPerSecond > 0) {
    std::printf("snapshot %.0f/s / libjpeg alone %.0f/s: ratio %.2f (goal >= 0.8)\n", g_snapshotsPerSecond,
                g_peerPerSecond, g_snapshotsPerSecond / g_peerPerSecond);
  }
  return 0;
}
