/*
 * Reads any range of one file through a single buffered window. View refills the window when the
 * range is not in it and returns a pointer into it, which holds only until a later View refills
 * it. ReadAt copies from the window if it can and otherwise reads straight from the file. Both
 * reach the file through RawRead, which sets m_bFailed for seek and read errors but not for a
 * range outside the file.
 */
#include "input_file.h"

#include <algorithm>
#include <cstring>

namespace tolbex::asf {

namespace {

constexpr size_t kWindowSize = 1u << 20;

}  // namespace

int SeekTo(std::FILE* file, uint64_t offset) {
#if defined(_WIN32)
  return _fseeki64(file, static_cast<__int64>(offset), SEEK_SET);
#else
  return fseeko(file, static_cast<off_t>(offset), SEEK_SET);
#endif
}

InputFile::InputFile() = default;

InputFile::~InputFile() {
  if (m_pFile) {
    std::fclose(m_pFile);
  }
}

bool InputFile::Open(const char* path) {
  m_pFile = std::fopen(path, "rb");
  if (!m_pFile) {
    return false;
  }
  // The window is the only buffer; stdio's own would copy every byte twice.
  std::setvbuf(m_pFile, nullptr, _IONBF, 0);
#if defined(_WIN32)
  if (_fseeki64(m_pFile, 0, SEEK_END) != 0) {
    return false;
  }
  const int64_t end = _ftelli64(m_pFile);
#else
  if (fseeko(m_pFile, 0, SEEK_END) != 0) {
    return false;
  }
  const int64_t end = ftello(m_pFile);
#endif
  if (end < 0 || SeekTo(m_pFile, 0) != 0) {
    return false;
  }
  m_nSize = static_cast<uint64_t>(end);
  m_nFilePos = 0;
  return true;
}

bool InputFile::RawRead(uint64_t offset, void* dst, size_t n) {
  // Subtracting from the size, rather than adding offset and n, keeps huge values from wrapping
  // past the check.
  if (offset > m_nSize || n > m_nSize - offset) {
    return false;
  }
  // Sequential reads skip the seek. This relies on m_nFilePos following the real position, so
  // other code must not move m_pFile.
  if (m_nFilePos != offset) {
    if (SeekTo(m_pFile, offset) != 0) {
      m_bFailed = true;
      return false;
    }
    m_nFilePos = offset;
  }
  const size_t got = std::fread(dst, 1, n, m_pFile);
  m_nFilePos += got;
  if (got != n) {
    // The size was measured at open: a short read now is a failing device or
    // a file cut while we read it.
    m_bFailed = true;
    // Clears the stream's own error and end-of-file flags; m_bFailed still remembers the failure.
    std::clearerr(m_pFile);
    return false;
  }
  return true;
}

bool InputFile::ReadAt(uint64_t offset, void* dst, size_t n) {
  if (n == 0) {
    return offset <= m_nSize;
  }
  if (offset >= m_nWindowStart && offset - m_nWindowStart <= m_nWindowLength &&
      n <= m_nWindowLength - (offset - m_nWindowStart)) {
    std::memcpy(dst, m_window.data() + (offset - m_nWindowStart), n);
    return true;
  }
  // Leaves the window in place, so a large payload read does not discard the block being scanned.
  return RawRead(offset, dst, n);
}

const uint8_t* InputFile::View(uint64_t offset, size_t n) {
  if (offset > m_nSize || n > m_nSize - offset) {
    return nullptr;
  }
  if (offset >= m_nWindowStart && offset - m_nWindowStart <= m_nWindowLength &&
      n <= m_nWindowLength - (offset - m_nWindowStart)) {
    return m_window.data() + (offset - m_nWindowStart);
  }
  // Reads ahead to a full window but never past the end: for n = 8 at offset 1000000 of a
  // 1500000-byte file, want is 500000.
  const size_t want = static_cast<size_t>(std::min<uint64_t>(std::max(n, kWindowSize), m_nSize - offset));
  if (m_window.size() < want) {
    m_window.resize(want);
  }
  // The read overwrites the buffer, so the old window is dropped first; after a failure nothing
  // stale can be served.
  m_nWindowLength = 0;
  if (!RawRead(offset, m_window.data(), want)) {
    return nullptr;
  }
  m_nWindowStart = offset;
  m_nWindowLength = want;
  return m_window.data();
}

}  // namespace tolbex::asf
