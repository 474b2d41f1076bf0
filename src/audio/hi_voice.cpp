// The HI_VOICE exports: one frame format over G.711, IMA ADPCM and G.726.
//
// State block layout (the caller owns 128 bytes, 108 are used):
//   0  mode, int16
//   2  ADPCM predictor, int16
//   4  ADPCM step index, uint8            | G.726 input coding, int32 (always 2)
//   8                                     | G.726 bits per code, int32
//   12 G.726 adaptation state, 24 int32 words (G726State)
// Every call works on a copy of the state and stores it back only on success.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "audio/g711.h"
#include "audio/g726.h"
#include "audio/ima_adpcm.h"
#include "base/little_endian.h"
#include "tolbex.h"

namespace tolbex::audio {

namespace {

constexpr size_t kModeOffset = 0;
constexpr size_t kPredictorOffset = 2;
constexpr size_t kStepIndexOffset = 4;
// Shares its offset with the step index, so the mode has to be known before the field is touched;
// ResetState writes just the fields of the mode at hand.
constexpr size_t kInputCodingOffset = 4;
constexpr size_t kBitsOffset = 8;
constexpr size_t kG726StateOffset = 12;
// Pins the layout that callers' blocks keep between calls: 12 bytes of fields plus 24 words of 4
// bytes make 108. A member added to G726State stops the build here.
static_assert(kG726StateOffset + sizeof(G726State) == 108);
static_assert(kG726StateOffset + sizeof(G726State) <= HI_VOICE_STATE_SIZE);

constexpr int32_t kLinearInput = 2;
constexpr int kHeaderSize = 4;
constexpr int kMaxSamples = HI_VOICE_MAX_SAMPLES;
// Decoded G.711 and G.726 frames hold whole multiples of 10 ms.
constexpr int kSampleGranule = 80;

enum class Codec { Unsupported, G711Alaw, G711Ulaw, AdpcmDvi4, AdpcmIma, G726 };

// The default value stands for an unsupported mode. Its nBits of 0 must not reach the division in
// DecodedSamples, which the switch on the codec there prevents.
struct ModeInfo {
  Codec eCodec = Codec::Unsupported;
  int nBits = 0;         // G.726 bits per code
  bool bMsbFirst = false;  // G.726 packing
};

// The G.726 width is the distance from the range's first mode plus 2, so the first mode gives 2
// bits and the next one 3. The constants of a range must therefore stay consecutive and ordered by
// rate.
ModeInfo Classify(int mode) {
  switch (mode) {
    case HI_VOICE_MODE_G711_ALAW: return {Codec::G711Alaw, 8, false};
    case HI_VOICE_MODE_G711_ULAW: return {Codec::G711Ulaw, 8, false};
    case HI_VOICE_MODE_ADPCM_DVI4: return {Codec::AdpcmDvi4, 4, false};
    case HI_VOICE_MODE_ADPCM_IMA: return {Codec::AdpcmIma, 4, false};
    default: break;
  }
  if (mode >= HI_VOICE_MODE_G726_16K && mode <= HI_VOICE_MODE_G726_40K) {
    return {Codec::G726, mode - HI_VOICE_MODE_G726_16K + 2, false};
  }
  if (mode >= HI_VOICE_MODE_G726_16K_MSB && mode <= HI_VOICE_MODE_G726_40K_MSB) {
    return {Codec::G726, mode - HI_VOICE_MODE_G726_16K_MSB + 2, true};
  }
  return {};
}

// Copies bytes instead of casting the pointer, because the caller's block promises no alignment
// for T. T must be trivially copyable.
template <typename T>
T Get(const void* state, size_t offset) {
  T value;
  std::memcpy(&value, static_cast<const uint8_t*>(state) + offset, sizeof value);
  return value;
}

template <typename T>
void Put(void* state, size_t offset, const T& value) {
  std::memcpy(static_cast<uint8_t*>(state) + offset, &value, sizeof value);
}

int16_t ModeOf(const void* state) { return Get<int16_t>(state, kModeOffset); }

// The coder's constructor clamps the step index, so a stored byte of 200 becomes 88 and cannot
// index past the step table.
ImaAdpcmCoder LoadAdpcm(const void* state) {
  return ImaAdpcmCoder(Get<int16_t>(state, kPredictorOffset), Get<uint8_t>(state, kStepIndexOffset));
}

// Both casts keep the value, since the coder holds its predictor within 16 bits and its step index
// within 0..88.
void StoreAdpcm(void* state, const ImaAdpcmCoder& coder) {
  Put(state, kPredictorOffset, static_cast<int16_t>(coder.Predictor()));
  Put(state, kStepIndexOffset, static_cast<uint8_t>(coder.StepIndex()));
}

// The width comes from the mode, not from the copy at kBitsOffset; just the adaptation state is
// restored from the block.
G726Coder LoadG726(const void* state, int bits) {
  G726Coder coder(bits);
  coder.Load(Get<G726State>(state, kG726StateOffset));
  return coder;
}

// Prepares the state for its mode; false for an unsupported mode, which is
// stored all the same so that later calls on the state fail too.
bool ResetState(void* state, int16_t mode) {
  Put(state, kModeOffset, mode);
  const ModeInfo info = Classify(mode);
  switch (info.eCodec) {
    case Codec::Unsupported: return false;
    case Codec::G711Alaw:
    case Codec::G711Ulaw: return true;
    case Codec::AdpcmDvi4:
    case Codec::AdpcmIma: StoreAdpcm(state, ImaAdpcmCoder()); return true;
    case Codec::G726:
      Put(state, kInputCodingOffset, kLinearInput);
      Put(state, kBitsOffset, static_cast<int32_t>(info.nBits));
      Put(state, kG726StateOffset, G726Coder::InitialState());
      return true;
  }
  return false;
}

// Writes codes of `bits` bits one after another, from bit 0 of the first byte
// upward or from bit 7 downward, and drops whatever does not fit in `capacity`
// bytes.
class CodePacker {
 public:
  CodePacker(uint8_t* out, int capacity, int bits, bool msbFirst)
      : m_pOut(out), m_nCapacity(capacity), m_nBits(bits), m_bMsbFirst(msbFirst) {}
  virtual ~CodePacker() = default;

  // A code must have no bits above m_nBits, or it would spill into its neighbours. With 3-bit
  // codes 5, 3, 6, the low-first order builds 5 + 24 + 384 = 413, emits 0x9D and keeps one bit, 1;
  // the high-first order builds 101011110, emits 0xAF and keeps the last 0. There is no flush:
  // bits that never fill a byte are not written.
  void Put(unsigned code) {
    if (m_bMsbFirst) {
      m_nAccumulator = (m_nAccumulator << m_nBits) | code;
    } else {
      m_nAccumulator |= code << m_nPending;
    }
    m_nPending += m_nBits;
    while (m_nPending >= 8) {
      m_nPending -= 8;
      uint8_t byte;
      if (m_bMsbFirst) {
        byte = static_cast<uint8_t>(m_nAccumulator >> m_nPending);
      } else {
        byte = static_cast<uint8_t>(m_nAccumulator);
        m_nAccumulator >>= 8;
      }
      // The pending count has already gone down, so dropping a byte leaves the packing of later
      // codes undisturbed and merely stops the output at the capacity.
      if (m_nWritten < m_nCapacity) m_pOut[m_nWritten++] = byte;
    }
    // The high-first path leaves emitted bits above the pending ones; without the mask they would
    // pile up in the accumulator.
    if (m_bMsbFirst) m_nAccumulator &= (1u << m_nPending) - 1;
  }

 private:
  uint8_t* m_pOut;
  int m_nCapacity;
  int m_nBits;
  bool m_bMsbFirst;
  unsigned m_nAccumulator = 0;
  int m_nPending = 0;
  int m_nWritten = 0;
};

// Reads codes in the same orders as CodePacker writes them.
class CodeUnpacker {
 public:
  CodeUnpacker(const uint8_t* in, int bits, bool msbFirst) : m_pIn(in), m_nBits(bits), m_bMsbFirst(msbFirst) {}
  virtual ~CodeUnpacker() = default;

  // Fetches a byte only when the held bits are too few for a code, and checks no end. The caller
  // must ask for no more codes than the payload holds; DecodeFrame does so by rounding 16 * words
  // / bits down.
  unsigned Get() {
    while (m_nAvailable < m_nBits) {
      const unsigned byte = *m_pIn++;
      // Low-first order places the new byte above the bits still held, high-first order below
      // them.
      m_nAccumulator = m_bMsbFirst ? (m_nAccumulator << 8) | byte : m_nAccumulator | (byte << m_nAvailable);
      m_nAvailable += 8;
    }
    const unsigned mask = (1u << m_nBits) - 1;
    m_nAvailable -= m_nBits;
    if (m_bMsbFirst) {
      const unsigned code = (m_nAccumulator >> m_nAvailable) & mask;
      m_nAccumulator &= (1u << m_nAvailable) - 1;
      return code;
    }
    const unsigned code = m_nAccumulator & mask;
    m_nAccumulator >>= m_nBits;
    return code;
  }

 private:
  const uint8_t* m_pIn;
  int m_nBits;
  bool m_bMsbFirst;
  unsigned m_nAccumulator = 0;
  int m_nAvailable = 0;
};

// Number of payload words of an encoded frame.
int PayloadWords(const ModeInfo& info, int count) {
  switch (info.eCodec) {
    case Codec::G711Alaw:
    case Codec::G711Ulaw: return count / 2;
    case Codec::AdpcmDvi4: return count / 4 + 2;
    case Codec::AdpcmIma: return (count - 1) / 4 + 2;
    case Codec::G726: return count * info.nBits / 16;
    case Codec::Unsupported: break;
  }
  return 0;
}

// Number of samples a frame of `words` payload words decodes into, or -1 when
// the length is not acceptable for the mode.
int DecodedSamples(const ModeInfo& info, int words) {
  switch (info.eCodec) {
    case Codec::G711Alaw:
    case Codec::G711Ulaw: {
      const int samples = 2 * words;
      return samples <= kMaxSamples && samples % kSampleGranule == 0 ? samples : -1;
    }
    case Codec::AdpcmDvi4:
    case Codec::AdpcmIma: {
      // The two state words must be there before any code.
      if (words < 2 || 4 * words - 7 > kMaxSamples) return -1;
      const int samples = 4 * (words - 2);
      return info.eCodec == Codec::AdpcmIma ? samples + 1 : samples;
    }
    case Codec::G726: {
      const int samples = 16 * words / info.nBits;
      return samples <= kMaxSamples && samples % kSampleGranule == 0 ? samples : -1;
    }
    case Codec::Unsupported: break;
  }
  return -1;
}

// Codes of an ADPCM frame: two per byte, the first in the high nibble (DVI4)
// or the low nibble (IMA layout).
void EncodeAdpcm(ImaAdpcmCoder& coder, const int16_t* samples, int count, uint8_t* codes, int capacity,
                 bool lowNibbleFirst) {
  const int firstShift = lowNibbleFirst ? 0 : 4;
  for (int n = 0; n < count; ++n) {
    const uint8_t code = coder.Encode(samples[n]);
    const int byte = n / 2;
    // Skips the store but not the Encode above, so the coder's state follows every input sample.
    // With 6 DVI4 samples the frame has room for 4 codes, yet the next frame starts from the state
    // after the sixth.
    if (byte >= capacity) continue;
    if (n % 2 == 0) {
      // The first code of a byte assigns and so clears what the buffer held; the second can then
      // be merged with an OR.
      codes[byte] = static_cast<uint8_t>(code << firstShift);
    } else {
      codes[byte] = static_cast<uint8_t>(codes[byte] | (code << (4 - firstShift)));
    }
  }
}

void DecodeAdpcm(ImaAdpcmCoder& coder, const uint8_t* codes, int count, int16_t* samples, bool lowNibbleFirst) {
  const int firstShift = lowNibbleFirst ? 0 : 4;
  for (int n = 0; n < count; ++n) {
    const int shift = n % 2 == 0 ? firstShift : 4 - firstShift;
    // The shift may leave the other code in the high nibble; Decode masks it off.
    samples[n] = coder.Decode(static_cast<uint8_t>(codes[n / 2] >> shift));
  }
}

void PutWord(uint8_t* out, int value) {
  out[0] = static_cast<uint8_t>(value);
  out[1] = static_cast<uint8_t>(value >> 8);
}

// The cast through int16_t restores the sign: PutWord stores -1000 as 0x18 0xFC, which would
// otherwise come back as 64536.
int GetWord(const uint8_t* in) { return static_cast<int16_t>(base::LoadLe16(in)); }

// Expects a count of at least 1, checked by the export, since the IMA layout reads samples[0]. The
// frame buffer needs 4 + 2 * words bytes. An unsupported mode returns before anything is written
// to it.
uint32_t EncodeFrame(void* state, const int16_t* samples, uint8_t* frame, int count) {
  const ModeInfo info = Classify(ModeOf(state));
  if (info.eCodec == Codec::Unsupported) return HI_VOICE_ERR_ENC_MODE;

  const int words = PayloadWords(info, count);
  uint8_t* payload = frame + kHeaderSize;
  const int payloadBytes = 2 * words;
  switch (info.eCodec) {
    case Codec::G711Alaw:
      // payloadBytes is even and never above count, so an odd last sample is not read.
      for (int n = 0; n < payloadBytes; ++n) payload[n] = LinearToAlaw(samples[n]);
      break;
    case Codec::G711Ulaw:
      for (int n = 0; n < payloadBytes; ++n) payload[n] = LinearToUlaw(samples[n]);
      break;
    case Codec::AdpcmDvi4: {
      ImaAdpcmCoder coder = LoadAdpcm(state);
      // The state words must be written before EncodeAdpcm moves the coder, because the decoder
      // starts from the values in force ahead of the first code.
      PutWord(payload, coder.Predictor());
      PutWord(payload + 2, coder.StepIndex());
      EncodeAdpcm(coder, samples, count, payload + 4, payloadBytes - 4, false);
      StoreAdpcm(state, coder);
      break;
    }
    case Codec::AdpcmIma: {
      // The predictor restarts at the exact first sample in each frame, so just the step index is
      // taken over from the previous one.
      ImaAdpcmCoder coder(samples[0], LoadAdpcm(state).StepIndex());
      PutWord(payload, samples[0]);
      PutWord(payload + 2, coder.StepIndex());
      EncodeAdpcm(coder, samples + 1, count - 1, payload + 4, payloadBytes - 4, true);
      StoreAdpcm(state, coder);
      break;
    }
    case Codec::G726: {
      G726Coder coder = LoadG726(state, info.nBits);
      CodePacker packer(payload, payloadBytes, info.nBits, info.bMsbFirst);
      // The coder gets 14-bit samples, and DecodeFrame multiplies by 4 to undo the shift. The two
      // lowest bits are lost: 1003 goes in as 250, which corresponds to 1000.
      for (int n = 0; n < count; ++n) packer.Put(coder.Encode(samples[n] >> 2));
      Put(state, kG726StateOffset, coder.State());
      break;
    }
    case Codec::Unsupported: break;
  }

  frame[0] = 0x00;
  frame[1] = 0x01;
  // The length counts 16-bit payload words and leaves out the 4 header bytes.
  PutWord(frame + 2, words);
  return HI_VOICE_OK;
}

// Reports 0 samples on every failure and checks the whole header before it touches the samples or
// the state. No buffer length is passed in, so the caller must guarantee that the 4 + 2 * words
// bytes announced by the header are readable and that the output has room for
// HI_VOICE_MAX_SAMPLES.
uint32_t DecodeFrame(void* state, const uint8_t* frame, int16_t* samples, int16_t* count) {
  *count = 0;
  if ((frame[1] & 0x03) != 0x01) return HI_VOICE_ERR_DEC_TYPE;
  const int words = base::LoadLe16(frame + 2);
  if (words == 0) return HI_VOICE_ERR_DEC_LENGTH;
  const ModeInfo info = Classify(ModeOf(state));
  if (info.eCodec == Codec::Unsupported) return HI_VOICE_ERR_DEC_MODE;
  const int total = DecodedSamples(info, words);
  if (total < 0) return HI_VOICE_ERR_DEC_LENGTH;

  const uint8_t* payload = frame + kHeaderSize;
  switch (info.eCodec) {
    case Codec::G711Alaw:
      for (int n = 0; n < total; ++n) samples[n] = AlawToLinear(payload[n]);
      break;
    case Codec::G711Ulaw:
      for (int n = 0; n < total; ++n) samples[n] = UlawToLinear(payload[n]);
      break;
    case Codec::AdpcmDvi4: {
      // Decoding starts from the frame's own state words, not from the state block, so a lost
      // ADPCM frame does not disturb the next one. The constructor clamps a step index that is out
      // of range.
      ImaAdpcmCoder coder(GetWord(payload), GetWord(payload + 2));
      DecodeAdpcm(coder, payload + 4, total, samples, false);
      StoreAdpcm(state, coder);
      break;
    }
    case Codec::AdpcmIma: {
      ImaAdpcmCoder coder(GetWord(payload), GetWord(payload + 2));
      // The first sample is the predictor itself; a frame of 2 words yields this one sample and no
      // codes.
      samples[0] = static_cast<int16_t>(coder.Predictor());
      DecodeAdpcm(coder, payload + 4, total - 1, samples + 1, true);
      StoreAdpcm(state, coder);
      break;
    }
    case Codec::G726: {
      // G.726 frames carry no state, so they must be decoded in the order they were encoded, each
      // continuing from the adaptation stored by the last.
      G726Coder coder = LoadG726(state, info.nBits);
      CodeUnpacker unpacker(payload, info.nBits, info.bMsbFirst);
      for (int n = 0; n < total; ++n) {
        const int sr = coder.Decode(static_cast<uint8_t>(unpacker.Get()));
        // Clamping to 14 bits first keeps the product within int16_t: 8191 * 4 = 32764 and -8192 *
        // 4 = -32768.
        samples[n] = static_cast<int16_t>(std::clamp(sr, -8192, 8191) * 4);
      }
      Put(state, kG726StateOffset, coder.State());
      break;
    }
    case Codec::Unsupported: break;
  }
  *count = static_cast<int16_t>(total);
  return HI_VOICE_OK;
}

}  // namespace

}  // namespace tolbex::audio

extern "C" {

TOLBEX_API uint32_t TOLBEX_CDECL HI_VOICE_EncReset(void* state, int16_t mode) {
  if (!state) return HI_VOICE_ERR_NULL_STATE;
  return tolbex::audio::ResetState(state, mode) ? HI_VOICE_OK : HI_VOICE_ERR_ENC_MODE;
}

// Prepares the block exactly as HI_VOICE_EncReset does; the two differ just in the error code for
// an unsupported mode.
TOLBEX_API uint32_t TOLBEX_CDECL HI_VOICE_DecReset(void* state, int16_t mode) {
  if (!state) return HI_VOICE_ERR_NULL_STATE;
  return tolbex::audio::ResetState(state, mode) ? HI_VOICE_OK : HI_VOICE_ERR_DEC_MODE;
}

TOLBEX_API uint32_t TOLBEX_CDECL HI_VOICE_EncodeFrame(void* state, const int16_t* samples, uint8_t* frame,
                                                      int16_t count) {
  if (!state) return HI_VOICE_ERR_NULL_STATE;
  if (!samples) return HI_VOICE_ERR_NULL_INPUT;
  if (!frame) return HI_VOICE_ERR_NULL_OUTPUT;
  // The lower bound keeps samples[0] readable, and the upper bound limits the size of the frame
  // written.
  if (count < 1 || count > HI_VOICE_MAX_SAMPLES) return HI_VOICE_ERR_ENC_COUNT;
  return tolbex::audio::EncodeFrame(state, samples, frame, count);
}

TOLBEX_API uint32_t TOLBEX_CDECL HI_VOICE_DecodeFrame(void* state, const uint8_t* frame, int16_t* samples,
                                                      int16_t* count) {
  if (!state) return HI_VOICE_ERR_NULL_STATE;
  if (!frame) return HI_VOICE_ERR_NULL_INPUT;
  if (!samples || !count) return HI_VOICE_ERR_NULL_OUTPUT;
  return tolbex::audio::DecodeFrame(state, frame, samples, count);
}

}  // extern "C"
