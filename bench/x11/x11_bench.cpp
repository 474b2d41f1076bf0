// Drawing 704 x 576 pictures into X windows under Xvfb: the UYVY path
// (surface lock, copy, blit onto the window: software conversion put with
// MIT-SHM, as on a server without XVideo) and the RGB565 path (the window's
// device context stretching the picture), each beside libswscale converting
// the same picture to the window's XRGB pixels in the same run, once both
// are shown to give the same pixels. The last
// lines give the ratios (drawing time / conversion time; the goal is at most
// 1.5) and the processor share of four windows drawn at 25 pictures a second
// each (the goal is under 10% of one core), for this process and for the X
// server.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/display.h"
#include "platform/window.h"
#include "x11/host_window_support.h"
#include "x11/x_server_support.h"

namespace {

using namespace tolbex::platform;

constexpr int kWidth = 704;
constexpr int kHeight = 576;

struct Pictures {
  std::vector<uint8_t> uyvy;
  std::vector<uint16_t> rgb565;
  Pictures() : uyvy(kWidth * kHeight * 2), rgb565(kWidth * kHeight) {
    uint32_t seed = 12345;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        seed = seed * 1103515245u + 12345u;
        const size_t i = static_cast<size_t>(y) * kWidth + x;
        uyvy[2 * i] = static_cast<uint8_t>(x & 1 ? y * 255 / kHeight : x * 255 / kWidth);
        uyvy[2 * i + 1] = static_cast<uint8_t>((x + y) / 5 + ((seed >> 16) & 15));
        rgb565[i] = static_cast<uint16_t>(seed >> 8);
      }
    }
  }
};

const Pictures& ThePictures() {
  static const Pictures pictures;
  return pictures;
}

// The host's connection, open while the server runs.
x11_test::HostDisplay* g_host = nullptr;
x11_test::HostDisplay& Host() { return *g_host; }

WindowHandle Handle(Window window) { return reinterpret_cast<WindowHandle>(static_cast<uintptr_t>(window)); }

// One window drawn through the UYVY path.
struct UyvyWindow {
  Window window = 0;
  std::unique_ptr<DisplayDevice> device;
  std::unique_ptr<DisplaySurface> primary, picture;
  Rect dest;

  bool Open(int x, int y) {
    window = Host().MakeWindow(x, y, kWidth, kHeight);
    if (CreateDisplayDevice(&device) != kDisplayOk) return false;
    SurfaceDesc desc;
    desc.flags = kSurfaceDescCaps;
    desc.caps = kSurfaceCapsPrimary;
    if (device->CreateSurface(desc, &primary) != kDisplayOk) return false;
    desc.flags = kSurfaceDescCaps | kSurfaceDescWidth | kSurfaceDescHeight | kSurfaceDescPixelFormat;
    desc.caps = kSurfaceCapsOffscreenPlain;
    desc.width = kWidth;
    desc.height = kHeight;
    desc.pixelFormat.flags = kPixelFormatFourcc;
    desc.pixelFormat.fourcc = kFourccUyvy;
    if (device->CreateSurface(desc, &picture) != kDisplayOk) return false;
    std::shared_ptr<DisplayClipper> clipper;
    if (device->CreateClipper(&clipper) != kDisplayOk || clipper->SetWindow(Handle(window)) != kDisplayOk) return false;
    primary->SetClipper(clipper);
    dest = Rect{x, y, x + kWidth, y + kHeight};
    return true;
  }

  bool Draw() {
    LockedSurface locked;
    if (picture->Lock(nullptr, kLockWait | kLockWriteOnly, &locked) != kDisplayOk) return false;
    const uint8_t* in = ThePictures().uyvy.data();
    for (int y = 0; y < kHeight; ++y) std::copy_n(in + y * kWidth * 2, kWidth * 2, locked.bits + y * locked.pitch);
    picture->Unlock();
    return primary->Blit(&dest, picture.get(), nullptr, kBlitWait, nullptr) == kDisplayOk;
  }
};

// One window drawn through the RGB565 path.
struct Rgb565Window {
  Window window = 0;
  std::unique_ptr<DeviceContext> context;

  bool Open(int x, int y) {
    window = Host().MakeWindow(x, y, kWidth, kHeight);
    context = Windows().GetDC(Handle(window));
    return context != nullptr;
  }

  bool Draw() {
    const Rect whole{0, 0, kWidth, kHeight};
    return context->StretchRgb565(whole, whole, ThePictures().rgb565.data(), kWidth, kHeight) == kHeight;
  }
};

template <typename Target>
void BM_Draw(benchmark::State& state) {
  Target target;
  if (!target.Open(0, 0)) {
    state.SkipWithError("cannot draw into an X window");
    return;
  }
  for (auto _ : state) {
    if (!target.Draw()) {
      state.SkipWithError("drawing failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// libswscale's conversion of a picture to XRGB pixels, as the window shows them.
struct SwsConversion {
  SwsContext* context;
  const uint8_t* planes[4];
  int strides[4];
  std::vector<uint32_t> out;
  uint8_t* dest[4];
  int destStrides[4] = {kWidth * 4, 0, 0, 0};

  SwsConversion(AVPixelFormat from, const uint8_t* picture, int stride)
      : context(sws_getContext(kWidth, kHeight, from, kWidth, kHeight, AV_PIX_FMT_BGR0, SWS_POINT, nullptr, nullptr,
                               nullptr)),
        planes{picture, nullptr, nullptr, nullptr},
        strides{stride, 0, 0, 0},
        out(kWidth * kHeight),
        dest{reinterpret_cast<uint8_t*>(out.data()), nullptr, nullptr, nullptr} {}
  SwsConversion(const SwsConversion&) = delete;
  SwsConversion& operator=(const SwsConversion&) = delete;
  ~SwsConversion() { sws_freeContext(context); }
  void Run() { sws_scale(context, planes, strides, 0, kHeight, dest, destStrides); }
};

void Convert(benchmark::State& state, AVPixelFormat from, const uint8_t* picture, int stride) {
  SwsConversion conversion(from, picture, stride);
  if (!conversion.context) {
    state.SkipWithError("sws_getContext failed");
    return;
  }
  for (auto _ : state) {
    conversion.Run();
    benchmark::DoNotOptimize(conversion.out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

// Before anything is timed: one picture drawn into a window, read back, must
// show what libswscale makes of it (each component within a few steps: the
// two round their colour conversions differently).
template <typename Target>
bool SameAsSwscale(const char* path, AVPixelFormat from, const uint8_t* picture) {
  Target target;
  if (!target.Open(0, 0) || !target.Draw()) {
    std::printf("%s: cannot draw into an X window\n", path);
    return false;
  }
  const x11_test::Pixels shown = Host().Read(target.window);
  Host().Destroy(target.window);
  SwsConversion conversion(from, picture, kWidth * 2);
  if (!conversion.context || shown.width != kWidth || shown.height != kHeight) return false;
  conversion.Run();
  int worst = 0;
  for (size_t i = 0; i < conversion.out.size(); ++i) {
    for (int shift = 0; shift < 24; shift += 8) {
      const int a = static_cast<int>((shown.xrgb[i] >> shift) & 0xFF);
      const int b = static_cast<int>((conversion.out[i] >> shift) & 0xFF);
      worst = std::max(worst, std::abs(a - b));
    }
  }
  std::printf("%s output against libswscale's: largest difference %d of 255\n", path, worst);
  return worst <= 4;
}

void BM_SwscaleUyvy(benchmark::State& state) {
  Convert(state, AV_PIX_FMT_UYVY422, ThePictures().uyvy.data(), kWidth * 2);
}
void BM_SwscaleRgb565(benchmark::State& state) {
  Convert(state, AV_PIX_FMT_RGB565LE, reinterpret_cast<const uint8_t*>(ThePictures().rgb565.data()), kWidth * 2);
}

BENCHMARK(BM_Draw<UyvyWindow>)->Name("BM_DrawUyvy")->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_SwscaleUyvy)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Draw<Rgb565Window>)->Name("BM_DrawRgb565")->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_SwscaleRgb565)->Repetitions(5)->ReportAggregatesOnly(true);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.aggregate_name == "median") {
        m_medians[run.run_name.function_name] = run.GetAdjustedRealTime();
        m_cpuMedians[run.run_name.function_name] = run.GetAdjustedCPUTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double Median(const std::string& name, bool cpu = false) const {
    const auto& medians = cpu ? m_cpuMedians : m_medians;
    auto it = medians.find(name);
    return it == medians.end() ? 0.0 : it->second;
  }

 private:
  std::map<std::string, double> m_medians;
  std::map<std::string, double> m_cpuMedians;
};

double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Processor seconds the X server has used so far.
double ServerCpuSeconds(pid_t server) {
  std::ifstream stat("/proc/" + std::to_string(server) + "/stat");
  std::string field;
  double ticks = 0;
  // Fields 14 and 15: user and system time in clock ticks.
  for (int k = 1; k <= 15 && stat >> field; ++k) {
    if (k >= 14) ticks += std::atof(field.c_str());
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Four windows, 25 pictures a second each for four seconds, drawn by one
// thread each; the processor share of one core, of this process and of the server.
template <typename Target>
void FourChannels(const char* path, pid_t server) {
  std::vector<Target> targets(4);
  for (int k = 0; k < 4; ++k) {
    if (!targets[k].Open((k % 2) * kWidth, (k / 2) * kHeight)) {
      std::printf("%s: cannot open four windows\n", path);
      return;
    }
  }
  const double cpu0 = ProcessCpuSeconds(), server0 = ServerCpuSeconds(server);
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (Target& target : targets) {
    threads.emplace_back([&target, start] {
      for (int n = 0; n < 100; ++n) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(40 * n));
        target.Draw();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%s, four windows at 25 pictures/s: %.1f%% of one core in this process, %.1f%% in the X server\n", path,
              100 * (ProcessCpuSeconds() - cpu0) / wall, 100 * (ServerCpuSeconds(server) - server0) / wall);
}

}  // namespace

int main(int argc, char** argv) {
  x11_test::TestXServer server;
  if (!server.Start(2 * kWidth, 2 * kHeight)) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  setenv("TOLBEX_PLATFORM", "x11", 1);
  auto host = std::make_unique<x11_test::HostDisplay>();
  g_host = host.get();
  if (!SameAsSwscale<UyvyWindow>("Uyvy", AV_PIX_FMT_UYVY422, ThePictures().uyvy.data()) ||
      !SameAsSwscale<Rgb565Window>("Rgb565", AV_PIX_FMT_RGB565LE,
                                   reinterpret_cast<const uint8_t*>(ThePictures().rgb565.data()))) {
    std::fprintf(stderr, "the drawn pictures differ from libswscale's: nothing timed\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* path : {"Uyvy", "Rgb565"}) {
    const double draw = reporter.Median(std::string("BM_Draw") + path);
    const double convert = reporter.Median(std::string("BM_Swscale") + path);
    const double drawCpu = reporter.Median(std::string("BM_Draw") + path, true);
    const double convertCpu = reporter.Median(std::string("BM_Swscale") + path, true);
    // Real time counts the X server's share of drawing; processor time is
    // this process's alone and steadier on a loaded machine.
    if (draw > 0 && convert > 0 && convertCpu > 0) {
      std::printf("%s drawing vs swscale conversion: %.2fx the real time, %.2fx the processor time\n", path,
                  draw / convert, drawCpu / convertCpu);
    }
  }
  FourChannels<UyvyWindow>("Uyvy", server.Pid());
  FourChannels<Rgb565Window>("Rgb565", server.Pid());
  benchmark::Shutdown();
  g_host = nullptr;
  host.reset();
  return 0;
}
