// Planar 4:2:0 to RGB565 at 704 x 576: the renderer's table converter against
// libswscale's converter of the same picture, measured in the same run. The
// last line gives the speed ratio (swscale time / our time; >= 1 is the goal).
#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "display/video_renderer.h"

namespace {

constexpr int kWidth = 704;
constexpr int kHeight = 576;

// A picture with gradients and some texture in every plane, so that no table
// entry or branch is favoured.
struct Picture {
  std::vector<uint8_t> y, u, v;
  // Unsigned arithmetic wraps, so the fixed seed gives the same texture on each run. The luma
  // gradient reaches (703 + 575) / 5 = 255, and up to 15 of texture on top can wrap: 270 is stored
  // as 14.
  Picture() : y(kWidth * kHeight), u(kWidth * kHeight / 4), v(kWidth * kHeight / 4) {
    uint32_t seed = 12345;
    for (int row = 0; row < kHeight; ++row) {
      for (int x = 0; x < kWidth; ++x) {
        seed = seed * 1103515245u + 12345u;
        // Takes bits 16 to 19 of the generator, because its lowest bits repeat after very few
        // steps.
        y[row * kWidth + x] = static_cast<uint8_t>((x + row) / 5 + ((seed >> 16) & 15));
      }
    }
    for (int row = 0; row < kHeight / 2; ++row) {
      for (int x = 0; x < kWidth / 2; ++x) {
        // U rises from 0 to 351 * 255 / 352 = 254 across the picture and V from 0 to 254 down it,
        // so low and high values of the two meet in all combinations.
        u[row * kWidth / 2 + x] = static_cast<uint8_t>(x * 255 / (kWidth / 2));
        v[row * kWidth / 2 + x] = static_cast<uint8_t>(row * 255 / (kHeight / 2));
      }
    }
  }
};

// Built on the first call and shared by both benchmarks, which fetch it before their timed loops.
const Picture& ThePicture() {
  static const Picture picture;
  return picture;
}

void BM_Yv12ToRgb565(benchmark::State& state) {
  const Picture& p = ThePicture();
  std::vector<uint16_t> out(kWidth * kHeight);
  for (auto _ : state) {
    // V goes before U here, the YV12 plane order; the plane list for libswscale below has U first.
    tolbex::display::VideoRenderer::Yv12ToRgb565(p.y.data(), p.v.data(), p.u.data(), out.data(), kWidth, kHeight);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

void BM_SwscaleRgb565(benchmark::State& state) {
  const Picture& p = ThePicture();
  std::vector<uint16_t> out(kWidth * kHeight);
  SwsContext* context = sws_getContext(kWidth, kHeight, AV_PIX_FMT_YUV420P, kWidth, kHeight, AV_PIX_FMT_RGB565LE,
                                       SWS_POINT, nullptr, nullptr, nullptr);
  if (!context) {
    state.SkipWithError("sws_getContext failed");
    return;
  }
  const uint8_t* planes[4] = {p.y.data(), p.u.data(), p.v.data(), nullptr};
  const int strides[4] = {kWidth, kWidth / 2, kWidth / 2, 0};
  uint8_t* dest[4] = {reinterpret_cast<uint8_t*>(out.data()), nullptr, nullptr, nullptr};
  // Strides are in bytes: 704 pixels of 16 bits take 1408.
  const int destStrides[4] = {kWidth * 2, 0, 0, 0};
  for (auto _ : state) {
    sws_scale(context, planes, strides, 0, kHeight, dest, destStrides);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  sws_freeContext(context);
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

// Five repetitions give the median that RatioReporter picks up; the single runs are not printed.
BENCHMARK(BM_Yv12ToRgb565)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_SwscaleRgb565)->Repetitions(5)->ReportAggregatesOnly(true);

// Keeps the median time of each benchmark for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // Single runs have no aggregate name and are passed over. The key is the bare function name,
    // without the repetition suffix of the printed name, so main can look it up directly.
    for (const Run& run : runs) {
      if (run.aggregate_name == "median") m_medians[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double Median(const std::string& name) const {
    auto it = m_medians.find(name);
    // Zero stands for a benchmark that did not run, for instance one left out by a filter; main
    // then prints no ratio.
    return it == m_medians.end() ? 0.0 : it->second;
  }

 private:
  std::map<std::string, double> m_medians;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ours = reporter.Median("BM_Yv12ToRgb565");
  const double theirs = reporter.Median("BM_SwscaleRgb565");
  // Times are divided theirs by ours, so 3 ms against our 2 ms prints 1.50x.
  if (ours > 0 && theirs > 0) std::printf("Yv12ToRgb565 speed vs swscale: %.2fx\n", theirs / ours);
  benchmark::Shutdown();
  return 0;
}
