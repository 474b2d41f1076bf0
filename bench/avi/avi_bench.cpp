// Converting a recording of about 100 MB (704 x 576 H.264 and voice frames)
// into an AVI file through the exports, against the ffmpeg tool copying the
// same file into an AVI file (-c copy -f avi), timed as a process in the same
// run. Both read the source from the page cache and write to /tmp. The
// recording repeats ten seconds of encoded pictures, so that it is made
// quickly; it is kept in /tmp. A second recording without sound shows the
// container work alone: the conversion decodes the voice frames into PCM,
// which a copy does not.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "asf_writer.h"
#include "h264_encoder.h"
#include "picture.h"
#include "sample_card.h"
#include "tolbex.h"
#include "tolbex_host.h"

namespace {

constexpr int kWidth = 704;
constexpr int kHeight = 576;
constexpr int kFps = 25;
constexpr uint64_t kTargetBytes = 100ull << 20;
const char* const kFolder = "/tmp/tolbex_avi_bench";
// 'P', '1', 'P': 704 x 576 at 25 pictures a second.
const char* const kSources[2] = {"/tmp/tolbex_avi_bench/recording_100MB_P1_0P0.asf",
                                 "/tmp/tolbex_avi_bench/silent_100MB_P1_0P0.asf"};
const char* const kOutFolder = "/tmp/tolbex_avi_bench/out";
constexpr uint32_t kProgressMessage = 0x0400 + 3;

// By source: with sound, without.
double g_convertMBps[2] = {};
double g_ffmpegMBps[2] = {};

uint64_t SizeOf(const char* path) {
  struct stat st {};
  return stat(path, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

bool MakeRecording(int64_t kind) {
  const char* const kSource = kSources[kind];
  const bool withSound = kind == 0;
  if (SizeOf(kSource) >= kTargetBytes) return true;
  std::filesystem::create_directories(kFolder);
  samplecard::H264Encoder encoder(kWidth, kHeight, kFps, kFps);
  std::vector<samplecard::EncodedFrame> pictures;
  for (int i = 0; encoder.IsOpen() && i < 10 * kFps; ++i) {
    samplecard::Planes planes{encoder.Plane(0), encoder.Plane(1), encoder.Plane(2), encoder.Stride(0),
                              encoder.Stride(1), encoder.Stride(2), kWidth, kHeight};
    samplecard::PaintPicture(planes, i, 1, 10, 0, i / kFps);
    if (!encoder.Encode(&pictures)) return false;
  }
  if (!encoder.Finish(&pictures) || pictures.empty()) return false;
  const std::string partial = std::string(kSource) + ".part";
  AsfWriter writer = nullptr;
  if (ASF_CreateWriter(&writer, partial.c_str(), nullptr) != ASF_OK) return false;
  uint32_t video = 0, audio = 0;
  AsfAudioFormat format{};
  format.formatTag = ASF_WAVE_FORMAT_G726;
  format.channels = 1;
  format.samplesPerSecond = 8000;
  format.averageBytesPerSecond = 4000;
  format.blockAlign = 1;
  format.bitsPerSample = 4;
  bool ok = ASF_AddVideoStream(writer, ASF_FOURCC('H', '2', '6', '4'), kWidth, kHeight, nullptr, 0, &video) ==
            ASF_OK;
  if (withSound) ok = ok && ASF_AddAudioStream(writer, &format, &audio) == ASF_OK;
  samplecard::ToneVoiceEncoder voice(6, 500.0, 6000.0);
  std::vector<uint8_t> frame;
  uint64_t bytes = 0;
  int64_t ms = 0, audioMs = 0;
  for (size_t i = 0; ok && bytes < kTargetBytes; ++i, ms += 1000 / kFps) {
    const samplecard::EncodedFrame& picture = pictures[i % pictures.size()];
    ok = ASF_WriteFrame(writer, video, ms, 1000 / kFps, picture.data.data(),
                        static_cast<uint32_t>(picture.data.size()), picture.key ? 1 : 0) == ASF_OK;
    bytes += picture.data.size();
    for (; ok && withSound && audioMs <= ms; audioMs += 20) {
      ok = voice.Next(&frame) &&
           ASF_WriteFrame(writer, audio, audioMs, 20, frame.data(), static_cast<uint32_t>(frame.size()), 0) == ASF_OK;
      bytes += frame.size();
    }
  }
  ok = ASF_CloseWriter(writer) == ASF_OK && ok;
  return ok && std::rename(partial.c_str(), kSource) == 0;
}

// One conversion through the exports; false unless it ended with 100.
bool ConvertOnce(TOLBEX_HANDLE handle, TOLBEX_HWND window, const char* kSource) {
  int32_t channels = 0;
  if (!Tolbex_StartChangeAvi(handle, kSource, &channels, kOutFolder, window, kProgressMessage, 0)) return false;
  TOLBEX_HOST_MESSAGE m{};
  while (TolbexHost_WaitMessage(window, &m, 600000) == 1) {
    if (m.message == kProgressMessage && m.lParam == 100) return m.wParam == 0;
  }
  return false;
}

void BM_ConvertToAvi(benchmark::State& state) {
  const int64_t kind = state.range(0);
  if (!MakeRecording(kind)) {
    state.SkipWithError("cannot make the recording");
    return;
  }
  std::filesystem::create_directories(kOutFolder);
  TOLBEX_HWND window = TolbexHost_CreateWindow(0, 0, 64, 64);
  TOLBEX_HANDLE handle = Tolbex_OpenAviHandle();
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const bool ok = ConvertOnce(handle, window, kSources[kind]);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!ok) {
      state.SkipWithError("the conversion failed");
      break;
    }
  }
  Tolbex_CloseAviHandle(handle);
  TolbexHost_DestroyWindow(window);
  if (seconds <= 0) return;
  g_convertMBps[kind] = static_cast<double>(SizeOf(kSources[kind])) / 1e6 * static_cast<double>(state.iterations()) / seconds;
  state.counters["MB/s"] = g_convertMBps[kind];
}

void BM_FfmpegCopyToAvi(benchmark::State& state) {
  const int64_t kind = state.range(0);
  if (!MakeRecording(kind)) {
    state.SkipWithError("cannot make the recording");
    return;
  }
  std::filesystem::create_directories(kOutFolder);
  const std::string cmd = std::string("ffmpeg -nostdin -v error -y -i ") + kSources[kind] + " -c copy -f avi " + kOutFolder +
                          "/ffmpeg.avi";
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  if (seconds <= 0) return;
  g_ffmpegMBps[kind] = static_cast<double>(SizeOf(kSources[kind])) / 1e6 * static_cast<double>(state.iterations()) / seconds;
  state.counters["MB/s"] = g_ffmpegMBps[kind];
}

BENCHMARK(BM_ConvertToAvi)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_FfmpegCopyToAvi)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const char* const kinds[2] = {"with voice", "pictures only"};
  for (int k = 0; k < 2; ++k) {
    if (g_convertMBps[k] <= 0 || g_ffmpegMBps[k] <= 0) continue;
    std::printf("%s: conversion %.1f MB/s / ffmpeg -c copy %.1f MB/s: ratio %.2f (goal >= 1.0)\n", kinds[k],
                g_convertMBps[k], g_ffmpegMBps[k], g_convertMBps[k] / g_ffmpegMBps[k]);
  }
  return 0;
}
