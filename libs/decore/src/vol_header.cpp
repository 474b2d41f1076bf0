/*
 * Scans a byte buffer for the first video object layer start code, then walks the header bit by
 * bit to the picture width and height. Most fields before the size are read only to step over
 * them, but a few decide which optional fields follow, so the order and width of every read
 * matter. The bit reader remembers running out of data, which lets the parser test for it once at
 * the end.
 */
#include "vol_header.h"

namespace zorarez {

namespace {

constexpr uint32_t kShapeRectangular = 0;
constexpr uint32_t kShapeGrayscale = 3;
constexpr uint32_t kAspectExtended = 15;

// Reads big-endian bit fields; running past the end marks the reader failed.
class BitReader {
 public:
  BitReader(const uint8_t* data, size_t size) : m_pData(data), m_nSize(size) {}
  virtual ~BitReader() = default;

  // Takes the highest bit first: on the byte 0xA5, Read(3) gives 5 (101) and Read(5) then gives 5
  // (00101). At the end of the data it returns 0 and the position stays put, so later reads fail
  // as well.
  uint32_t Read(int bits) {
    uint32_t value = 0;
    for (int i = 0; i < bits; ++i) {
      if (m_nBitPos >= m_nSize * 8) {
        m_bFailed = true;
        return 0;
      }
      const uint8_t byte = m_pData[m_nBitPos / 8];
      value = (value << 1) | ((byte >> (7 - m_nBitPos % 8)) & 1u);
      ++m_nBitPos;
    }
    return value;
  }
  void Skip(int bits) { Read(bits); }
  bool Failed() const { return m_bFailed; }

 private:
  const uint8_t* m_pData;
  size_t m_nSize;
  size_t m_nBitPos = 0;
  bool m_bFailed = false;
};

}  // namespace

bool ReadVolPictureSize(const uint8_t* data, size_t size, PictureSize* out) {
  if (!data || !out) return false;
  size_t start = size;
  // Written as i + 4 <= size because size - 4 would wrap around for buffers shorter than four
  // bytes.
  for (size_t i = 0; i + 4 <= size; ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && (data[i + 3] & 0xF0) == 0x20) {
      start = i + 4;
      break;
    }
  }
  // Covers both no start code at all and one that ends the buffer with no header bytes after it.
  if (start >= size) return false;

  // ISO/IEC 14496-2, 6.2.3 video object layer, up to the picture size.
  BitReader bits(data + start, size - start);
  bits.Skip(1);  // random_accessible_vol
  bits.Skip(8);  // video_object_type_indication
  uint32_t verid = 1;
  if (bits.Read(1)) {  // is_object_layer_identifier
    verid = bits.Read(4);
    bits.Skip(3);  // video_object_layer_priority
  }
  if (bits.Read(4) == kAspectExtended) bits.Skip(16);  // par_width, par_height
  if (bits.Read(1)) {                                  // vol_control_parameters
    bits.Skip(2);                                      // chroma_format
    bits.Skip(1);                                      // low_delay
    if (bits.Read(1)) bits.Skip(15 + 1 + 15 + 1 + 15 + 1 + 3 + 11 + 1 + 15 + 1);  // vbv_parameters
  }
  const uint32_t shape = bits.Read(2);
  if (shape == kShapeGrayscale && verid != 1) bits.Skip(4);  // video_object_layer_shape_extension
  bits.Skip(1);                                              // marker
  const uint32_t resolution = bits.Read(16);                 // vop_time_increment_resolution
  bits.Skip(1);                                              // marker
  if (bits.Read(1)) {                                        // fixed_vop_rate
    // Finds the smallest width, from 1 to 16 bits, that can hold 0 to resolution - 1: a resolution
    // of 30 gives 5 bits, as 16 < 30 <= 32, and 30000 gives 15.
    int incrementBits = 1;
    while (incrementBits < 16 && (1u << incrementBits) < resolution) ++incrementBits;
    bits.Skip(incrementBits);  // fixed_vop_time_increment
  }
  // The size fields follow at this point only for a rectangular layer.
  if (shape != kShapeRectangular || resolution == 0) return false;
  bits.Skip(1);  // marker
  const uint32_t width = bits.Read(13);
  bits.Skip(1);  // marker
  const uint32_t height = bits.Read(13);
  // One check covers all the reads above, and out is written only after it passes.
  if (bits.Failed() || width == 0 || height == 0) return false;
  out->nWidth = static_cast<int32_t>(width);
  out->nHeight = static_cast<int32_t>(height);
  return true;
}

}  // namespace zorarez
