// Planar 4:2:0 to UYVY packing of a 704 x 576 picture, ours against
// libswscale's YUV420P to UYVY422 conversion of the same picture. The goal is
// at least swscale's speed: compare bytes_per_second of the pair.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "codec/uyvy_packing.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace {

constexpr int32_t kWidth = 704;
constexpr int32_t kHeight = 576;

struct Picture {
  Picture() : y(kWidth * kHeight), u(kWidth * kHeight / 4), v(kWidth * kHeight / 4), out(kWidth * kHeight * 2) {
    for (size_t i = 0; i < y.size(); ++i) y[i] = static_cast<uint8_t>(i * 7);
    for (size_t i = 0; i < u.size(); ++i) {
      u[i] = static_cast<uint8_t>(i * 3);
      v[i] = static_cast<uint8_t>(i * 5);
    }
  }
  std::vector<uint8_t> y, u, v, out;
};

void BM_PackUyvy(benchmark::State& state) {
  Picture picture;
  for (auto _ : state) {
    tolbex::codec::PackYuv420ToUyvy(picture.y.data(), kWidth, picture.u.data(), picture.v.data(), kWidth / 2, kWidth,
                                    kHeight, picture.out.data(), kWidth * 2);
    benchmark::DoNotOptimize(picture.out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kHeight * 2);
}

void BM_SwscaleUyvy(benchmark::State& state) {
  Picture picture;
  SwsContext* sws = sws_getContext(kWidth, kHeight, AV_PIX_FMT_YUV420P, kWidth, kHeight, AV_PIX_FMT_UYVY422,
                                   SWS_POINT, nullptr, nullptr, nullptr);
  const uint8_t* src[3] = {picture.y.data(), picture.u.data(), picture.v.data()};
  const int srcStride[3] = {kWidth, kWidth / 2, kWidth / 2};
  uint8_t* dst[1] = {picture.out.data()};
  const int dstStride[1] = {kWidth * 2};
  for (auto _ : state) {
    sws_scale(sws, src, srcStride, 0, kHeight, dst, dstStride);
    benchmark::DoNotOptimize(picture.out.data());
    benchmark::ClobberMemory();
  }
  sws_freeContext(sws);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kHeight * 2);
}

}  // namespace

BENCHMARK(BM_PackUyvy);
BENCHMARK(BM_SwscaleUyvy);
BENCHMARK_MAIN();
