// Positioned reads from a recording through one reusable window buffer, so
// that sequential packet and chunk reads cost one large read per window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace tolbex::asf {

// Moves a stream to a 64-bit offset; 0 on success, as fseek.
int SeekTo(std::FILE* file, uint64_t offset);

class InputFile {
 public:
  InputFile();
  virtual ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  bool Open(const char* path);
  uint64_t Size() const { return m_nSize; }
  // True once a read failed for a reason other than the end of the file.
  bool Failed() const { return m_bFailed; }

  // Exactly n bytes at offset into dst; false when the file ends first.
  bool ReadAt(uint64_t offset, void* dst, size_t n);
  // n bytes at offset, valid until the next call; null when the file ends first.
  const uint8_t* View(uint64_t offset, size_t n);

 private:
  bool RawRead(uint64_t offset, void* dst, size_t n);

  std::FILE* m_pFile = nullptr;
  uint64_t m_nSize = 0;
  uint64_t m_nFilePos = 0;
  bool m_bFailed = false;
  std::vector<uint8_t> m_window;
  uint64_t m_nWindowStart = 0;
  size_t m_nWindowLength = 0;
};

}  // namespace tolbex::asf
