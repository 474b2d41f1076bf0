// MPEG-1 Layer II encoding of a stereo tone through libavcodec's "mp2"
// encoder: 48000 samples/s at 192 kbit/s, so every frame is 576 bytes, the
// audio frames of the recorders that carry MPEG audio.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace samplecard {

class Mp2ToneEncoder {
 public:
  static constexpr int kSampleRate = 48000;
  static constexpr int kFrameSamples = 1152;
  static constexpr size_t kFrameBytes = 576;

  Mp2ToneEncoder(double leftFrequency, double rightFrequency, double amplitude);
  ~Mp2ToneEncoder();
  Mp2ToneEncoder(const Mp2ToneEncoder&) = delete;
  Mp2ToneEncoder& operator=(const Mp2ToneEncoder&) = delete;

  bool IsOpen() const { return m_pContext != nullptr; }
  // Encodes the next 1152 samples; appends each 576-byte frame that is ready.
  bool Next(std::vector<std::vector<uint8_t>>* frames);

 private:
  AVCodecContext* m_pContext = nullptr;
  AVFrame* m_pFrame = nullptr;
  AVPacket* m_pPacket = nullptr;
  double m_left;
  double m_right;
  double m_amplitude;
  int64_t m_nSample = 0;
};

}  // namespace samplecard
