// IFrameCapture: one MPEG-4 key picture of a recorder data block decoded
// through the decoder plug-in library into 24-bit pixels, optionally cut to
// one part of a split picture and marked with a white region.
//
// The data block: byte 0 the region flag, byte 1 the part selector, bytes 2
// to 5 the region's x1, x2, y1, y2 in blocks; further on a frame tag, after
// it a 32-bit word whose low three bytes are the
// picture's length L, and the picture itself, L bytes from the visual object
// sequence start code 00 00 01 B0. Tags: a channel byte, then "0dc" or "1dc"
// ("00dc" and "01dc" both serve).
//
// An object serves one conversion on one thread.
#pragma once

#include <cstdint>
#include <vector>

#include "codec/decore_decoder.h"

namespace tolbex::capture {

// The largest key picture taken.
constexpr int32_t kKeyPictureMaxWidth = 720;
constexpr int32_t kKeyPictureMaxHeight = 576;
constexpr int32_t kKeyPictureMinWidth = 300;

class IFrameCapture {
 public:
  // standard 1 selects the small region blocks; spare is kept, unused.
  IFrameCapture(int32_t standard, int32_t spare);
  IFrameCapture(const IFrameCapture&) = delete;
  IFrameCapture& operator=(const IFrameCapture&) = delete;
  virtual ~IFrameCapture() = default;

  // Decodes the block's picture into output as bytes blue, green, red, rows
  // top-down, and gives the size of what was written. Part selectors: 0 the
  // whole picture; 1 and 2 the top left and top right quarters, 3 and 4 the
  // bottom left and bottom right ones; 5 the top half, 6 the bottom half;
  // above 6 nothing is copied and the full size is reported. 0 with width and
  // height 0 when the block has no tag or start code, the picture is
  // truncated, outside 300..720 x 1..576 or does not decode; 0 without
  // writing when outputSize is below the reported size x 3.
  int32_t DecodeToRgb(const uint8_t* block, int32_t blockLength, uint8_t* output, int32_t outputSize, int32_t* width,
                      int32_t* height);

 private:
  bool DecodePicture(const uint8_t* picture, int32_t length);
  void PaintRegion(const uint8_t* block, uint8_t* output, int32_t width, int32_t height) const;

  codec::DecoreDecoder m_decoder;
  int32_t m_nStandard;
  int32_t m_nSpare;
  // The decoded picture as RGB565, then as 24-bit pixels.
  std::vector<uint16_t> m_picture;
  std::vector<uint8_t> m_pixels;
  int32_t m_nWidth = 0;
  int32_t m_nHeight = 0;
};

}  // namespace tolbex::capture
