// JPEG files of 24-bit pictures, compressed by the libjpeg library.
#pragma once

#include <cstdint>

namespace tolbex::capture {

// The grey value of one pixel: truncate(0.299 r + 0.587 g + 0.114 b).
uint8_t GreyOf(uint8_t r, uint8_t g, uint8_t b);

// Writes width x height pixels (bytes red, green, blue, rows top-down) as a
// baseline JPEG file of the quality (0 to 100 as the library takes it): in
// colour when colour is non-zero, else in grey. 0 for a missing or empty
// name, a missing picture, a size below 1, a file that cannot be opened or a
// library error (a partly written file may remain; no file is left open).
int32_t JpegWriter(const char* fileName, const uint8_t* picture, int32_t width, int32_t height, int32_t colour,
                   int32_t quality);

}  // namespace tolbex::capture
