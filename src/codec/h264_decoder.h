// The H.264 decoder of a stream channel: an AvcodecDecoder opened for H.264
// and the packed UYVY picture of the last decoded picture. Used only by the
// thread of the channel that owns it.
//
// Pictures of any even size up to kMaxWidth x kMaxHeight (and kMaxPixels) are
// taken; the packed picture starts at 720 x 576 and grows once per larger
// size. Odd or larger pictures are refused like a failed decode.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codec/avcodec_decoder.h"

namespace tolbex::codec {

class H264Decoder {
 public:
  static constexpr int32_t kCodecId = QV_CODEC_ID_H264;
  static constexpr int32_t kInitialPackedBytes = 720 * 576 * 2;
  static constexpr int32_t kMaxWidth = 4096;
  static constexpr int32_t kMaxHeight = 4096;
  static constexpr int64_t kMaxPixels = 4096LL * 2304;

  // The library base name is a seam for tests; callers keep the default.
  explicit H264Decoder(std::string libraryBaseName = kAvcodecLibraryName);
  H264Decoder(const H264Decoder&) = delete;
  H264Decoder& operator=(const H264Decoder&) = delete;
  virtual ~H264Decoder();

  // 1 when the library is bound and an H.264 decoder is open. width x height
  // is the stream's size, or 0 x 0 when not yet known; 0 for sizes that are
  // negative, odd or above the limits.
  int Open(int32_t width, int32_t height);
  // 1 when data gave a new picture, now in the packed picture; 0 otherwise
  // (the packed picture keeps the previous one).
  int DecodeToPacked(const uint8_t* data, int32_t size);
  // The last decoded picture as Y, V, U planes without gaps; destination
  // holds Width() x Height() x 3 / 2 bytes. Same output on every call.
  void CopyPlanar(uint8_t* destination) const;
  // The decoder type cannot be changed: setting reports 1, reading 0.
  int SetDecoderType(int32_t type);
  int GetDecoderType() const;

  // UYVY, Width() x 2 bytes per row.
  const uint8_t* PackedPicture() const { return m_packedPicture.data(); }
  int32_t Width() const { return m_nWidth; }
  int32_t Height() const { return m_nHeight; }

 private:
  static bool SizeAllowed(int32_t width, int32_t height);
  // Makes the packed picture hold width x height pixels.
  void ReservePacked(int32_t width, int32_t height);

  AvcodecDecoder m_decoder;
  int32_t m_nHeight = 0;
  int32_t m_nWidth = 0;
  std::vector<uint8_t> m_packedPicture;
};

}  // namespace tolbex::codec
