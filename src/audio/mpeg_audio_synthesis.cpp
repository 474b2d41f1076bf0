#include "audio/mpeg_audio_synthesis.h"

#include <cmath>
#include <cstring>

#include "audio/mpeg_audio_tables.h"
#include "audio/mpeg_audio_vector.h"

namespace tolbex::audio::mpeg {

namespace {

constexpr double kPi = 3.14159265358979323846;

struct SynthesisTables {
  // The window D of the standard in the order it is applied: for the vector of
  // age a (0..15), the 32 coefficients that multiply its half (a odd: upper).
  alignas(32) float aWindow[16][32];
  // 1 / (2 cos(pi (2n + 1) / (2N))) for the stages N = 32, 16, 8, 4, 2 of the DCT.
  float aDct32[16];
  float aDct16[8];
  float aDct8[4];
  float aDct4[2];
  float aDct2[1];

  SynthesisTables() {
    for (int i = 0; i < 512; ++i) {
      const int nMirror = i <= 256 ? i : 512 - i;
      double d = kSynthesisWindow[nMirror] / 65536.0;
      if ((i / 64) & 1) d = -d;
      // Coefficient i multiplies U[i]: U[64 k + j] = V(age 2k)[j] and
      // U[64 k + 32 + j] = V(age 2k + 1)[32 + j], so its age is i / 32.
      aWindow[i / 32][i % 32] = static_cast<float>(d);
    }
    Fill(aDct32, 32);
    Fill(aDct16, 16);
    Fill(aDct8, 8);
    Fill(aDct4, 4);
    Fill(aDct2, 2);
  }
  static void Fill(float* factors, int n) {
    for (int i = 0; i < n / 2; ++i) factors[i] = static_cast<float>(0.5 / std::cos(kPi * (2 * i + 1) / (2.0 * n)));
  }
};

const SynthesisTables& Tables() {
  static const SynthesisTables s_tables;
  return s_tables;
}

template <int N>
const float* DctFactors(const SynthesisTables& t) {
  if constexpr (N == 32) return t.aDct32;
  if constexpr (N == 16) return t.aDct16;
  if constexpr (N == 8) return t.aDct8;
  if constexpr (N == 4) return t.aDct4;
  return t.aDct2;
}

// DCT-II, y[k] = sum x[n] cos(pi (2n + 1) k / (2N)), by the even/odd split:
// the even outputs are the half-size transform of the folded sums, the odd
// outputs neighbouring sums of the half-size transform of the scaled differences.
template <int N>
inline void Dct(const float* in, float* out, const SynthesisTables& t) {
  if constexpr (N == 1) {
    out[0] = in[0];
  } else {
    constexpr int H = N / 2;
    const float* c = DctFactors<N>(t);
    float a[H], b[H], ya[H], yb[H];
    for (int n = 0; n < H; ++n) {
      a[n] = in[n] + in[N - 1 - n];
      b[n] = (in[n] - in[N - 1 - n]) * c[n];
    }
    Dct<H>(a, ya, t);
    Dct<H>(b, yb, t);
    for (int k = 0; k < H - 1; ++k) {
      out[2 * k] = ya[k];
      out[2 * k + 1] = yb[k] + yb[k + 1];
    }
    out[N - 2] = ya[H - 1];
    out[N - 1] = yb[H - 1];
  }
}

// Rounds to the nearest 16-bit values (ties to even) and saturates. Adding
// 1.5 * 2^23 moves the rounded integer into the low mantissa bits.
inline Int4 ToPcm(Float4 value) {
  const Float4 kLow = {-32768.0f, -32768.0f, -32768.0f, -32768.0f};
  const Float4 kHigh = {32767.0f, 32767.0f, 32767.0f, 32767.0f};
  const Float4 kMagic = {12582912.0f, 12582912.0f, 12582912.0f, 12582912.0f};
  Float4 f = value * 32768.0f;
  f = f < kLow ? kLow : f;
  f = f > kHigh ? kHigh : f;
  f += kMagic;
  Int4 n;
  std::memcpy(&n, &f, sizeof(n));
  return n - 0x4B400000;
}

}  // namespace

void InitSynthesisTables() { Tables(); }

MpegSynthesisFilter::MpegSynthesisFilter() : m_aV{}, m_nNewest(0) {}

void MpegSynthesisFilter::Synthesize(const float* subbands, uint8_t* out, int strideBytes) {
  const SynthesisTables& t = Tables();
  float in[32];
  std::memcpy(in, subbands, sizeof(float) * 31);
  in[31] = 0.0f;  // bandwidth limit: the top subband is never synthesised
  float y[32];
  Dct<32>(in, y, t);

  // V[i] = sum S[k] cos((16 + i)(2k + 1) pi / 64), from the DCT by the symmetries
  // of the cosine.
  m_nNewest = (m_nNewest + kBlocks - 1) & (kBlocks - 1);
  float* v = m_aV[m_nNewest];
  for (int i = 0; i < 16; ++i) v[i] = y[16 + i];
  v[16] = 0.0f;
  for (int i = 17; i < 32; ++i) v[i] = -y[48 - i];
  for (int i = 32; i < 48; ++i) v[i] = -y[48 - i];
  v[48] = -y[0];
  for (int i = 49; i < 64; ++i) v[i] = -y[i - 48];

  // Windowing: all 32 outputs in eight vector accumulators, over the 16 vectors.
  Float4 acc[8] = {};
  for (int nAge = 0; nAge < kBlocks; ++nAge) {
    const float* src = m_aV[(m_nNewest + nAge) & (kBlocks - 1)] + ((nAge & 1) ? 32 : 0);
    const float* w = t.aWindow[nAge];
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) acc[k] += Load4(src + 4 * k) * Load4(w + 4 * k);
  }
  for (int k = 0; k < 8; ++k) {
    const Int4 pcm = ToPcm(acc[k]);
    for (int j = 0; j < 4; ++j) {
      const uint16_t s = static_cast<uint16_t>(pcm[j]);
      out[0] = static_cast<uint8_t>(s & 0xFF);
      out[1] = static_cast<uint8_t>(s >> 8);
      out += strideBytes;
    }
  }
}

}  // namespace tolbex::audio::mpeg
