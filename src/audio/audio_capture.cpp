#include "audio/audio_capture.h"

#include "audio/audio_device.h"
#include "audio/audio_pipeline.h"

namespace tolbex::audio {

AudioCapture::AudioCapture() = default;

AudioCapture::~AudioCapture() {
  // The device's notification thread writes into the pipeline: stop it first.
  if (m_pDevice) m_pDevice->CloseInput();
  m_pDevice.reset();
  m_pPipeline.reset();
}

bool AudioCapture::Open() {
  m_pDevice = std::make_unique<AudioDevice>();
  m_pPipeline = std::make_unique<AudioPipeline>();
  // The ring holds voice frames, which must reach the host untouched.
  m_pPipeline->SetContent(AudioContent::Encoded);
  if (!m_pPipeline->Allocate(kRingUnits, kRingUnitSize)) {
    m_pDevice.reset();
    m_pPipeline.reset();
    return false;
  }
  m_pDevice->SetPipeline(m_pPipeline.get());
  platform::WaveFormat format;
  if (!m_pDevice->OpenInput(&format, kCaptureBufferBytes)) {
    m_pDevice->CloseInput();
    m_pDevice.reset();
    m_pPipeline.reset();
    return false;
  }
  return true;
}

int AudioCapture::Read(uint8_t* buffer, int32_t* length) {
  if (!m_pPipeline || !buffer || !length) return 0;
  if (m_pPipeline->Read(buffer, kReadBytes) != kReadBytes) return 0;
  *length = kReadBytes;
  return 1;
}

}  // namespace tolbex::audio
