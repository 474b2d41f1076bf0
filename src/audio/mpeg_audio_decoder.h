// MpegAudioDecoder: MPEG audio frames (Layers I, II and III of MPEG-1, the
// lower sampling rates of MPEG-2 and MPEG 2.5) to 16-bit PCM, one frame a call.
//
// Contract:
// - Start(frame) reads the first frame's header, fixes the stream parameters
//   (version, layer, sampling rate, channels, output size) and sets up the
//   decoder of that layer. It allocates everything the decoder needs; Decode
//   allocates nothing.
// - Decode(frame) decodes one frame into the output block and returns it. The
//   block holds 16-bit little-endian samples, left/right interleaved for
//   stereo, joint stereo and dual channel, one channel for single channel:
//   384 samples per channel for Layer I, 1152 for Layer II and MPEG-1 Layer
//   III, 576 for Layer III at the lower rates. OutputBytesPerFrame() of it are valid.
// - Only the lowest 31 of the 32 subbands are synthesised; subband 31 is
//   always silent.
// - A frame that is not decoded (invalid header, a header that does not match
//   the stream's version, layer, sampling rate or channel count, or a frame
//   longer than the bytes given) leaves the output block as it was: the
//   previous frame's samples, zeros before the first. Decode still returns it.
// - The decoding state (synthesis and overlap histories, the Layer III bit
//   reservoir) belongs to each object: two decoders never share histories, and
//   one object is used by one thread at a time; no library-wide lock exists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "audio/mpeg_audio_header.h"

namespace tolbex::audio {

namespace mpeg {
class MpegLayerDecoder;
}

class MpegAudioDecoder {
 public:
  // Start results.
  static constexpr int32_t kStartOk = 0;
  // The first frame's header is invalid; the decoder stays unstarted.
  static constexpr int32_t kStartBadHeader = 2;
  // Memory for the decoder could not be had; the decoder stays unstarted.
  static constexpr int32_t kStartNoMemory = 3;

  // The frame size of recorder streams, the default length of Start and Decode.
  static constexpr size_t kStreamFrameBytes = 576;
  // The output block always holds the largest frame (1152 stereo samples),
  // so an owner that copies 4608 bytes never reads past it.
  static constexpr size_t kOutputBlockBytes = 4608;

  MpegAudioDecoder();
  MpegAudioDecoder(const MpegAudioDecoder&) = delete;
  MpegAudioDecoder& operator=(const MpegAudioDecoder&) = delete;
  virtual ~MpegAudioDecoder();

  // 0 on success or when already started (nothing changes then); 2 when the
  // header in the first `length` bytes of `frame` is invalid; 3 when out of memory.
  int32_t Start(const uint8_t* frame, size_t length = kStreamFrameBytes);

  // Decodes the frame at `frame`, of which `length` bytes are readable. Never
  // reads beyond them: a frame whose header claims more is not decoded.
  // Returns the output block, or null before a successful Start.
  const uint8_t* Decode(const uint8_t* frame, size_t length = kStreamFrameBytes);

  bool IsStarted() const { return m_bStarted; }
  // The stream parameters fixed by Start (zero before).
  int OutputBytesPerFrame() const { return m_nOutputBytes; }
  int SampleRate() const { return m_stream.nSampleRate; }
  int Channels() const { return m_stream.nChannels; }
  int Layer() const { return m_stream.nLayer; }

 private:
  bool m_bStarted;
  mpeg::MpegAudioHeader m_stream;
  int m_nOutputBytes;
  std::unique_ptr<uint8_t[]> m_pOutput;
  std::unique_ptr<mpeg::MpegLayerDecoder> m_pLayer;
};

}  // namespace tolbex::audio
