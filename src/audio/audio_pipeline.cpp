#include "audio/audio_pipeline.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "audio/equalizer.h"
#include "audio/ima_adpcm.h"
#include "audio/voice_codec.h"
#include "base/little_endian.h"
#include "base/scoped_lock.h"
#include "platform/diagnostics.h"

namespace tolbex::audio {

namespace {

constexpr int32_t kEqualizerRate = 8000;
// Talkback frames are written behind the samples in the scratch block.
constexpr int32_t kTalkbackFrameOffset = 1024;

template <typename T>
std::unique_ptr<T[]> TryAllocate(size_t count) {
  try {
    return std::make_unique<T[]>(count);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

AudioPipeline::AudioPipeline() { Equalizer::Instance().Init(); }

AudioPipeline::~AudioPipeline() { Equalizer::Instance().ClearHistory(); }

int AudioPipeline::Allocate(int32_t count, int32_t unitSize) {
  const int64_t size = static_cast<int64_t>(count) * unitSize;
  if (count <= 0 || unitSize <= 0 || size > INT32_MAX) return 0;
  base::ScopedLock lock(m_lock);
  m_pRing.reset();
  m_nCapacity = 0;
  m_nFreeBytes.store(0);
  auto ring = TryAllocate<uint8_t>(static_cast<size_t>(size));
  if (!ring) return 0;
  m_pRing = std::move(ring);
  m_nUnitCount = count;
  m_nUnitSize = unitSize;
  m_nCapacity = static_cast<int32_t>(size);
  m_nFreeBytes.store(m_nCapacity);
  // The positions carry over, kept inside the new ring.
  m_nWritePos %= m_nCapacity;
  m_nReadPos = m_nWritePos;
  return 1;
}

int AudioPipeline::Write(const uint8_t* data, int32_t length) {
  if (!data || length <= 0) return 0;
  base::ScopedLock lock(m_lock);
  if (!m_pRing || length > m_nCapacity || m_nFreeBytes.load() < length) return 0;
  const int32_t first = std::min(length, m_nCapacity - m_nWritePos);
  std::memcpy(m_pRing.get() + m_nWritePos, data, static_cast<size_t>(first));
  std::memcpy(m_pRing.get(), data + first, static_cast<size_t>(length - first));
  m_nWritePos = (m_nWritePos + length) % m_nCapacity;
  m_nFreeBytes.fetch_sub(length);
  return 1;
}

int32_t AudioPipeline::Read(uint8_t* dest, int32_t length) {
  m_nLastReadLength.store(length);
  if (length <= 0) return 0;
  base::ScopedLock lock(m_lock);
  if (!m_pRing || m_nCapacity - m_nFreeBytes.load() < length) return 0;
  const int32_t first = std::min(length, m_nCapacity - m_nReadPos);
  if (dest) {
    std::memcpy(dest, m_pRing.get() + m_nReadPos, static_cast<size_t>(first));
    std::memcpy(dest + first, m_pRing.get(), static_cast<size_t>(length - first));
  }
  m_nReadPos = (m_nReadPos + length) % m_nCapacity;
  m_nFreeBytes.fetch_add(length);
  if (dest && m_content.load() == AudioContent::Pcm16) Equalize(dest, length);
  return length;
}

void AudioPipeline::Equalize(uint8_t* block, int32_t length) {
  Equalizer& equalizer = Equalizer::Instance();
  if (reinterpret_cast<uintptr_t>(block) % alignof(int16_t) == 0) {
    equalizer.Process(reinterpret_cast<int16_t*>(block), length, kEqualizerRate, 1);
    return;
  }
  // A caller's buffer at an odd address goes through an aligned copy, piece
  // by piece; the equalizer carries its state from piece to piece.
  int16_t samples[1024];
  for (int32_t at = 0; at + 1 < length;) {
    const int32_t piece = std::min<int32_t>((length - at) & ~1, static_cast<int32_t>(sizeof samples));
    std::memcpy(samples, block + at, static_cast<size_t>(piece));
    equalizer.Process(samples, piece, kEqualizerRate, 1);
    std::memcpy(block + at, samples, static_cast<size_t>(piece));
    at += piece;
  }
}

int32_t AudioPipeline::BufferedUnits() const {
  const int32_t unit = m_nLastReadLength.load();
  const int32_t used = m_nCapacity - m_nFreeBytes.load();
  if (unit <= 0 || used <= 0) return 0;
  return used / unit;
}

void AudioPipeline::Flush() {
  base::ScopedLock lock(m_lock);
  m_nFreeBytes.store(m_nCapacity);
  m_nWritePos = 0;
  m_nReadPos = 0;
  if (m_pRing) std::memset(m_pRing.get(), 0, static_cast<size_t>(m_nCapacity));
}

void AudioPipeline::DecodeAdpcmFrame(const uint8_t* frame, int32_t length) {
  if (!m_nSoundOn.load() || !frame || length < 4 || length - 4 > kMaxAdpcmPayload) return;
  const auto predictor = static_cast<int16_t>(base::LoadLe16(frame));
  ImaAdpcmCoder coder(predictor, static_cast<int8_t>(frame[2]));
  uint8_t* out = m_adpcmOut.data();
  auto put = [&out](int16_t sample) {
    *out++ = static_cast<uint8_t>(sample & 0xFF);
    *out++ = static_cast<uint8_t>((sample >> 8) & 0xFF);
  };
  put(predictor);
  for (int32_t i = 4; i < length; ++i) {
    put(coder.Decode(frame[i] & 0x0F));
    put(coder.Decode(frame[i] >> 4));
  }
  Write(m_adpcmOut.data(), static_cast<int32_t>(out - m_adpcmOut.data()));
}

void AudioPipeline::DecodeMpegFrame(const uint8_t* frame, int32_t length) {
  if (!m_nSoundOn.load() || !frame || length <= 0) return;
  // Stream frames are 576 bytes; of a shorter one only its own bytes are
  // handed on, and the decoder leaves a frame it cannot complete undecoded.
  const auto taken = static_cast<size_t>(std::min(length, kMpegFrameBytes));
  std::memcpy(m_mpegFrame.data(), frame, taken);
  // A damaged first frame does not leave the stream silent: the next frame
  // tries again.
  if (!m_bMpegStarted && m_mpegDecoder.Start(m_mpegFrame.data(), taken) == MpegAudioDecoder::kStartOk) {
    m_bMpegStarted = 1;
  }
  const uint8_t* pcm = m_mpegDecoder.Decode(m_mpegFrame.data(), taken);
  if (!pcm) return;
  // 4608 bytes for the streams' stereo frames; never more than the decoder
  // produces per frame.
  const int32_t bytes = std::min(kMpegOutputBytes, static_cast<int32_t>(m_mpegDecoder.OutputBytesPerFrame()));
  if (bytes > 0) Write(pcm, bytes);
}

bool AudioPipeline::EnsureVoiceCodec() {
  if (!m_pVoiceCodec) {
    try {
      m_pVoiceCodec = std::make_unique<VoiceCodec>();
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  if (!m_pScratch) m_pScratch = TryAllocate<int16_t>(kScratchBytes / sizeof(int16_t));
  return m_pScratch != nullptr;
}

void AudioPipeline::DecodeVoiceFrames(const uint8_t* data, int32_t length, uint8_t* out, int32_t* outLength) {
  const bool toOut = out && outLength;
  // The capacity is read before anything can fail, so that a block given up
  // on never leaves the capacity standing as a decoded length.
  const int32_t capacity = toOut ? *outLength : 0;
  if (toOut) *outLength = 0;
  if (!EnsureVoiceCodec() || !data || length < 3) return;
  const int32_t frameSize = 2 * static_cast<int8_t>(data[2]) + 4;
  if (frameSize < kMinVoiceFrame || frameSize > kMaxVoiceFrame || length % frameSize != 0) return;
  const auto* pcm = reinterpret_cast<const uint8_t*>(m_pScratch.get());
  int32_t appended = 0;
  for (int32_t at = 0; at < length; at += frameSize) {
    const int32_t bytes = m_pVoiceCodec->DecodeFrame(data + at, frameSize, m_pScratch.get());
    if (bytes <= 0) continue;
    if (!toOut) {
      Write(pcm, bytes);
      continue;
    }
    if (bytes > capacity - appended) return;
    std::memcpy(out + appended, pcm, static_cast<size_t>(bytes));
    appended += bytes;
    *outLength = appended;
  }
}

void AudioPipeline::EncodeTalkback(const uint8_t* pcm, int32_t length) {
  if (!pcm) return;
  const bool created = !m_pVoiceCodec;
  if (!EnsureVoiceCodec()) return;
  if (created) m_pVoiceCodec->ResetEncoder(HI_VOICE_MODE_G726_16K);
  const int32_t count = length / 2;
  auto* frame = reinterpret_cast<uint8_t*>(m_pScratch.get() + kTalkbackFrameOffset);
  // The codec takes at most 481 samples; a larger buffer fails like any
  // buffer the encoder rejects.
  if (count >= 1 && count <= HI_VOICE_MAX_SAMPLES) {
    std::memcpy(m_pScratch.get(), pcm, static_cast<size_t>(count) * 2);
    if (m_pVoiceCodec->EncodeFrame(m_pScratch.get(), static_cast<int16_t>(count), frame)) {
      Write(frame, 2 * static_cast<int8_t>(frame[2]) + 4);
      return;
    }
  }
  platform::DebugOutput("Not Encoder!!!!");
}

}  // namespace tolbex::audio
