// Playing a 60-second 704 x 576 recording at the fastest pace the file player
// allows: stepping one picture at a time (each step decodes the next picture
// and draws it into a virtual window) until every picture was shown, counted
// through the frame callback. The peer is the ffmpeg tool decoding the same
// file to nowhere, timed as a process in the same run, with its default
// threads and with one thread. The recording is made once and kept in /tmp.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sample_card.h"
#include "tolbex.h"
#include "tolbex_host.h"

namespace {

constexpr int kSeconds = 60;
constexpr int kWidth = 704;
constexpr int kHeight = 576;
constexpr int kFps = 25;
constexpr int kPictures = kSeconds * kFps;
const char* const kRecording = "/tmp/tolbex_playback_bench_60s_704x576/F10000000N100.asf";
constexpr uint32_t kKeyKind = 0x63643000;
constexpr uint32_t kDeltaKind = 0x63643100;

// Frames per second of the file player by drawing path, and of ffmpeg.
double g_playerFps[3] = {};
double g_ffmpegFps = 0;
double g_ffmpegOneThreadFps = 0;

bool Exists(const char* path) {
  struct stat st {};
  return stat(path, &st) == 0 && st.st_size > 0;
}

bool MakeRecording() {
  if (Exists(kRecording)) return true;
  mkdir("/tmp/tolbex_playback_bench_60s_704x576", 0755);
  samplecard::RecordingOptions options;
  options.seconds = kSeconds;
  options.width = kWidth;
  options.height = kHeight;
  options.fps = kFps;
  const std::string partial = std::string(kRecording) + ".part";
  if (!samplecard::WriteRecording(partial, options)) return false;
  return std::rename(partial.c_str(), kRecording) == 0;
}

struct Counts {
  std::atomic<int> pictures{0};
  std::atomic<int> ended{0};

  static void TOLBEX_CALL Frame(TOLBEX_USER user, const void*, const char*, int32_t, uint32_t kind) {
    if (kind == kKeyKind || kind == kDeltaKind) reinterpret_cast<Counts*>(user)->pictures.fetch_add(1);
  }
  static void TOLBEX_CALL Info(TOLBEX_USER user, int32_t first, int32_t second) {
    if (first == -1 && second == -1) reinterpret_cast<Counts*>(user)->ended = 1;
  }
};

// Steps through the whole file once; the pictures shown (0 on failure).
int PlayByStepping(TOLBEX_HWND window) {
  TOLBEX_HANDLE player = Tolbex_OpenFileDecoderEx(kRecording);
  if (!player) return 0;
  Counts counts;
  Tolbex_SetFrameCallBack(player, reinterpret_cast<TOLBEX_USER>(&counts), &Counts::Frame);
  Tolbex_RegistFilePlayInfoCallBack(player, reinterpret_cast<TOLBEX_USER>(&counts), &Counts::Info);
  // Paused before the start: the pacing thread shows nothing of its own.
  Tolbex_PausePlay(player, 1);
  if (Tolbex_FileStartPlayEx(player, window) != 1) {
    Tolbex_CloseFileDecoder(player);
    return 0;
  }
  // Stop at the last picture, at the end of the file, or when steps stop
  // showing anything.
  int idle = 0;
  while (counts.pictures < kPictures && !counts.ended && idle < 100) {
    const int before = counts.pictures;
    if (Tolbex_FilePlayOneByOne(player) != 1) break;
    idle = counts.pictures > before ? 0 : idle + 1;
  }
  const int shown = counts.pictures;
  Tolbex_CloseFileDecoder(player);
  return shown;
}

// Drawing paths of the virtual display (the argument): 0 UYVY surfaces
// blitted with colour conversion, 1 GDI (RGB565), 2 no display device (the
// pictures are decoded and converted, nothing is drawn).
void BM_FilePlayerStepping(benchmark::State& state) {
  if (!MakeRecording()) {
    state.SkipWithError("cannot make the recording");
    return;
  }
  const int64_t path = state.range(0);
  TolbexHost_SetDisplayOptions(path == 0 ? 1 : 0, 32, path == 2 ? 0 : 1);
  TOLBEX_HWND window = TolbexHost_CreateWindow(0, 0, kWidth, kHeight);
  double seconds = 0;
  int pictures = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    pictures = PlayByStepping(window);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (pictures < kPictures) {
      state.SkipWithError("not every picture was shown");
      break;
    }
  }
  TolbexHost_DestroyWindow(window);
  TolbexHost_SetDisplayOptions(1, 32, 1);
  if (seconds <= 0) return;
  const double fps = static_cast<double>(pictures) * static_cast<double>(state.iterations()) / seconds;
  g_playerFps[path] = fps;
  state.counters["pictures"] = pictures;
  state.counters["fps"] = fps;
}

double TimeFfmpeg(benchmark::State& state, const std::string& options) {
  const std::string cmd = "ffmpeg -nostdin -v error" + options + " -i " + kRecording + " -f null -";
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("ffmpeg failed");
      return 0;
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  if (seconds <= 0) return 0;
  const double fps = static_cast<double>(kPictures) * static_cast<double>(state.iterations()) / seconds;
  state.counters["fps"] = fps;
  return fps;
}

void BM_FfmpegDecode(benchmark::State& state) {
  if (!MakeRecording()) {
    state.SkipWithError("cannot make the recording");
    return;
  }
  g_ffmpegFps = TimeFfmpeg(state, "");
}

void BM_FfmpegDecodeOneThread(benchmark::State& state) {
  if (!MakeRecording()) {
    state.SkipWithError("cannot make the recording");
    return;
  }
  g_ffmpegOneThreadFps = TimeFfmpeg(state, " -threads 1");
}

BENCHMARK(BM_FilePlayerStepping)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_FfmpegDecode)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_FfmpegDecodeOneThread)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const char* const paths[3] = {"drawing UYVY", "drawing GDI", "no display"};
  for (int k = 0; k < 3; ++k) {
    if (g_playerFps[k] <= 0) continue;
    if (g_ffmpegFps > 0) {
      std::printf("file player (%s) %.0f fps / ffmpeg %.0f fps: ratio %.2f (goal >= 0.9)\n", paths[k], g_playerFps[k],
                  g_ffmpegFps, g_playerFps[k] / g_ffmpegFps);
    }
    if (g_ffmpegOneThreadFps > 0) {
      std::printf("file player (%s) %.0f fps / ffmpeg -threads 1 %.0f fps: ratio %.2f (goal >= 0.9)\n", paths[k],
                  g_playerFps[k], g_ffmpegOneThreadFps, g_playerFps[k] / g_ffmpegOneThreadFps);
    }
  }
  return 0;
}
