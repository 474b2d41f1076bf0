// IMA ADPCM (DVI) coding of 16-bit samples into 4-bit codes, one sample at a
// time. The predictor and step index are the whole state, so a frame format
// can carry them in its header and a decoder can start from any frame.
#pragma once

#include <cstdint>

namespace tolbex::audio {

class ImaAdpcmCoder {
 public:
  static constexpr int kMaxStepIndex = 88;

  ImaAdpcmCoder() = default;
  ImaAdpcmCoder(int predictor, int stepIndex) { SetState(predictor, stepIndex); }
  virtual ~ImaAdpcmCoder() = default;

  // Predictor is clamped to 16 bits, the step index to 0..88.
  void SetState(int predictor, int stepIndex);
  int Predictor() const { return m_nPredictor; }
  int StepIndex() const { return m_nStepIndex; }

  // Returns the 4-bit code of the sample and moves the predictor to what a
  // decoder will reconstruct from it.
  uint8_t Encode(int16_t sample);
  // Decodes one 4-bit code (the high bits are ignored) into the next sample.
  int16_t Decode(uint8_t code);

 private:
  int m_nPredictor = 0;
  int m_nStepIndex = 0;
};

}  // namespace tolbex::audio
