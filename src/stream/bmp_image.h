// Reads uncompressed 24- and 32-bit BMP files for the overlay icons, scaled to
// a fixed size the way a bitmap loaded with a requested size would be.
#pragma once

#include <cstdint>
#include <vector>

namespace tolbex::stream {

// Loads the BMP file at path, scaled (nearest pixel) to width x height, as
// 24-bit B, G, R pixels in bottom-up rows of width x 3 bytes. False when the
// file is missing, truncated or not a supported BMP.
bool LoadBmpScaled(const char* path, int32_t width, int32_t height, std::vector<uint8_t>* pixels);

}  // namespace tolbex::stream
