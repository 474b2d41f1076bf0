// ITU-T G.726 ADPCM at 16, 24, 32 and 40 kbit/s (2 to 5 bits per code), with
// 14-bit uniform PCM on the linear side, computed with the recommendation's
// fixed-point arithmetic block by block so that codes and reconstructed
// samples are bit-exact.
#pragma once

#include <cstdint>

namespace tolbex::audio {

// The adaptation state of one encoder or decoder, as 32-bit words in the order
// the voice codec state block stores them. Quantised differences and
// reconstructed signals are kept in the recommendation's 11-bit floating
// format (sign, 4-bit exponent, 6-bit mantissa).
struct G726State {
  int32_t m_nA[2];     // pole predictor coefficients a1, a2
  int32_t m_nB[6];     // zero predictor coefficients b1..b6
  int32_t m_nAp;       // speed control parameter
  int32_t m_nDml;      // long-term average of the code magnitude
  int32_t m_nDms;      // short-term average of the code magnitude
  int32_t m_nDq[6];    // last quantised differences dq1..dq6
  int32_t m_nPk[2];    // signs of the last two partial signals
  int32_t m_nSr[2];    // last reconstructed signals sr1, sr2
  int32_t m_nTd;       // tone detected
  int32_t m_nYl;       // slow (locked) scale factor
  int32_t m_nYu;       // fast (unlocked) scale factor
};
static_assert(sizeof(G726State) == 96);

// Quantiser and adaptation tables of one bit rate.
struct G726Rate;

class G726Coder {
 public:
  // bitsPerCode 2..5 (16..40 kbit/s); other values are taken as 4.
  explicit G726Coder(int bitsPerCode);
  virtual ~G726Coder() = default;

  static G726State InitialState();

  // Starts from a stored state. Every word is brought into the width and range
  // the adaptation itself keeps it in, so a damaged state cannot derail the
  // arithmetic.
  void Load(const G726State& state);
  const G726State& State() const { return m_state; }
  int BitsPerCode() const { return m_nBits; }

  // 14-bit sample (-8192..8191) to code.
  uint8_t Encode(int sample14);
  // Code to the reconstructed signal: 14-bit samples in a 16-bit two's
  // complement value that may exceed the 14-bit range.
  int Decode(uint8_t code);

 private:
  struct Prediction {
    int nSe;   // signal estimate
    int nSez;  // its zero-predictor part
    int nY;    // quantiser scale factor
  };

  Prediction Predict() const;
  uint8_t Quantize(int difference, int y) const;
  // Reconstructs the signal of the code, adapts the state, and returns the
  // reconstructed signal (16-bit two's complement).
  int Update(uint8_t code, const Prediction& prediction);

  int m_nBits;
  const G726Rate* m_pRate;
  G726State m_state;
};

}  // namespace tolbex::audio
