// Planar 4:2:0 to UYVY packing of a 704 x 576 picture, ours against
// libswscale's YUV420P to UYVY422 conversion of the same picture (point
// sampling: each chroma row serves both luma rows of its pair, as ours does).
// Both must give the same bytes before either is timed; the goal is at least
// libswscale's speed.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench_support.h"
#include "codec/uyvy_packing.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace {

// Both sizes are even, so the halved and quartered plane sizes are exact: 405504 luma bytes,
// 101376 in each chroma plane and 811008 bytes of UYVY.
constexpr int32_t kWidth = 704;
constexpr int32_t kHeight = 576;
// Check compares byte for byte, so libswscale must neither interpolate chroma nor take an
// approximate fast path.
constexpr int kSwsFlags = SWS_POINT | SWS_BITEXACT;

struct Picture {
  // The fill is deterministic, so Check can pack two separate pictures and still compare like with
  // like. Values wrap at 256: y[37] is 259 - 256 = 3. Luma row 1 starts at 704 * 7 mod 256 = 64,
  // not at 0, and U and V step differently, so a wrong row or swapped chroma planes changes the
  // output.
  Picture() : y(kWidth * kHeight), u(kWidth * kHeight / 4), v(kWidth * kHeight / 4), out(kWidth * kHeight * 2) {
    for (size_t i = 0; i < y.size(); ++i) y[i] = static_cast<uint8_t>(i * 7);
    for (size_t i = 0; i < u.size(); ++i) {
      u[i] = static_cast<uint8_t>(i * 3);
      v[i] = static_cast<uint8_t>(i * 5);
    }
  }
  std::vector<uint8_t> y, u, v, out;
};

void Pack(Picture* picture) {
  tolbex::codec::PackYuv420ToUyvy(picture->y.data(), kWidth, picture->u.data(), picture->v.data(), kWidth / 2,
                                  kWidth, kHeight, picture->out.data(), kWidth * 2);
}

// Owns the libswscale context but borrows the picture, which must outlive it.
class SwsConversion {
 public:
  explicit SwsConversion(Picture* picture)
      : m_context(sws_getContext(kWidth, kHeight, AV_PIX_FMT_YUV420P, kWidth, kHeight, AV_PIX_FMT_UYVY422, kSwsFlags,
                                 nullptr, nullptr, nullptr)),
        m_picture(picture) {}
  // A copy would free the same context twice.
  SwsConversion(const SwsConversion&) = delete;
  SwsConversion& operator=(const SwsConversion&) = delete;
  ~SwsConversion() { sws_freeContext(m_context); }
  // Check asks this before Run. The destructor needs no such test, as sws_freeContext accepts
  // null.
  bool IsOpen() const { return m_context != nullptr; }
  void Run() {
    const uint8_t* src[3] = {m_picture->y.data(), m_picture->u.data(), m_picture->v.data()};
    const int srcStride[3] = {kWidth, kWidth / 2, kWidth / 2};
    uint8_t* dst[1] = {m_picture->out.data()};
    const int dstStride[1] = {kWidth * 2};
    sws_scale(m_context, src, srcStride, 0, kHeight, dst, dstStride);
  }

 private:
  SwsContext* m_context;
  Picture* m_picture;
};

void BM_PackUyvy(benchmark::State& state) {
  Picture picture;
  for (auto _ : state) {
    Pack(&picture);
    // This and the next line make the compiler treat the output as used, so the writes cannot be
    // dropped.
    benchmark::DoNotOptimize(picture.out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kHeight * 2);
}

void BM_SwscaleUyvy(benchmark::State& state) {
  Picture picture;
  // Built before the loop, so setting up the context is not timed.
  SwsConversion sws(&picture);
  for (auto _ : state) {
    sws.Run();
    benchmark::DoNotOptimize(picture.out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kHeight * 2);
}

BENCHMARK(BM_PackUyvy);
BENCHMARK(BM_SwscaleUyvy);

void Check(tolbex::bench::OutputChecks* checks) {
  Picture ours, theirs;
  Pack(&ours);
  SwsConversion sws(&theirs);
  if (!sws.IsOpen()) {
    checks->Report(false, "libswscale's conversion", "sws_getContext failed");
    return;
  }
  sws.Run();
  size_t differing = 0;
  for (size_t i = 0; i < ours.out.size(); ++i) differing += ours.out[i] != theirs.out[i];
  checks->Report(differing == 0, "UYVY bytes of a 704 x 576 picture against libswscale's",
                 std::to_string(differing) + " of " + std::to_string(ours.out.size()) + " differ");
}

}  // namespace

int main(int argc, char** argv) {
  tolbex::bench::OutputChecks checks;
  Check(&checks);
  // The benchmark names repeat those registered above; renaming a function means changing them
  // here too.
  return tolbex::bench::RunAgainstPeer(argc, argv, checks,
                                       "libswscale " AV_STRINGIFY(LIBSWSCALE_VERSION) ", sws_scale YUV420P to UYVY422, SWS_POINT | SWS_BITEXACT",
                                       {{"4:2:0 to UYVY, 704 x 576", "BM_PackUyvy", "BM_SwscaleUyvy", ">= 1.0"}});
}
