// FrameQueue push/take and RingBuffer writes against memcpy of the same bytes:
// the queue's two copies per frame should keep at least half of memcpy's
// throughput. Before timing, frames pushed and taken (and bytes written and
// read) across several turns of the ring must come back as memcpy copies them.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"

#include "base/frame_queue.h"
#include "base/record_tag.h"
#include "base/ring_buffer.h"

namespace {

// Measures the queue and the ring buffer against plain memcpy over a ring of the same size.
// BM_FrameQueuePushTake is paired with BM_MemcpyTwice, since a frame is copied in and out again,
// and BM_RingBufferWrite with BM_Memcpy, which copies once. The timed loops ignore what Push and
// Take return, so Check first runs numbered frames through both classes and compares every byte.
// main then builds the benchmark names from kSizes to pair the results.
constexpr int32_t kRingSize = 4194304;

// The peers copy through a ring allocated and touched as the queue's is.
struct Ring {
  std::unique_ptr<uint8_t[]> bytes{new uint8_t[kRingSize]};
  // Writing every byte makes the system map the pages now; otherwise the first turn of the timed
  // loop would also pay for page faults.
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
    // A block is never split: when the next one would not fit, writing starts again at 0. With
    // 102400 bytes, 40 blocks end at 4096000 and the 41st would end at 4198400, past 4194304. The
    // block size must not exceed the ring's.
    if (offset + size > ring.size()) offset = 0;
    std::memcpy(ring.data() + offset, source.data(), size);
    // Reads back the block just written, as Take does right after Push.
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
    // Each push is followed by its take, so the queue holds no backlog and the loop can run for
    // any number of iterations.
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
    // Nothing reads from this ring, so it fills up and has to be emptied. The clock is stopped
    // meanwhile, so that only writes are measured.
    if (ring.FreeBytes() < size) {
      state.PauseTiming();
      ring.Clear();
      state.ResumeTiming();
    }
    // Using the result keeps the compiler from dropping the call.
    benchmark::DoNotOptimize(ring.Write(source.data(), size));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}

// These must be the sizes passed to Arg in the registrations below, because main looks results up
// by names made from them, such as BM_Memcpy/4096.
constexpr int kSizes[] = {4096, 16384, 102400};

// A frame whose bytes tell it from its neighbours.
std::vector<uint8_t> Frame(int size, int number) {
  std::vector<uint8_t> frame(static_cast<size_t>(size));
  // Byte 0 is 0 in frame 0 and 7 in frame 1, so a stale neighbour differs everywhere; the pattern
  // returns only after 256 frames. The k >> 8 term keeps a frame from repeating every 256 bytes:
  // byte 256 of frame 0 is 1, not 0, which exposes data shifted by that much.
  for (size_t k = 0; k < frame.size(); ++k) frame[k] = static_cast<uint8_t>(k * 31 + number * 7 + (k >> 8));
  return frame;
}

void Check(tolbex::bench::OutputChecks* checks) {
  for (const int size : kSizes) {
    // Enough frames to go round the ring about three times: 3072 of 4096 bytes, 768 of 16384 or
    // 122 of 102400. The last size does not divide the ring evenly, so its blocks do not line up
    // with the ring's end.
    const int frames = 3 * kRingSize / size;
    tolbex::base::FrameQueue queue;
    queue.Allocate(kRingSize);
    std::vector<uint8_t> taken(static_cast<size_t>(size));
    int wrong = 0;
    for (int n = 0; n < frames; ++n) {
      const std::vector<uint8_t> frame = Frame(size, n);
      queue.Push(frame.data(), static_cast<uint32_t>(size), tolbex::base::kTagDeltaVideo,
                 tolbex::base::MediaTime::FromMicroseconds(n));
      uint32_t length = 0, tag = 0;
      tolbex::base::MediaTime timestamp, next;
      // The length, tag and timestamp must come back as pushed, not just the bytes; n serves as
      // the time in microseconds, so a frame out of order shows.
      const bool whole = queue.Take(taken.data(), static_cast<uint32_t>(size), &length, &tag, &timestamp, &next) == 1 &&
                         length == static_cast<uint32_t>(size) && tag == tolbex::base::kTagDeltaVideo &&
                         timestamp.Microseconds() == n;
      // Adds at most one per frame, however many of the conditions fail.
      wrong += !whole || taken != frame;
    }
    checks->Report(wrong == 0, "frames of " + std::to_string(size) + " bytes through the FrameQueue",
                   std::to_string(wrong) + " of " + std::to_string(frames) + " differ from their copy");
    tolbex::base::RingBuffer ring;
    ring.Allocate(kRingSize);
    wrong = 0;
    for (int n = 0; n < frames; ++n) {
      const std::vector<uint8_t> frame = Frame(size, n);
      // The order matters: the operands run from left to right, so the block is written, then
      // read, then compared, and a failed step skips the rest.
      wrong += ring.Write(frame.data(), size) != 1 || ring.Read(taken.data(), size) != size || taken != frame;
    }
    checks->Report(wrong == 0, "blocks of " + std::to_string(size) + " bytes through the RingBuffer",
                   std::to_string(wrong) + " of " + std::to_string(frames) + " differ from their copy");
  }
}

}  // namespace

// Each size becomes a suffix of the benchmark's name, such as /4096.
BENCHMARK(BM_MemcpyTwice)->Arg(4096)->Arg(16384)->Arg(102400);
BENCHMARK(BM_FrameQueuePushTake)->Arg(4096)->Arg(16384)->Arg(102400);
BENCHMARK(BM_Memcpy)->Arg(4096)->Arg(16384)->Arg(102400);
BENCHMARK(BM_RingBufferWrite)->Arg(4096)->Arg(16384)->Arg(102400);

int main(int argc, char** argv) {
  tolbex::bench::OutputChecks checks;
  Check(&checks);
  std::vector<tolbex::bench::Comparison> comparisons;
  // Two comparisons for each size, each naming our benchmark first and its memcpy peer second.
  for (const int size : kSizes) {
    const std::string arg = "/" + std::to_string(size);
    comparisons.push_back({"FrameQueue push + take of " + std::to_string(size) + " bytes", "BM_FrameQueuePushTake" + arg,
                           "BM_MemcpyTwice" + arg, ">= 0.5"});
    comparisons.push_back({"RingBuffer write of " + std::to_string(size) + " bytes", "BM_RingBufferWrite" + arg,
                           "BM_Memcpy" + arg, ">= 0.5"});
  }
  return tolbex::bench::RunAgainstPeer(argc, argv, checks, "memcpy into a 4 MiB ring allocated and touched beforehand",
                                       comparisons);
}
