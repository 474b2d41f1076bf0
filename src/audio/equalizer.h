// The library-wide ten-band graphic equalizer and its per-band level meter.
//
// Every audio pipeline runs its delivered blocks through the one instance;
// band gains and meter reads come from the host's threads. All operations
// take the equalizer's own lock, so they may be called from any thread.
// Each band is a second-order band-pass section designed once, at Init, for
// 44100 samples/s; the same coefficients serve whatever rate Process is given.
#pragma once

#include <array>
#include <cstdint>
#include <random>

#include "platform/sync.h"

namespace tolbex::audio {

class Equalizer {
 public:
  static constexpr int kBandCount = 10;
  static constexpr int kGainSlots = 32;
  static constexpr int kChannels = 2;
  static constexpr int kDitherSize = 256;
  static constexpr double kDesignRate = 44100.0;
  static constexpr float kDefaultPreamp = 20.0f;

  struct BandCoefficients {
    float fBeta = 0.0f;
    float fAlpha = 0.0f;
    float fGamma = 0.0f;
  };

  static Equalizer& Instance();

  Equalizer();
  Equalizer(const Equalizer&) = delete;
  Equalizer& operator=(const Equalizer&) = delete;
  virtual ~Equalizer() = default;

  // Neutral gains, preamplifier p(20), rate 44100, coefficients designed,
  // histories cleared.
  void Init();
  // Zeroes the filter histories and draws a new dither table.
  void ClearHistory();
  // band >= 0: gain of that slot (0..31; only 0..9 are filtered); band < 0:
  // the preamplifier. Out-of-range slots and channels are ignored.
  void SetBandGain(float value, int band, int channel);
  // Equalizes 16-bit samples in place (channels interleaved, 1 or 2 of them)
  // and returns lengthBytes.
  int Process(int16_t* samples, int lengthBytes, int rate, int channels);
  // Meter values of bands 0..count-1 (0 beyond the ten bands) of the sample
  // processed last; false for a null buffer, count below 10 or a bad channel.
  bool GetMeter(float* values, int count, int channel);

  // The value last given to SetBandGain for a band slot (0 after Init).
  float StoredValue(int band, int channel);

  // Band-pass design for centre f0 and the given bandwidth in octaves at rate
  // fs; a band without real roots gets zero coefficients (and a warning on
  // standard output) and the result is false.
  static bool DesignBand(double f0, double octaves, double fs, BandCoefficients& out);
  static double BandGain(double value);
  static double PreampGain(double value);

 private:
  struct History {
    double dX[3];
    double dY[3];
  };

  platform::CriticalSection m_lock;
  int m_nBandCount = kBandCount;
  int m_nRate = 44100;
  std::array<BandCoefficients, kBandCount> m_coefficients{};
  float m_fGain[kGainSlots][kChannels] = {};
  float m_fSetValue[kGainSlots][kChannels] = {};
  float m_fPreamp[kChannels] = {};
  History m_firstPass[kBandCount][kChannels] = {};
  History m_secondPass[kBandCount][kChannels] = {};
  int m_nI = 2;
  int m_nJ = 1;
  int m_nK = 0;
  float m_fMeter[kGainSlots][kChannels] = {};
  double m_dDither[kDitherSize] = {};
  int m_nDitherIndex = 0;
  std::minstd_rand m_random;
};

}  // namespace tolbex::audio
