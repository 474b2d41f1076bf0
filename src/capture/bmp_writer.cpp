/*
 * Checks the arguments and sizes, builds both headers in memory, then writes them and the pixel
 * rows through one stdio stream. The file is opened only after the checks, so refused arguments
 * leave an existing file untouched. A write that fails later leaves a partial file behind.
 */
#include "capture/bmp_writer.h"

#include <array>
#include <cstdio>
#include <limits>
#include <memory>

namespace tolbex::capture {

namespace {

constexpr size_t kFileHeaderSize = 14;
constexpr size_t kInfoHeaderSize = 40;

// Stores the low byte first, whatever the byte order of the machine.
void Put16(uint8_t* at, uint32_t v) {
  at[0] = static_cast<uint8_t>(v);
  at[1] = static_cast<uint8_t>(v >> 8);
}

void Put32(uint8_t* at, uint32_t v) {
  Put16(at, v & 0xFFFF);
  Put16(at + 2, v >> 16);
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

int32_t BmpWriter(const char* fileName, const uint8_t* data, int64_t dataLength, int32_t width, int32_t height) {
  if (!fileName || !*fileName || !data || width <= 0 || height <= 0) return 0;
  const int64_t rowBytes = int64_t{width} * 3;
  // Rounds up to a multiple of 4: width 5 gives 15 bytes and a stride of 16, width 4 stays at 12.
  const int64_t stride = (rowBytes + 3) / 4 * 4;
  const int64_t largest = std::numeric_limits<uint32_t>::max() - static_cast<int64_t>(kFileHeaderSize + kInfoHeaderSize);
  // Dividing keeps the test itself from overflowing, and passing it means the whole file size fits
  // its 32-bit field.
  if (stride > largest / height) return 0;
  const int64_t imageSize = stride * height;
  if (dataLength < rowBytes * height) return 0;

  std::array<uint8_t, kFileHeaderSize + kInfoHeaderSize> header{};
  uint8_t* file = header.data();
  Put16(file, 0x4D42);
  Put32(file + 2, static_cast<uint32_t>(kFileHeaderSize + kInfoHeaderSize + imageSize));
  Put32(file + 10, kFileHeaderSize + kInfoHeaderSize);
  uint8_t* info = file + kFileHeaderSize;
  Put32(info, kInfoHeaderSize);
  Put32(info + 4, static_cast<uint32_t>(width));
  Put32(info + 8, static_cast<uint32_t>(height));
  Put16(info + 12, 1);
  Put16(info + 14, 24);
  Put32(info + 20, static_cast<uint32_t>(imageSize));

  std::unique_ptr<std::FILE, FileCloser> out(std::fopen(fileName, "wb"));
  if (!out) return 0;
  if (std::fwrite(header.data(), 1, header.size(), out.get()) != header.size()) return 0;
  const uint8_t padding[3] = {0, 0, 0};
  const size_t padBytes = static_cast<size_t>(stride - rowBytes);
  if (padBytes == 0) {
    if (std::fwrite(data, 1, static_cast<size_t>(imageSize), out.get()) != static_cast<size_t>(imageSize)) return 0;
  } else {
    for (int32_t row = 0; row < height; ++row) {
      const uint8_t* in = data + row * rowBytes;
      if (std::fwrite(in, 1, static_cast<size_t>(rowBytes), out.get()) != static_cast<size_t>(rowBytes)) return 0;
      if (std::fwrite(padding, 1, padBytes, out.get()) != padBytes) return 0;
    }
  }
  // Closing flushes buffered data, so its result counts too; release() keeps the deleter from
  // closing the stream twice.
  return std::fclose(out.release()) == 0 ? 1 : 0;
}

}  // namespace tolbex::capture
