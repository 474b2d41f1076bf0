// Captures of a StreamChannel's picture: the JPEG snapshot and the parts of
// split pictures.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "base/scoped_lock.h"
#include "capture/jpeg_writer.h"
#include "capture/picture_part.h"
#include "capture/snapshot_colour.h"
#include "stream/stream_channel.h"

namespace tolbex::stream {

namespace {
constexpr int32_t kDefaultFullWidth = 720;
constexpr int32_t kDefaultFullHeight = 576;
}  // namespace

// Holds the decode lock until the JPEG is written, so the decoder's picture can't change during
// the conversion, but decoding waits meanwhile. The request is stored even when no picture exists
// yet and the call returns 0.
int StreamChannel::CaptureImage(const char* fileName, int32_t quality, void* out) {
  if (!fileName) return 0;
  const size_t length = std::strlen(fileName);
  if (length == 0 || length > capture::kMaxSnapshotName) return 0;
  base::ScopedLock lock(m_decodeLock);
  std::memcpy(m_szSnapshotName.data(), fileName, length + 1);
  m_nSnapshotQuality = quality;
  m_pSnapshotOut = out;
  if (!m_pDecoder) return 0;
  const uint8_t* picture = m_pDecoder->PackedPicture();
  const int32_t width = m_pDecoder->Width(), height = m_pDecoder->Height();
  if (!picture || width <= 0 || height <= 0) return 0;
  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  try {
    // The buffer only grows, so a smaller picture later reuses it.
    if (m_snapshotPicture.size() < pixels * 3) m_snapshotPicture.resize(pixels * 3);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  capture::SnapshotColour(picture, m_snapshotPicture.data(), pixels, capture::PixelOrder::kRgb);
  return capture::JpegWriter(m_szSnapshotName.data(), m_snapshotPicture.data(), width, height, 1,
                             m_nSnapshotQuality);
}

// Reads the whole picture into a temporary buffer, then cuts out the part that the view, subtype
// and index select. The size, width and height outputs are written only on success.
int StreamChannel::ReadPicturePart(int32_t index, uint8_t* buffer, int32_t* size, int32_t* width, int32_t* height) {
  if (!buffer || !size || !width || !height || *size < kSplitCaptureSize) return 0;
  std::vector<uint8_t> whole;
  try {
    whole.resize(kSplitCaptureSize);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  int32_t wholeSize = kSplitCaptureSize, fullWidth = 0, fullHeight = 0;
  if (!ReadPicture24(whole.data(), &wholeSize, &fullWidth, &fullHeight)) return 0;
  // An unknown size falls back to 720 x 576, which at 3 bytes per pixel takes 1244160 bytes and
  // fits the 1658880-byte buffer.
  if (fullWidth <= 0 || fullHeight <= 0) {
    fullWidth = kDefaultFullWidth;
    fullHeight = kDefaultFullHeight;
  }
  capture::PartRect part;
  if (!capture::LocatePart(m_nCurrentView, m_nStreamSubtype, index, fullWidth, fullHeight, &part)) return 0;
  // The caller's original size bounds the copy; the size reported afterwards is the fixed capture
  // size, whatever the part's dimensions.
  if (!capture::CopyPart(whole.data(), fullWidth, fullHeight, part, buffer, *size)) return 0;
  *size = kSplitCaptureSize;
  *width = part.width;
  *height = part.height;
  return 1;
}

}  // namespace tolbex::stream
