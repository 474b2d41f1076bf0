// Helpers shared by the fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "scratch_folder.h"

namespace tolbex::fuzz {

// The folder of this process's files, removed when the target ends.
inline const std::string& ScratchFolder() {
  static const testsupport::ScratchFolder folder("tolbex-fuzz");
  return folder.Path();
}

// A file of this process that the readers that take a path open; each Write
// replaces its content.
class ScratchFile {
 public:
  explicit ScratchFile(const std::string& name) : m_path(std::filesystem::path(ScratchFolder()) / name) {}
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  virtual ~ScratchFile() {
    std::error_code ignored;
    std::filesystem::remove(m_path, ignored);
  }

  // The path, or an empty text when the file cannot be written.
  std::string Write(const uint8_t* data, size_t size) {
    std::FILE* file = std::fopen(m_path.c_str(), "wb");
    if (!file) return std::string();
    const bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && written ? m_path.string() : std::string();
  }

 private:
  std::filesystem::path m_path;
};

// Reads an input front to back; past the end every read gives 0.
class InputCursor {
 public:
  InputCursor(const uint8_t* data, size_t size) : m_pData(data), m_nSize(size) {}

  uint8_t Byte() { return m_nAt < m_nSize ? m_pData[m_nAt++] : 0; }
  uint32_t Word() {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(Byte()) << (8 * i);
    return value;
  }
  // Up to count bytes from the current position; *taken says how many.
  const uint8_t* Take(size_t count, size_t* taken) {
    *taken = count < m_nSize - m_nAt ? count : m_nSize - m_nAt;
    const uint8_t* at = m_pData + m_nAt;
    m_nAt += *taken;
    return at;
  }
  size_t Remaining() const { return m_nSize - m_nAt; }

 private:
  const uint8_t* m_pData;
  size_t m_nSize;
  size_t m_nAt = 0;
};

}  // namespace tolbex::fuzz
