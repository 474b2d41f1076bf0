// One sound output and one sound input device, each driven with two buffers
// that circulate between the program and the device.
//
// Output pulls one buffer of bytes from the pipeline whenever the device hands
// a buffer back; when the pipeline has too little, the buffer's last content
// plays again (four times at most in a row), then the format's silence plays
// until data arrives (0 for 16-bit PCM, 0x80 for 8-bit PCM, 0xFF for mu-law:
// a fixed non-silent byte would play as a DC level and click at every start
// and every starvation). Input hands every filled buffer, at its full length, to
// the pipeline's talkback encoder.
//
// Threads: the owner opens, closes, pauses and sets the volume; the refill and
// the capture hand-over run inside the device's notification routine on the
// sound system's device thread (this platform allows queueing buffers there),
// and touch the pipeline only through its locked operations. The state bytes
// are written by the owner (open, closing) and by the notification routine
// (closed). Set the pipeline before opening a side.
//
// The owner's operations may come from several threads at once (a host call
// pausing the sound while a channel thread opens or closes it): each holds the
// device lock for its whole length. The notification routine never takes it,
// so a close may wait for the device's close notification under it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/sync.h"
#include "platform/wave.h"

namespace tolbex::audio {

class AudioPipeline;

enum OutputMode : int32_t {
  kOutputMuLaw = 0,  // raw mu-law bytes, 8000 samples/s
  kOutputMpeg = 1,   // MPEG audio decoder output, 48000 samples/s stereo
  kOutputAdpcm = 2,  // IMA ADPCM decoder output, 8000 samples/s
  kOutputVoice = 3,  // voice decoder output, 8000 samples/s
};

class AudioDevice {
 public:
  static constexpr uint8_t kStateOpen = 0;
  static constexpr uint8_t kStateClosing = 1;
  static constexpr uint8_t kStateClosed = 2;
  // Refills that may fail in a row before silence replaces the last content.
  static constexpr int32_t kRepeats = 4;
  // How long a close waits for the device's close notification.
  static constexpr uint32_t kCloseWaitMs = 2000;

  AudioDevice();
  AudioDevice(const AudioDevice&) = delete;
  AudioDevice& operator=(const AudioDevice&) = delete;
  virtual ~AudioDevice();

  // Not owned. The output also tells the pipeline what it will hold: mu-law
  // for mode 0, 16-bit PCM otherwise.
  void SetPipeline(AudioPipeline* pipeline) { m_pPipeline.store(pipeline); }
  AudioPipeline* Pipeline() const { return m_pPipeline.load(); }

  // The format and buffer size of a mode; false for a mode outside 0..3.
  static bool OutputFormat(int32_t mode, platform::WaveFormat* format, uint32_t* bufferBytes);
  // The byte that plays as silence in a format.
  static uint8_t SilenceByte(const platform::WaveFormat& format);

  // False when the output is open already, for a bad mode, or when the device
  // cannot be opened.
  bool OpenOutput(int32_t mode);
  // Does nothing unless the output is open. Waits at most two seconds for the
  // device to confirm the close.
  void CloseOutput();
  // 1 pauses, anything else resumes; the same value twice in a row reaches the
  // device once. The value is kept across close and open.
  bool PauseOutput(int32_t flag);
  // 0..65535 on both channels; applied to the open device and to every later
  // open.
  bool SetVolume(uint32_t volume);

  // Fills format with the capture format (PCM, mono, 8000 samples/s, 16 bits)
  // and records with two buffers of bufferBytes. False when the input is open
  // already, for 0 bytes, or when the device cannot be opened.
  bool OpenInput(platform::WaveFormat* format, uint32_t bufferBytes);
  void CloseInput();

  uint8_t OutputState() const { return m_nOutputState.load(); }
  uint8_t InputState() const { return m_nInputState.load(); }
  int32_t Paused() const;

 private:
  static void OutputRoutine(platform::WaveOutDevice* device, platform::WaveMessage message, void* instance,
                            platform::WaveHeader* header);
  static void InputRoutine(platform::WaveInDevice* device, platform::WaveMessage message, void* instance,
                           platform::WaveHeader* header);
  void Refill(platform::WaveOutDevice* device, platform::WaveHeader* header);
  void Capture(platform::WaveInDevice* device, platform::WaveHeader* header);
  void FreeOutputBuffers();
  void FreeInputBuffers();

  mutable platform::CriticalSection m_lock;
  std::array<platform::WaveHeader, 2> m_outputHeaders{};
  std::array<platform::WaveHeader, 2> m_inputHeaders{};
  std::atomic<uint8_t> m_nOutputState{kStateClosed};
  std::atomic<uint8_t> m_nInputState{kStateClosed};
  std::unique_ptr<platform::WaveOutDevice> m_pWaveOut;
  std::unique_ptr<platform::WaveInDevice> m_pWaveIn;
  // Touched by the notification routine only (and reset before each open).
  int32_t m_nUnderruns = 0;
  std::array<std::unique_ptr<uint8_t[]>, 2> m_pOutputBuffers;
  std::array<std::unique_ptr<uint8_t[]>, 2> m_pInputBuffers;
  uint32_t m_nOutputBufferSize = 0;
  uint8_t m_nSilence = 0;
  uint32_t m_nInputBufferSize = 0;
  std::atomic<AudioPipeline*> m_pPipeline{nullptr};
  int32_t m_nPaused = 0;
  uint32_t m_nVolume = 0xFFFFFFFFu;
  bool m_bVolumeSet = false;
  std::shared_ptr<platform::Event> m_pOutputClosed;
  std::shared_ptr<platform::Event> m_pInputClosed;
};

}  // namespace tolbex::audio
