#include "audio/g726.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <iterator>

namespace tolbex::audio {

// Log-domain tables, indexed by the code. Decision levels are the lower
// bounds of the normalised log difference DLN (7 fractional bits) for the
// magnitudes 1, 2, ...; W(I) is given with 4 fractional bits, F(I) as integers.
struct G726Rate {
  int nBits;
  int nThresholds;
  const int* pThresholds;
  const int* pDqln;  // log of the reconstructed magnitude, -2048 for zero
  const int* pW;     // scale factor multiplier
  const int* pF;     // speed control transition
  bool bZeroLevel;   // magnitude 0 stands for zero: positive zero is sent as the all-ones code
};

namespace {

constexpr int kThresholds16[] = {261};
constexpr int kDqln16[] = {116, 365, 365, 116};
constexpr int kW16[] = {-22, 439, 439, -22};
constexpr int kF16[] = {0, 7, 7, 0};

constexpr int kThresholds24[] = {8, 218, 331};
constexpr int kDqln24[] = {-2048, 135, 273, 373, 373, 273, 135, -2048};
constexpr int kW24[] = {-4, 30, 137, 582, 582, 137, 30, -4};
constexpr int kF24[] = {0, 1, 2, 7, 7, 2, 1, 0};

constexpr int kThresholds32[] = {-124, 80, 178, 246, 300, 349, 400};
constexpr int kDqln32[] = {-2048, 4, 135, 213, 273, 323, 373, 425, 425, 373, 323, 273, 213, 135, 4, -2048};
constexpr int kW32[] = {-12, 18, 41, 64, 112, 198, 355, 1122, 1122, 355, 198, 112, 64, 41, 18, -12};
constexpr int kF32[] = {0, 0, 0, 1, 1, 1, 3, 7, 7, 3, 1, 1, 1, 0, 0, 0};

constexpr int kThresholds40[] = {-122, -16, 68, 139, 198, 250, 298, 339, 378, 413, 445, 475, 502, 528, 553};
constexpr int kDqln40[] = {-2048, -66, 28,  104, 169, 224, 274, 318, 358, 395, 429, 459, 488, 514, 539, 566,
                           566,   539, 514, 488, 459, 429, 395, 358, 318, 274, 224, 169, 104, 28,  -66, -2048};
constexpr int kW40[] = {14,  14,  24,  39,  40,  41,  58,  100, 141, 179, 219, 280, 358, 440, 529, 696,
                        696, 529, 440, 358, 280, 219, 179, 141, 100, 58,  41,  40,  39,  24,  14,  14};
constexpr int kF40[] = {0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 2, 3, 4, 5, 6, 6, 6, 6, 5, 4, 3, 2, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};

constexpr G726Rate kRates[] = {
    {2, 1, kThresholds16, kDqln16, kW16, kF16, false},
    {3, 3, kThresholds24, kDqln24, kW24, kF24, true},
    {4, 7, kThresholds32, kDqln32, kW32, kF32, true},
    {5, 15, kThresholds40, kDqln40, kW40, kF40, true},
};

// Two's complement wrap to 16 bits, as the recommendation's adders do.
constexpr int Wrap16(int value) { return static_cast<int16_t>(static_cast<uint16_t>(value)); }

// Bits needed for a non-negative value below 2^30 (0 for 0), without a branch
// on zero.
constexpr int BitLength(int magnitude) {
  return 31 - std::countl_zero((static_cast<unsigned>(magnitude) << 1) | 1u);
}

// FLOATA / FLOATB: sign and 15-bit magnitude to the 11-bit floating format.
constexpr int ToFloat(int sign, int magnitude) {
  const int exponent = BitLength(magnitude);
  const int mantissa = magnitude ? (magnitude << 6) >> exponent : 32;
  return (sign << 10) + (exponent << 6) + mantissa;
}

// FMULT: a 16-bit predictor coefficient times an 11-bit floating value, giving
// a 16-bit product with one more fractional bit than the signal.
// Written without branches: the predictor runs eight of these per sample.
inline int FloatMultiply(int coefficient, int value) {
  const int an = static_cast<int16_t>(coefficient);
  const int quarter = an >> 2;
  const int anSign = quarter >> 31;  // 0 or -1
  const int anMagnitude = ((quarter ^ anSign) - anSign) & 8191;
  const int anExponent = BitLength(anMagnitude);
  // Normalised to 6 bits; zero has the mantissa 32 (a non-zero one has that bit anyway).
  const int anMantissa = ((anMagnitude << 6) >> anExponent) | 32;

  // The product's magnitude is its 8-bit mantissa scaled by 2^(exponent - 19),
  // limited to 15 bits; the scale is at most 2^9.
  const int shift = ((value >> 6) & 15) + anExponent - 19;
  const int mantissa = ((value & 63) * anMantissa + 48) >> 4;
  const int magnitude = ((mantissa << 9) >> (9 - shift)) & 32767;
  const int negative = ((value >> 10) ^ anSign) & 1;
  return (magnitude ^ -negative) + negative;
}

const G726Rate& RateOf(int bitsPerCode) {
  for (const G726Rate& rate : kRates) {
    if (rate.nBits == bitsPerCode) return rate;
  }
  return kRates[2];
}

}  // namespace

G726Coder::G726Coder(int bitsPerCode)
    : m_nBits(RateOf(bitsPerCode).nBits), m_pRate(&RateOf(bitsPerCode)), m_state(InitialState()) {}

G726State G726Coder::InitialState() {
  G726State state{};
  state.m_nYl = 34816;
  state.m_nYu = 544;
  std::fill(std::begin(state.m_nDq), std::end(state.m_nDq), 32);
  state.m_nSr[0] = state.m_nSr[1] = 32;
  return state;
}

void G726Coder::Load(const G726State& state) {
  m_state = state;
  for (int32_t& a : m_state.m_nA) a = Wrap16(a);
  for (int32_t& b : m_state.m_nB) b = Wrap16(b);
  m_state.m_nYu = std::clamp(m_state.m_nYu, 544, 5120);
  m_state.m_nYl = std::clamp(m_state.m_nYl, 0, (5120 << 6) + 63);
  m_state.m_nAp &= 1023;
  m_state.m_nDms &= 4095;
  m_state.m_nDml &= 16383;
}

G726Coder::Prediction G726Coder::Predict() const {
  const G726State& s = m_state;
  int sezi = 0;
  for (int n = 0; n < 6; ++n) sezi += FloatMultiply(s.m_nB[n], s.m_nDq[n]);
  sezi = Wrap16(sezi);
  const int sei = Wrap16(sezi + FloatMultiply(s.m_nA[1], s.m_nSr[1]) + FloatMultiply(s.m_nA[0], s.m_nSr[0]));

  // MIX: blend of the fast and slow scale factors by the speed control; the
  // product is truncated toward zero (sign and magnitude).
  const int al = s.m_nAp >= 256 ? 64 : s.m_nAp >> 2;
  const int yl = s.m_nYl >> 6;
  const int dif = s.m_nYu - yl;
  const int product = (std::abs(dif) * al) >> 6;
  const int y = (yl + (dif < 0 ? -product : product)) & 8191;
  return {sei >> 1, sezi >> 1, y};
}

uint8_t G726Coder::Quantize(int difference, int y) const {
  // LOG: base-2 logarithm of |d| with 7 fractional bits; SUBTB: normalise by y.
  const int sign = difference < 0;
  const int magnitude = sign ? -difference : difference;
  const int exponent = magnitude ? BitLength(magnitude) - 1 : 0;
  const int dl = (exponent << 7) + (((magnitude << 7) >> exponent) & 127);
  const int dln = dl - (y >> 2);

  const int* thresholds = m_pRate->pThresholds;
  // The levels are sorted, so counting those at or below dln gives the
  // magnitude without a data-dependent branch.
  int level = 0;
  for (int t = 0; t < m_pRate->nThresholds; ++t) level += dln >= thresholds[t];

  const int allOnes = (1 << m_nBits) - 1;
  if (sign) return static_cast<uint8_t>(allOnes - level);
  if (level == 0 && m_pRate->bZeroLevel) return static_cast<uint8_t>(allOnes);
  return static_cast<uint8_t>(level);
}

int G726Coder::Update(uint8_t code, const Prediction& prediction) {
  G726State& s = m_state;
  const G726Rate& rate = *m_pRate;
  const int y = prediction.nY;

  // RECONST, ADDA, ANTILOG: quantised difference as sign and 15-bit magnitude.
  const int dqSign = code >> (m_nBits - 1);
  const int dql = rate.pDqln[code] + (y >> 2);
  int dqMagnitude = 0;
  if (dql >= 0) {
    const int exponent = (dql >> 7) & 15;
    dqMagnitude = ((128 + (dql & 127)) << 7) >> (14 - exponent);
  }
  const int dq = dqSign ? -dqMagnitude : dqMagnitude;

  // ADDB, ADDC: reconstructed signal and the partial signal's sign.
  const int sr = Wrap16(prediction.nSe + dq);
  const int dqsez = Wrap16(dq + prediction.nSez);
  const int pk0 = dqsez < 0;
  const int sigpk = dqsez == 0;

  // TRANS: a transition out of a tone, seen through a jump of the difference.
  const int ylInt = s.m_nYl >> 15;
  const int ylFrac = (s.m_nYl >> 10) & 31;
  const int thr = ylInt > 9 ? 31 << 10 : (32 + ylFrac) << ylInt;
  const int dqThreshold = (thr + (thr >> 1)) >> 1;
  const int tr = s.m_nTd && dqMagnitude > dqThreshold;

  // UPA2, LIMC: second pole coefficient.
  const int pks1 = pk0 ^ s.m_nPk[0];
  const int pks2 = pk0 ^ s.m_nPk[1];
  const int fa1 = 4 * std::clamp(s.m_nA[0], -8191, 8191);
  const int uga2 = sigpk ? 0 : ((pks2 ? -16384 : 16384) + (pks1 ? fa1 : -fa1)) >> 7;
  int a2 = std::clamp(s.m_nA[1] + uga2 - (s.m_nA[1] >> 7), -12288, 12288);

  // UPA1, LIMD: first pole coefficient, bounded by the second for stability.
  const int uga1 = sigpk ? 0 : (pks1 ? -192 : 192);
  const int a1Limit = 15360 - a2;
  int a1 = std::clamp(s.m_nA[0] + uga1 - (s.m_nA[0] >> 8), -a1Limit, a1Limit);

  // UPB: zero coefficients, with the leak of the rate.
  const int leakShift = m_nBits == 5 ? 9 : 8;
  int b[6];
  for (int n = 0; n < 6; ++n) {
    const int gradient = dqMagnitude == 0 ? 0 : ((dqSign ^ ((s.m_nDq[n] >> 10) & 1)) ? -128 : 128);
    b[n] = Wrap16(s.m_nB[n] + gradient - (s.m_nB[n] >> leakShift));
  }

  // TONE, TRIGB: a partial-band tone holds a2 low; a transition resets the predictor.
  const int tdp = a2 < -11776;
  if (tr) {
    a1 = a2 = 0;
    std::fill(std::begin(b), std::end(b), 0);
  }

  // FUNCTF, FILTA, FILTB, SUBTC, FILTC, TRIGA: adaptation speed control.
  const int fi = rate.pF[code];
  const int dms = s.m_nDms + (((fi << 9) - s.m_nDms) >> 5);
  const int dml = s.m_nDml + (((fi << 11) - s.m_nDml) >> 7);
  const int ax = (y >= 1536 && std::abs((dms << 2) - dml) < (dml >> 3) && !tdp) ? 0 : 1;
  const int ap = tr ? 256 : s.m_nAp + (((ax << 9) - s.m_nAp) >> 4);

  // FUNCTW, FILTD, LIMB, FILTE: quantiser scale factors.
  const int yu = std::clamp(y + (((rate.pW[code] << 5) - y) >> 5), 544, 5120);
  const int yl = (s.m_nYl + yu + ((-s.m_nYl) >> 6)) & 524287;

  // DELAY
  for (int n = 5; n > 0; --n) s.m_nDq[n] = s.m_nDq[n - 1];
  s.m_nDq[0] = ToFloat(dqSign, dqMagnitude);
  s.m_nSr[1] = s.m_nSr[0];
  s.m_nSr[0] = sr < 0 ? ToFloat(1, (-sr) & 32767) : ToFloat(0, sr);
  s.m_nPk[1] = s.m_nPk[0];
  s.m_nPk[0] = pk0;
  s.m_nA[0] = a1;
  s.m_nA[1] = a2;
  std::copy(std::begin(b), std::end(b), std::begin(s.m_nB));
  s.m_nTd = tr ? 0 : tdp;
  s.m_nAp = ap;
  s.m_nDms = dms;
  s.m_nDml = dml;
  s.m_nYu = yu;
  s.m_nYl = yl;
  return sr;
}

uint8_t G726Coder::Encode(int sample14) {
  const Prediction prediction = Predict();
  const uint8_t code = Quantize(Wrap16(sample14 - prediction.nSe), prediction.nY);
  Update(code, prediction);
  return code;
}

int G726Coder::Decode(uint8_t code) {
  const Prediction prediction = Predict();
  return Update(static_cast<uint8_t>(code & ((1 << m_nBits) - 1)), prediction);
}

}  // namespace tolbex::audio
