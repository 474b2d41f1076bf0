// Stream engine benchmarks.
//
// ParseAndQueueType6 / MemcpyPeer: the same type-6 stream bytes, pushed in
// 64 KiB pieces through the parser into a channel's frame queue, and copied
// with memcpy in the same pieces. Goal: the parser at >= 0.25 x the memcpy
// rate (compare the bytes_per_second of the two).
//
// ShownLateness/channels/width: that many decoders (4, 8, 32) each play 100
// H.264 pictures (352 x 288 or 704 x 576) 40 ms apart into their own
// window, at once. A picture's due time is the
// moment the previous picture of its channel was shown plus the timestamp
// distance between the two (the pacing rule; catch-up is switched off with a
// steady pace). Reported: p50 and p99 lateness in ms. Goal: p99 <= 10 ms.
//
// PushToScreenLatency/channels/latency: channels of 352 x 288 H.264 at 25
// pictures a second, pushed live (each picture as its 40 ms come), into their
// own windows; a picture's latency is the time from its push to its drawing.
// latency 0 is the timestamp pacing (the first picture waits a second, then
// the queue keeps what came meanwhile); 200 is the low-latency view
// (Tolbex_SetStreamLatency). Reported: p50 and p99 in ms, and whether every
// picture was shown once (otherwise the order of drawings cannot be matched
// to the pushes and nothing is reported). Goal for the low-latency view: p99
// <= 80 ms.
//
// MemoryPerLiveChannel: four channels of 704 x 576 H.264 (25 pictures a
// second, 8 s of it pushed live) drawn into windows, against four libavcodec
// decoders (one thread each, as the codec library opens them) decoding the
// same pictures in this process. Reported: the resident memory each adds per
// channel and the difference. Goal: at most 8 MB a channel beyond
// libavcodec's.
#include <benchmark/benchmark.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstdio>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "stream/stream_decoder.h"
#include "stream_fixtures.h"
#include "tolbex_host.h"

namespace {

using tolbex::stream::StreamDecoder;

constexpr size_t kPiece = 64 * 1024;

std::vector<uint8_t> SyntheticType6Stream() {
  std::vector<uint8_t> stream;
  for (int k = 0; k < 400; ++k) {
    std::vector<uint8_t> data(k % 25 == 0 ? 30000 : 4000, static_cast<uint8_t>(k));
    tolbex::test::AppendType6Frame(&stream, k % 25 == 0 ? "00dc" : "01dc", 1000 + 40 * k, data);
  }
  return stream;
}

void ParseAndQueueType6(benchmark::State& state) {
  const std::vector<uint8_t> stream = SyntheticType6Stream();
  StreamDecoder decoder;
  decoder.SetType(6, 0);
  decoder.Start(0, nullptr, 0, 0);
  auto channel = decoder.Channel(0);
  for (auto _ : state) {
    for (size_t at = 0; at < stream.size(); at += kPiece) {
      size_t size = std::min(kPiece, stream.size() - at);
      decoder.InputData(stream.data() + at, static_cast<int32_t>(size));
    }
    benchmark::DoNotOptimize(channel->Queue().Count());
    state.PauseTiming();
    channel->Queue().Clear();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stream.size()));
}
BENCHMARK(ParseAndQueueType6);

void MemcpyPeer(benchmark::State& state) {
  const std::vector<uint8_t> stream = SyntheticType6Stream();
  std::vector<uint8_t> destination(kPiece);
  for (auto _ : state) {
    for (size_t at = 0; at < stream.size(); at += kPiece) {
      size_t size = std::min(kPiece, stream.size() - at);
      std::memcpy(destination.data(), stream.data() + at, size);
      benchmark::ClobberMemory();
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stream.size()));
}
BENCHMARK(MemcpyPeer);

struct ShownLog {
  std::mutex mutex;
  std::vector<double> shownMs;
};

void TOLBEX_CALL OnDrawn(void*, intptr_t value) {
  auto* log = reinterpret_cast<ShownLog*>(value);
  std::lock_guard<std::mutex> guard(log->mutex);
  log->shownMs.push_back(tolbex::test::NowMs());
}

void ShownLateness(benchmark::State& state) {
  const int channels = static_cast<int>(state.range(0));
  const int width = static_cast<int>(state.range(1));
  constexpr int kPictures = 100;
  constexpr double kStepMs = 40;
  const auto pictures = tolbex::test::EncodeH264(width, width * 288 / 352, kPictures, 25);
  std::vector<uint8_t> stream = tolbex::test::BuildType6Stream(pictures, 1000, static_cast<uint64_t>(kStepMs));
  std::vector<double> lateness;
  for (auto _ : state) {
    std::vector<TOLBEX_HWND> windows;
    std::vector<std::unique_ptr<StreamDecoder>> decoders;
    std::vector<ShownLog> logs(static_cast<size_t>(channels));
    for (int k = 0; k < channels; ++k) {
      windows.push_back(TolbexHost_CreateWindow(10 + (k % 10) * 190, 10 + (k / 10) * 160, 180, 148));
      decoders.push_back(std::make_unique<StreamDecoder>());
      decoders.back()->SetType(6, 0);
      decoders.back()->Start(0, windows.back(), 1, 1);
      decoders.back()->Channel(0)->SetDrawCallback(&OnDrawn, reinterpret_cast<intptr_t>(&logs[static_cast<size_t>(k)]));
    }
    for (auto& decoder : decoders) decoder->InputData(stream.data(), static_cast<int32_t>(stream.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(1000 + kPictures * kStepMs + 500)));
    decoders.clear();
    for (TOLBEX_HWND window : windows) TolbexHost_DestroyWindow(window);
    for (ShownLog& log : logs) {
      for (size_t k = 1; k < log.shownMs.size(); ++k) {
        lateness.push_back(log.shownMs[k] - (log.shownMs[k - 1] + kStepMs));
      }
    }
  }
  std::sort(lateness.begin(), lateness.end());
  if (lateness.empty()) {
    state.SkipWithError("no pictures shown");
    return;
  }
  state.counters["pictures"] = static_cast<double>(lateness.size()) + channels;
  state.counters["p50_late_ms"] = lateness[lateness.size() / 2];
  state.counters["p99_late_ms"] = lateness[lateness.size() * 99 / 100];
  state.counters["max_late_ms"] = lateness.back();
}
BENCHMARK(ShownLateness)
    ->Args({4, 352})
    ->Args({8, 352})
    ->Args({32, 352})
    ->Args({8, 704})
    ->Args({32, 704})
    ->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void PushToScreenLatency(benchmark::State& state) {
  const int channels = static_cast<int>(state.range(0));
  const int32_t latencyMs = static_cast<int32_t>(state.range(1));
  constexpr int kPictures = 100;
  constexpr int kStepMs = 40;
  const auto pictures = tolbex::test::EncodeH264(352, 288, kPictures, 25);
  std::vector<std::vector<uint8_t>> frames(kPictures);
  for (int i = 0; i < kPictures; ++i) {
    tolbex::test::AppendType6Frame(&frames[static_cast<size_t>(i)], pictures[static_cast<size_t>(i)].key ? "00dc" : "01dc",
                                   1000 + static_cast<uint64_t>(kStepMs) * i, pictures[static_cast<size_t>(i)].data);
  }
  std::vector<double> latencies;
  int incomplete = 0;
  for (auto _ : state) {
    std::vector<TOLBEX_HWND> windows;
    std::vector<std::unique_ptr<StreamDecoder>> decoders;
    std::vector<ShownLog> logs(static_cast<size_t>(channels));
    for (int k = 0; k < channels; ++k) {
      windows.push_back(TolbexHost_CreateWindow(10 + (k % 10) * 190, 10 + (k / 10) * 160, 180, 148));
      decoders.push_back(std::make_unique<StreamDecoder>());
      decoders.back()->SetType(6, 0);
      decoders.back()->SetStreamLatency(latencyMs);
      decoders.back()->Start(0, windows.back(), 1, 0);
      decoders.back()->Channel(0)->SetDrawCallback(&OnDrawn, reinterpret_cast<intptr_t>(&logs[static_cast<size_t>(k)]));
    }
    std::vector<double> pushedMs(kPictures);
    const double start = tolbex::test::NowMs();
    for (int i = 0; i < kPictures; ++i) {
      const double due = start + kStepMs * i;
      while (tolbex::test::NowMs() < due) std::this_thread::sleep_for(std::chrono::microseconds(500));
      pushedMs[static_cast<size_t>(i)] = tolbex::test::NowMs();
      for (auto& decoder : decoders) {
        decoder->InputData(frames[static_cast<size_t>(i)].data(), static_cast<int32_t>(frames[static_cast<size_t>(i)].size()));
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(latencyMs ? 500 : 1500 + kPictures * kStepMs));
    decoders.clear();
    for (TOLBEX_HWND window : windows) TolbexHost_DestroyWindow(window);
    for (ShownLog& log : logs) {
      // The last picture may wait for a frame after it.
      if (log.shownMs.size() + 1 < kPictures || log.shownMs.size() > kPictures) {
        ++incomplete;
        continue;
      }
      for (size_t i = 0; i < log.shownMs.size(); ++i) latencies.push_back(log.shownMs[i] - pushedMs[i]);
    }
  }
  state.counters["channels_incomplete"] = incomplete;
  std::sort(latencies.begin(), latencies.end());
  if (latencies.empty()) {
    state.SkipWithError("no channel showed every picture");
    return;
  }
  state.counters["p50_ms"] = latencies[latencies.size() / 2];
  state.counters["p99_ms"] = latencies[latencies.size() * 99 / 100];
}
BENCHMARK(PushToScreenLatency)
    ->Args({1, 0})
    ->Args({1, 200})
    ->Args({4, 200})
    ->Args({32, 200})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Resident memory of the process in bytes.
double ResidentBytes() {
  long pages = 0, resident = 0;
  FILE* statm = std::fopen("/proc/self/statm", "r");
  if (!statm) return 0;
  if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
  std::fclose(statm);
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

void MemoryPerLiveChannel(benchmark::State& state) {
  constexpr int kChannels = 4;
  constexpr int kPictures = 200;
  constexpr int kStepMs = 40;
  const auto pictures = tolbex::test::EncodeH264(704, 576, kPictures, 25);
  std::vector<std::vector<uint8_t>> frames(kPictures);
  for (int i = 0; i < kPictures; ++i) {
    tolbex::test::AppendType6Frame(&frames[static_cast<size_t>(i)], pictures[static_cast<size_t>(i)].key ? "00dc" : "01dc",
                                   1000 + static_cast<uint64_t>(kStepMs) * i, pictures[static_cast<size_t>(i)].data);
  }
  double ours = 0, peer = 0;
  for (auto _ : state) {
    // The peer: libavcodec alone, holding its decoders open at the end.
    {
      const double before = ResidentBytes();
      std::vector<AVCodecContext*> contexts;
      AVPacket* packet = av_packet_alloc();
      AVFrame* frame = av_frame_alloc();
      for (int k = 0; k < kChannels; ++k) {
        contexts.push_back(avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_H264)));
        contexts.back()->thread_count = 1;
        contexts.back()->flags |= AV_CODEC_FLAG_LOW_DELAY;
        avcodec_open2(contexts.back(), avcodec_find_decoder(AV_CODEC_ID_H264), nullptr);
      }
      for (const auto& picture : pictures) {
        for (AVCodecContext* context : contexts) {
          packet->data = const_cast<uint8_t*>(picture.data.data());
          packet->size = static_cast<int>(picture.data.size());
          avcodec_send_packet(context, packet);
          while (avcodec_receive_frame(context, frame) == 0) av_frame_unref(frame);
        }
      }
      peer = (ResidentBytes() - before) / kChannels;
      for (AVCodecContext*& context : contexts) avcodec_free_context(&context);
      av_frame_free(&frame);
      av_packet_free(&packet);
    }
    const double before = ResidentBytes();
    std::vector<TOLBEX_HWND> windows;
    std::vector<std::unique_ptr<StreamDecoder>> decoders;
    for (int k = 0; k < kChannels; ++k) {
      windows.push_back(TolbexHost_CreateWindow(10 + 360 * k, 600, 356, 292));
      decoders.push_back(std::make_unique<StreamDecoder>());
      decoders.back()->SetType(6, 0);
      decoders.back()->Start(0, windows.back(), 1, 0);
    }
    const double start = tolbex::test::NowMs();
    for (int i = 0; i < kPictures; ++i) {
      while (tolbex::test::NowMs() < start + kStepMs * i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      for (auto& decoder : decoders) {
        decoder->InputData(frames[static_cast<size_t>(i)].data(), static_cast<int32_t>(frames[static_cast<size_t>(i)].size()));
      }
    }
    ours = (ResidentBytes() - before) / kChannels;
    decoders.clear();
    for (TOLBEX_HWND window : windows) TolbexHost_DestroyWindow(window);
  }
  state.counters["channel_MB"] = ours / 1e6;
  state.counters["libavcodec_MB"] = peer / 1e6;
  state.counters["beyond_libavcodec_MB"] = (ours - peer) / 1e6;
}
BENCHMARK(MemoryPerLiveChannel)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
