// Little-endian fields of the 2060-byte AVI header block, and the offsets of
// the fields that the codes and the source formats change.
#pragma once

#include <cstdint>

#include "base/record_tag.h"

namespace tolbex::avi::header {

// Neither writer checks the offset, so the whole field must lie inside the block that the pointer
// starts.
inline void Put32(uint8_t* header, int32_t offset, uint32_t value) { base::WriteTag(header + offset, value); }
inline void Put16(uint8_t* header, int32_t offset, uint16_t value) {
  header[offset] = static_cast<uint8_t>(value);
  header[offset + 1] = static_cast<uint8_t>(value >> 8);
}

constexpr int32_t kMicrosPerFrame = 32;
constexpr int32_t kStreams = 56;
constexpr int32_t kMainWidth = 64;
constexpr int32_t kMainHeight = 68;
constexpr int32_t kVideoScale = 128;
constexpr int32_t kVideoRate = 132;
// The two rectangle fields are 16 bits wide and two bytes apart. They need Put16, since a Put32 at
// 160 would overwrite the bottom edge at 162.
constexpr int32_t kRectRight = 160;
constexpr int32_t kRectBottom = 162;
constexpr int32_t kBitmapWidth = 176;
constexpr int32_t kBitmapHeight = 180;
constexpr int32_t kImageSize = 192;
constexpr int32_t kAudioScale = 252;
constexpr int32_t kAudioRate = 256;
constexpr int32_t kAudioSampleSize = 276;
constexpr int32_t kFormatTag = 296;

// The audio stream's wave format (offsets 296 to 313).
struct WaveFormat {
  uint16_t formatTag;
  uint16_t channels;
  uint32_t samplesPerSecond;
  // Equals samplesPerSecond times blockAlign: 48000 samples of 4 bytes give 192000.
  uint32_t bytesPerSecond;
  uint16_t blockAlign;
  uint16_t bitsPerSample;
  uint16_t extraSize;
};

// Fields go out one by one at their packed offsets, because the struct in memory may be padded
// past the 18 bytes that the block holds for it.
inline void PutWaveFormat(uint8_t* header, const WaveFormat& f) {
  Put16(header, kFormatTag, f.formatTag);
  Put16(header, kFormatTag + 2, f.channels);
  Put32(header, kFormatTag + 4, f.samplesPerSecond);
  Put32(header, kFormatTag + 8, f.bytesPerSecond);
  Put16(header, kFormatTag + 12, f.blockAlign);
  Put16(header, kFormatTag + 14, f.bitsPerSample);
  Put16(header, kFormatTag + 16, f.extraSize);
}

}  // namespace tolbex::avi::header
