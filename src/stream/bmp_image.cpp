#include "stream/bmp_image.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "base/byte_reader.h"
#include "platform/file_position.h"

namespace tolbex::stream {

namespace {

constexpr size_t kFileHeaderSize = 14;
constexpr size_t kInfoHeaderMinSize = 40;
// Larger images are not icons; refusing them keeps a bad header from asking
// for gigabytes.
constexpr int64_t kMaxSourcePixels = 4096 * 4096;

// The fields of the file and information headers that matter here.
struct BmpHeader {
  uint32_t dataOffset = 0;
  uint32_t infoSize = 0;
  int32_t width = 0;
  int32_t height = 0;
  uint16_t bitCount = 0;
  uint32_t compression = 0;
};

bool ParseHeader(const uint8_t* bytes, size_t size, BmpHeader* header) {
  base::ByteReader reader(bytes, size);
  uint16_t magic = 0, planes = 0;
  uint32_t fileSize = 0, reserved = 0, width = 0, height = 0;
  if (!reader.ReadLe16(&magic) || magic != ('B' | 'M' << 8)) return false;
  if (!reader.ReadLe32(&fileSize) || !reader.ReadLe32(&reserved) || !reader.ReadLe32(&header->dataOffset)) return false;
  if (!reader.ReadLe32(&header->infoSize) || !reader.ReadLe32(&width) || !reader.ReadLe32(&height)) return false;
  if (!reader.ReadLe16(&planes) || !reader.ReadLe16(&header->bitCount)) return false;
  if (!reader.ReadLe32(&header->compression)) return false;
  header->width = static_cast<int32_t>(width);
  header->height = static_cast<int32_t>(height);
  return true;
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// Reads count bytes at offset; false when the file holds fewer (a folder
// holds none).
bool ReadAt(std::FILE* file, uint32_t offset, uint8_t* bytes, size_t count) {
  if (!platform::SeekFile(file, offset, SEEK_SET)) return false;
  return std::fread(bytes, 1, count, file) == count;
}

}  // namespace

bool LoadBmpScaled(const char* path, int32_t width, int32_t height, std::vector<uint8_t>* pixels) {
  if (!path || !pixels || width <= 0 || height <= 0) return false;
  // The headers first: only the pixel rows they describe are read, so a
  // folder or a huge file costs no more than the image.
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path, "rb"));
  if (!file) return false;
  uint8_t bytes[kFileHeaderSize + kInfoHeaderMinSize];
  BmpHeader header;
  if (!ReadAt(file.get(), 0, bytes, sizeof bytes) || !ParseHeader(bytes, sizeof bytes, &header)) return false;
  const int32_t sourceWidth = header.width;
  const uint16_t bitCount = header.bitCount;
  if (header.infoSize < kInfoHeaderMinSize || sourceWidth <= 0 || header.height == 0 || header.height == INT32_MIN) {
    return false;
  }
  if ((bitCount != 24 && bitCount != 32) || (header.compression != 0 && !(header.compression == 3 && bitCount == 32))) {
    return false;
  }
  bool topDown = header.height < 0;
  int32_t sourceHeight = std::abs(header.height);
  if (static_cast<int64_t>(sourceWidth) * sourceHeight > kMaxSourcePixels) return false;

  size_t bytesPerPixel = bitCount / 8;
  size_t stride = (static_cast<size_t>(sourceWidth) * bytesPerPixel + 3) & ~static_cast<size_t>(3);
  std::vector<uint8_t> rows(stride * static_cast<size_t>(sourceHeight));
  if (!ReadAt(file.get(), header.dataOffset, rows.data(), rows.size())) return false;
  const uint8_t* data = rows.data();

  pixels->assign(static_cast<size_t>(width) * height * 3, 0);
  for (int32_t y = 0; y < height; ++y) {
    // Output rows are bottom-up, as are the rows of an ordinary BMP file.
    int32_t sourceRowFromBottom = static_cast<int32_t>(static_cast<int64_t>(y) * sourceHeight / height);
    int32_t sourceRow = topDown ? sourceHeight - 1 - sourceRowFromBottom : sourceRowFromBottom;
    const uint8_t* row = data + static_cast<size_t>(sourceRow) * stride;
    uint8_t* out = pixels->data() + static_cast<size_t>(y) * width * 3;
    for (int32_t x = 0; x < width; ++x) {
      int32_t sourceX = static_cast<int32_t>(static_cast<int64_t>(x) * sourceWidth / width);
      const uint8_t* p = row + static_cast<size_t>(sourceX) * bytesPerPixel;
      out[3 * x] = p[0];
      out[3 * x + 1] = p[1];
      out[3 * x + 2] = p[2];
    }
  }
  return true;
}

}  // namespace tolbex::stream
