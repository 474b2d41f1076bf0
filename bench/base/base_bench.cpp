// FrameQueue push/take and RingBuffer writes against memcpy of the same bytes:
// the queue's two copies per frame should keep at least half of memcpy's
// throughput (compare bytes_per_second of the pairs at each size).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "base/frame_queue.h"
#include "base/record_tag.h"
#include "base/ring_buffer.h"

namespace {

constexpr int32_t kRingSize = 4194304;

// The peers copy through a ring allocated and touched as the queue's is.
struct Ring {
  std::unique_ptr<uint8_t[]> bytes{new uint8_t[kRingSize]};
  Ring() { std::memset(bytes.get(), 1, kRingSize); }
  uint8_t* data() { return bytes.get(); }
  size_t size() const { return kRingSize; }
};

void BM_MemcpyTwice(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  std::vector<uint8_t> source(size, 1), dest(size);
  Ring ring;
  size_t offset = 0;
  for (auto _ : state) {
    if (offset + size > ring.size()) offset = 0;
    std::memcpy(ring.data() + offset, source.data(), size);
    std::memcpy(dest.data(), ring.data() + offset, size);
    offset += size;
    benchmark::DoNotOptimize(dest.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}

void BM_FrameQueuePushTake(benchmark::State& state) {
  const uint32_t size = static_cast<uint32_t>(state.range(0));
  std::vector<uint8_t> source(size, 1), dest(size);
  tolbex::base::FrameQueue queue;
  queue.Allocate(kRingSize);
  uint32_t length, tag;
  tolbex::base::MediaTime timestamp, next;
  int64_t ts = 0;
  for (auto _ : state) {
    queue.Push(source.data(), size, tolbex::base::kTagDeltaVideo, tolbex::base::MediaTime::FromMicroseconds(ts++));
    queue.Take(dest.data(), size, &length, &tag, &timestamp, &next);
    benchmark::DoNotOptimize(dest.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}

void BM_Memcpy(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  std::vector<uint8_t> source(size, 1);
  Ring ring;
  size_t offset = 0;
  for (auto _ : state) {
    if (offset + size > ring.size()) offset = 0;
    std::memcpy(ring.data() + offset, source.data(), size);
    offset += size;
    benchmark::DoNotOptimize(ring.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}

void BM_RingBufferWrite(benchmark::State& state) {
  const int32_t size = static_cast<int32_t>(state.range(0));
  std::vector<uint8_t> source(static_cast<size_t>(size), 1);
  tolbex::base::RingBuffer ring;
  ring.Allocate(kRingSize);
  for (auto _ : state) {
    if (ring.FreeBytes() < size) {
      state.PauseTiming();
      ring.Clear();
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(ring.Write(source.data(), size));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}

}  // namespace

BENCHMARK(BM_MemcpyTwice)->Arg(4096)->Arg(16384)->Arg(102400);
BENCHMARK(BM_FrameQueuePushTake)->Arg(4096)->Arg(16384)->Arg(102400);
BENCHMARK(BM_Memcpy)->Arg(4096)->Arg(16384)->Arg(102400);
BENCHMARK(BM_RingBufferWrite)->Arg(4096)->Arg(16384)->Arg(102400);
BENCHMARK_MAIN();
