// The object behind a talkback capture handle: a sound input device whose
// 10 ms buffers are encoded into voice frames (G.726, 16 kbit/s) and queued in
// a pipeline, from which the host takes 400 ms at a time.
//
// Threads: the device's notification thread encodes and stores frames; the
// host's thread reads them. Both go through the pipeline's lock.
#pragma once

#include <cstdint>
#include <memory>

namespace tolbex::audio {

class AudioDevice;
class AudioPipeline;

class AudioCapture {
 public:
  static constexpr uint32_t kCaptureBufferBytes = 160;
  static constexpr int32_t kReadBytes = 960;
  static constexpr int32_t kRingUnits = 500;
  static constexpr int32_t kRingUnitSize = 1024;

  AudioCapture();
  AudioCapture(const AudioCapture&) = delete;
  AudioCapture& operator=(const AudioCapture&) = delete;
  // Closes the input first, then releases the pipeline.
  virtual ~AudioCapture();

  // Creates the device and the pipeline and starts recording; false (with
  // nothing left open) when any of it cannot be had.
  bool Open();
  // Exactly 960 bytes of frames into buffer and 960 into *length: 1; or 0
  // when fewer are queued (nothing is taken) or an argument is null.
  int Read(uint8_t* buffer, int32_t* length);

  AudioPipeline* Pipeline() const { return m_pPipeline.get(); }
  AudioDevice* Device() const { return m_pDevice.get(); }

 private:
  std::unique_ptr<AudioDevice> m_pDevice;
  std::unique_ptr<AudioPipeline> m_pPipeline;
};

}  // namespace tolbex::audio
