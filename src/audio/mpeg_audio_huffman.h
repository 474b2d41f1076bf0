// Table-driven decoding of the Layer III Huffman codes.
//
// Every code table becomes a lookup on the next 8 bits; codes longer than that
// continue in a second lookup sized for the longest code under their prefix.
#pragma once

#include <cstdint>

#include "audio/mpeg_audio_bits.h"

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

  // Decodes one code: the table value (x << 4 | y, or v w x y for count1).
  uint32_t Decode(MpegBitReader& bits) const {
    uint32_t nEntry = m_pEntries[bits.Peek(kRootBits)];
    if (nEntry & kLink) {
      bits.Skip(kRootBits);
      nEntry = m_pEntries[(nEntry & 0xFFFF) + bits.Peek(static_cast<int>((nEntry >> 16) & 0xFF))];
    }
    bits.Skip(static_cast<int>(nEntry >> 16));
    return nEntry & 0xFF;
  }

  // Lookup entries: a leaf holds (length << 16) | value, a link holds
  // kLink | (bits << 16) | offset of the second lookup.
  static constexpr uint32_t kLink = 0x80000000u;

 private:
  const uint32_t* m_pEntries;
};

}  // namespace tolbex::audio::mpeg
