// A most-significant-bit-first reader over a byte range. Reads past the end of
// the range yield zero bits, so a frame whose fields claim more data than it
// holds is decoded from zeros instead of from foreign memory.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tolbex::audio::mpeg {

class MpegBitReader {
 public:
  MpegBitReader(const uint8_t* data, size_t bytes) : m_pData(data), m_nBytes(bytes), m_nBitPos(0) {}
  virtual ~MpegBitReader() = default;

  // The next `count` bits (0..24) without consuming them.
  uint32_t Peek(int count) const {
    if (count == 0) return 0;
    return static_cast<uint32_t>(Window() >> (64 - count));
  }
  void Skip(int count) { m_nBitPos += static_cast<size_t>(count); }
  uint32_t Read(int count) {
    const uint32_t nValue = Peek(count);
    Skip(count);
    return nValue;
  }
  size_t Position() const { return m_nBitPos; }
  void SetPosition(size_t bitPos) { m_nBitPos = bitPos; }

  // 64 bits from the current position on, the first in the most significant
  // bit; at least 57 of them are valid.
  uint64_t Window() const {
    const size_t nByte = m_nBitPos >> 3;
    uint64_t nWord = 0;
    if (nByte + 8 <= m_nBytes) {
      std::memcpy(&nWord, m_pData + nByte, sizeof(nWord));
      if constexpr (std::endian::native == std::endian::little) nWord = __builtin_bswap64(nWord);
    } else {
      for (int i = 0; i < 8; ++i) {
        const size_t nAt = nByte + static_cast<size_t>(i);
        nWord = (nWord << 8) | (nAt < m_nBytes ? m_pData[nAt] : 0u);
      }
    }
    return nWord << (m_nBitPos & 7);
  }

 private:
  const uint8_t* m_pData;
  size_t m_nBytes;
  size_t m_nBitPos;
};

}  // namespace tolbex::audio::mpeg
