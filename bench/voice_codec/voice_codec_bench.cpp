// G.726 32 kbit/s encode and decode of one second of a speech-like signal in
// 20 ms frames: ours through the HI_VOICE calls, the reference through
// spandsp with its bit packing. Compare items per second of each pair.
#include <benchmark/benchmark.h>
#include <spandsp.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "tolbex.h"

namespace {

constexpr int kRate = 8000;
constexpr int kFrameSamples = 160;
constexpr int kFrameBytes = kFrameSamples / 2;

const std::vector<int16_t>& Signal() {
  static const std::vector<int16_t> signal = [] {
    std::vector<int16_t> s(kRate);
    uint32_t noise = 1;
    for (int n = 0; n < kRate; ++n) {
      noise = noise * 1664525u + 1013904223u;
      const double t = static_cast<double>(n) / kRate;
      const double envelope = 0.5 + 0.5 * std::sin(2.0 * std::numbers::pi * 3.0 * t);
      const double voiced = std::sin(2.0 * std::numbers::pi * 140.0 * t) + 0.5 * std::sin(2.0 * std::numbers::pi * 700.0 * t) +
                            0.3 * std::sin(2.0 * std::numbers::pi * 1900.0 * t);
      s[n] = static_cast<int16_t>(envelope * 7000.0 * voiced + static_cast<int32_t>(noise) / 2000000);
    }
    return s;
  }();
  return signal;
}

std::vector<uint8_t> OurFrames() {
  uint8_t state[HI_VOICE_STATE_SIZE];
  HI_VOICE_EncReset(state, HI_VOICE_MODE_G726_32K);
  std::vector<uint8_t> frames;
  uint8_t frame[4 + kFrameBytes];
  for (int pos = 0; pos + kFrameSamples <= kRate; pos += kFrameSamples) {
    HI_VOICE_EncodeFrame(state, Signal().data() + pos, frame, kFrameSamples);
    frames.insert(frames.end(), frame, frame + sizeof frame);
  }
  return frames;
}

void OursEncode(benchmark::State& bench) {
  uint8_t state[HI_VOICE_STATE_SIZE];
  HI_VOICE_EncReset(state, HI_VOICE_MODE_G726_32K);
  uint8_t frame[4 + kFrameBytes];
  for (auto _ : bench) {
    for (int pos = 0; pos + kFrameSamples <= kRate; pos += kFrameSamples) {
      HI_VOICE_EncodeFrame(state, Signal().data() + pos, frame, kFrameSamples);
      benchmark::DoNotOptimize(frame);
    }
  }
  bench.SetItemsProcessed(bench.iterations() * kRate);
}

void SpandspEncode(benchmark::State& bench) {
  g726_state_t* state = g726_init(nullptr, 32000, G726_ENCODING_LINEAR, G726_PACKING_LEFT);
  uint8_t frame[kFrameBytes];
  for (auto _ : bench) {
    for (int pos = 0; pos + kFrameSamples <= kRate; pos += kFrameSamples) {
      g726_encode(state, frame, Signal().data() + pos, kFrameSamples);
      benchmark::DoNotOptimize(frame);
    }
  }
  bench.SetItemsProcessed(bench.iterations() * kRate);
  g726_free(state);
}

void OursDecode(benchmark::State& bench) {
  const std::vector<uint8_t> frames = OurFrames();
  uint8_t state[HI_VOICE_STATE_SIZE];
  HI_VOICE_DecReset(state, HI_VOICE_MODE_G726_32K);
  int16_t samples[HI_VOICE_MAX_SAMPLES];
  int16_t count = 0;
  for (auto _ : bench) {
    for (size_t pos = 0; pos < frames.size(); pos += 4 + kFrameBytes) {
      HI_VOICE_DecodeFrame(state, frames.data() + pos, samples, &count);
      benchmark::DoNotOptimize(samples);
    }
  }
  bench.SetItemsProcessed(bench.iterations() * kRate);
}

void SpandspDecode(benchmark::State& bench) {
  const std::vector<uint8_t> frames = OurFrames();
  g726_state_t* state = g726_init(nullptr, 32000, G726_ENCODING_LINEAR, G726_PACKING_LEFT);
  int16_t samples[kFrameSamples];
  for (auto _ : bench) {
    for (size_t pos = 0; pos < frames.size(); pos += 4 + kFrameBytes) {
      g726_decode(state, samples, frames.data() + pos + 4, kFrameBytes);
      benchmark::DoNotOptimize(samples);
    }
  }
  bench.SetItemsProcessed(bench.iterations() * kRate);
  g726_free(state);
}

BENCHMARK(OursEncode);
BENCHMARK(SpandspEncode);
BENCHMARK(OursDecode);
BENCHMARK(SpandspDecode);

}  // namespace

BENCHMARK_MAIN();
