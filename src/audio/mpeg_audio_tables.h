// Constant tables of MPEG audio decoding (ISO/IEC 11172-3 and 13818-3, plus
// the MPEG 2.5 extension for the lowest sampling rates).
#pragma once

#include <cstdint>

namespace tolbex::audio::mpeg {

// Bit rates in kbit/s by [MPEG-1 ? 0 : 1][layer - 1][bit-rate index]. Index 0
// (free format) and 15 are invalid and hold 0.
extern const uint16_t kBitRates[2][3][16];

// Sampling rates by [version][sampling-rate index]: version 0 = MPEG-1,
// 1 = MPEG-2, 2 = MPEG 2.5.
extern const int32_t kSampleRates[3][3];

// Layer I and II scale factors, 2 * 2^(-index/3); index 63 is not allowed and
// decodes to silence.
extern const float kScaleFactors[64];

// One subband of a Layer II allocation table: the width of its allocation
// field and, per allocation value, the number of quantisation levels (0 = no
// samples).
struct Layer2Subband {
  uint8_t nAllocBits;
  const uint16_t* pLevels;
};

struct Layer2AllocTable {
  int nSubbands;
  const Layer2Subband* pSubbands;
};

// Tables B.2a to B.2d of MPEG-1 and Table B.1 of the lower sampling rates.
extern const Layer2AllocTable kLayer2TableA;
extern const Layer2AllocTable kLayer2TableB;
extern const Layer2AllocTable kLayer2TableC;
extern const Layer2AllocTable kLayer2TableD;
extern const Layer2AllocTable kLayer2TableLsf;

// Layer III scale-factor band boundaries in frequency lines, by rate index
// (version * 3 + sampling-rate index): 22 long bands, 13 short bands.
extern const uint16_t kLongBands[9][23];
extern const uint16_t kShortBands[9][14];

// Layer III MPEG-1 scale-factor field widths by scalefac_compress.
extern const uint8_t kSlen[2][16];
// Layer III pre-emphasis added to long-block scale factors when preflag is set.
extern const uint8_t kPretab[22];
// Scale factors per field group for the lower sampling rates, by
// [table][block kind: long, short, mixed][group].
extern const uint8_t kLsfBandCounts[6][3][4];

// A Layer III Huffman code table: codes and their lengths for every (x, y)
// pair in row-major order, x and y below nDim.
struct HuffmanCodeTable {
  int nDim;
  const uint16_t* pCodes;
  const uint8_t* pLengths;
};

// The distinct big-value code tables by table number (0, 4 and 14 carry no
// codes) and the linbits of every table number.
extern const HuffmanCodeTable kBigValueCodes[32];
extern const uint8_t kLinbits[32];
// Count1 table A, indexed by the 4-bit value v w x y.
extern const HuffmanCodeTable kCount1Codes;

// The first 257 coefficients of the polyphase synthesis window, in units of
// 2^-16, before the sign change of every odd block of 64. The window is
// symmetric about coefficient 256.
extern const int32_t kSynthesisWindow[257];

}  // namespace tolbex::audio::mpeg
