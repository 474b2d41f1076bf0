/*
 * Writes a picture of 0xRRGGBB pixels as an uncompressed RGB PNG. WritePng lays out the rows,
 * wraps them in a zlib stream, then frames that stream as chunks with AppendChunk, which takes its
 * checksums from Crc. The file is opened only once all its bytes stand in memory.
 */
#include "platform/png.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

namespace tolbex::platform {

namespace {

const std::array<uint32_t, 256>& CrcTable() {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      // One step per bit of the reflected CRC-32 polynomial, lowest bit first.
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  return table;
}

// Returns the running value without the final inversion, which AppendChunk applies.
uint32_t Crc(const uint8_t* data, size_t length, uint32_t crc = 0xFFFFFFFFu) {
  const auto& table = CrcTable();
  for (size_t i = 0; i < length; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

void PutBigEndian(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

void AppendChunk(std::vector<uint8_t>& file, const char* type, const std::vector<uint8_t>& data) {
  PutBigEndian(file, static_cast<uint32_t>(data.size()));
  size_t typeStart = file.size();
  file.insert(file.end(), type, type + 4);
  file.insert(file.end(), data.begin(), data.end());
  // The checksum covers type and data but not the length, hence typeStart is taken after the
  // length is written.
  PutBigEndian(file, Crc(file.data() + typeStart, file.size() - typeStart) ^ 0xFFFFFFFFu);
}

}  // namespace

bool WritePng(const std::string& path, const uint32_t* pixels, int32_t width, int32_t height) {
  if (!pixels || width <= 0 || height <= 0) return false;
  std::vector<uint8_t> raw;
  // Each row is a filter byte and three bytes per pixel: a 2 x 2 picture takes 2 * (1 + 6) = 14
  // bytes.
  raw.reserve(static_cast<size_t>(height) * (1 + static_cast<size_t>(width) * 3));
  for (int32_t y = 0; y < height; ++y) {
    raw.push_back(0);  // no row filter
    for (int32_t x = 0; x < width; ++x) {
      uint32_t p = pixels[static_cast<size_t>(y) * width + x];
      raw.push_back(static_cast<uint8_t>(p >> 16));
      raw.push_back(static_cast<uint8_t>(p >> 8));
      raw.push_back(static_cast<uint8_t>(p));
    }
  }
  // zlib stream of stored blocks of at most 65535 bytes.
  std::vector<uint8_t> zlib{0x78, 0x01};
  // Adler-32 of the raw bytes, without the block headers; reducing at each step keeps both sums
  // far from overflow.
  uint32_t a = 1, b = 0;
  for (uint8_t byte : raw) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  size_t offset = 0;
  do {
    size_t block = std::min<size_t>(65535, raw.size() - offset);
    // Only the final block carries the end mark: 70000 raw bytes give blocks of 65535 and 4465,
    // and the second is marked.
    bool last = offset + block == raw.size();
    zlib.push_back(last ? 1 : 0);
    zlib.push_back(static_cast<uint8_t>(block));
    zlib.push_back(static_cast<uint8_t>(block >> 8));
    // A stored block repeats its length inverted, low byte first, so that a decoder can check it.
    zlib.push_back(static_cast<uint8_t>(~block));
    zlib.push_back(static_cast<uint8_t>(~block >> 8));
    zlib.insert(zlib.end(), raw.begin() + static_cast<std::ptrdiff_t>(offset),
                raw.begin() + static_cast<std::ptrdiff_t>(offset + block));
    offset += block;
  } while (offset < raw.size());
  PutBigEndian(zlib, (b << 16) | a);

  std::vector<uint8_t> file{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> header;
  PutBigEndian(header, static_cast<uint32_t>(width));
  PutBigEndian(header, static_cast<uint32_t>(height));
  header.insert(header.end(), {8, 2, 0, 0, 0});  // 8-bit RGB, no interlace
  AppendChunk(file, "IHDR", header);
  AppendChunk(file, "IDAT", zlib);
  AppendChunk(file, "IEND", {});

  FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return false;
  bool ok = std::fwrite(file.data(), 1, file.size(), out) == file.size();
  // fclose stands first so that the file is closed even after a short write; it also reports
  // errors in flushing buffered bytes.
  ok = (std::fclose(out) == 0) && ok;
  return ok;
}

}  // namespace tolbex::platform
