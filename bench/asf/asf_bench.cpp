// Reading a ~100 MB recording frame by frame, against the ffmpeg tool
// copying the same file's packets to nowhere, in the same run. The recording
// is made once in /tmp: real H.264 frames (from libx264 through ffmpeg)
// repeated until the file is large, with G.726-sized voice frames beside them.
#include "asf.h"
#include "asf_writer.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

const char* const kSource = "/tmp/tolbex_asf_bench_source.asf";
const char* const kRecording = "/tmp/tolbex_asf_bench.asf";
constexpr uint64_t kTargetSize = 100ull << 20;

struct Frame {
  int64_t timestamp;
  uint32_t stream;
  uint32_t kind;
  std::vector<uint8_t> data;
};

uint64_t fileSize(const char* path) {
  struct stat st {};
  return stat(path, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

bool makeRecording() {
  if (fileSize(kRecording) >= kTargetSize) {
    return true;
  }
  const std::string cmd = std::string("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=640x360:rate=25 -t 4 "
                                      "-c:v libx264 -threads 1 -crf 12 -g 25 -bf 0 -x264-params repeat-headers=1 "
                                      "-f asf ") + kSource;
  if (std::system(cmd.c_str()) != 0) {
    return false;
  }
  AsfReader r = nullptr;
  AsfFileInfo info{};
  if (ASF_CreateReader(&r, kSource) != ASF_OK || ASF_ReadFileInfo(r, &info) != ASF_OK) {
    return false;
  }
  std::vector<Frame> video;
  AsfFrame f{};
  while (ASF_ReadFrame(r, &f) == ASF_OK) {
    video.push_back(Frame{f.timestamp, f.stream, f.kind, std::vector<uint8_t>(f.payload, f.payload + f.length)});
    ASF_FreeFrame(&f);
  }
  ASF_FreeFrame(&f);
  ASF_DestroyReader(r);
  if (video.empty()) {
    return false;
  }

  AsfWriter w = nullptr;
  AsfWriterOptions options{};
  options.prerollMs = 3100;
  if (ASF_CreateWriter(&w, kRecording, &options) != ASF_OK) {
    return false;
  }
  uint32_t v = 0;
  uint32_t a = 0;
  ASF_AddVideoStream(w, ASF_FOURCC('H', '2', '6', '4'), 640, 360, nullptr, 0, &v);
  const AsfAudioFormat g726{ASF_WAVE_FORMAT_G726, 1, 8000, 2000, 84, 2, nullptr, 0};
  ASF_AddAudioStream(w, &g726, &a);
  std::vector<uint8_t> voice(84, 0x55);
  uint64_t written = 0;
  for (int64_t i = 0; written < kTargetSize; ++i) {
    const Frame& src = video[static_cast<size_t>(i) % video.size()];
    const int64_t ts = i * 40;
    if (ASF_WriteFrame(w, a, ts, 40, voice.data(), static_cast<uint32_t>(voice.size()), 1) != ASF_OK ||
        ASF_WriteFrame(w, v, ts, 40, src.data.data(), static_cast<uint32_t>(src.data.size()),
                       src.kind == ASF_FRAME_KEY) != ASF_OK) {
      return false;
    }
    written += src.data.size() + voice.size();
  }
  return ASF_CloseWriter(w) == ASF_OK;
}

double g_readerSeconds = 0;
double g_ffmpegSeconds = 0;

void BM_AsfReaderFrameByFrame(benchmark::State& state) {
  if (!makeRecording()) {
    state.SkipWithError("cannot make the recording");
    return;
  }
  double total = 0;
  uint64_t frames = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    AsfReader r = nullptr;
    AsfFileInfo info{};
    ASF_CreateReader(&r, kRecording);
    ASF_ReadFileInfo(r, &info);
    AsfFrame f{};
    uint64_t bytes = 0;
    while (ASF_ReadFrame(r, &f) == ASF_OK) {
      bytes += f.length;
      ++frames;
      ASF_FreeFrame(&f);
    }
    ASF_FreeFrame(&f);
    ASF_DestroyReader(r);
    benchmark::DoNotOptimize(bytes);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  g_readerSeconds = total / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(fileSize(kRecording) * state.iterations()));
  state.counters["frames"] = static_cast<double>(frames / state.iterations());
}

void BM_FfmpegCopyToNull(benchmark::State& state) {
  if (!makeRecording()) {
    state.SkipWithError("cannot make the recording");
    return;
  }
  const std::string cmd = std::string("ffmpeg -nostdin -v quiet -i ") + kRecording + " -map 0 -c copy -f null -";
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  g_ffmpegSeconds = total / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(fileSize(kRecording) * state.iterations()));
}

BENCHMARK(BM_AsfReaderFrameByFrame)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_FfmpegCopyToNull)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_readerSeconds > 0 && g_ffmpegSeconds > 0) {
    std::printf("asf reader throughput / ffmpeg copy throughput: %.2f (goal >= 2)\n", g_ffmpegSeconds / g_readerSeconds);
  }
  return 0;
}
