// One part of a split picture (a mosaic of up to four pictures in one) and
// the numbered names of snapshots of several channels.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace tolbex::capture {

// The longest snapshot file name, in characters.
constexpr size_t kMaxSnapshotName = 511;

struct PartRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t width = 0;
  int32_t height = 0;
};

// Where part `index` (0 to 3) lies in a split picture of fullWidth x
// fullHeight. partMask: bits 0 to 3 mark the parts present, bit 4 a single
// picture. Two parts stand side by side for subtype 7, else one above the
// other; three or four parts are the quarters (index 0 top left, 1 top
// right, 2 bottom left, 3 bottom right). False when there is no part to
// give: no part present, or with one or two parts a part that is not
// present.
bool LocatePart(int32_t partMask, int32_t subtype, int32_t index, int32_t fullWidth, int32_t fullHeight,
                PartRect* part);

// Copies a rectangle of a 24-bit picture of pictureWidth-pixel rows to the
// start of out as rows of part.width pixels; false (nothing written) when the
// rectangle leaves the picture or out holds fewer than its bytes.
bool CopyPart(const uint8_t* picture, int32_t pictureWidth, int32_t pictureHeight, const PartRect& part,
              uint8_t* out, int64_t outCapacity);

// fileName with "_" and number inserted before its last "."; empty when it
// has no "." or the result is longer than kMaxSnapshotName.
std::string NumberedName(const char* fileName, int32_t number);

// Snapshots of the channels of a multi-channel player: for each index i of
// 0 to 3, slot i when bit i of mask is set and the player has that slot,
// otherwise slot 0 when the player runs one channel; each under the name
// numbered i + 1 (1 for slot 0 of a single channel). The result is that of
// the last capture attempted (0 when none was, or the name has no ".").
int32_t CaptureNumbered(const char* fileName, int32_t mask, bool singleChannel,
                        const std::function<bool(int32_t slot)>& hasSlot,
                        const std::function<int32_t(int32_t slot, const std::string& name)>& capture);

}  // namespace tolbex::capture
