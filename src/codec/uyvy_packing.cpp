/*
 * Moves samples between planar 4:2:0, packed UYVY and YV12 by rearranging bytes; no sample value
 * is changed. Packing and unpacking split a row in two: an SSE2 body takes whole groups of 16
 * pixels and returns the first pixel it left, and a scalar loop goes on from there. Without SSE2
 * the body returns 0 and the scalar loop gives the same bytes. No state is kept, and the buffers
 * belong to the caller, who must size them for the picture.
 */
#include "codec/uyvy_packing.h"

#include <cstddef>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#define TOLBEX_UYVY_SSE2 1
#include <emmintrin.h>
#endif

namespace tolbex::codec {

namespace {

// One row of pixels from x on, two at a time.
inline void PackRowTail(const uint8_t* y, const uint8_t* u, const uint8_t* v, int32_t x, int32_t width,
                        uint8_t* dest) {
  // x must start even, and an even width keeps y[x + 1] inside the row. With width 18 and 16
  // pixels done, one step runs: x = 16 takes chroma sample 8 and writes bytes 32 to 35.
  for (; x < width; x += 2) {
    uint8_t* out = dest + 2 * static_cast<ptrdiff_t>(x);
    out[0] = u[x / 2];
    out[1] = y[x];
    out[2] = v[x / 2];
    out[3] = y[x + 1];
  }
}

// Both rows of a pair, 16 pixels per step; returns the first pixel not done
// (without SSE2 the portable tail loop does the whole row).
inline int32_t PackRowPairBody(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v,
                               int32_t width, uint8_t* d0, uint8_t* d1) {
  int32_t x = 0;
#ifdef TOLBEX_UYVY_SSE2
  // The bound keeps loads and stores inside the row: a step reads 16 luma and 8 chroma bytes and
  // writes 32 per row. Width 40 takes two steps and returns 32, leaving 8 pixels to the tail.
  for (; x + 16 <= width; x += 16) {
    const __m128i uv = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(u + x / 2)),
                                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + x / 2)));
    const __m128i luma0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y0 + x));
    const __m128i luma1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y1 + x));
    __m128i* out0 = reinterpret_cast<__m128i*>(d0 + 2 * static_cast<ptrdiff_t>(x));
    __m128i* out1 = reinterpret_cast<__m128i*>(d1 + 2 * static_cast<ptrdiff_t>(x));
    // uv holds U0 V0 U1 V1 and so on, so interleaving it with luma gives U0 Y0 V0 Y1. The low half
    // makes pixels 0 to 7, the high half 8 to 15, and both rows reuse the same uv.
    _mm_storeu_si128(out0, _mm_unpacklo_epi8(uv, luma0));
    _mm_storeu_si128(out0 + 1, _mm_unpackhi_epi8(uv, luma0));
    _mm_storeu_si128(out1, _mm_unpacklo_epi8(uv, luma1));
    _mm_storeu_si128(out1 + 1, _mm_unpackhi_epi8(uv, luma1));
  }
#else
  static_cast<void>(y0), static_cast<void>(y1), static_cast<void>(u), static_cast<void>(v);
  static_cast<void>(width), static_cast<void>(d0), static_cast<void>(d1);
#endif
  return x;
}

// One UYVY row, 16 pixels per step: its luma, and its chroma when it is the
// first row of a pair; returns the first pixel not done (without SSE2 the
// portable loops do the whole row).
inline int32_t UnpackRowBody(const uint8_t* in, int32_t width, bool chromaRow, uint8_t* yRow, uint8_t* uRow,
                             uint8_t* vRow) {
  int32_t x = 0;
#ifdef TOLBEX_UYVY_SSE2
  // The pack instruction saturates signed 16-bit lanes to 0..255. Clearing the luma byte first
  // keeps each lane in that range; otherwise a lane such as 0x9050 would count as negative and
  // become 0 instead of 0x50.
  const __m128i lowBytes = _mm_set1_epi16(0x00FF);
  for (; x + 16 <= width; x += 16) {
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * static_cast<ptrdiff_t>(x)));
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * static_cast<ptrdiff_t>(x) + 16));
    // Luma is the high byte of every 16-bit lane, chroma the low byte.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(yRow + x),
                     _mm_packus_epi16(_mm_srli_epi16(first, 8), _mm_srli_epi16(second, 8)));
    if (!chromaRow) continue;
    const __m128i uv = _mm_packus_epi16(_mm_and_si128(first, lowBytes), _mm_and_si128(second, lowBytes));
    // uv alternates U and V, so its low bytes are the 8 U samples and its high bytes the 8 V
    // samples. The second pack operand merely fills the upper half, which the 8-byte store drops.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(uRow + x / 2), _mm_packus_epi16(_mm_and_si128(uv, lowBytes), uv));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(vRow + x / 2), _mm_packus_epi16(_mm_srli_epi16(uv, 8), uv));
  }
#else
  static_cast<void>(in), static_cast<void>(width), static_cast<void>(chromaRow);
  static_cast<void>(yRow), static_cast<void>(uRow), static_cast<void>(vRow);
#endif
  return x;
}

}  // namespace

void PackYuv420ToUyvy(const uint8_t* y, int32_t yStride, const uint8_t* u, const uint8_t* v, int32_t chromaStride,
                      int32_t width, int32_t height, uint8_t* dest, int32_t destStride) {
  // Rows go in pairs because two luma rows share one chroma row; rows 6 and 7 both use chroma row
  // 3. The bound keeps y1 and d1 within the picture.
  for (int32_t row = 0; row + 1 < height; row += 2) {
    const uint8_t* y0 = y + static_cast<ptrdiff_t>(row) * yStride;
    const uint8_t* y1 = y0 + yStride;
    const uint8_t* uRow = u + static_cast<ptrdiff_t>(row / 2) * chromaStride;
    const uint8_t* vRow = v + static_cast<ptrdiff_t>(row / 2) * chromaStride;
    uint8_t* d0 = dest + static_cast<ptrdiff_t>(row) * destStride;
    uint8_t* d1 = d0 + destStride;
    const int32_t done = PackRowPairBody(y0, y1, uRow, vRow, width, d0, d1);
    PackRowTail(y0, uRow, vRow, done, width, d0);
    PackRowTail(y1, uRow, vRow, done, width, d1);
  }
}

void UnpackUyvyToYv12(const uint8_t* src, int32_t srcStride, int32_t width, int32_t height, uint8_t* dest) {
  const ptrdiff_t lumaBytes = static_cast<ptrdiff_t>(width) * height;
  const int32_t chromaWidth = width / 2;
  // V comes directly after luma, and U after V. For 720 x 576, luma takes 414720 bytes, V starts
  // there, U starts at 518400 and the picture ends at 622080.
  uint8_t* vPlane = dest + lumaBytes;
  uint8_t* uPlane = vPlane + static_cast<ptrdiff_t>(chromaWidth) * (height / 2);
  for (int32_t row = 0; row < height; ++row) {
    const uint8_t* in = src + static_cast<ptrdiff_t>(row) * srcStride;
    uint8_t* yRow = dest + static_cast<ptrdiff_t>(row) * width;
    const bool chromaRow = row % 2 == 0;
    uint8_t* uRow = uPlane + static_cast<ptrdiff_t>(row / 2) * chromaWidth;
    uint8_t* vRow = vPlane + static_cast<ptrdiff_t>(row / 2) * chromaWidth;
    const int32_t done = UnpackRowBody(in, width, chromaRow, yRow, uRow, vRow);
    for (int32_t x = done; x < width; ++x) yRow[x] = in[2 * x + 1];
    if (!chromaRow) continue;
    // done counts pixels and is a multiple of 16, so done / 2 is the first chroma sample left.
    // Sample i lies in the four-byte group at 4 * i, with U at offset 0 and V at offset 2.
    for (int32_t i = done / 2; i < chromaWidth; ++i) {
      uRow[i] = in[4 * i];
      vRow[i] = in[4 * i + 2];
    }
  }
}

void CopyYuv420ToYv12(const uint8_t* y, int32_t yStride, const uint8_t* u, const uint8_t* v, int32_t chromaStride,
                      int32_t width, int32_t height, uint8_t* dest) {
  const size_t lumaBytes = static_cast<size_t>(width) * static_cast<size_t>(height);
  const size_t chromaWidth = static_cast<size_t>(width / 2);
  const size_t chromaRows = static_cast<size_t>(height / 2);
  for (int32_t row = 0; row < height; ++row) {
    // Rows are copied one by one because the source stride may be wider than the picture; the
    // padding after each row is left behind.
    std::memcpy(dest + static_cast<size_t>(row) * static_cast<size_t>(width), y + static_cast<ptrdiff_t>(row) * yStride,
                static_cast<size_t>(width));
  }
  uint8_t* vPlane = dest + lumaBytes;
  uint8_t* uPlane = vPlane + chromaWidth * chromaRows;
  for (size_t row = 0; row < chromaRows; ++row) {
    std::memcpy(vPlane + row * chromaWidth, v + static_cast<ptrdiff_t>(row) * chromaStride, chromaWidth);
    std::memcpy(uPlane + row * chromaWidth, u + static_cast<ptrdiff_t>(row) * chromaStride, chromaWidth);
  }
}

}  // namespace tolbex::codec
