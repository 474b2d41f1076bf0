// Which compressed video a picture payload carries, told from its start
// codes (00 00 01 xx). MPEG-4 visual start codes B0, B3, B5 and B6 have the
// top bit set, which an H.264 NAL unit header never has, so the two cannot
// be confused; an H.264 payload is known by a parameter set or a slice.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tolbex::base {

enum class VideoCodecKind { kUnknown, kH264, kMpeg4 };

VideoCodecKind DetectVideoCodec(const uint8_t* data, size_t length);

}  // namespace tolbex::base
