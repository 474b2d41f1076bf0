#include "capture/iframe_capture.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "base/byte_reader.h"
#include "capture/picture_part.h"
#include "capture/snapshot_colour.h"
#include "display/colour_tables.h"
#include "display/video_renderer.h"

namespace tolbex::capture {

namespace {

constexpr int32_t kRegionFlag = 0;
constexpr int32_t kPartSelector = 1;
constexpr int32_t kRegionX1 = 2;
constexpr int32_t kRegionX2 = 3;
constexpr int32_t kRegionY1 = 4;
constexpr int32_t kRegionY2 = 5;

// The position of the first video frame tag, or -1: a channel byte, then
// "0dc" (key picture) or "1dc" (other picture).
int32_t FindTag(const uint8_t* block, int32_t length) {
  for (int32_t i = 0; i + 3 < length; ++i) {
    if ((block[i + 1] == '0' || block[i + 1] == '1') && block[i + 2] == 'd' && block[i + 3] == 'c') return i;
  }
  return -1;
}

// The position of the first visual object sequence start code, or -1.
int32_t FindStartCode(const uint8_t* block, int32_t length) {
  for (int32_t i = 0; i + 3 < length; ++i) {
    if (block[i] == 0 && block[i + 1] == 0 && block[i + 2] == 1 && block[i + 3] == 0xB0) return i;
  }
  return -1;
}

int32_t BlockSide(int32_t side, bool small) {
  if (small) return side <= 400 ? 6 : 12;
  return side <= 400 ? 12 : 24;
}

}  // namespace

IFrameCapture::IFrameCapture(int32_t standard, int32_t spare) : m_nStandard(standard), m_nSpare(spare) {
  display::ColourTables::Instance();
}

bool IFrameCapture::DecodePicture(const uint8_t* picture, int32_t length) {
  if (m_decoder.Width() != 0) m_decoder.Close();
  // The decoder reads the picture size from the stream's headers, which reach
  // past their first 24 bytes when the layer header carries buffer
  // parameters: it is given the whole picture to read them from.
  m_decoder.Open(picture, length, codec::DecoreDecoder::kFourccYv12);
  const int32_t width = m_decoder.Width(), height = m_decoder.Height();
  // Refused before decoding: the picture must fit the largest one taken.
  if (width < kKeyPictureMinWidth || width > kKeyPictureMaxWidth || height <= 0 || height > kKeyPictureMaxHeight ||
      width % 2 != 0 || height % 2 != 0) {
    m_decoder.Close();
    return false;
  }
  const int64_t outputBytes = int64_t{width} * height * 2;
  // The decoder refuses, without a word, input as long as its output buffer.
  const bool decoded = length < outputBytes && m_decoder.DecodeFrame(picture, length) == DECORE_OK &&
                       m_decoder.OutputBuffer() != nullptr;
  if (decoded) {
    const size_t pixels = static_cast<size_t>(width) * height;
    m_picture.resize(pixels);
    const uint8_t* y = m_decoder.OutputBuffer();
    const uint8_t* v = y + pixels;
    const uint8_t* u = v + pixels / 4;
    display::VideoRenderer::Yv12ToRgb565(y, v, u, m_picture.data(), width, height);
    m_nWidth = width;
    m_nHeight = height;
  }
  m_decoder.Close();
  return decoded;
}

int32_t IFrameCapture::DecodeToRgb(const uint8_t* block, int32_t blockLength, uint8_t* output, int32_t outputSize,
                                   int32_t* width, int32_t* height) {
  const auto fail = [&] {
    if (width) *width = 0;
    if (height) *height = 0;
    return 0;
  };
  if (!block || blockLength <= kRegionY2 || !output || !width || !height) return fail();
  const int32_t tag = FindTag(block, blockLength);
  if (tag < 0) return fail();
  base::ByteReader reader(block + tag, static_cast<size_t>(blockLength - tag));
  uint32_t lengthField = 0;
  // The frame length: the low 24 bits of the word after the tag.
  if (!reader.Skip(4) || !reader.ReadLe24(&lengthField) || !reader.Skip(1)) return fail();
  const auto length = static_cast<int32_t>(lengthField);
  const int32_t start = FindStartCode(block, blockLength);
  // The picture must lie whole inside the block.
  if (start < 0 || length <= 0 || length > blockLength - start) return fail();
  try {
    if (!DecodePicture(block + start, length)) return fail();
    m_pixels.resize(static_cast<size_t>(m_nWidth) * m_nHeight * 3);
  } catch (const std::bad_alloc&) {
    return fail();
  }
  Rgb565ToBgr(m_picture.data(), m_pixels.data(), m_picture.size());

  const int32_t w = m_nWidth, h = m_nHeight;
  PartRect part{0, 0, w, h};
  bool copy = true;
  switch (block[kPartSelector]) {
    case 0: break;
    case 1: part = PartRect{0, 0, w / 2, h / 2}; break;
    case 2: part = PartRect{w - w / 2, 0, w / 2, h / 2}; break;
    case 3: part = PartRect{0, h - h / 2, w / 2, h / 2}; break;
    case 4: part = PartRect{w - w / 2, h - h / 2, w / 2, h / 2}; break;
    case 5: part = PartRect{0, 0, w, h / 2}; break;
    case 6: part = PartRect{0, h - h / 2, w, h / 2}; break;
    default: copy = false; break;
  }
  // Copied or not, the region is painted over the reported size.
  if (outputSize < int64_t{part.width} * part.height * 3) return fail();
  if (copy) CopyPart(m_pixels.data(), w, h, part, output, outputSize);
  if (block[kRegionFlag]) PaintRegion(block, output, part.width, part.height);
  *width = part.width;
  *height = part.height;
  return 1;
}

void IFrameCapture::PaintRegion(const uint8_t* block, uint8_t* output, int32_t width, int32_t height) const {
  const bool small = m_nStandard == 1;
  const int32_t blockWidth = BlockSide(width, small);
  const int32_t blockHeight = BlockSide(height, small);
  int32_t left = block[kRegionX1] * blockWidth, right = block[kRegionX2] * blockWidth;
  if (left >= width) {
    left = right = 0;
  } else {
    right = std::min(right, width - 1);
  }
  int32_t top = block[kRegionY1] * blockHeight, bottom = block[kRegionY2] * blockHeight;
  if (top >= height) {
    top = bottom = 0;
  } else {
    bottom = std::min(bottom, height - 1);
  }
  if (right <= left) return;
  for (int32_t row = top; row < bottom; ++row) {
    std::memset(output + (static_cast<size_t>(row) * width + left) * 3, 255, static_cast<size_t>(right - left) * 3);
  }
}

}  // namespace tolbex::capture
