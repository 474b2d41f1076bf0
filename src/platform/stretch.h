// Nearest-pixel stretching of rows of 32-bit pixels: a destination pixel
// takes the source pixel under it, so columns are repeated or left out whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tolbex::platform {

// The stretch of count destination pixels, from destination pixel first on,
// of a row of destLength pixels stretched from sourceLength: pixel i takes
// source column (first + i) * sourceLength / destLength. Worked out once for
// every row of a picture: the runs of consecutive source pixels are copied,
// the runs of pixels each taken twice are doubled (with SSE2 where it
// exists), the rest is gathered pixel by pixel.
class NearestRow {
 public:
  NearestRow() = default;
  NearestRow(int32_t first, int32_t count, int32_t destLength, int32_t sourceLength) {
    Reset(first, count, destLength, sourceLength);
  }
  // Works out another stretch, in the memory of the last.
  void Reset(int32_t first, int32_t count, int32_t destLength, int32_t sourceLength);

  // out[i] = line[Column(i)] for every destination pixel.
  void Stretch(const uint32_t* line, uint32_t* out) const;
  // The same, pixel by pixel: the form Stretch must equal.
  void StretchByPixel(const uint32_t* line, uint32_t* out) const;

  int32_t Column(int32_t i) const { return m_columns[static_cast<size_t>(i)]; }

 private:
  enum class Kind : uint8_t { Copy, Double, Gather };
  struct Run {
    Kind kind;
    int32_t start;  // the first destination pixel
    int32_t length;
  };

  std::vector<int32_t> m_columns;
  std::vector<Run> m_runs;
};

}  // namespace tolbex::platform
