// The polyphase synthesis filterbank of MPEG audio, one object per channel.
//
// Each call turns one vector of 32 subband samples into 32 PCM samples. Only
// the lowest 31 subbands are used: subband 31 is always treated as silent.
#pragma once

#include <cstdint>

namespace tolbex::audio::mpeg {

class MpegSynthesisFilter {
 public:
  MpegSynthesisFilter();
  virtual ~MpegSynthesisFilter() = default;

  // Filters `subbands` (32 values, full scale 1.0) and writes 32 signed 16-bit
  // little-endian samples to `out`, `strideBytes` apart.
  void Synthesize(const float* subbands, uint8_t* out, int strideBytes);

 private:
  static constexpr int kBlocks = 16;
  // The last 16 vectors V of 64 values, newest at m_nNewest.
  alignas(32) float m_aV[kBlocks][64];
  int m_nNewest;
};

// Forces the one-time setup of the filterbank's constant tables.
void InitSynthesisTables();

}  // namespace tolbex::audio::mpeg
