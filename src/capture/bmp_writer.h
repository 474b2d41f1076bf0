// BMP files of 24-bit pictures.
#pragma once

#include <cstdint>

namespace tolbex::capture {

// Writes width x height pixels of data (bytes blue, green, red; rows as the
// caller has them, bottom-up for a positive height) as a 24-bit BMP file.
// Rows whose width x 3 bytes is not a multiple of 4 are padded with zeros to
// it, as BMP readers expect; the headers' sizes count the padding. 0 for a
// missing or empty name, missing data, a size below 1 or above what a BMP
// holds, dataLength below width x height x 3, or a file that cannot be
// written.
int32_t BmpWriter(const char* fileName, const uint8_t* data, int64_t dataLength, int32_t width, int32_t height);

}  // namespace tolbex::capture
