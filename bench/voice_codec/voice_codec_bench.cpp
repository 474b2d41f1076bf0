// G.726 32 kbit/s encode and decode of one second of a speech-like signal in
// 20 ms frames: ours through the HI_VOICE calls, the reference through
// spandsp packing its codes from the least significant bit (its RIGHT
// packing), as our frames carry them. Before timing, both encoders must give
// the same bytes and both decoders the same samples.
#include <benchmark/benchmark.h>
#include <spandsp.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "bench_support.h"
#include "tolbex.h"

namespace {

// At 8000 samples a second a 20 ms frame holds 160 samples. G.726 at 32 kbit/s spends 4 bits on
// each, so two codes share a byte and a frame carries 80 code bytes after its 4-byte header, 84 in
// all.
constexpr int kRate = 8000;
constexpr int kFrameSamples = 160;
constexpr int kFrameBytes = kFrameSamples / 2;
constexpr int kHeaderBytes = 4;

// Built once, on the first call. Check makes that call before any benchmark runs, so the cost of
// building never falls into a timed loop.
const std::vector<int16_t>& Signal() {
  static const std::vector<int16_t> signal = [] {
    std::vector<int16_t> s(kRate);
    uint32_t noise = 1;
    for (int n = 0; n < kRate; ++n) {
      // Unsigned arithmetic wraps modulo 2^32, and the fixed seed gives every run the same noise.
      noise = noise * 1664525u + 1013904223u;
      const double t = static_cast<double>(n) / kRate;
      const double envelope = 0.5 + 0.5 * std::sin(2.0 * std::numbers::pi * 3.0 * t);
      const double voiced = std::sin(2.0 * std::numbers::pi * 140.0 * t) + 0.5 * std::sin(2.0 * std::numbers::pi * 700.0 * t) +
                            0.3 * std::sin(2.0 * std::numbers::pi * 1900.0 * t);
      // The cast to signed centres the noise on zero, within about 1073 either way. The three
      // sines sum to at most 1.8, so the peak stays under 7000 * 1.8 + 1073 = 13673 and fits in 16
      // bits.
      s[n] = static_cast<int16_t>(envelope * 7000.0 * voiced + static_cast<int32_t>(noise) / 2000000);
    }
    return s;
  }();
  return signal;
}

struct SpandspFree {
  void operator()(g726_state_t* state) const { g726_free(state); }
};
using SpandspCoder = std::unique_ptr<g726_state_t, SpandspFree>;

// The null state makes spandsp allocate one, which SpandspFree releases. Each call gives a coder
// in its initial state; encoder and decoder need one each, since coding adapts the state.
SpandspCoder NewSpandsp() { return SpandspCoder(g726_init(nullptr, 32000, G726_ENCODING_LINEAR, G726_PACKING_RIGHT)); }

// Our frames of the whole signal, one after another.
std::vector<uint8_t> OurFrames() {
  // Reset once for the whole signal: the predictor adapts from sample to sample, so the state has
  // to carry over from one frame to the next.
  uint8_t state[HI_VOICE_STATE_SIZE];
  HI_VOICE_EncReset(state, HI_VOICE_MODE_G726_32K);
  std::vector<uint8_t> frames;
  uint8_t frame[kHeaderBytes + kFrameBytes];
  // Takes whole frames only; 8000 / 160 leaves no remainder, so the result is 50 frames of 84
  // bytes, 4200 bytes.
  for (int pos = 0; pos + kFrameSamples <= kRate; pos += kFrameSamples) {
    HI_VOICE_EncodeFrame(state, Signal().data() + pos, frame, kFrameSamples);
    frames.insert(frames.end(), frame, frame + sizeof frame);
  }
  return frames;
}

// The reset stays outside the timed loop, so later iterations go on from the adapted state, as in
// SpandspEncode.
void OursEncode(benchmark::State& bench) {
  uint8_t state[HI_VOICE_STATE_SIZE];
  HI_VOICE_EncReset(state, HI_VOICE_MODE_G726_32K);
  uint8_t frame[kHeaderBytes + kFrameBytes];
  for (auto _ : bench) {
    for (int pos = 0; pos + kFrameSamples <= kRate; pos += kFrameSamples) {
      HI_VOICE_EncodeFrame(state, Signal().data() + pos, frame, kFrameSamples);
      benchmark::DoNotOptimize(frame);
    }
  }
  // Items are samples: one iteration codes one second, 8000 of them.
  bench.SetItemsProcessed(bench.iterations() * kRate);
}

void SpandspEncode(benchmark::State& bench) {
  const SpandspCoder coder = NewSpandsp();
  uint8_t frame[kFrameBytes];
  for (auto _ : bench) {
    for (int pos = 0; pos + kFrameSamples <= kRate; pos += kFrameSamples) {
      g726_encode(coder.get(), frame, Signal().data() + pos, kFrameSamples);
      benchmark::DoNotOptimize(frame);
    }
  }
  bench.SetItemsProcessed(bench.iterations() * kRate);
}

void OursDecode(benchmark::State& bench) {
  // Encoded before the loop, so only decoding is timed.
  const std::vector<uint8_t> frames = OurFrames();
  uint8_t state[HI_VOICE_STATE_SIZE];
  HI_VOICE_DecReset(state, HI_VOICE_MODE_G726_32K);
  int16_t samples[HI_VOICE_MAX_SAMPLES];
  int16_t count = 0;
  for (auto _ : bench) {
    for (size_t pos = 0; pos < frames.size(); pos += kHeaderBytes + kFrameBytes) {
      HI_VOICE_DecodeFrame(state, frames.data() + pos, samples, &count);
      benchmark::DoNotOptimize(samples);
    }
  }
  bench.SetItemsProcessed(bench.iterations() * kRate);
}

void SpandspDecode(benchmark::State& bench) {
  const std::vector<uint8_t> frames = OurFrames();
  const SpandspCoder coder = NewSpandsp();
  int16_t samples[kFrameSamples];
  for (auto _ : bench) {
    for (size_t pos = 0; pos < frames.size(); pos += kHeaderBytes + kFrameBytes) {
      // Skips our header, as spandsp takes bare codes.
      g726_decode(coder.get(), samples, frames.data() + pos + kHeaderBytes, kFrameBytes);
      benchmark::DoNotOptimize(samples);
    }
  }
  bench.SetItemsProcessed(bench.iterations() * kRate);
}

// RunAgainstPeer finds the benchmarks by these names, so they must match the strings in main.
BENCHMARK(OursEncode);
BENCHMARK(SpandspEncode);
BENCHMARK(OursDecode);
BENCHMARK(SpandspDecode);

// Both coders from their initial state over the whole signal, frame by frame.
void Check(tolbex::bench::OutputChecks* checks) {
  const std::vector<uint8_t> ours = OurFrames();
  const SpandspCoder encoder = NewSpandsp(), decoder = NewSpandsp();
  uint8_t state[HI_VOICE_STATE_SIZE];
  HI_VOICE_DecReset(state, HI_VOICE_MODE_G726_32K);
  size_t codeBytesDiffering = 0, samplesDiffering = 0;
  uint8_t theirs[kFrameBytes];
  int16_t ourSamples[HI_VOICE_MAX_SAMPLES], theirSamples[kFrameSamples];
  for (size_t frame = 0; frame * kFrameSamples < static_cast<size_t>(kRate); ++frame) {
    const uint8_t* our = ours.data() + frame * (kHeaderBytes + kFrameBytes);
    const int coded = g726_encode(encoder.get(), theirs, Signal().data() + frame * kFrameSamples, kFrameSamples);
    // A byte spandsp did not produce counts as differing, and the short circuit keeps it from
    // being read: with 78 coded, bytes 78 and 79 both count.
    for (int k = 0; k < kFrameBytes; ++k) codeBytesDiffering += k >= coded || our[kHeaderBytes + k] != theirs[k];
    int16_t count = 0;
    HI_VOICE_DecodeFrame(state, our, ourSamples, &count);
    // Both decoders get our codes, so an encoder mismatch does not show up again as a decoder one.
    const int decoded = g726_decode(decoder.get(), theirSamples, our + kHeaderBytes, kFrameBytes);
    // Unequal lengths count a full frame as differing, so they fail the check even when the shared
    // samples agree.
    samplesDiffering += count == decoded ? 0 : kFrameSamples;
    for (int k = 0; k < std::min<int>(count, decoded); ++k) samplesDiffering += ourSamples[k] != theirSamples[k];
  }
  checks->Report(codeBytesDiffering == 0, "encoded bytes of 1 s against spandsp's",
                 std::to_string(codeBytesDiffering) + " of " + std::to_string(kRate / 2) + " differ");
  checks->Report(samplesDiffering == 0, "decoded samples of 1 s against spandsp's",
                 std::to_string(samplesDiffering) + " of " + std::to_string(kRate) + " differ");
}

}  // namespace

int main(int argc, char** argv) {
  tolbex::bench::OutputChecks checks;
  // Must come before RunAgainstPeer, which times nothing unless these checks passed.
  Check(&checks);
  return tolbex::bench::RunAgainstPeer(
      argc, argv, checks, "spandsp 0.0.6, g726_init(32000, G726_ENCODING_LINEAR, G726_PACKING_RIGHT), 20 ms frames",
      {{"G.726 32 kbit/s encoding of 1 s", "OursEncode", "SpandspEncode", ""},
       {"G.726 32 kbit/s decoding of 1 s", "OursDecode", "SpandspDecode", ""}});
}
