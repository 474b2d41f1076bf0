// What a virtual output device played, as tests look at it: its samples
// without the silence around the voice, and the tone that dominates them.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "tolbex_host.h"

namespace played_sound {

// Magnitude of one frequency in 8000 Hz 16-bit mono samples (a single DFT bin).
inline double Magnitude(const std::vector<int16_t>& samples, double frequency) {
  constexpr double kPi = 3.14159265358979323846;
  double re = 0, im = 0;
  for (size_t n = 0; n < samples.size(); ++n) {
    double phase = 2 * kPi * frequency * static_cast<double>(n) / 8000.0;
    re += samples[n] * std::cos(phase);
    im += samples[n] * std::sin(phase);
  }
  return std::sqrt(re * re + im * im);
}

// The first bytes an output device played, as samples, without the silence
// before the first voice block and after the last.
inline std::vector<int16_t> LoudSamples(int32_t device, int64_t bytes) {
  std::vector<uint8_t> raw(static_cast<size_t>(bytes));
  int32_t got = TolbexHost_ReadPlayedSound(device, 0, raw.data(), static_cast<int32_t>(raw.size()));
  std::vector<int16_t> loud;
  for (int32_t i = 0; i + 1 < got; i += 2) {
    auto s = static_cast<int16_t>(raw[static_cast<size_t>(i)] | raw[static_cast<size_t>(i) + 1] << 8);
    loud.push_back(s);
  }
  size_t first = 0, last = loud.size();
  while (first < last && std::abs(loud[first]) < 500) ++first;
  while (last > first && std::abs(loud[last - 1]) < 500) --last;
  return std::vector<int16_t>(loud.begin() + static_cast<std::ptrdiff_t>(first),
                              loud.begin() + static_cast<std::ptrdiff_t>(last));
}

// The frequency (300..900 Hz in 10 Hz steps) that dominates the samples.
inline double DominantFrequency(const std::vector<int16_t>& samples) {
  double best = 0, bestMagnitude = -1;
  for (double f = 300; f <= 900; f += 10) {
    double m = Magnitude(samples, f);
    if (m > bestMagnitude) {
      bestMagnitude = m;
      best = f;
    }
  }
  return best;
}

}  // namespace played_sound
