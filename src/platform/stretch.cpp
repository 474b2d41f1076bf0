#include "platform/stretch.h"

#include <array>
#include <cstddef>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tolbex::platform {

void NearestColumns(int32_t first, int32_t count, int32_t destLength, int32_t sourceLength, int32_t* columns) {
  if (count <= 0 || destLength <= 0) return;
  // Stepped along the span as quotient and remainder of the division.
  const int64_t numerator = static_cast<int64_t>(first) * sourceLength;
  const int64_t stepWhole = sourceLength / destLength, stepRest = sourceLength % destLength;
  int64_t column = numerator / destLength, rest = numerator % destLength;
  for (int32_t i = 0; i < count; ++i) {
    columns[i] = static_cast<int32_t>(column);
    column += stepWhole;
    rest += stepRest;
    if (rest >= destLength) {
      ++column;
      rest -= destLength;
    }
  }
}

void GatherRowScalar(const uint32_t* line, const int32_t* columns, int32_t count, uint32_t* out) {
  for (int32_t i = 0; i < count; ++i) out[i] = line[columns[i]];
}

#if defined(__SSE2__)

namespace {

// Lane k of out is pixel order[k] of the eight from source on. Both halves
// are shuffled by the same immediate (order[k] & 3 in lane k); the mask of
// the lanes taken from the upper half picks between them.
template <int Order>
void Pick(const uint32_t* source, const int32_t* fromUpper, uint32_t* out) {
  const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source));
  const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 4));
  const __m128i mask = _mm_load_si128(reinterpret_cast<const __m128i*>(fromUpper));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_or_si128(_mm_andnot_si128(mask, _mm_shuffle_epi32(low, Order)),
                                                                 _mm_and_si128(mask, _mm_shuffle_epi32(high, Order))));
}

using PickFunction = void (*)(const uint32_t*, const int32_t*, uint32_t*);

template <size_t... Orders>
constexpr std::array<PickFunction, sizeof...(Orders)> PickTable(std::index_sequence<Orders...>) {
  return {&Pick<static_cast<int>(Orders)>...};
}

constexpr std::array<PickFunction, 256> kPicks = PickTable(std::make_index_sequence<256>{});

// The lane masks of each set of lanes taken from the upper half (bit k:
// lane k).
struct alignas(16) LaneMask {
  std::array<int32_t, 4> lanes;
};

constexpr std::array<LaneMask, 16> MaskTable() {
  std::array<LaneMask, 16> masks{};
  for (int bits = 0; bits < 16; ++bits) {
    for (int k = 0; k < 4; ++k) masks[bits].lanes[k] = bits >> k & 1 ? -1 : 0;
  }
  return masks;
}

constexpr std::array<LaneMask, 16> kUpperMasks = MaskTable();

}  // namespace

void GatherRowSse2(const uint32_t* line, int32_t lineLength, const int32_t* columns, int32_t count, uint32_t* out) {
  int32_t i = 0;
  // Four destination pixels whose sources lie within eight pixels of the
  // first come from two loads; further apart (shrinking past about half)
  // they are gathered one by one.
  for (; i + 4 <= count; i += 4) {
    const int32_t start = columns[i];
    const int32_t o1 = columns[i + 1] - start, o2 = columns[i + 2] - start, o3 = columns[i + 3] - start;
    const uint32_t* source = line + start;
    if (o1 == 1 && o2 == 2 && o3 == 3) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_loadu_si128(reinterpret_cast<const __m128i*>(source)));
      continue;
    }
    if (o1 < 0 || o2 < 0 || o3 < 0 || o1 > 7 || o2 > 7 || o3 > 7 || start + 8 > lineLength) {
      GatherRowScalar(line, columns + i, 4, out + i);
      continue;
    }
    const int order = (o1 & 3) << 2 | (o2 & 3) << 4 | (o3 & 3) << 6;
    const int fromUpper = (o1 >> 2) << 1 | (o2 >> 2) << 2 | (o3 >> 2) << 3;
    kPicks[order](source, kUpperMasks[fromUpper].lanes.data(), out + i);
  }
  GatherRowScalar(line, columns + i, count - i, out + i);
}

#endif

void GatherRow(const uint32_t* line, [[maybe_unused]] int32_t lineLength, const int32_t* columns, int32_t count,
               uint32_t* out) {
#if defined(__SSE2__)
  GatherRowSse2(line, lineLength, columns, count, out);
#else
  GatherRowScalar(line, columns, count, out);
#endif
}

}  // namespace tolbex::platform
