// The decoder of one MPEG audio layer, holding the histories of one stream.
#pragma once

#include <cstdint>

#include "audio/mpeg_audio_header.h"

namespace tolbex::audio::mpeg {

class MpegLayerDecoder {
 public:
  virtual ~MpegLayerDecoder() = default;

  // Decodes one frame whose header is `header` and whose header.nFrameBytes
  // bytes are all readable at `frame`, writing header.OutputBytes() bytes of
  // 16-bit little-endian PCM (channels interleaved) to `out`.
  virtual void DecodeFrame(const MpegAudioHeader& header, const uint8_t* frame, uint8_t* out) = 0;
};

}  // namespace tolbex::audio::mpeg
