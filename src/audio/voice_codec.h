// The voice codec states an audio pipeline needs: one decoder for the voice
// frames of a stream and one encoder for talkback.
//
// The decoder's mode is chosen by the size of the first frame it sees and kept
// for the codec's life, so consecutive frames of a stream decode as one signal.
// Not locked: one thread at a time per codec.
#pragma once

#include <cstdint>

#include "tolbex.h"

namespace tolbex::audio {

class VoiceCodec {
 public:
  VoiceCodec() = default;
  VoiceCodec(const VoiceCodec&) = delete;
  VoiceCodec& operator=(const VoiceCodec&) = delete;
  virtual ~VoiceCodec() = default;

  // Decodes one frame occupying frameSize bytes into samples (room for
  // HI_VOICE_MAX_SAMPLES). Returns the decoded byte count, 0 when the frame
  // was rejected, including a frame whose header announces more payload than
  // its frameSize bytes hold.
  int32_t DecodeFrame(const uint8_t* frame, int32_t frameSize, int16_t* samples);

  // Prepares the encoder for a mode; false for a mode the codec refuses.
  bool ResetEncoder(int16_t mode);
  // Encodes count samples into one frame (room for 4 + 2 * 255 bytes).
  bool EncodeFrame(const int16_t* samples, int16_t count, uint8_t* frame);

  bool DecoderModeChosen() const { return m_bDecoderModeChosen != 0; }

  // The decoder mode for frames of frameSize bytes (20 ms of 2, 3, 4 or 5-bit
  // G.726 codes; anything else is taken as 5-bit).
  static int16_t DecoderModeFor(int32_t frameSize);

 private:
  alignas(8) uint8_t m_decoderState[HI_VOICE_STATE_SIZE] = {};
  alignas(8) uint8_t m_encoderState[HI_VOICE_STATE_SIZE] = {};
  int32_t m_bDecoderModeChosen = 0;
};

}  // namespace tolbex::audio
