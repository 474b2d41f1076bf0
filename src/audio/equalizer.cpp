/*
 * Equalizes 16-bit PCM in place by running each sample through two successive sets of band-pass
 * filters and adding the weighted band outputs to the preamplified input. Init designs the
 * coefficients and sets neutral gains; SetBandGain replaces the gains that Process reads. Filter
 * histories, slot indices and the dither position persist between Process calls, so successive
 * blocks continue one signal, whoever passes them. Process also leaves the band levels of its last
 * sample for GetMeter. The lock must be re-entrant, because Init and Process call ClearHistory
 * while holding it.
 */
#include "audio/equalizer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "base/scoped_lock.h"

namespace tolbex::audio {

namespace {

constexpr double kCentres[Equalizer::kBandCount] = {31, 62, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};
constexpr double kTwoPi = 6.2831852;

// Conversion to integer by truncation toward zero (saturating, so that no
// value can overflow the conversion).
inline int Truncate(double value) { return static_cast<int>(std::clamp(value, -2147483648.0, 2147483647.0)); }

}  // namespace

Equalizer& Equalizer::Instance() {
  static Equalizer instance;
  return instance;
}

Equalizer::Equalizer() { Init(); }

// Value 0 gives about 4e-11, so a neutral band adds practically nothing; 20 gives about 1, and
// negative values approach -0.252, which subtracts the band from the direct signal.
double Equalizer::BandGain(double value) {
  return 0.25220207857061455 * std::exp(0.08017836180235399 * value) - 0.2522020785283656;
}

// The factor doubles every 10 steps: 0 gives about 1 and the default 20 about 4, which the 0.25 in
// Process brings back to unity.
double Equalizer::PreampGain(double value) {
  return 0.9999994649721758 * std::exp(0.06931473865667184 * value) + 3.7119444716771826e-07;
}

bool Equalizer::DesignBand(double f0, double octaves, double fs, BandCoefficients& out) {
  // Lower band edge, half the bandwidth below the centre: 1000 with one octave gives about 707.
  const double f1 = f0 / std::pow(2.0, octaves / 2.0);
  const double theta0 = kTwoPi * f0 / fs;
  const double theta1 = kTwoPi * f1 / fs;
  const double c0 = std::cos(theta0);
  const double c1 = std::cos(theta1);
  const double s1 = std::sin(theta1);

  // G is the square of 1/sqrt(2) as double arithmetic gives it, not 0.5.
  const double g = 0.49999999999999994;
  const double a = g * c0 * c0 - 2.0 * g * c1 * c0 + g - s1 * s1;
  const double b = 2.0 * g * c1 * c1 + g * c0 * c0 - 2.0 * g * c1 * c0 - g + s1 * s1;
  const double c = (g / 4.0) * c0 * c0 - (g / 2.0) * c1 * c0 + g / 4.0 - 0.25 * s1 * s1;

  // Completing the square of a*x^2 + b*x + c puts the roots at h - sqrt(d) and h + sqrt(d).
  const double k = c - b * b / (4.0 * a);
  const double h = -b / (2.0 * a);
  const double d = -k / a;
  // Written as a negation so that a NaN also ends here; zero coefficients make the band's output
  // 0.
  if (!(d >= 0.0)) {
    std::fputs("  **** Where are the roots?\n", stdout);
    out = BandCoefficients{};
    return false;
  }
  // Since c is a/4, the roots multiply to 1/4; the smaller positive one keeps fBeta below 1 and
  // the recursion stable.
  const double x = std::min(h - std::sqrt(d), h + std::sqrt(d));
  out.fBeta = static_cast<float>(2.0 * x);
  out.fAlpha = static_cast<float>(0.5 - x);
  out.fGamma = static_cast<float>(2.0 * (x + 0.5) * std::cos(theta0));
  return true;
}

void Equalizer::Init() {
  base::ScopedLock lock(m_lock);
  const float preamp = static_cast<float>(PreampGain(kDefaultPreamp));
  const float neutral = static_cast<float>(BandGain(0.0));
  for (int channel = 0; channel < kChannels; ++channel) {
    m_fPreamp[channel] = preamp;
    for (int band = 0; band < kGainSlots; ++band) {
      m_fGain[band][channel] = neutral;
      m_fSetValue[band][channel] = 0.0f;
    }
  }
  m_nBandCount = kBandCount;
  m_nRate = 44100;
  for (int band = 0; band < kBandCount; ++band) DesignBand(kCentres[band], 1.0, kDesignRate, m_coefficients[band]);
  ClearHistory();
}

void Equalizer::ClearHistory() {
  base::ScopedLock lock(m_lock);
  std::fill_n(&m_firstPass[0][0], kBandCount * kChannels, History{});
  std::fill_n(&m_secondPass[0][0], kBandCount * kChannels, History{});
  // Draws -2 to 1. The cast precedes the subtraction because the generator's unsigned result would
  // wrap.
  for (double& value : m_dDither) value = static_cast<double>(static_cast<int>(m_random() % 4) - 2);
  m_nDitherIndex = 0;
}

void Equalizer::SetBandGain(float value, int band, int channel) {
  base::ScopedLock lock(m_lock);
  if (channel < 0 || channel >= kChannels || band >= kGainSlots) return;
  // The preamplifier value is not kept for StoredValue.
  if (band < 0) {
    m_fPreamp[channel] = static_cast<float>(PreampGain(value));
    return;
  }
  m_fGain[band][channel] = static_cast<float>(BandGain(value));
  m_fSetValue[band][channel] = value;
}

float Equalizer::StoredValue(int band, int channel) {
  base::ScopedLock lock(m_lock);
  if (channel < 0 || channel >= kChannels || band < 0 || band >= kGainSlots) return 0.0f;
  return m_fSetValue[band][channel];
}

int Equalizer::Process(int16_t* samples, int lengthBytes, int rate, int channels) {
  base::ScopedLock lock(m_lock);
  if (rate != m_nRate) {
    m_nRate = rate;
    ClearHistory();
  }
  const int count = lengthBytes >> 1;
  if (count <= 0 || !samples || channels < 1 || channels > kChannels) return lengthBytes;

  for (int frame = 0; frame < count; frame += channels) {
    // Slots of the newest, previous and second-last values; they advance only after all channels
    // of the frame, so both channels use the same slots.
    const int i = m_nI;
    const int j = m_nJ;
    const int k = m_nK;
    const double dither = m_dDither[m_nDitherIndex];
    // A block that ends inside a frame is processed up to its last sample.
    const int present = std::min(channels, count - frame);
    for (int c = 0; c < present; ++c) {
      int16_t& sample = samples[frame + c];
      const double pcm = m_fPreamp[c] * static_cast<double>(sample) + dither;
      // Cleared for every sample, so the meter is no average over the block.
      for (int band = 0; band < kGainSlots; ++band) m_fMeter[band][c] = 0.0f;

      double out = 0.0;
      for (int band = 0; band < m_nBandCount; ++band) {
        const BandCoefficients& coef = m_coefficients[band];
        History& h = m_firstPass[band][c];
        h.dX[i] = pcm;
        const double y = coef.fAlpha * (pcm - h.dX[k]) + coef.fGamma * h.dY[j] - coef.fBeta * h.dY[k];
        h.dY[i] = y;
        const float gain = m_fGain[band][c];
        out += gain * y;
        m_fMeter[band][c] += static_cast<float>(std::abs(Truncate(y))) * gain;
      }
      // The second pass filters the running sum, so each band already sees
      // the contributions of the bands before it.
      for (int band = 0; band < m_nBandCount; ++band) {
        const BandCoefficients& coef = m_coefficients[band];
        History& h = m_secondPass[band][c];
        h.dX[i] = out;
        const double y = coef.fAlpha * (out - h.dX[k]) + coef.fGamma * h.dY[j] - coef.fBeta * h.dY[k];
        h.dY[i] = y;
        const float gain = m_fGain[band][c];
        out += gain * y;
        // The quarter share of the first pass is independent of gain, so the meter moves even with
        // neutral bands.
        m_fMeter[band][c] += static_cast<float>(0.25 * std::abs(Truncate(m_firstPass[band][c].dY[i])) +
                                                gain * std::abs(Truncate(y)));
      }

      // With neutral bands, sample 1000 and dither 1, pcm is about 4001 and value about 1000.
      // Clamping flattens peaks that would otherwise wrap.
      const double value = 0.25 * pcm + out - 0.25 * dither;
      sample = static_cast<int16_t>(std::clamp(Truncate(value), -32768, 32767));
    }
    m_nI = (m_nI + 1) % 3;
    m_nJ = (m_nJ + 1) % 3;
    m_nK = (m_nK + 1) % 3;
    m_nDitherIndex = (m_nDitherIndex + 1) % kDitherSize;
  }
  return lengthBytes;
}

bool Equalizer::GetMeter(float* values, int count, int channel) {
  base::ScopedLock lock(m_lock);
  if (!values || count < m_nBandCount || channel < 0 || channel >= kChannels) return false;
  for (int band = 0; band < count; ++band) {
    values[band] = band < m_nBandCount ? m_fMeter[band][channel] : 0.0f;
  }
  return true;
}

}  // namespace tolbex::audio
