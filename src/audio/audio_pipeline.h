// The audio ring between the code that receives stream audio and the sound
// device that plays it, with the frame decoders that fill it; run the other
// way it queues talkback frames encoded from captured sound.
//
// Threads and locks: Write, Read and Flush hold the pipeline's lock for their
// whole work, so a block is always stored or taken whole; the equalizer pass
// of Read runs under it too (the equalizer serialises itself). BufferedUnits
// reads the counters without the lock. The decoders (DecodeAdpcmFrame,
// DecodeMpegFrame, DecodeVoiceFrames, EncodeTalkback) keep codec state that is
// not locked: each pipeline's decoders are entered by one thread at a time;
// they take the lock only inside Write.
//
// Content: the owner says what the ring holds. Only 16-bit PCM is run through
// the equalizer when read; mu-law bytes and encoded voice frames leave the
// ring exactly as they were stored.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "audio/mpeg_audio_decoder.h"
#include "platform/sync.h"

namespace tolbex::audio {

class VoiceCodec;

enum class AudioContent : int32_t {
  Pcm16,    // 16-bit PCM samples: equalized when read
  Encoded,  // mu-law bytes or voice frames: delivered untouched
};

class AudioPipeline {
 public:
  static constexpr int32_t kDefaultReadLength = 1600;
  static constexpr int32_t kMpegFrameBytes = 576;
  static constexpr int32_t kMpegOutputBytes = 4608;
  // The largest ADPCM payload decoded (4096 samples); longer blocks are
  // dropped whole.
  static constexpr int32_t kMaxAdpcmPayload = 2048;
  static constexpr int32_t kScratchBytes = 204800;
  static constexpr int32_t kMinVoiceFrame = 11;
  static constexpr int32_t kMaxVoiceFrame = 203;

  // Puts the library-wide equalizer back to its defaults.
  AudioPipeline();
  AudioPipeline(const AudioPipeline&) = delete;
  AudioPipeline& operator=(const AudioPipeline&) = delete;
  // Clears the equalizer's filter history.
  virtual ~AudioPipeline();

  // A ring of count * unitSize zeroed bytes, all free; 1, or 0 when the size
  // is not positive or cannot be had.
  int Allocate(int32_t count, int32_t unitSize);
  // 1 when the whole block was stored, 0 when refused (nothing stored).
  int Write(const uint8_t* data, int32_t length);
  // Takes exactly length bytes, or nothing (returns 0) when fewer are queued.
  // A null dest drops them. Remembers length for BufferedUnits even when it
  // fails.
  int32_t Read(uint8_t* dest, int32_t length);
  // Queued bytes in units of the last read length.
  int32_t BufferedUnits() const;
  // Empties the ring and zeroes its bytes.
  void Flush();

  int32_t Capacity() const { return m_nCapacity; }
  int32_t FreeBytes() const { return m_nFreeBytes.load(); }

  void SetContent(AudioContent content) { m_content.store(content); }
  AudioContent Content() const { return m_content.load(); }

  // Set by the owner while its output device is open; the ADPCM and MPEG
  // decoders do nothing while it is 0.
  void SetSoundOn(int32_t on) { m_nSoundOn.store(on); }
  int32_t SoundOn() const { return m_nSoundOn.load(); }

  // One IMA ADPCM block: 4-byte header (predictor, step index), then codes.
  void DecodeAdpcmFrame(const uint8_t* frame, int32_t length);
  // One MPEG audio frame of (normally) 576 bytes.
  void DecodeMpegFrame(const uint8_t* frame, int32_t length);
  // A block of voice frames, all of the first frame's size. With out and
  // outLength (in: capacity of out) the decoded PCM goes to out and outLength
  // receives its length; otherwise it is stored with Write.
  void DecodeVoiceFrames(const uint8_t* data, int32_t length, uint8_t* out, int32_t* outLength);
  // One captured PCM buffer becomes one voice frame (G.726, 16 kbit/s).
  void EncodeTalkback(const uint8_t* pcm, int32_t length);

 private:
  bool EnsureVoiceCodec();
  void Equalize(uint8_t* block, int32_t length);

  int32_t m_nWritePos = 0;
  int32_t m_nReadPos = 0;
  int32_t m_nUnitCount = 0;
  int32_t m_nUnitSize = 0;
  std::atomic<int32_t> m_nLastReadLength{kDefaultReadLength};
  int32_t m_nCapacity = 0;
  std::unique_ptr<uint8_t[]> m_pRing;
  std::atomic<int32_t> m_nFreeBytes{0};
  platform::CriticalSection m_lock;
  std::atomic<int32_t> m_nSoundOn{0};
  std::atomic<AudioContent> m_content{AudioContent::Pcm16};
  int32_t m_bMpegStarted = 0;
  MpegAudioDecoder m_mpegDecoder;
  std::array<uint8_t, kMpegFrameBytes> m_mpegFrame{};
  std::array<uint8_t, 2 + 4 * kMaxAdpcmPayload> m_adpcmOut{};
  std::unique_ptr<VoiceCodec> m_pVoiceCodec;
  std::unique_ptr<int16_t[]> m_pScratch;
};

}  // namespace tolbex::audio
