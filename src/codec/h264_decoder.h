// The picture decoder of a stream channel: an AvcodecDecoder opened for H.264
// (or, for recordings that carry it, MPEG-4 visual) and the packed UYVY
// picture of the last decoded picture. Used only by the thread of the channel
// that owns it.
//
// Pictures of any even size up to kMaxWidth x kMaxHeight (and kMaxPixels) are
// taken; odd or larger pictures are refused like a failed decode. A decoded
// picture stays in the codec library's planes, and is packed into UYVY only
// when the packed picture is asked for; the packed picture is allocated then
// (720 x 576 at first, grown once per larger size).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/frame_queue.h"
#include "base/video_codec_kind.h"
#include "codec/avcodec_decoder.h"
#include "codec/decode_ahead.h"

namespace tolbex::codec {

class H264Decoder {
 public:
  static constexpr int32_t kCodecId = QV_CODEC_ID_H264;
  static constexpr int32_t kInitialPackedBytes = 720 * 576 * 2;
  static constexpr int32_t kMaxWidth = 4096;
  static constexpr int32_t kMaxHeight = 4096;
  static constexpr int64_t kMaxPixels = 4096LL * 2304;

  // Planar 4:2:0 rows of the last picture, in the codec library's memory.
  struct Planes {
    const uint8_t* y = nullptr;
    const uint8_t* u = nullptr;
    const uint8_t* v = nullptr;
    int32_t yStride = 0;
    int32_t chromaStride = 0;
  };

  // The library base name is a seam for tests; callers keep the default.
  explicit H264Decoder(std::string libraryBaseName = kAvcodecLibraryName);
  H264Decoder(const H264Decoder&) = delete;
  H264Decoder& operator=(const H264Decoder&) = delete;
  virtual ~H264Decoder();

  // 1 when the library is bound and a decoder of the kind is open (H.264
  // unless MPEG-4 is asked for). width x height is the stream's size, or
  // 0 x 0 when not yet known; 0 for sizes that are negative, odd or above the
  // limits.
  int Open(int32_t width, int32_t height, base::VideoCodecKind kind = base::VideoCodecKind::kH264);
  // 1 when data gave a new picture; 0 otherwise (the last picture stays).
  int Decode(const uint8_t* data, int32_t size);
  // Decode, and the new picture packed at once.
  int DecodeToPacked(const uint8_t* data, int32_t size);
  // Decoding ahead of the frames of queue, which the caller takes and hands
  // to DecodeTaken (null stops it; the queue is the same at every call).
  // Pictures stay those of one-at-a-time decoding: the ahead decoder's only
  // where they follow what was decoded.
  void SetDecodeAhead(base::FrameQueue* queue);
  // The frames the queue should hold while decoding ahead; 0 when not.
  int32_t FramesWanted() const;
  // Decode for the frame numbered serial just taken from the queue.
  int DecodeTaken(uint64_t serial, const uint8_t* data, int32_t size);
  // Decodes with the library alone, outside the log (a file player's exact
  // positioning decodes pictures it does not show): the log is dropped, so
  // the library goes on from here and decoding ahead again from the next IDR.
  int DecodeAlone(const uint8_t* data, int32_t size);
  // The last decoded picture as Y, V, U planes without gaps; destination
  // holds Width() x Height() x 3 / 2 bytes. Same output on every call.
  void CopyPlanar(uint8_t* destination) const;
  // Makes a picture decoded before (Y, V, U planes without gaps, as
  // CopyPlanar writes them) the last picture, so that it is drawn and read
  // back like a decoded one; the decoder's own state is not touched. 0 for a
  // size that is not allowed.
  int UsePicture(const uint8_t* yv12, int32_t width, int32_t height);
  // The decoder type cannot be changed: setting reports 1, reading 0.
  int SetDecoderType(int32_t type);
  int GetDecoderType() const;

  // The last picture as UYVY, Width() x 2 bytes per row (packed now when it
  // was not yet).
  const uint8_t* PackedPicture();
  // The last picture's planes; all null before the first picture.
  const Planes& LastPlanes() const { return m_planes; }
  int32_t Width() const { return m_nWidth; }
  int32_t Height() const { return m_nHeight; }

 private:
  static bool SizeAllowed(int32_t width, int32_t height);
  // Makes the packed picture hold width x height pixels.
  void ReservePacked(int32_t width, int32_t height);
  // Packs the planes when the packed picture does not hold them yet.
  void EnsurePacked();
  // The ahead decoder's picture becomes the last picture.
  void Adopt(const DecodeAhead::Picture& picture);
  // Keeps the access unit for decoding again; the log restarts at an IDR.
  void Log(const uint8_t* data, int32_t size, bool idr);
  // Decodes the logged access units before end the library has not seen.
  void CatchUp(size_t end);

  AvcodecDecoder m_decoder;
  int32_t m_nHeight = 0;
  int32_t m_nWidth = 0;
  std::vector<uint8_t> m_packedPicture;
  // The picture UsePicture was given, while it is the last picture.
  std::vector<uint8_t> m_still;
  Planes m_planes;
  bool m_bPacked = true;  // the packed picture holds the last picture
  bool m_bAdopted = false;  // the planes are the ahead decoder's

  // Decoding ahead. The library decodes one access unit at a time what the
  // ahead decoder does not give; the access units since the last IDR are
  // kept so that it can catch up on those it did not see.
  std::unique_ptr<DecodeAhead> m_pAhead;
  bool m_bH264 = true;  // the decoder is open for H.264
  bool m_bAheadOn = false;
  bool m_bAheadRefused = false;  // no decoding ahead could be started
  uint64_t m_nLastSerial = 0;      // the access unit decoded last
  std::vector<uint8_t> m_log;      // access units since the last IDR
  std::vector<uint32_t> m_logSizes;
  size_t m_nLibraryDone = 0;       // of them, those the library decoded
  bool m_bLogValid = false;        // the log starts at an IDR
};

}  // namespace tolbex::codec
