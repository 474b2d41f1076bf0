// Layers I and II: subband samples coded with explicit bit allocation and
// scale factors, then the polyphase synthesis.
#pragma once

#include "audio/mpeg_audio_layer.h"
#include "audio/mpeg_audio_synthesis.h"

namespace tolbex::audio::mpeg {

class MpegLayer12Decoder : public MpegLayerDecoder {
 public:
  MpegLayer12Decoder();
  ~MpegLayer12Decoder() override = default;

  void DecodeFrame(const MpegAudioHeader& header, const uint8_t* frame, uint8_t* out) override;

 private:
  void DecodeLayer1(const MpegAudioHeader& header, const uint8_t* frame, uint8_t* out);
  void DecodeLayer2(const MpegAudioHeader& header, const uint8_t* frame, uint8_t* out);
  // Runs the synthesis over m_aSamples[..][0..count) into interleaved PCM.
  void Synthesize(int channels, int count, uint8_t* out);

  MpegSynthesisFilter m_synthesis[2];
  // Dequantised subband samples per channel: [channel][time slot][subband].
  float m_aSamples[2][36][32];
};

}  // namespace tolbex::audio::mpeg
