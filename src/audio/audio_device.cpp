/*
 * Opens and closes the sound devices and keeps their buffers moving between device and pipeline.
 * An open allocates two buffers, marks the side open and queues them; from then on each Done
 * notification leads to Refill or Capture, which normally queue the same buffer again. The state
 * byte controls this circulation: a close sets it to closing first, so that buffers handed back by
 * Reset stay out. Buffers are freed only after the device object is gone, because a notification
 * may still be using them.
 */
#include "audio/audio_device.h"

#include <climits>
#include <cstring>
#include <new>

#include "audio/audio_pipeline.h"
#include "base/scoped_lock.h"

namespace tolbex::audio {

using platform::WaveFormat;
using platform::WaveHeader;
using platform::WaveMessage;

namespace {

struct ModeEntry {
  uint16_t formatTag;
  uint16_t channels;
  uint32_t samplesPerSec;
  uint32_t avgBytesPerSec;
  uint16_t blockAlign;
  uint16_t bitsPerSample;
  uint32_t bufferBytes;
};

// Indexed directly by OutputMode, so the rows must keep that order. Average bytes are rate times
// block size, as in 48000 * 4 = 192000. The buffer size sets the refill interval: 9216 / 192000 is
// 48 ms, or two decoded MPEG frames of 4608 bytes, and 1600 / 16000 is 100 ms.
constexpr ModeEntry kModes[] = {
    {platform::kWaveFormatMuLaw, 1, 8000, 8000, 1, 8, 508},
    {platform::kWaveFormatPcm, 2, 48000, 192000, 4, 16, 9216},
    {platform::kWaveFormatPcm, 1, 8000, 16000, 2, 16, 4050},
    {platform::kWaveFormatPcm, 1, 8000, 16000, 2, 16, 1600},
};

// A reset may race with a refill that queued its buffer again just before the
// closing state was seen; a second reset takes that buffer back too.
constexpr int kCloseAttempts = 3;

// Gives both buffers or neither: if the second allocation fails, the first is released too.
bool AllocateBuffers(std::array<std::unique_ptr<uint8_t[]>, 2>& buffers, uint32_t size) {
  try {
    for (auto& buffer : buffers) buffer = std::make_unique<uint8_t[]>(size);
  } catch (const std::bad_alloc&) {
    for (auto& buffer : buffers) buffer.reset();
    return false;
  }
  return true;
}

}  // namespace

AudioDevice::AudioDevice()
    : m_pOutputClosed(platform::Event::Create(false, false)), m_pInputClosed(platform::Event::Create(false, false)) {}

// The pipeline is not owned and notifications use it until both sides are closed, so it must
// outlive this object or at least both closes.
AudioDevice::~AudioDevice() {
  CloseOutput();
  CloseInput();
}

bool AudioDevice::OutputFormat(int32_t mode, WaveFormat* format, uint32_t* bufferBytes) {
  if (mode < kOutputMuLaw || mode > kOutputVoice) return false;
  const ModeEntry& entry = kModes[mode];
  if (format) {
    *format = WaveFormat{entry.formatTag,  entry.channels,      entry.samplesPerSec, entry.avgBytesPerSec,
                         entry.blockAlign, entry.bitsPerSample, 0};
  }
  if (bufferBytes) *bufferBytes = entry.bufferBytes;
  return true;
}

uint8_t AudioDevice::SilenceByte(const WaveFormat& format) {
  // Must come before the bit test: mu-law also has 8 bits per sample and would otherwise get the
  // PCM value 0x80.
  if (format.formatTag == platform::kWaveFormatMuLaw) return 0xFF;
  return format.bitsPerSample == 8 ? 0x80 : 0x00;
}

bool AudioDevice::OpenOutput(int32_t mode) {
  base::ScopedLock lock(m_lock);
  // Only the open state refuses. A side left in closing, because its device never confirmed, can
  // be opened again.
  if (m_nOutputState.load() == kStateOpen) return false;
  WaveFormat format;
  uint32_t size = 0;
  if (!OutputFormat(mode, &format, &size)) return false;
  if (!AllocateBuffers(m_pOutputBuffers, size)) return false;
  m_nOutputBufferSize = size;
  m_nSilence = SilenceByte(format);
  for (size_t i = 0; i < m_outputHeaders.size(); ++i) {
    // Both buffers are queued with silence before any pipeline data, which delays the first sound
    // by two buffers: in mode 0, 2 * 508 bytes at 8000 bytes/s, or 127 ms.
    std::memset(m_pOutputBuffers[i].get(), m_nSilence, size);
    m_outputHeaders[i] = WaveHeader{};
    m_outputHeaders[i].data = m_pOutputBuffers[i].get();
    m_outputHeaders[i].bufferLength = size;
    m_outputHeaders[i].flags = platform::kWaveHeaderBeginLoop | platform::kWaveHeaderEndLoop;
    m_outputHeaders[i].loops = 1;
  }
  m_nUnderruns = 0;
  // A close notification that arrived after its wait had timed out leaves the event set; without
  // this, the next close would not wait for its own notification.
  m_pOutputClosed->Reset();
  auto device = platform::Waves().OpenOutput(format, &AudioDevice::OutputRoutine, this);
  if (!device) {
    FreeOutputBuffers();
    return false;
  }
  // The state is not open yet, so CloseOutput would do nothing; this path has to release the
  // device and buffers itself.
  if (!device->PrepareHeader(&m_outputHeaders[0]) || !device->PrepareHeader(&m_outputHeaders[1])) {
    device->Close();
    device.reset();
    FreeOutputBuffers();
    return false;
  }
  if (m_bVolumeSet) device->SetVolume(m_nVolume);
  // The pipeline equalizes Pcm16 content as 16-bit samples while reading, which would garble
  // mu-law bytes.
  if (AudioPipeline* pipeline = Pipeline()) {
    pipeline->SetContent(mode == kOutputMuLaw ? AudioContent::Encoded : AudioContent::Pcm16);
  }
  // Open before the first buffer is queued, so that no buffer coming back
  // early is left out of circulation.
  m_nOutputState.store(kStateOpen);
  m_pWaveOut = std::move(device);
  m_pWaveOut->Write(&m_outputHeaders[0]);
  m_pWaveOut->Write(&m_outputHeaders[1]);
  return true;
}

void AudioDevice::CloseOutput() {
  base::ScopedLock lock(m_lock);
  if (m_nOutputState.load() != kStateOpen) return;
  // Set before Reset, which hands the queued buffers back; Refill then sees the new state and does
  // not queue them again.
  m_nOutputState.store(kStateClosing);
  bool closed = false;
  for (int attempt = 0; attempt < kCloseAttempts && !closed; ++attempt) {
    m_pWaveOut->Reset();
    closed = m_pWaveOut->Close();
  }
  // If no attempt closed the device, there is no notification to wait for, and waiting would only
  // cost the full 2000 ms.
  if (closed) m_pOutputClosed->Wait(kCloseWaitMs);
  // Waits for a notification in progress; none comes after it.
  m_pWaveOut.reset();
  FreeOutputBuffers();
}

bool AudioDevice::PauseOutput(int32_t flag) {
  base::ScopedLock lock(m_lock);
  // Compares raw values, so 2 after 0 still calls Restart although both mean resume.
  if (flag == m_nPaused) return true;
  m_nPaused = flag;
  if (!m_pWaveOut) return false;
  return flag == 1 ? m_pWaveOut->Pause() : m_pWaveOut->Restart();
}

bool AudioDevice::SetVolume(uint32_t volume) {
  base::ScopedLock lock(m_lock);
  // Only the low 16 bits count, so 65536 becomes 0. The level is copied into both halves: 0x8000
  // gives 0x80008000. Without an open device the value is kept for OpenOutput.
  const uint32_t level = volume & 0xFFFFu;
  m_nVolume = level | (level << 16);
  m_bVolumeSet = true;
  return m_pWaveOut ? m_pWaveOut->SetVolume(m_nVolume) : true;
}

int32_t AudioDevice::Paused() const {
  base::ScopedLock lock(m_lock);
  return m_nPaused;
}

void AudioDevice::FreeOutputBuffers() {
  for (auto& header : m_outputHeaders) header = WaveHeader{};
  for (auto& buffer : m_pOutputBuffers) buffer.reset();
}

void AudioDevice::OutputRoutine(platform::WaveOutDevice* device, WaveMessage message, void* instance,
                                WaveHeader* header) {
  auto* self = static_cast<AudioDevice*>(instance);
  if (message == WaveMessage::Close) {
    self->m_nOutputState.store(kStateClosed);
    self->m_pOutputClosed->Set();
  } else if (message == WaveMessage::Done && header) {
    self->Refill(device, header);
  }
}

void AudioDevice::Refill(platform::WaveOutDevice* device, WaveHeader* header) {
  // Works on the device passed in, not on m_pWaveOut, since a buffer can come back before
  // OpenOutput has finished.
  if (m_nOutputState.load() != kStateOpen) return;
  device->PrepareHeader(header);
  AudioPipeline* pipeline = Pipeline();
  if (!pipeline) return;
  // Read delivers a full buffer or nothing, so after a failure the header still holds its previous
  // sound. The count is shared by both buffers: four failed refills replay them in turn, twice
  // each, and the fifth writes silence.
  if (pipeline->Read(header->data, static_cast<int32_t>(m_nOutputBufferSize)) > 0) {
    m_nUnderruns = 0;
  } else {
    if (m_nUnderruns >= kRepeats) {
      std::memset(header->data, m_nSilence, m_nOutputBufferSize);
    } else {
      ++m_nUnderruns;
    }
  }
  device->Write(header);
}

bool AudioDevice::OpenInput(WaveFormat* format, uint32_t bufferBytes) {
  // The upper limit exists because Capture passes the length on as int32_t.
  if (!format || bufferBytes == 0 || bufferBytes > INT32_MAX) return false;
  base::ScopedLock lock(m_lock);
  if (m_nInputState.load() == kStateOpen) return false;
  m_nInputBufferSize = bufferBytes;
  *format = WaveFormat{platform::kWaveFormatPcm, 1, 8000, 16000, 2, 16, 0};
  if (!AllocateBuffers(m_pInputBuffers, bufferBytes)) return false;
  m_pInputClosed->Reset();
  auto device = platform::Waves().OpenInput(*format, &AudioDevice::InputRoutine, this);
  if (!device) {
    FreeInputBuffers();
    return false;
  }
  // Set before the buffers are queued, since Capture ignores any buffer that arrives while the
  // side is not open.
  m_nInputState.store(kStateOpen);
  for (size_t i = 0; i < m_inputHeaders.size(); ++i) {
    m_inputHeaders[i] = WaveHeader{};
    m_inputHeaders[i].data = m_pInputBuffers[i].get();
    m_inputHeaders[i].bufferLength = bufferBytes;
    m_inputHeaders[i].loops = 1;
    if (device->PrepareHeader(&m_inputHeaders[i])) device->AddBuffer(&m_inputHeaders[i]);
  }
  device->Start();
  m_pWaveIn = std::move(device);
  return true;
}

void AudioDevice::CloseInput() {
  base::ScopedLock lock(m_lock);
  if (m_nInputState.load() != kStateOpen) return;
  // Buffers that Reset returns from now on are dropped by Capture, so sound recorded in them does
  // not reach the pipeline.
  m_nInputState.store(kStateClosing);
  bool closed = false;
  for (int attempt = 0; attempt < kCloseAttempts && !closed; ++attempt) {
    m_pWaveIn->Reset();
    closed = m_pWaveIn->Close();
  }
  if (closed) m_pInputClosed->Wait(kCloseWaitMs);
  m_pWaveIn.reset();
  FreeInputBuffers();
}

void AudioDevice::FreeInputBuffers() {
  for (auto& header : m_inputHeaders) header = WaveHeader{};
  for (auto& buffer : m_pInputBuffers) buffer.reset();
}

void AudioDevice::InputRoutine(platform::WaveInDevice* device, WaveMessage message, void* instance,
                               WaveHeader* header) {
  auto* self = static_cast<AudioDevice*>(instance);
  if (message == WaveMessage::Close) {
    // Capture returns early during a close and leaves its header prepared, so the headers are
    // released here, before CloseInput frees their memory.
    for (auto& inputHeader : self->m_inputHeaders) device->UnprepareHeader(&inputHeader);
    self->m_nInputState.store(kStateClosed);
    self->m_pInputClosed->Set();
  } else if (message == WaveMessage::Done && header) {
    self->Capture(device, header);
  }
}

void AudioDevice::Capture(platform::WaveInDevice* device, WaveHeader* header) {
  if (m_nInputState.load() != kStateOpen) return;
  if (!device->UnprepareHeader(header)) return;
  // The whole buffer, whatever the device says it recorded into it.
  if (AudioPipeline* pipeline = Pipeline()) {
    // Encoding runs on the notification thread while the other buffer records. With 160-byte
    // buffers, 80 samples at 8000 per second, that leaves about 10 ms. EncodeTalkback rejects more
    // than 481 samples, so buffers above 963 bytes store nothing.
    pipeline->EncodeTalkback(header->data, static_cast<int32_t>(header->bufferLength));
  }
  if (device->PrepareHeader(header)) device->AddBuffer(header);
}

}  // namespace tolbex::audio
