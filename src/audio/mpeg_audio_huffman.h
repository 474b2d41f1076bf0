// Table-driven decoding of the Layer III Huffman codes.
//
// Every code table becomes a lookup on the next 8 bits; codes longer than that
// continue in a second lookup sized for the longest code under their prefix.
#pragma once

#include <cstdint>


namespace tolbex::audio::mpeg {

class MpegHuffmanDecoder {
 public:
  static constexpr int kRootBits = 8;

  // The decoder of big-value table `table` (0..31); null for the tables
  // without codes (0, 4, 14).
  static const MpegHuffmanDecoder* BigValues(int table);
  // The decoder of count1 table A.
  static const MpegHuffmanDecoder& Count1();
  // Builds every lookup once (the first call does the work).
  static void Init();

  explicit MpegHuffmanDecoder(const uint32_t* entries = nullptr) : m_pEntries(entries) {}
  virtual ~MpegHuffmanDecoder() = default;

  bool HasCodes() const { return m_pEntries != nullptr; }

  // Decodes the code at the top of `window` (the next bits of the stream, the
  // first in the most significant bit): returns the table value (x << 4 | y,
  // or v w x y for count1) and stores the code length in `length`.
  uint32_t Decode(uint64_t window, int* length) const {
    uint32_t nEntry = m_pEntries[window >> (64 - kRootBits)];
    int nPrefix = 0;
    if (nEntry & kLink) {
      const int nBits = static_cast<int>((nEntry >> 16) & 0xFF);
      nPrefix = kRootBits;
      nEntry = m_pEntries[(nEntry & 0xFFFF) + static_cast<uint32_t>((window << kRootBits) >> (64 - nBits))];
    }
    *length = nPrefix + static_cast<int>(nEntry >> 16);
    return nEntry & 0xFF;
  }

  // Lookup entries: a leaf holds (length << 16) | value, a link holds
  // kLink | (bits << 16) | offset of the second lookup.
  static constexpr uint32_t kLink = 0x80000000u;

 private:
  const uint32_t* m_pEntries;
};

}  // namespace tolbex::audio::mpeg
