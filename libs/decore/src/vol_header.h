// Picture size from the video object layer header of an MPEG-4 Part 2 stream.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zorarez {

struct PictureSize {
  int32_t nWidth = 0;
  int32_t nHeight = 0;
};

// Finds the first video object layer start code (00 00 01 2x) in the bytes
// and reads the layer's picture size. False when no layer header lies whole
// within the bytes, or its shape is not rectangular, or its size is 0.
bool ReadVolPictureSize(const uint8_t* data, size_t size, PictureSize* out);

}  // namespace zorarez
