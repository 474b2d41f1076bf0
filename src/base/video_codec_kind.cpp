/*
 * Scans a payload for 00 00 01 start codes and judges the byte after each one. An MPEG-4 code
 * settles the answer at once, while an H.264 match is only remembered until the scan ends.
 */
#include "base/video_codec_kind.h"

namespace tolbex::base {

namespace {

constexpr uint8_t kMpeg4VisualSequence = 0xB0;
constexpr uint8_t kMpeg4GroupOfVops = 0xB3;
constexpr uint8_t kMpeg4VisualObject = 0xB5;
constexpr uint8_t kMpeg4Vop = 0xB6;

bool IsH264Nal(uint8_t header) {
  if (header & 0x80) return false;
  const uint8_t type = header & 0x1F;
  // Slices (1, 5), parameter sets (7, 8) and the access unit delimiter (9).
  return type == 1 || type == 5 || type == 7 || type == 8 || type == 9;
}

}  // namespace

VideoCodecKind DetectVideoCodec(const uint8_t* data, size_t length) {
  if (!data) return VideoCodecKind::kUnknown;
  bool h264 = false;
  for (size_t i = 0; i + 3 < length; ++i) {
    if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
    const uint8_t code = data[i + 3];
    if (code == kMpeg4VisualSequence || code == kMpeg4GroupOfVops || code == kMpeg4VisualObject ||
        code == kMpeg4Vop) {
      return VideoCodecKind::kMpeg4;
    }
    if (IsH264Nal(code)) h264 = true;
    // With the loop's own step this moves on to the code byte, which may itself be the first zero
    // of another start code.
    i += 2;
  }
  return h264 ? VideoCodecKind::kH264 : VideoCodecKind::kUnknown;
}

}  // namespace tolbex::base
