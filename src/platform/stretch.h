// Nearest-pixel stretching of a row of 32-bit pixels: a destination pixel
// takes the source pixel under it, so columns are repeated or left out whole.
#pragma once

#include <cstdint>

namespace tolbex::platform {

// The source column of count destination pixels, from destination pixel
// first on, of a span of destLength pixels stretched from sourceLength:
// (first + i) * sourceLength / destLength.
void NearestColumns(int32_t first, int32_t count, int32_t destLength, int32_t sourceLength, int32_t* columns);

// out[i] = line[columns[i]] for count pixels; every column lies below
// lineLength, the pixels of line that may be read.
void GatherRow(const uint32_t* line, int32_t lineLength, const int32_t* columns, int32_t count, uint32_t* out);

// The portable form of GatherRow, which the vector form must equal.
void GatherRowScalar(const uint32_t* line, const int32_t* columns, int32_t count, uint32_t* out);

#if defined(__SSE2__)
// GatherRow four pixels at a time with SSE2.
void GatherRowSse2(const uint32_t* line, int32_t lineLength, const int32_t* columns, int32_t count, uint32_t* out);
#endif

}  // namespace tolbex::platform
