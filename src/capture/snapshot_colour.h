// Colour conversions of captured pictures into 24-bit pixels.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tolbex::capture {

enum class PixelOrder { kBgr, kRgb };

// Packed UYVY (bytes U, Y0, V, Y1 for each pair of pixels) into 24-bit
// pixels, bytes blue, green, red (or red, green, blue), rows as they come:
// pixelCount pixels (a trailing odd pixel is left alone). With u = U - 128
// and v = V - 128 each component is the floor of
//   R = 0.9999695 Y - 0.0009508 u + 1.1359061 v
//   G = 0.9999695 Y - 0.3959609 u - 0.5782955 v
//   B = 0.9999695 Y + 2.04112 u - 0.0016314 v
// clamped to 0..255.
void SnapshotColour(const uint8_t* uyvy, uint8_t* out, size_t pixelCount, PixelOrder order = PixelOrder::kBgr);

// RGB565 pixels into bytes blue, green, red: (p & 31) x 8, ((p >> 5) & 63) x 4,
// (p >> 11) x 8. in and out must not overlap.
void Rgb565ToBgr(const uint16_t* in, uint8_t* out, size_t pixelCount);

// Swaps rows i and height - 1 - i of a picture of rowBytes-byte rows.
void FlipRows(uint8_t* picture, size_t rowBytes, int32_t height);

}  // namespace tolbex::capture
