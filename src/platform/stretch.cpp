/*
 * Works out once which source column each destination pixel takes, then replays that on row after
 * row. Reset fills a table of columns and cuts it into runs; Stretch walks the runs and copies,
 * doubles or looks up each, while StretchByPixel uses the table alone. The table stays complete
 * even where a run needs just its first entry, so both read the same source columns. Neither
 * checks that line and out are long enough.
 */
#include "platform/stretch.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tolbex::platform {

namespace {

// Runs are found four destination pixels at a time, so that each doubled run
// takes whole pairs of source pixels.
constexpr int32_t kGroup = 4;

void Gather(const uint32_t* line, const int32_t* columns, int32_t count, uint32_t* out) {
  for (int32_t i = 0; i < count; ++i) out[i] = line[columns[i]];
}

}  // namespace

void NearestRow::Reset(int32_t first, int32_t count, int32_t destLength, int32_t sourceLength) {
  m_columns.clear();
  m_runs.clear();
  if (count <= 0 || destLength <= 0 || sourceLength <= 0) return;
  m_columns.resize(static_cast<size_t>(count));
  // Stepped along the row as quotient and remainder of the division.
  const int64_t numerator = static_cast<int64_t>(first) * sourceLength;
  // Adding the whole part and carrying the remainder avoids a division per pixel. With 3 source
  // pixels over 5 destination pixels the step is 0 rest 3: the rests 0, 3, 1, 4, 2 give the
  // columns 0, 0, 1, 1, 2.
  const int64_t stepWhole = sourceLength / destLength, stepRest = sourceLength % destLength;
  int64_t column = numerator / destLength, rest = numerator % destLength;
  for (int32_t i = 0; i < count; ++i) {
    m_columns[static_cast<size_t>(i)] = static_cast<int32_t>(column);
    column += stepWhole;
    rest += stepRest;
    if (rest >= destLength) {
      ++column;
      rest -= destLength;
    }
  }
  auto kindAt = [&](int32_t i) {
    // A tail shorter than a group is gathered, since the tests below would read past the table.
    if (i + kGroup > count) return Kind::Gather;
    const int32_t* c = &m_columns[static_cast<size_t>(i)];
    if (c[1] == c[0] + 1 && c[2] == c[0] + 2 && c[3] == c[0] + 3) return Kind::Copy;
    if (c[1] == c[0] && c[2] == c[0] + 1 && c[3] == c[0] + 1) return Kind::Double;
    return Kind::Gather;
  };
  for (int32_t i = 0; i < count; i += kGroup) {
    const Kind kind = kindAt(i);
    const int32_t length = i + kGroup > count ? count - i : kGroup;
    // A group carries on the run before it when its sources follow on.
    const Run* last = m_runs.empty() ? nullptr : &m_runs.back();
    const int32_t lastFirst = last ? m_columns[static_cast<size_t>(last->start)] : 0;
    const int32_t column = m_columns[static_cast<size_t>(i)];
    // A copy run begun at pixel 8 on column 20 is carried on at pixel 12 by column 24, a doubled
    // run by column 22. Gathered groups always join, as they look up each column anyway.
    const bool follows = last && last->kind == kind &&
                         (kind == Kind::Gather || (kind == Kind::Copy && column == lastFirst + (i - last->start)) ||
                          (kind == Kind::Double && column == lastFirst + (i - last->start) / 2));
    if (follows) {
      m_runs.back().length += length;
    } else {
      m_runs.push_back(Run{kind, i, length});
    }
  }
}

void NearestRow::Stretch(const uint32_t* line, uint32_t* out) const {
  for (const Run& run : m_runs) {
    const int32_t* columns = m_columns.data() + run.start;
    uint32_t* to = out + run.start;
    switch (run.kind) {
      case Kind::Copy:
        std::memcpy(to, line + columns[0], static_cast<size_t>(run.length) * sizeof(uint32_t));
        break;
      case Kind::Double: {
        // The run's source pixels follow each other from its first column.
        const uint32_t* from = line + columns[0];
        int32_t i = 0;
#if defined(__SSE2__)
        // Source pixels a b c d become a a b b and c c d d. A run of 12 leaves its last 4 pixels
        // to the loop below.
        for (; i + 8 <= run.length; i += 8) {
          const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i / 2));
          _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), _mm_unpacklo_epi32(four, four));
          _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i + 4), _mm_unpackhi_epi32(four, four));
        }
#endif
        for (; i < run.length; ++i) to[i] = from[i / 2];
        break;
      }
      case Kind::Gather:
        Gather(line, columns, run.length, to);
        break;
    }
  }
}

void NearestRow::StretchByPixel(const uint32_t* line, uint32_t* out) const {
  Gather(line, m_columns.data(), static_cast<int32_t>(m_columns.size()), out);
}

}  // namespace tolbex::platform
