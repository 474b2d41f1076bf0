// Planar 4:2:0 to RGB565 through the colour tables.
//
// Each 2 x 2 block takes its three chroma terms from the tables. Each pixel
// then needs its luma plus a term, clamped to 0..255 and cut to the
// component's bits: exactly what the packing tables hold. Where SSE2 exists,
// 16 pixels at a time do that with saturating packs, shifts and masks (no
// multiplication, and bit for bit the packing tables' values); the rest of a
// row goes through the packing tables themselves.
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "display/colour_tables.h"
#include "display/video_renderer.h"

namespace tolbex::display {

namespace {

// One 2 x 2 block through the packing tables, offset by the block's terms.
inline void ConvertBlock(const ColourTables& t, uint8_t cu, uint8_t cv, const uint8_t* y0, const uint8_t* y1,
                         uint16_t* d0, uint16_t* d1) {
  const uint16_t* const r = t.Red() + t.RedFromV(cv);
  const uint16_t* const g = t.Green() + (t.GreenFromU(cu) + t.GreenFromV(cv));
  const uint16_t* const b = t.Blue() + t.BlueFromU(cu);
  const uint8_t a = y0[0], c = y0[1], e = y1[0], f = y1[1];
  d0[0] = static_cast<uint16_t>(g[a] | b[a] | r[a]);
  d0[1] = static_cast<uint16_t>(g[c] | b[c] | r[c]);
  d1[0] = static_cast<uint16_t>(g[e] | b[e] | r[e]);
  d1[1] = static_cast<uint16_t>(g[f] | b[f] | r[f]);
}

#if defined(__SSE2__)

// The terms of chroma samples k and k + 1: lanes blue, green, red, 0 of
// each, looked up by U and by V and added.
inline __m128i TermsOfPair(const ColourTables& t, const uint8_t* u, const uint8_t* v) {
  auto load = [](const int16_t* terms) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(terms)); };
  const __m128i fromU = _mm_unpacklo_epi64(load(t.UTerms(u[0])), load(t.UTerms(u[1])));
  const __m128i fromV = _mm_unpacklo_epi64(load(t.VTerms(v[0])), load(t.VTerms(v[1])));
  return _mm_add_epi16(fromU, fromV);
}

// 16 pixels of one row: luma plus the terms of their 8 chroma samples (each
// term duplicated for its two pixels), clamped by the saturating pack, then
// cut into RGB565 as the packing tables do.
inline void ConvertRow16(const uint8_t* luma, __m128i rLo, __m128i rHi, __m128i gLo, __m128i gHi, __m128i bLo,
                         __m128i bHi, uint16_t* out) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(luma));
  const __m128i yLo = _mm_unpacklo_epi8(y, zero), yHi = _mm_unpackhi_epi8(y, zero);
  const __m128i r = _mm_packus_epi16(_mm_add_epi16(yLo, rLo), _mm_add_epi16(yHi, rHi));
  const __m128i g = _mm_packus_epi16(_mm_add_epi16(yLo, gLo), _mm_add_epi16(yHi, gHi));
  const __m128i b = _mm_packus_epi16(_mm_add_epi16(yLo, bLo), _mm_add_epi16(yHi, bHi));
  // High byte: red's top 5 bits, green's top 3; low byte: green's next 3,
  // blue's top 5. The 16-bit shifts move bits across bytes; the masks keep
  // only those of the byte itself.
  const __m128i high = _mm_or_si128(_mm_and_si128(r, _mm_set1_epi8(static_cast<char>(0xF8))),
                                    _mm_and_si128(_mm_srli_epi16(g, 5), _mm_set1_epi8(0x07)));
  const __m128i low = _mm_or_si128(_mm_and_si128(_mm_slli_epi16(g, 3), _mm_set1_epi8(static_cast<char>(0xE0))),
                                   _mm_and_si128(_mm_srli_epi16(b, 3), _mm_set1_epi8(0x1F)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(low, high));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpackhi_epi8(low, high));
}

// Columns [0, count * 2) of a row pair, count a multiple of 8.
void ConvertSpan(const ColourTables& t, const uint8_t* u, const uint8_t* v, const uint8_t* y0, const uint8_t* y1,
                 uint16_t* d0, uint16_t* d1, size_t count) {
  for (size_t i = 0; i < count; i += 8) {
    // Terms of samples i..i+7, two a vector, turned into one vector per
    // component (lanes in sample order).
    const __m128i q0 = TermsOfPair(t, u + i, v + i), q1 = TermsOfPair(t, u + i + 2, v + i + 2);
    const __m128i q2 = TermsOfPair(t, u + i + 4, v + i + 4), q3 = TermsOfPair(t, u + i + 6, v + i + 6);
    const __m128i t0 = _mm_unpacklo_epi16(q0, q1), t1 = _mm_unpackhi_epi16(q0, q1);
    const __m128i t2 = _mm_unpacklo_epi16(q2, q3), t3 = _mm_unpackhi_epi16(q2, q3);
    const __m128i s0 = _mm_unpacklo_epi16(t0, t1), s1 = _mm_unpackhi_epi16(t0, t1);
    const __m128i s2 = _mm_unpacklo_epi16(t2, t3), s3 = _mm_unpackhi_epi16(t2, t3);
    const __m128i b = _mm_unpacklo_epi64(s0, s2), g = _mm_unpackhi_epi64(s0, s2), r = _mm_unpacklo_epi64(s1, s3);
    const __m128i rLo = _mm_unpacklo_epi16(r, r), rHi = _mm_unpackhi_epi16(r, r);
    const __m128i gLo = _mm_unpacklo_epi16(g, g), gHi = _mm_unpackhi_epi16(g, g);
    const __m128i bLo = _mm_unpacklo_epi16(b, b), bHi = _mm_unpackhi_epi16(b, b);
    const size_t x = 2 * i;
    ConvertRow16(y0 + x, rLo, rHi, gLo, gHi, bLo, bHi, d0 + x);
    ConvertRow16(y1 + x, rLo, rHi, gLo, gHi, bLo, bHi, d1 + x);
  }
}

#endif

}  // namespace

void VideoRenderer::Yv12ToRgb565(const uint8_t* yPlane, const uint8_t* vPlane, const uint8_t* uPlane,
                                 uint16_t* destination, int32_t width, int32_t height) {
  Yuv420ToRgb565(yPlane, width, vPlane, uPlane, width / 2, destination, width, height);
}

void VideoRenderer::Yuv420ToRgb565(const uint8_t* yPlane, int32_t yStride, const uint8_t* vPlane,
                                   const uint8_t* uPlane, int32_t chromaStride, uint16_t* destination, int32_t width,
                                   int32_t height) {
  if (!yPlane || !vPlane || !uPlane || !destination || width < 2 || height < 2) return;
  if (yStride < width || chromaStride < width / 2) return;
  const ColourTables& t = ColourTables::Instance();
  const size_t w = static_cast<size_t>(width);
  const size_t lumaStride = static_cast<size_t>(yStride);
  const size_t evenWidth = w & ~size_t{1};
  const size_t evenHeight = static_cast<size_t>(height) & ~size_t{1};
#if defined(__SSE2__)
  const size_t wideWidth = w & ~size_t{15};
#else
  const size_t wideWidth = 0;
#endif
  for (size_t row = 0; row < evenHeight; row += 2) {
    const uint8_t* y0 = yPlane + row * lumaStride;
    const uint8_t* y1 = y0 + lumaStride;
    const uint8_t* u = uPlane + row / 2 * static_cast<size_t>(chromaStride);
    const uint8_t* v = vPlane + row / 2 * static_cast<size_t>(chromaStride);
    uint16_t* d0 = destination + row * w;
    uint16_t* d1 = d0 + w;
#if defined(__SSE2__)
    ConvertSpan(t, u, v, y0, y1, d0, d1, wideWidth / 2);
#endif
    for (size_t x = wideWidth; x < evenWidth; x += 2) {
      ConvertBlock(t, u[x / 2], v[x / 2], y0 + x, y1 + x, d0 + x, d1 + x);
    }
    if (evenWidth != w) {
      d0[w - 1] = d0[w - 2];
      d1[w - 1] = d1[w - 2];
    }
  }
  if (evenHeight != static_cast<size_t>(height)) {
    std::memcpy(destination + evenHeight * w, destination + (evenHeight - 1) * w, w * sizeof(uint16_t));
  }
}

}  // namespace tolbex::display
