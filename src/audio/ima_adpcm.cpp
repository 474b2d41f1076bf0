/*
 * Codes each sample as a 4-bit difference from a running predictor and turns such codes back into
 * samples. Encode and Decode end with the same update of predictor and step index, so both sides
 * agree as long as they start from equal state and handle the codes in the same order.
 */
#include "audio/ima_adpcm.h"

#include <algorithm>
#include <array>

namespace tolbex::audio {

namespace {

constexpr std::array<int16_t, 89> kStepTable = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

// Small magnitudes (0 to 3) lower the step index by one and larger ones raise it by up to 8. The
// second half repeats the first because the sign bit has no influence.
constexpr std::array<int8_t, 16> kIndexTable = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

}  // namespace

void ImaAdpcmCoder::SetState(int predictor, int stepIndex) {
  m_nPredictor = std::clamp(predictor, -32768, 32767);
  m_nStepIndex = std::clamp(stepIndex, 0, kMaxStepIndex);
}

uint8_t ImaAdpcmCoder::Encode(int16_t sample) {
  int step = kStepTable[m_nStepIndex];
  int diff = sample - m_nPredictor;
  uint8_t code = 0;
  if (diff < 0) {
    code = 8;
    diff = -diff;
  }
  // Successive approximation of |diff| by step, step/2, step/4, exactly as the
  // decoder will add them up.
  int delta = step >> 3;
  // From a fresh coder, sample 10 meets step 7: 10 >= 7 sets bit 4 and leaves 3, then 3 >= 3 sets
  // bit 2 and leaves 0. Code 6 moves the predictor to 10 and the step index to 6.
  if (diff >= step) {
    code |= 4;
    diff -= step;
    delta += step;
  }
  step >>= 1;
  if (diff >= step) {
    code |= 2;
    diff -= step;
    delta += step;
  }
  step >>= 1;
  if (diff >= step) {
    code |= 1;
    delta += step;
  }
  m_nPredictor = std::clamp((code & 8) ? m_nPredictor - delta : m_nPredictor + delta, -32768, 32767);
  m_nStepIndex = std::clamp(m_nStepIndex + kIndexTable[code], 0, kMaxStepIndex);
  return code;
}

int16_t ImaAdpcmCoder::Decode(uint8_t code) {
  code &= 0x0F;
  const int step = kStepTable[m_nStepIndex];
  int delta = step >> 3;
  if (code & 4) delta += step;
  if (code & 2) delta += step >> 1;
  if (code & 1) delta += step >> 2;
  m_nPredictor = std::clamp((code & 8) ? m_nPredictor - delta : m_nPredictor + delta, -32768, 32767);
  m_nStepIndex = std::clamp(m_nStepIndex + kIndexTable[code], 0, kMaxStepIndex);
  return static_cast<int16_t>(m_nPredictor);
}

}  // namespace tolbex::audio
