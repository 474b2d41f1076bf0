/*
 * Finds where one channel's picture lies in a mosaic, cuts that rectangle out of 24-bit pixels,
 * and runs numbered snapshots for up to four channels. LocatePart only computes a rectangle, and
 * CopyPart checks the one it is given against both buffers before it copies a byte.
 * CaptureNumbered asks one callback which slots exist and hands the other a name built by
 * NumberedName.
 */
#include "capture/picture_part.h"

#include <bit>
#include <cstring>

namespace tolbex::capture {

namespace {
constexpr int32_t kSingleBit = 0x10;
constexpr int32_t kSubtypeSideBySide = 7;
}  // namespace

bool LocatePart(int32_t partMask, int32_t subtype, int32_t index, int32_t fullWidth, int32_t fullHeight,
                PartRect* part) {
  if (!part || index < 0 || index > 3 || fullWidth <= 0 || fullHeight <= 0) return false;
  const int32_t present = partMask & 0xF;
  // Bit 4 overrides the low bits: 0x1F counts as one picture, 0x05 as two.
  const int32_t count = (partMask & kSingleBit) ? 1 : std::popcount(static_cast<uint32_t>(present));
  if (count == 0) return false;
  if (count < 3 && !(partMask & kSingleBit) && !(present & (1 << index))) return false;
  *part = PartRect{0, 0, fullWidth, fullHeight};
  if (count == 2) {
    // Rank 1 means that a lower-numbered part is present. Mask 0xA holds parts 1 and 3: index 1
    // gets rank 0 and index 3 rank 1, so side by side in a width of 720 they start at 0 and 360.
    const int32_t rank = (present & ((1 << index) - 1)) ? 1 : 0;
    if (subtype == kSubtypeSideBySide) {
      part->width = fullWidth / 2;
      part->left = rank * part->width;
    } else {
      part->height = fullHeight / 2;
      part->top = rank * part->height;
    }
  } else if (count >= 3) {
    part->width = fullWidth / 2;
    part->height = fullHeight / 2;
    part->left = (index % 2) * part->width;
    part->top = (index / 2) * part->height;
  }
  // Halving a side of 1 gives 0, which is reported as no part.
  return part->width > 0 && part->height > 0;
}

bool CopyPart(const uint8_t* picture, int32_t pictureWidth, int32_t pictureHeight, const PartRect& part,
              uint8_t* out, int64_t outCapacity) {
  if (!picture || !out || part.left < 0 || part.top < 0 || part.width <= 0 || part.height <= 0) return false;
  // Widened to 64 bits so that a large offset plus size cannot overflow and pass the test.
  if (int64_t{part.left} + part.width > pictureWidth || int64_t{part.top} + part.height > pictureHeight) return false;
  const size_t rowBytes = static_cast<size_t>(part.width) * 3;
  if (outCapacity < static_cast<int64_t>(rowBytes) * part.height) return false;
  for (int32_t row = 0; row < part.height; ++row) {
    const uint8_t* in = picture + (static_cast<size_t>(part.top + row) * pictureWidth + part.left) * 3;
    std::memcpy(out + static_cast<size_t>(row) * rowBytes, in, rowBytes);
  }
  return true;
}

std::string NumberedName(const char* fileName, int32_t number) {
  if (!fileName) return {};
  std::string name(fileName);
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return {};
  // "shot.bmp" with number 2 becomes "shot_2.bmp".
  name.insert(dot, "_" + std::to_string(number));
  if (name.size() > kMaxSnapshotName) return {};
  return name;
}

int32_t CaptureNumbered(const char* fileName, int32_t mask, bool singleChannel,
                        const std::function<bool(int32_t slot)>& hasSlot,
                        const std::function<int32_t(int32_t slot, const std::string& name)>& capture) {
  if (!fileName || !std::strchr(fileName, '.')) return 0;
  int32_t result = 0;
  for (int32_t i = 0; i < 4; ++i) {
    int32_t slot;
    if ((mask >> i & 1) && hasSlot(i)) {
      slot = i;
    } else if (singleChannel) {
      slot = 0;
    } else {
      continue;
    }
    const std::string name = NumberedName(fileName, slot + 1);
    // A name that would not fit its field is not written.
    result = name.empty() ? 0 : capture(slot, name);
  }
  return result;
}

}  // namespace tolbex::capture
