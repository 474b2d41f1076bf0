/*
 * Decodes Layer III frames by appending each frame's main data to a reservoir and then running
 * every granule through scale factors, Huffman values, requantisation, joint stereo and the hybrid
 * filter bank, ending in polyphase synthesis. Both channels of a granule must be requantised
 * before joint stereo combines them, and Hybrid comes after that. The reservoir, the overlap
 * halves and the synthesis filters carry over from frame to frame, so one object serves one
 * stream, fed in order. Scale factors also persist from the first granule to the second, which may
 * reuse them.
 */
#include "audio/mpeg_audio_layer3.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/mpeg_audio_huffman.h"
#include "audio/mpeg_audio_tables.h"
#include "audio/mpeg_audio_vector.h"

namespace tolbex::audio::mpeg {

namespace {

constexpr double kPi = 3.14159265358979323846;
// The largest quantised magnitude: 15 plus 13 linbits.
constexpr int kMaxQuantised = 15 + 8191;

// Constant tables computed once by the constructor and then only read, shared by every decoder
// through Tables().
struct Layer3Tables {
  float aPow43[kMaxQuantised + 1];  // n^(4/3)
  float aGainFraction[4];           // 2^(i/4)
  float aAliasCs[8];
  float aAliasCa[8];
  // IMDCT of 18 values: column j < 9 gives output j, column j >= 9 output 9 + j;
  // the other 18 outputs follow by symmetry. Two zero columns pad each row to
  // whole vectors.
  alignas(32) float aImdct36[18][20];
  // IMDCT of 6 values: columns give outputs 0, 1, 2, 6, 7, 8.
  float aImdct12[6][6];
  float aLongWindow[4][36];  // by block type; type 2 unused
  float aShortWindow[12];
  float aIntensity[7][2];    // MPEG-1 factors (left, right) by position
  float aIntensityLsf[2][32][2];

  Layer3Tables() {
    for (int i = 0; i <= kMaxQuantised; ++i) aPow43[i] = static_cast<float>(std::pow(static_cast<double>(i), 4.0 / 3.0));
    for (int i = 0; i < 4; ++i) aGainFraction[i] = static_cast<float>(std::pow(2.0, i / 4.0));
    static const double kAlias[8] = {-0.6, -0.535, -0.33, -0.185, -0.095, -0.041, -0.0142, -0.0037};
    for (int i = 0; i < 8; ++i) {
      // Each pair satisfies cs * cs + ca * ca = 1, so the alias butterflies in Hybrid are plain
      // rotations that keep the energy of the two lines.
      const double d = std::sqrt(1.0 + kAlias[i] * kAlias[i]);
      aAliasCs[i] = static_cast<float>(1.0 / d);
      aAliasCa[i] = static_cast<float>(kAlias[i] / d);
    }
    for (int k = 0; k < 18; ++k) {
      for (int j = 0; j < 20; ++j) {
        // Columns 0..8 map to outputs 0..8 and columns 9..17 to outputs 18..26, the two quarters
        // from which Hybrid mirrors the rest.
        const int n = j < 9 ? j : 9 + j;
        aImdct36[k][j] = j < 18 ? static_cast<float>(std::cos(kPi / 72.0 * (2 * n + 19) * (2 * k + 1))) : 0.0f;
      }
    }
    for (int k = 0; k < 6; ++k) {
      for (int j = 0; j < 6; ++j) {
        // Columns 3, 4 and 5 stand for outputs 6, 7 and 8.
        const int n = j < 3 ? j : 3 + j;
        aImdct12[k][j] = static_cast<float>(std::cos(kPi / 24.0 * (2 * n + 7) * (2 * k + 1)));
      }
    }
    for (int i = 0; i < 36; ++i) {
      const double dNormal = std::sin(kPi / 36.0 * (i + 0.5));
      aLongWindow[0][i] = static_cast<float>(dNormal);
      aLongWindow[2][i] = 0.0f;
      double dStart;
      // Type 1 leads from long to short blocks: a long rise, ones over 18..23, the short window's
      // fall over 24..29, then zeros.
      if (i < 18) dStart = dNormal;
      else if (i < 24) dStart = 1.0;
      else if (i < 30) dStart = std::sin(kPi / 12.0 * (i - 18 + 0.5));
      else dStart = 0.0;
      aLongWindow[1][i] = static_cast<float>(dStart);
      double dStop;
      // Type 3 is the mirror image of type 1, leading from short blocks back to long ones.
      if (i < 6) dStop = 0.0;
      else if (i < 12) dStop = std::sin(kPi / 12.0 * (i - 6 + 0.5));
      else if (i < 18) dStop = 1.0;
      else dStop = dNormal;
      aLongWindow[3][i] = static_cast<float>(dStop);
    }
    for (int i = 0; i < 12; ++i) aShortWindow[i] = static_cast<float>(std::sin(kPi / 12.0 * (i + 0.5)));
    for (int p = 0; p < 7; ++p) {
      // The two factors add up to 1: position 0 puts everything in the right channel, 3 splits
      // evenly, and 6 puts everything in the left.
      const double s = std::sin(p * kPi / 12.0);
      const double c = std::cos(p * kPi / 12.0);
      aIntensity[p][0] = static_cast<float>(s / (s + c));
      aIntensity[p][1] = static_cast<float>(c / (s + c));
    }
    for (int nScale = 0; nScale < 2; ++nScale) {
      const double dBase = nScale ? std::pow(2.0, -0.5) : std::pow(2.0, -0.25);
      for (int p = 0; p < 32; ++p) {
        double dLeft = 1.0, dRight = 1.0;
        // Odd positions attenuate the left channel and even ones the right, while 0 leaves both at
        // 1. With base 2^(-1/4), position 3 scales the left by 2^(-1/2).
        if (p & 1) dLeft = std::pow(dBase, (p + 1) / 2);
        else if (p) dRight = std::pow(dBase, p / 2);
        aIntensityLsf[nScale][p][0] = static_cast<float>(dLeft);
        aIntensityLsf[nScale][p][1] = static_cast<float>(dRight);
      }
    }
  }
};

// A function-local static is built on the first call, and C++ makes that initialisation happen
// once even when threads race to it.
const Layer3Tables& Tables() {
  static const Layer3Tables s_tables;
  return s_tables;
}

// 2^(q/4) for any quarter-step exponent.
inline float Gain(const Layer3Tables& t, int q) { return std::ldexp(t.aGainFraction[q & 3], q >> 2); }

// Tells whether this channel's scale factors double as intensity positions. ReadSideInfo and
// ReadScaleFactorsLsf must agree on this, since it changes the meaning of nScalefacCompress.
bool IsIntensityRight(const MpegAudioHeader& header, int ch) {
  return ch == 1 && header.nMode == kModeJointStereo && (header.nModeExtension & 1);
}

// The mixed-block boundary between long and short lines: two subbands.
constexpr int kMixedLongLines = 36;

// Long bands of a mixed block: those below the boundary.
int MixedLongBands(const uint16_t* longBands) {
  int n = 0;
  while (n < 22 && longBands[n + 1] <= kMixedLongLines) ++n;
  return n;
}

// In mixed blocks the short part starts at short band 3 at every rate.
constexpr int kMixedFirstShortBand = 3;

}  // namespace

// Builds the tables and Huffman lookups ahead of time, so that the first frame does not pay for
// the cosines and powers.
void InitLayer3Tables() {
  Tables();
  MpegHuffmanDecoder::Init();
}

// The zeroed overlap starts the stream from silence, and the empty reservoir makes DecodeFrame
// treat a first frame that refers back to earlier data as undecodable.
MpegLayer3Decoder::MpegLayer3Decoder()
    : m_aReservoir{}, m_nReservoirBytes(0), m_scale{}, m_aValues{}, m_aSpectrum{}, m_aOverlap{}, m_aSubbands{} {}

// Fields are read strictly in stream order, so adding, dropping or reordering a read shifts
// everything after it. For LSF streams aScfsi is not written here and keeps the zeros the caller
// put in.
void MpegLayer3Decoder::ReadSideInfo(const MpegAudioHeader& header, MpegBitReader& bits, SideInfo* side) const {
  const bool bLsf = header.IsLsf();
  const int nChannels = header.nChannels;
  const int nGranules = bLsf ? 1 : 2;
  const int nRate = header.RateIndex();
  const uint16_t* longBands = kLongBands[nRate];
  const uint16_t* shortBands = kShortBands[nRate];

  if (bLsf) {
    side->nMainDataBegin = static_cast<int>(bits.Read(8));
    // Private bits, which do not affect decoding; their number depends on the channel count.
    bits.Skip(nChannels == 1 ? 1 : 2);
  } else {
    side->nMainDataBegin = static_cast<int>(bits.Read(9));
    bits.Skip(nChannels == 1 ? 5 : 3);
    for (int ch = 0; ch < nChannels; ++ch) {
      for (int b = 0; b < 4; ++b) side->aScfsi[ch][b] = static_cast<int>(bits.Read(1));
    }
  }
  for (int gr = 0; gr < nGranules; ++gr) {
    for (int ch = 0; ch < nChannels; ++ch) {
      Granule& g = side->granules[gr][ch];
      g.nPart23Length = static_cast<int>(bits.Read(12));
      // The 9-bit field can reach 511, but 288 pairs already fill the 576 lines; the limit keeps
      // the region ends inside m_aValues.
      g.nBigValues = std::min(static_cast<int>(bits.Read(9)), 288);
      g.nGlobalGain = static_cast<int>(bits.Read(8));
      g.nScalefacCompress = static_cast<int>(bits.Read(bLsf ? 9 : 4));
      int nRegion1Start, nRegion2Start;
      // This flag marks window switching, which changes the layout of the next fields: two table
      // numbers instead of three, and fixed region boundaries instead of coded ones.
      if (bits.Read(1)) {
        g.nBlockType = static_cast<int>(bits.Read(2));
        g.bMixed = bits.Read(1) != 0;
        g.aTableSelect[0] = static_cast<int>(bits.Read(5));
        g.aTableSelect[1] = static_cast<int>(bits.Read(5));
        g.aTableSelect[2] = 0;
        for (int w = 0; w < 3; ++w) g.aSubblockGain[w] = static_cast<int>(bits.Read(3));
        // A switched block of type 0 is not allowed; it decodes as a normal block.
        if (g.nBlockType != 2) g.bMixed = false;
        nRegion1Start = (g.nBlockType == 2 && !g.bMixed) ? shortBands[3] * 3 : longBands[8];
        // Region 2 becomes empty, as regions 1 and 2 then both end at nBigEnd; this is why its
        // table number can be 0.
        nRegion2Start = 576;
      } else {
        g.nBlockType = 0;
        g.bMixed = false;
        for (int r = 0; r < 3; ++r) g.aTableSelect[r] = static_cast<int>(bits.Read(5));
        for (int w = 0; w < 3; ++w) g.aSubblockGain[w] = 0;
        const int nRegion0 = static_cast<int>(bits.Read(4));
        const int nRegion1 = static_cast<int>(bits.Read(3));
        // The coded counts are one less than the number of bands. Their sum can reach 15 + 7 + 2 =
        // 24, past the last band edge at index 22, hence the limit.
        nRegion1Start = longBands[std::min(nRegion0 + 1, 22)];
        nRegion2Start = longBands[std::min(nRegion0 + nRegion1 + 2, 22)];
      }
      if (bLsf) {
        // LSF streams have no preflag bit; it follows from the compress value, in the same range
        // that selects nTable 2 in ReadScaleFactorsLsf.
        g.nPreflag = (!IsIntensityRight(header, ch) && g.nScalefacCompress >= 500) ? 1 : 0;
      } else {
        g.nPreflag = static_cast<int>(bits.Read(1));
      }
      g.nScalefacScale = static_cast<int>(bits.Read(1));
      g.nCount1Table = static_cast<int>(bits.Read(1));
      // With 100 pairs and region starts of 36 and 288, the ends become 36, 200 and 200, so the
      // last region is empty.
      const int nBigEnd = g.nBigValues * 2;
      g.aRegionEnd[0] = std::min(nRegion1Start, nBigEnd);
      g.aRegionEnd[1] = std::min(nRegion2Start, nBigEnd);
      g.aRegionEnd[2] = nBigEnd;
    }
  }
}

// Fills m_scale[ch] from the stream, leaving the reader at the first Huffman bit. Groups flagged
// in aScfsi are not read in granule 1, so m_scale must not be cleared between granules.
void MpegLayer3Decoder::ReadScaleFactors(const MpegAudioHeader& header, const Granule& g, int gr, int ch,
                                         const SideInfo& side, MpegBitReader& bits) {
  if (header.IsLsf()) {
    ReadScaleFactorsLsf(header, g, ch, bits);
    return;
  }
  ScaleFactors& sf = m_scale[ch];
  const int nSlen1 = kSlen[0][g.nScalefacCompress];
  const int nSlen2 = kSlen[1][g.nScalefacCompress];
  if (g.nBlockType == 2) {
    int nFirstShort = 0;
    if (g.bMixed) {
      // A mixed block sends eight long factors for the lines below the boundary, then short ones
      // from band 3 up.
      for (int sfb = 0; sfb < 8; ++sfb) sf.aLong[sfb] = static_cast<int>(bits.Read(nSlen1));
      nFirstShort = kMixedFirstShortBand;
    }
    for (int sfb = nFirstShort; sfb < 12; ++sfb) {
      const int nSlen = sfb < 6 ? nSlen1 : nSlen2;
      for (int w = 0; w < 3; ++w) sf.aShort[sfb][w] = static_cast<int>(bits.Read(nSlen));
    }
    // Band 12 has no factor in the stream, yet Requantise reads one for it.
    for (int w = 0; w < 3; ++w) sf.aShort[12][w] = 0;
  } else {
    static const int kGroupStart[5] = {0, 6, 11, 16, 21};
    for (int grp = 0; grp < 4; ++grp) {
      if (gr == 1 && side.aScfsi[ch][grp]) continue;  // kept from the first granule
      const int nSlen = grp < 2 ? nSlen1 : nSlen2;
      for (int sfb = kGroupStart[grp]; sfb < kGroupStart[grp + 1]; ++sfb) sf.aLong[sfb] = static_cast<int>(bits.Read(nSlen));
    }
    // Likewise the last long band, 21, is requantised with a factor of 0.
    sf.aLong[21] = 0;
  }
  // MPEG-1 intensity positions run 0..6; 7 and above mark a band as not intensity coded.
  for (int sfb = 0; sfb < 22; ++sfb) sf.aLongLimit[sfb] = 7;
  for (int sfb = 0; sfb < 13; ++sfb) sf.aShortLimit[sfb][0] = sf.aShortLimit[sfb][1] = sf.aShortLimit[sfb][2] = 7;
}

// Unpacks nScalefacCompress into four bit widths and a band-count row, reads the values as one
// flat list, then distributes them by block kind. The limits stored alongside tell JointStereo
// which positions are illegal.
void MpegLayer3Decoder::ReadScaleFactorsLsf(const MpegAudioHeader& header, const Granule& g, int ch, MpegBitReader& bits) {
  int aSlen[4] = {0, 0, 0, 0};
  int nTable;
  const int nCompress = g.nScalefacCompress;
  if (IsIntensityRight(header, ch)) {
    // The lowest bit is dropped here because JointStereo uses it to choose the intensity step; the
    // other bits give 0..255.
    const int n = nCompress >> 1;
    if (n < 180) {
      // A mixed-radix number: n = 100 gives widths 2, 4 and 4, since 100 = 2 * 36 + 4 * 6 + 4.
      aSlen[0] = n / 36;
      aSlen[1] = (n % 36) / 6;
      aSlen[2] = (n % 36) % 6;
      nTable = 3;
    } else if (n < 244) {
      const int m = n - 180;
      // Here m is 0..63 and splits into three 2-bit fields: 45 gives 2, 3 and 1.
      aSlen[0] = (m % 64) >> 4;
      aSlen[1] = (m % 16) >> 2;
      aSlen[2] = m % 4;
      nTable = 4;
    } else {
      const int m = n - 244;
      aSlen[0] = m / 3;
      aSlen[1] = m % 3;
      nTable = 5;
    }
  } else if (nCompress < 400) {
    // The top value of this range, 399, gives widths 4, 4, 3 and 3.
    aSlen[0] = (nCompress >> 4) / 5;
    aSlen[1] = (nCompress >> 4) % 5;
    aSlen[2] = (nCompress % 16) >> 2;
    aSlen[3] = nCompress % 4;
    nTable = 0;
  } else if (nCompress < 500) {
    const int m = nCompress - 400;
    aSlen[0] = (m >> 2) / 5;
    aSlen[1] = (m >> 2) % 5;
    aSlen[2] = m % 4;
    nTable = 1;
  } else {
    const int m = nCompress - 500;
    aSlen[0] = m / 3;
    aSlen[1] = m % 3;
    nTable = 2;
  }
  // Column of the band-count table: 0 for long, 1 for short, 2 for mixed blocks.
  const int nKind = g.nBlockType == 2 ? (g.bMixed ? 2 : 1) : 0;
  int aValue[39] = {};
  int aLimit[39] = {};
  int nCount = 0;
  for (int grp = 0; grp < 4; ++grp) {
    const int nSlen = aSlen[grp];
    for (int i = 0; i < kLsfBandCounts[nTable][nKind][grp]; ++i) {
      aValue[nCount] = static_cast<int>(bits.Read(nSlen));
      // The all-ones value of the field marks a band as not intensity coded: 7 for 3 bits. A width
      // of 0 gives limit 0 and value 0, so such a band is never intensity coded.
      aLimit[nCount] = (1 << nSlen) - 1;
      ++nCount;
    }
  }
  ScaleFactors& sf = m_scale[ch];
  // Clearing also zeroes the factors of the last long and short bands, which are not sent. Nothing
  // is reused here, as an LSF frame has a single granule.
  std::memset(&sf, 0, sizeof(sf));
  if (nKind == 0) {
    for (int sfb = 0; sfb < 21; ++sfb) {
      sf.aLong[sfb] = aValue[sfb];
      sf.aLongLimit[sfb] = aLimit[sfb];
    }
  } else {
    // k runs on through the flat list: in a mixed block the first six values are long factors, and
    // the short ones follow window by window.
    int k = 0;
    int nFirstShort = 0;
    if (nKind == 2) {
      for (; k < 6; ++k) {
        sf.aLong[k] = aValue[k];
        sf.aLongLimit[k] = aLimit[k];
      }
      nFirstShort = kMixedFirstShortBand;
    }
    for (int sfb = nFirstShort; sfb < 12; ++sfb) {
      for (int w = 0; w < 3; ++w, ++k) {
        sf.aShort[sfb][w] = aValue[k];
        sf.aShortLimit[sfb][w] = aLimit[k];
      }
    }
  }
}

// Decodes the big-value pairs of three regions, then count1 quadruples until endBit, and zeroes
// the remaining lines. Returns the index after the last nonzero line, or 0 for silence, which lets
// the later stages skip empty lines.
int MpegLayer3Decoder::ReadSpectrum(const Granule& g, int ch, MpegBitReader& bits, size_t endBit) {
  int* v = m_aValues[ch];
  int i = 0;
  for (int r = 0; r < 3; ++r) {
    const int nEnd = g.aRegionEnd[r];
    const int nTable = g.aTableSelect[r];
    const MpegHuffmanDecoder* pCodes = MpegHuffmanDecoder::BigValues(nTable);
    // A table without codes takes no bits from the stream; its region is simply zero.
    if (!pCodes) {
      for (; i < nEnd; ++i) v[i] = 0;
      continue;
    }
    const int nLinbits = kLinbits[nTable];
    // One window serves a whole pair: at most 19 code bits, 2 x 13 linbits and
    // two signs, within the 57 valid bits.
    for (; i < nEnd; i += 2) {
      uint64_t w = bits.Window();
      int nLength;
      const uint32_t nPair = pCodes->Decode(w, &nLength);
      w <<= nLength;
      int nUsed = nLength;
      int aValue[2] = {static_cast<int>(nPair >> 4), static_cast<int>(nPair & 15)};
      for (int& x : aValue) {
        // A value of 15 is an escape to which the linbits are added. Testing nLinbits first also
        // avoids a shift by 64, which is undefined.
        if (nLinbits && x == 15) {
          x += static_cast<int>(w >> (64 - nLinbits));
          w <<= nLinbits;
          nUsed += nLinbits;
        }
        // A nonzero value is followed by its sign bit (branch-free: signs are random).
        const int nNonzero = x != 0;
        // A zero has no sign bit, so the bit at the top of the window then belongs to the next
        // code and must stay unconsumed.
        const int nNegative = static_cast<int>(w >> 63) & nNonzero;
        // Two's complement negation: for x = 5 and a set sign, 5 ^ -1 is -6, and adding 1 gives
        // -5; with a clear sign x is unchanged.
        x = (x ^ -nNegative) + nNegative;
        w <<= nNonzero;
        nUsed += nNonzero;
      }
      bits.Skip(nUsed);
      v[i] = aValue[0];
      v[i + 1] = aValue[1];
    }
  }
  const MpegHuffmanDecoder& count1 = MpegHuffmanDecoder::Count1();
  // Count1 data has no stored length, so it ends at the granule's bit limit or when fewer than
  // four lines are left.
  while (i <= 576 - 4 && bits.Position() < endBit) {
    uint64_t w = bits.Window();
    int nUsed = 4;
    // The other count1 table is a fixed 4-bit code, the inverted quadruple: bits 1111 mean four
    // zeros. nUsed therefore starts at 4, and Decode replaces it for table A.
    const uint32_t nQuad = g.nCount1Table ? static_cast<uint32_t>(~(w >> 60) & 15u) : count1.Decode(w, &nUsed);
    w <<= nUsed;
    int q[4];
    for (int k = 0; k < 4; ++k) {
      const int nNonzero = static_cast<int>((nQuad >> (3 - k)) & 1);
      const int nNegative = static_cast<int>(w >> 63) & nNonzero;
      // Magnitudes are only 0 or 1 here, so this gives 0, 1 or -1.
      q[k] = nNonzero - 2 * nNegative;
      w <<= nNonzero;
      nUsed += nNonzero;
    }
    bits.Skip(nUsed);
    // A quadruple that runs past the end of the granule's data is not part of it.
    if (bits.Position() > endBit) break;
    for (int k = 0; k < 4; ++k) v[i + k] = q[k];
    i += 4;
  }
  // The array still holds the previous granule, so the tail must be cleared. Trimming then also
  // drops zeros that were coded explicitly: if v[99] is the last nonzero value, the result is 100.
  for (int k = i; k < 576; ++k) v[k] = 0;
  while (i > 0 && v[i - 1] == 0) --i;
  return i;
}

// Computes sign(v) * |v|^(4/3) * 2^(q/4) for each line, where q collects the global gain, the
// scale factors and, in short blocks, the subblock gain.
void MpegLayer3Decoder::Requantise(const MpegAudioHeader& header, const Granule& g, int ch, int nonzeroEnd) {
  const Layer3Tables& t = Tables();
  const int nRate = header.RateIndex();
  const uint16_t* longBands = kLongBands[nRate];
  const uint16_t* shortBands = kShortBands[nRate];
  const ScaleFactors& sf = m_scale[ch];
  const int* v = m_aValues[ch];
  float* xr = m_aSpectrum[ch];
  // Lines from nonzeroEnd up are not visited below, and JointStereo and Hybrid expect them to be
  // zero.
  std::memset(xr, 0, sizeof(m_aSpectrum[ch]));
  // A global gain of 210 with zero factors is unity gain.
  const int nBase = g.nGlobalGain - 210;
  // One scale factor step is 2 quarter-steps, a factor of 2^(-1/2), or 4 when nScalefacScale is
  // set, which halves the value.
  const int nShift = 1 + g.nScalefacScale;

  auto scale = [&](int start, int end, float gain) {
    end = std::min(end, nonzeroEnd);
    for (int i = start; i < end; ++i) {
      const int q = v[i];
      const float m = t.aPow43[q < 0 ? -q : q] * gain;
      xr[i] = q < 0 ? -m : m;
    }
  };

  const int nLongEnd = g.nBlockType != 2 ? 576 : (g.bMixed ? kMixedLongLines : 0);
  for (int sfb = 0; sfb < 22 && longBands[sfb] < nLongEnd && longBands[sfb] < nonzeroEnd; ++sfb) {
    const int nScale = sf.aLong[sfb] + g.nPreflag * kPretab[sfb];
    // With nBase 8, a factor of 3 and a shift of 1, the exponent is 8 - 6 = 2 quarter-steps, a
    // gain of 2^(1/2).
    scale(longBands[sfb], std::min<int>(longBands[sfb + 1], nLongEnd), Gain(t, nBase - (nScale << nShift)));
  }
  if (g.nBlockType != 2) return;
  for (int sfb = g.bMixed ? kMixedFirstShortBand : 0; sfb < 13; ++sfb) {
    const int nWidth = shortBands[sfb + 1] - shortBands[sfb];
    for (int w = 0; w < 3; ++w) {
      // Lines are still in stream order, where each short band holds window 0, then 1, then 2.
      // Hybrid reorders them later.
      const int nStart = shortBands[sfb] * 3 + w * nWidth;
      // Starts only grow across windows and bands, so all that follows is silent too and the
      // function can end.
      if (nStart >= nonzeroEnd) return;
      // Each step of subblock gain is 8 quarter-steps and divides its window by 4.
      scale(nStart, nStart + nWidth, Gain(t, nBase - 8 * g.aSubblockGain[w] - (sf.aShort[sfb][w] << nShift)));
    }
  }
}

// Rewrites both spectra in place, band by band, as mid/side, intensity or plain stereo. It takes
// the right channel's granule because intensity positions and the intensity boundary both come
// from that channel.
void MpegLayer3Decoder::JointStereo(const MpegAudioHeader& header, const Granule& right, const int* nonzeroEnd) {
  const Layer3Tables& t = Tables();
  const bool bMs = (header.nModeExtension & 2) != 0;
  const bool bIntensity = (header.nModeExtension & 1) != 0;
  const bool bLsf = header.IsLsf();
  float* l = m_aSpectrum[0];
  float* r = m_aSpectrum[1];
  constexpr float kInvSqrt2 = 0.70710678118654752f;

  auto ms = [&](int start, int end) {
    // Without mid/side coding the lines already hold left and right.
    if (!bMs) return;
    for (int i = start; i < end; ++i) {
      const float m = l[i];
      const float s = r[i];
      l[i] = (m + s) * kInvSqrt2;
      r[i] = (m - s) * kInvSqrt2;
    }
  };
  // One band above the right channel's last nonzero value: intensity coded
  // when its position is legal, otherwise as the rest of the spectrum.
  auto band = [&](int start, int end, int pos, int limit) {
    const float* k = nullptr;
    if (bLsf) {
      // The lowest compress bit selects the step size, and the mask keeps the position inside the
      // 32-entry table.
      if (pos != limit) k = t.aIntensityLsf[right.nScalefacCompress & 1][pos & 31];
    } else if (pos < limit) {
      k = t.aIntensity[pos];
    }
    if (!k) {
      ms(start, end);
      return;
    }
    for (int i = start; i < end; ++i) {
      // The left spectrum carries the signal for both channels here, so it is saved before l[i] is
      // overwritten.
      const float x = l[i];
      l[i] = x * k[0];
      r[i] = x * k[1];
    }
  };

  if (!bIntensity) {
    // Above both channels' last nonzero lines the sum and difference would be zero anyway.
    ms(0, std::max(nonzeroEnd[0], nonzeroEnd[1]));
    return;
  }
  const ScaleFactors& sf = m_scale[1];
  const int* vr = m_aValues[1];
  const int nRate = header.RateIndex();
  const uint16_t* longBands = kLongBands[nRate];
  const uint16_t* shortBands = kShortBands[nRate];

  auto longPart = [&](int bands, int lastNonzeroLine, bool intensityAllowed) {
    for (int sfb = 0; sfb < bands; ++sfb) {
      const int nStart = longBands[sfb];
      const int nEnd = longBands[sfb + 1];
      if (intensityAllowed && nStart >= lastNonzeroLine) {
        // Band 21 has no position of its own in the stream and borrows that of band 20.
        const int nAt = std::min(sfb, 20);
        band(nStart, nEnd, sf.aLong[nAt], sf.aLongLimit[nAt]);
      } else {
        ms(nStart, nEnd);
      }
    }
  };

  if (right.nBlockType != 2) {
    // The band holding the right channel's last nonzero line, and all below
    // it, are stereo coded; every band above it is intensity coded.
    int nLast = 0;
    // Rounds up to a band edge: with edges at 36 and 44, an end of 37 gives 44. A silent right
    // channel leaves nLast at 0, which opens every band to intensity coding.
    if (nonzeroEnd[1] > 0) {
      int sfb = 0;
      while (longBands[sfb + 1] < nonzeroEnd[1]) ++sfb;
      nLast = longBands[sfb + 1];
    }
    longPart(22, nLast, true);
    return;
  }
  const int nFirstShort = right.bMixed ? kMixedFirstShortBand : 0;
  bool bShortPartSilent = true;
  for (int w = 0; w < 3; ++w) {
    // Each window has its own boundary. Starting one below the first band means "nothing nonzero
    // found", so that every band of the window counts as above it.
    int nLast = nFirstShort - 1;
    for (int sfb = nFirstShort; sfb < 13; ++sfb) {
      const int nWidth = shortBands[sfb + 1] - shortBands[sfb];
      const int nStart = shortBands[sfb] * 3 + w * nWidth;
      for (int i = nStart; i < nStart + nWidth; ++i) {
        if (vr[i]) {
          nLast = sfb;
          // Leaves only the line loop; the band loop goes on, so nLast ends as the highest band
          // with a nonzero line.
          break;
        }
      }
    }
    if (nLast >= nFirstShort) bShortPartSilent = false;
    for (int sfb = nFirstShort; sfb < 13; ++sfb) {
      const int nWidth = shortBands[sfb + 1] - shortBands[sfb];
      const int nStart = shortBands[sfb] * 3 + w * nWidth;
      if (sfb > nLast) {
        // Band 12 likewise borrows the position of band 11.
        const int nAt = std::min(sfb, 11);
        band(nStart, nStart + nWidth, sf.aShort[nAt][w], sf.aShortLimit[nAt][w]);
      } else {
        ms(nStart, nStart + nWidth);
      }
    }
  }
  if (right.bMixed) {
    // The long bands of a mixed block are intensity coded only when the whole
    // short part of the right channel is silent.
    const int nBands = MixedLongBands(longBands);
    int nLast = 0;
    for (int i = 0; i < kMixedLongLines; ++i) {
      if (vr[i]) nLast = i + 1;
    }
    // Becomes the upper edge of the highest long band with a nonzero right line, so that band
    // itself is not intensity coded.
    int nLastBandEnd = 0;
    for (int sfb = 0; sfb < nBands; ++sfb) {
      if (longBands[sfb] < nLast) nLastBandEnd = longBands[sfb + 1];
    }
    longPart(nBands, nLastBandEnd, bShortPartSilent);
    // Lines between the long bands and the first short band (lowest rate only).
    ms(longBands[nBands], shortBands[kMixedFirstShortBand] * 3);
  }
}

// Turns one channel's spectrum into 18 time slots of 32 subband samples in m_aSubbands. It must
// run once per granule even for silence, because m_aOverlap holds the second half of the previous
// transform, which is still to be output.
void MpegLayer3Decoder::Hybrid(const MpegAudioHeader& header, const Granule& g, int ch, int nonzeroEnd) {
  const Layer3Tables& t = Tables();
  float* xr = m_aSpectrum[ch];
  int nActive;  // subbands that may hold nonzero lines
  int nAliasBoundaries;
  if (g.nBlockType == 2) {
    // Short blocks come in band order, each band holding its three windows one
    // after the other; the transform wants them as [subband][window][line].
    const uint16_t* shortBands = kShortBands[header.RateIndex()];
    const int nFirstLine = g.bMixed ? kMixedLongLines : 0;
    float aOrdered[576];
    std::memset(aOrdered + nFirstLine, 0, sizeof(float) * static_cast<size_t>(576 - nFirstLine));
    for (int sfb = g.bMixed ? kMixedFirstShortBand : 0; sfb < 13; ++sfb) {
      const int nWidth = shortBands[sfb + 1] - shortBands[sfb];
      for (int w = 0; w < 3; ++w) {
        const float* src = xr + shortBands[sfb] * 3 + w * nWidth;
        for (int k = 0; k < nWidth; ++k) {
          // f is the line within one window, with six lines per subband: f = 20 in window 1 goes
          // to 3 * 18 + 6 + 2 = 62.
          const int f = shortBands[sfb] + k;
          aOrdered[(f / 6) * 18 + w * 6 + f % 6] = src[k];
        }
      }
    }
    std::memcpy(xr + nFirstLine, aOrdered + nFirstLine, sizeof(float) * static_cast<size_t>(576 - nFirstLine));
    // Reordering moves lines past nonzeroEnd, so that limit no longer tells which subbands are
    // empty and all are transformed.
    nActive = 32;
    // In a mixed block only the boundary between the two long subbands is smoothed; pure short
    // blocks have none.
    nAliasBoundaries = g.bMixed ? 1 : 0;
  } else {
    nActive = (nonzeroEnd + 17) / 18;
    nAliasBoundaries = std::min(nActive, 31);
    // The butterflies carry up to eight lines into the subband above the last occupied one, so
    // that one needs a transform too.
    if (nActive > 0) nActive = std::min(nActive + 1, 32);
  }

  // Alias reduction: butterflies across every boundary between long-block subbands.
  for (int sb = 1; sb <= nAliasBoundaries; ++sb) {
    // lo[-k] walks down from the boundary while hi[k] walks up, pairing lines at equal distance
    // from it.
    float* lo = xr + 18 * sb - 1;
    float* hi = xr + 18 * sb;
    for (int k = 0; k < 8; ++k) {
      const float a = lo[-k];
      const float b = hi[k];
      lo[-k] = a * t.aAliasCs[k] - b * t.aAliasCa[k];
      hi[k] = b * t.aAliasCs[k] + a * t.aAliasCa[k];
    }
  }

  // IMDCT, windowing and overlap-add for the lowest 31 subbands; the top
  // subband stays silent.
  for (int sb = 0; sb < 31; ++sb) {
    float* ov = m_aOverlap[ch][sb];
    float o[18];
    if (sb >= nActive) {
      for (int i = 0; i < 18; ++i) {
        // An empty subband still owes the tail of the previous granule. It is output once and then
        // cleared.
        o[i] = ov[i];
        ov[i] = 0.0f;
      }
    } else {
      // The two lowest subbands of a mixed block are long and use the normal window.
      const int nType = (g.bMixed && sb < 2) ? 0 : g.nBlockType;
      const float* in = xr + 18 * sb;
      if (nType == 2) {
        // Three 12-sample windows start at 6, 12 and 18 and overlap by half; samples 0..5 and
        // 30..35 stay zero.
        float z[36] = {};
        for (int w = 0; w < 3; ++w) {
          float a[6] = {};
          for (int k = 0; k < 6; ++k) {
            const float x = in[6 * w + k];
            for (int j = 0; j < 6; ++j) a[j] += x * t.aImdct12[k][j];
          }
          // Only six outputs are computed: 3..5 are the negated mirror of 0..2, and 9..11 the
          // mirror of 6..8.
          const float y[12] = {a[0], a[1], a[2], -a[2], -a[1], -a[0], a[3], a[4], a[5], a[5], a[4], a[3]};
          for (int i = 0; i < 12; ++i) z[6 + 6 * w + i] += y[i] * t.aShortWindow[i];
        }
        for (int i = 0; i < 18; ++i) {
          o[i] = z[i] + ov[i];
          ov[i] = z[18 + i];
        }
      } else {
        // Five vectors of four hold the 20 columns of a row; the two padding columns are zero and
        // their sums are not used.
        Float4 v[5] = {};
        for (int k = 0; k < 18; ++k) {
          const float x = in[k];
          const float* m = t.aImdct36[k];
#pragma GCC unroll 5
          for (int j = 0; j < 5; ++j) v[j] += x * Load4(m + 4 * j);
        }
        float acc[20];
        for (int j = 0; j < 5; ++j) Store4(acc + 4 * j, v[j]);
        float x36[36];
        for (int m = 0; m < 9; ++m) {
          // Rebuilds 36 outputs from 18: the first half is odd about its middle (output 9 is minus
          // output 8), the second half even (output 27 equals output 26).
          x36[m] = acc[m];
          x36[9 + m] = -acc[8 - m];
          x36[18 + m] = acc[9 + m];
          x36[27 + m] = acc[17 - m];
        }
        const float* win = t.aLongWindow[nType];
        for (int i = 0; i < 18; ++i) {
          o[i] = x36[i] * win[i] + ov[i];
          // The saved half is already windowed, so the next granule can just add it, whatever its
          // own block type.
          ov[i] = x36[18 + i] * win[18 + i];
        }
      }
    }
    // Frequency inversion of the odd subbands.
    if (sb & 1) {
      // The overlap was stored before this step, so the sign change affects only the current
      // output.
      for (int i = 1; i < 18; i += 2) o[i] = -o[i];
    }
    // Transposes to one row per time slot, the form in which the synthesis takes its 32 subbands.
    for (int i = 0; i < 18; ++i) m_aSubbands[ch][i][sb] = o[i];
  }
  for (int i = 0; i < 18; ++i) m_aSubbands[ch][i][31] = 0.0f;
}

void MpegLayer3Decoder::DecodeFrame(const MpegAudioHeader& header, const uint8_t* frame, uint8_t* out) {
  const bool bLsf = header.IsLsf();
  const int nChannels = header.nChannels;
  const int nGranules = bLsf ? 1 : 2;

  MpegBitReader sideBits(frame, static_cast<size_t>(header.nFrameBytes));
  sideBits.Skip(header.bCrc ? 48 : 32);
  // Zero-initialised because ReadSideInfo does not set every field.
  SideInfo side{};
  ReadSideInfo(header, sideBits, &side);

  // Append this frame's main data behind what is kept of earlier frames.
  const int nSideBytes = bLsf ? (nChannels == 1 ? 9 : 17) : (nChannels == 1 ? 17 : 32);
  // Main data follows the 4-byte header, the optional 2-byte CRC and the side information, whose
  // size is fixed by stream kind and channel count.
  const int nMainStart = 4 + (header.bCrc ? 2 : 0) + nSideBytes;
  const int nHeld = m_nReservoirBytes;
  // The lower limit covers a frame shorter than its own side information, the upper one the room
  // left in the reservoir.
  const int nMainBytes = std::clamp(header.nFrameBytes - nMainStart, 0, kReservoirBytes - nHeld);
  if (nMainBytes > 0) std::memcpy(m_aReservoir + nHeld, frame + nMainStart, static_cast<size_t>(nMainBytes));
  const int nTotal = nHeld + nMainBytes;
  // Clears bytes left from earlier frames, so reads that run past the data meet zeros. The array
  // therefore needs kPadBytes of room beyond kReservoirBytes.
  std::memset(m_aReservoir + nTotal, 0, kPadBytes);

  // A frame reaching back further than the data at hand (a stream joined in the
  // middle, or a corrupt field) decodes as silence; the filter histories still
  // run on.
  const bool bDecodable = side.nMainDataBegin <= nHeld;
  MpegBitReader bits(m_aReservoir, static_cast<size_t>(nTotal));
  // Main data starts nMainDataBegin bytes before this frame's own: with 511 bytes held and a value
  // of 100, reading starts at byte 411.
  size_t nPos = bDecodable ? static_cast<size_t>(nHeld - side.nMainDataBegin) * 8 : 0;

  for (int gr = 0; gr < nGranules; ++gr) {
    int aNonzeroEnd[2] = {0, 0};
    for (int ch = 0; ch < nChannels; ++ch) {
      const Granule& g = side.granules[gr][ch];
      if (!bDecodable) {
        std::memset(m_aValues[ch], 0, sizeof(m_aValues[ch]));
        std::memset(m_aSpectrum[ch], 0, sizeof(m_aSpectrum[ch]));
        continue;
      }
      // The length covers scale factors and Huffman data together. The next granule starts at nEnd
      // wherever decoding stopped, so a bad code does not shift what follows.
      const size_t nEnd = nPos + static_cast<size_t>(g.nPart23Length);
      bits.SetPosition(nPos);
      ReadScaleFactors(header, g, gr, ch, side, bits);
      aNonzeroEnd[ch] = ReadSpectrum(g, ch, bits, nEnd);
      Requantise(header, g, ch, aNonzeroEnd[ch]);
      nPos = nEnd;
    }
    if (nChannels == 2 && header.nMode == kModeJointStereo && header.nModeExtension) {
      JointStereo(header, side.granules[gr][1], aNonzeroEnd);
      // Stereo processing can fill lines in either channel up to the larger end, so Hybrid must
      // consider both spans.
      aNonzeroEnd[0] = aNonzeroEnd[1] = std::max(aNonzeroEnd[0], aNonzeroEnd[1]);
    }
    for (int ch = 0; ch < nChannels; ++ch) {
      Hybrid(header, side.granules[gr][ch], ch, aNonzeroEnd[ch]);
      // Granule 1 starts 576 samples per channel later, and samples are 2 bytes each.
      uint8_t* p = out + static_cast<size_t>(gr * 576 * nChannels + ch) * 2;
      for (int s = 0; s < 18; ++s) {
        m_synthesis[ch].Synthesize(m_aSubbands[ch][s], p, 2 * nChannels);
        p += 32 * 2 * nChannels;
      }
    }
  }

  // Keeps the newest bytes for later frames to refer back to, even after a frame that could not be
  // decoded, so that a stream joined midway can recover. The ranges may overlap, hence memmove.
  const int nKeep = std::min(nTotal, kMaxBackReference);
  std::memmove(m_aReservoir, m_aReservoir + nTotal - nKeep, static_cast<size_t>(nKeep));
  m_nReservoirBytes = nKeep;
}

}  // namespace tolbex::audio::mpeg
