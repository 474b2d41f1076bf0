#include "capture/snapshot_colour.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tolbex::capture {

namespace {

// Fixed point with 24 fraction bits: the floor of the sum of a component's
// three terms is its value. Each term is rounded to 2^-24, so only sums
// within about 1e-7 of a whole number can fall on the other side of it.
constexpr int kFractionBits = 24;

struct SnapshotTables {
  // The luma term, the same for every component.
  int64_t luma[256];
  // [component: 0 blue, 1 green, 2 red][sample]
  int64_t fromU[3][256];
  int64_t fromV[3][256];
  SnapshotTables() {
    constexpr double kY = 0.9999695;
    constexpr double kU[3] = {2.04112, -0.3959609, -0.0009508};
    constexpr double kV[3] = {-0.0016314, -0.5782955, 1.1359061};
    constexpr double scale = static_cast<double>(int64_t{1} << kFractionBits);
    for (int k = 0; k < 256; ++k) luma[k] = std::llround(kY * k * scale);
    for (int c = 0; c < 3; ++c) {
      for (int k = 0; k < 256; ++k) {
        fromU[c][k] = std::llround(kU[c] * (k - 128) * scale);
        fromV[c][k] = std::llround(kV[c] * (k - 128) * scale);
      }
    }
  }
};

const SnapshotTables& Tables() {
  static const SnapshotTables tables;
  return tables;
}

// Arithmetic shift: the floor, also of negative sums.
uint8_t Clamp(int64_t fixed) { return static_cast<uint8_t>(std::clamp<int64_t>(fixed >> kFractionBits, 0, 255)); }

// Blue, green, red at byte offsets blueAt, 1 and 2 - blueAt.
template <int blueAt>
void ConvertPairs(const uint8_t* uyvy, uint8_t* out, size_t pairs) {
  const SnapshotTables& t = Tables();
  for (size_t pair = 0; pair < pairs; ++pair, uyvy += 4, out += 6) {
    const uint8_t u = uyvy[0], v = uyvy[2];
    const int64_t blue = t.fromU[0][u] + t.fromV[0][v];
    const int64_t green = t.fromU[1][u] + t.fromV[1][v];
    const int64_t red = t.fromU[2][u] + t.fromV[2][v];
    for (int k = 0; k < 2; ++k) {
      const int64_t y = t.luma[uyvy[1 + 2 * k]];
      uint8_t* px = out + 3 * k;
      px[blueAt] = Clamp(y + blue);
      px[1] = Clamp(y + green);
      px[2 - blueAt] = Clamp(y + red);
    }
  }
}

}  // namespace

void SnapshotColour(const uint8_t* uyvy, uint8_t* out, size_t pixelCount, PixelOrder order) {
  if (order == PixelOrder::kBgr) {
    ConvertPairs<0>(uyvy, out, pixelCount / 2);
  } else {
    ConvertPairs<2>(uyvy, out, pixelCount / 2);
  }
}

void Rgb565ToBgr(const uint16_t* in, uint8_t* out, size_t pixelCount) {
  for (size_t k = 0; k < pixelCount; ++k, out += 3) {
    const uint32_t p = in[k];
    out[0] = static_cast<uint8_t>((p & 31) * 8);
    out[1] = static_cast<uint8_t>(((p >> 5) & 63) * 4);
    out[2] = static_cast<uint8_t>((p >> 11) * 8);
  }
}

void FlipRows(uint8_t* picture, size_t rowBytes, int32_t height) {
  if (!picture || height <= 1) return;
  for (int32_t i = 0; i < height / 2; ++i) {
    uint8_t* top = picture + static_cast<size_t>(i) * rowBytes;
    uint8_t* bottom = picture + static_cast<size_t>(height - 1 - i) * rowBytes;
    std::swap_ranges(top, top + rowBytes, bottom);
  }
}

}  // namespace tolbex::capture
