#include "audio/voice_codec.h"

#include "base/little_endian.h"

namespace tolbex::audio {

int16_t VoiceCodec::DecoderModeFor(int32_t frameSize) {
  switch ((frameSize - 4) / 20) {
    case 2:
      return HI_VOICE_MODE_G726_16K;
    case 3:
      return HI_VOICE_MODE_G726_24K;
    case 4:
      return HI_VOICE_MODE_G726_32K;
    default:
      return HI_VOICE_MODE_G726_40K;
  }
}

int32_t VoiceCodec::DecodeFrame(const uint8_t* frame, int32_t frameSize, int16_t* samples) {
  if (!frame || !samples || frameSize < 4) return 0;
  if (!m_bDecoderModeChosen) {
    HI_VOICE_DecReset(m_decoderState, DecoderModeFor(frameSize));
    m_bDecoderModeChosen = 1;
  }
  // The codec reads the payload length from the frame itself; a frame that
  // claims more than its slot would make it read past the block.
  const int32_t words = base::LoadLe16(frame + 2);
  if (4 + 2 * words > frameSize) return 0;
  int16_t count = 0;
  if (HI_VOICE_DecodeFrame(m_decoderState, frame, samples, &count) != HI_VOICE_OK || count <= 0) return 0;
  return 2 * count;
}

bool VoiceCodec::ResetEncoder(int16_t mode) { return HI_VOICE_EncReset(m_encoderState, mode) == HI_VOICE_OK; }

bool VoiceCodec::EncodeFrame(const int16_t* samples, int16_t count, uint8_t* frame) {
  return HI_VOICE_EncodeFrame(m_encoderState, samples, frame, count) == HI_VOICE_OK;
}

}  // namespace tolbex::audio
