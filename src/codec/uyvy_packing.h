// Conversions of planar 4:2:0 pictures: to packed 4:2:2 UYVY, back, and to
// the gapless YV12 layout.
#pragma once

#include <cstdint>

namespace tolbex::codec {

// Packs a 4:2:0 picture into UYVY (U, Y, V, Y for each two pixels): each
// chroma row serves both luma rows of its pair. width and height must be even
// and positive; any width is handled (16 pixels per step, then the rest).
void PackYuv420ToUyvy(const uint8_t* y, int32_t yStride, const uint8_t* u, const uint8_t* v, int32_t chromaStride,
                      int32_t width, int32_t height, uint8_t* dest, int32_t destStride);

// The inverse for pictures made by PackYuv420ToUyvy: writes the Y plane, then
// V, then U (the "YV12" layout, rows without gaps), taking chroma from the
// first row of each pair. width and height must be even and positive.
void UnpackUyvyToYv12(const uint8_t* src, int32_t srcStride, int32_t width, int32_t height, uint8_t* dest);

// Copies a 4:2:0 picture with strides into the YV12 layout (Y, then V, then
// U, rows without gaps); the same bytes as packing and unpacking it.
void CopyYuv420ToYv12(const uint8_t* y, int32_t yStride, const uint8_t* u, const uint8_t* v, int32_t chromaStride,
                      int32_t width, int32_t height, uint8_t* dest);

}  // namespace tolbex::codec
