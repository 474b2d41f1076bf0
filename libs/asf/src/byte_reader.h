// A bounded cursor over bytes taken from a recording. Every read checks what
// is left first: a field that would reach past the end is not read, the cursor
// stays where it was and the read reports false, so no value ever comes from
// beyond the bytes given. The library stands alone, so it keeps its own copy
// of the playback library's reader, in the same shape.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tolbex::asf {

// Little-endian fields at a place the caller has checked.
inline uint16_t LoadLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

inline uint32_t LoadLe24(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16;
}

inline uint32_t LoadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

inline uint64_t LoadLe64(const uint8_t* p) {
  return static_cast<uint64_t>(LoadLe32(p)) | static_cast<uint64_t>(LoadLe32(p + 4)) << 32;
}

class ByteReader {
 public:
  ByteReader(const uint8_t* data, size_t size) : m_pData(data), m_nSize(data ? size : 0) {}

  size_t Position() const { return m_nPosition; }
  size_t Size() const { return m_nSize; }
  size_t Remaining() const { return m_nSize - m_nPosition; }
  bool Has(size_t count) const { return count <= Remaining(); }
  // The bytes from the cursor on (Remaining() of them).
  const uint8_t* Here() const { return m_pData + m_nPosition; }

  bool ReadU8(uint8_t* value) {
    return Take(1, [&](const uint8_t* p) { *value = p[0]; });
  }
  bool ReadLe16(uint16_t* value) {
    return Take(2, [&](const uint8_t* p) { *value = LoadLe16(p); });
  }
  bool ReadLe32(uint32_t* value) {
    return Take(4, [&](const uint8_t* p) { *value = LoadLe32(p); });
  }
  bool ReadLe64(uint64_t* value) {
    return Take(8, [&](const uint8_t* p) { *value = LoadLe64(p); });
  }
  bool Skip(size_t count) {
    return Take(count, [](const uint8_t*) {});
  }
  // Moves to an absolute position, at most the end.
  bool Seek(size_t position) {
    if (position > m_nSize) return false;
    m_nPosition = position;
    return true;
  }

 private:
  template <class Load>
  bool Take(size_t count, Load load) {
    if (!Has(count)) return false;
    load(m_pData + m_nPosition);
    m_nPosition += count;
    return true;
  }

  const uint8_t* m_pData;
  size_t m_nSize;
  size_t m_nPosition = 0;
};

}  // namespace tolbex::asf
