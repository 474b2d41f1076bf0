// Exact mode of the file player on a 20-second 704 x 576 recording, once
// with a key picture every 25 pictures and once every 250. Timed through the
// public interface on a virtual window, each call on its own:
//  - forward steps (exact mode off), the peer;
//  - steps back in exact mode over 250 pictures, the first of them into a
//    group not yet decoded;
//  - exact seeks to whole seconds, against key-picture seeks followed by the
//    step that shows the key picture.
// Each phase reports its p50, p99 and largest latency in milliseconds, and
// the ratios the goals speak of: back p50 / forward p50, and back p99 against
// the time to decode a group, taken as the slowest step back (the one that
// enters a group at its last picture decodes the whole group).
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "sample_card.h"
#include "tolbex.h"
#include "tolbex_host.h"

namespace {

constexpr int kSeconds = 20;
constexpr int kWidth = 704;
constexpr int kHeight = 576;
constexpr int kFps = 25;
constexpr int kForwardSteps = 300;
constexpr int kBackSteps = 250;

using Clock = std::chrono::steady_clock;

std::string Recording(int group) {
  const std::string folder = "/tmp/tolbex_exact_bench_704x576";
  const std::string path = folder + "/F10000000N100_g" + std::to_string(group) + ".asf";
  struct stat st {};
  if (stat(path.c_str(), &st) == 0 && st.st_size > 0) return path;
  mkdir(folder.c_str(), 0755);
  samplecard::RecordingOptions options;
  options.seconds = kSeconds;
  options.width = kWidth;
  options.height = kHeight;
  options.fps = kFps;
  options.keyInterval = group;
  options.audio = false;
  const std::string partial = path + ".part";
  if (!samplecard::WriteRecording(partial, options) || std::rename(partial.c_str(), path.c_str()) != 0) return {};
  return path;
}

template <class F>
double Milliseconds(F&& call) {
  const auto start = Clock::now();
  call();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}

void Report(benchmark::State& state, const char* name, const std::vector<double>& ms) {
  state.counters[std::string(name) + "_p50_ms"] = Percentile(ms, 0.5);
  state.counters[std::string(name) + "_p99_ms"] = Percentile(ms, 0.99);
  state.counters[std::string(name) + "_max_ms"] = Percentile(ms, 1.0);
}

void BM_ExactMode(benchmark::State& state) {
  const int group = static_cast<int>(state.range(0));
  const std::string path = Recording(group);
  if (path.empty()) {
    state.SkipWithError("the recording could not be made");
    return;
  }
  TOLBEX_HWND window = TolbexHost_CreateWindow(0, 0, kWidth, kHeight);
  std::vector<double> forward, back, exactSeek, keySeek;
  for (auto _ : state) {
    TOLBEX_HANDLE player = Tolbex_OpenFileDecoderEx(path.c_str());
    if (!player || Tolbex_FileStartPlayEx(player, window) != 1) {
      state.SkipWithError("the recording does not play");
      break;
    }
    Tolbex_PausePlay(player, 1);
    Tolbex_SetFileTime(player, 0);
    for (int i = 0; i < kForwardSteps; ++i) forward.push_back(Milliseconds([&] { Tolbex_FilePlayOneByOne(player); }));
    Tolbex_SetFrameExactMode(player, 1);
    for (int i = 0; i < kBackSteps; ++i) back.push_back(Milliseconds([&] { Tolbex_FilePlayOneByOneBack(player); }));
    for (int s = 1; s < kSeconds; s += 2) {
      exactSeek.push_back(Milliseconds([&] { Tolbex_SetFileTime(player, s); }));
    }
    Tolbex_SetFrameExactMode(player, 0);
    for (int s = 1; s < kSeconds; s += 2) {
      keySeek.push_back(Milliseconds([&] {
        Tolbex_SetFileTime(player, s);
        Tolbex_FilePlayOneByOne(player);
      }));
    }
    Tolbex_CloseFileDecoder(player);
  }
  TolbexHost_DestroyWindow(window);
  Report(state, "forward", forward);
  Report(state, "back", back);
  Report(state, "exact_seek", exactSeek);
  Report(state, "key_seek", keySeek);
  const double forwardP50 = Percentile(forward, 0.5);
  if (forwardP50 > 0) {
    state.counters["back_p50_over_forward_p50"] = Percentile(back, 0.5) / forwardP50;
    state.counters["back_p99_over_group_decode"] = Percentile(back, 0.99) / Percentile(back, 1.0);
    state.counters["exact_seek_p50_over_key_seek_p50"] = Percentile(exactSeek, 0.5) / Percentile(keySeek, 0.5);
  }
}

BENCHMARK(BM_ExactMode)->Arg(25)->Arg(250)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
