#include "audio/mpeg_audio_layer12.h"

#include <algorithm>
#include <cstring>

#include "audio/mpeg_audio_bits.h"
#include "audio/mpeg_audio_tables.h"

namespace tolbex::audio::mpeg {

namespace {

// Subbands below the bound carry their own samples per channel; from the bound
// on, joint stereo shares one set of samples between both channels.
int StereoBound(const MpegAudioHeader& header, int subbands) {
  // A bound of 0 is harmless for mono: the sharing branches also test for channel 1, and channel 0
  // reads its own codes whatever the bound is.
  if (header.nChannels == 1) return 0;
  if (header.nMode != kModeJointStereo) return subbands;
  // The extension moves the bound in steps of four subbands: 0 gives 4, 1 gives 8. The minimum
  // keeps it within the subbands the table really codes.
  return std::min(subbands, (header.nModeExtension + 1) * 4);
}

// A quantiser with `levels` steps: bits per code, whether three samples share
// one code (3, 5 and 9 levels), and the standard's requantisation
// (2 code - (levels - 1)) / levels as code * step - offset.
struct Quantiser {
  uint32_t nLevels = 0;
  int nBits = 0;
  bool bGrouped = false;
  float fStep = 0.0f;
  float fOffset = 0.0f;
};

// Zero levels leaves nLevels at 0, which DecodeLayer2 tests as "nothing coded here". Otherwise the
// loop finds the smallest width that holds levels + 1 values, so 15 levels take 4 bits.
Quantiser QuantiserOf(uint32_t levels) {
  Quantiser q;
  q.nLevels = levels;
  if (!levels) return q;
  q.bGrouped = levels == 3 || levels == 5 || levels == 9;
  if (q.bGrouped) {
    // Three samples share one code: 3 levels make 27 combinations in 5 bits, 5 make 125 in 7 bits,
    // and 9 make 729 in 10 bits.
    q.nBits = levels == 3 ? 5 : (levels == 5 ? 7 : 10);
  } else {
    while ((1u << q.nBits) < levels + 1) ++q.nBits;
  }
  // With 3 levels both step and offset are 2/3, so codes 0, 1 and 2 become -2/3, 0 and 2/3.
  q.fStep = 2.0f / static_cast<float>(levels);
  q.fOffset = static_cast<float>(levels - 1) / static_cast<float>(levels);
  return q;
}

// Splits a grouped code into its three samples, the first in the lowest digit.
template <uint32_t N>
inline void Ungroup(uint32_t code, uint32_t* samples) {
  // For N = 3, code 14 splits into 2, 1, 1, since 2 + 1 * 3 + 1 * 9 = 14.
  samples[0] = code % N;
  code /= N;
  samples[1] = code % N;
  samples[2] = code / N;
}

// The choice rests on kbit/s per channel: 192000 bit/s in stereo is 96, which selects table B at
// 44100 Hz but table A at 48000 Hz.
const Layer2AllocTable& Layer2Table(const MpegAudioHeader& header) {
  if (header.IsLsf()) return kLayer2TableLsf;
  const int nPerChannel = header.nBitRate / 1000 / header.nChannels;
  if (nPerChannel <= 48) return header.nSampleRate == 32000 ? kLayer2TableD : kLayer2TableC;
  if (nPerChannel <= 80 || header.nSampleRate == 48000) return kLayer2TableA;
  return kLayer2TableB;
}

}  // namespace

MpegLayer12Decoder::MpegLayer12Decoder() : m_aSamples{} {}

void MpegLayer12Decoder::DecodeFrame(const MpegAudioHeader& header, const uint8_t* frame, uint8_t* out) {
  if (header.nLayer == 1) {
    DecodeLayer1(header, frame, out);
  } else {
    DecodeLayer2(header, frame, out);
  }
}

void MpegLayer12Decoder::DecodeLayer1(const MpegAudioHeader& header, const uint8_t* frame, uint8_t* out) {
  MpegBitReader bits(frame, static_cast<size_t>(header.nFrameBytes));
  // The header takes 32 bits, and the CRC word, when present, 16 more.
  bits.Skip(header.bCrc ? 48 : 32);
  const int nChannels = header.nChannels;
  const int nBound = StereoBound(header, 32);

  int aAlloc[2][32] = {};
  for (int sb = 0; sb < 32; ++sb) {
    for (int ch = 0; ch < nChannels; ++ch) {
      if (sb >= nBound && ch == 1) {
        // The shared allocation is copied because the right channel still reads its own scale
        // factor below.
        aAlloc[1][sb] = aAlloc[0][sb];
        continue;
      }
      // Allocation 15 is forbidden; it is read as no allocation.
      const int nAlloc = static_cast<int>(bits.Read(4));
      aAlloc[ch][sb] = nAlloc == 15 ? 0 : nAlloc;
    }
  }
  float aScale[2][32] = {};
  for (int sb = 0; sb < 32; ++sb) {
    for (int ch = 0; ch < nChannels; ++ch) {
      if (aAlloc[ch][sb]) aScale[ch][sb] = kScaleFactors[bits.Read(6)];
    }
  }
  for (int s = 0; s < 12; ++s) {
    for (int sb = 0; sb < 32; ++sb) {
      // Holds the left channel's value before scaling, so the right channel can apply its own
      // factor to it.
      float fShared = 0.0f;
      for (int ch = 0; ch < nChannels; ++ch) {
        const int nAlloc = aAlloc[ch][sb];
        float fValue = 0.0f;
        if (nAlloc && (sb < nBound || ch == 0)) {
          // Allocation 1 means 2-bit codes with 3 levels, so code 2 gives (4 - 2) / 3 = 2/3.
          const int nBits = nAlloc + 1;
          const float fLevels = static_cast<float>((1u << nBits) - 1);
          fValue = (2.0f * static_cast<float>(bits.Read(nBits)) - (fLevels - 1.0f)) / fLevels;
          fShared = fValue;
        } else if (nAlloc) {
          // Joint stereo: the code read for the left channel, this channel's factor.
          fValue = fShared;
        }
        m_aSamples[ch][s][sb] = fValue * aScale[ch][sb];
      }
    }
  }
  Synthesize(nChannels, 12, out);
}

void MpegLayer12Decoder::DecodeLayer2(const MpegAudioHeader& header, const uint8_t* frame, uint8_t* out) {
  MpegBitReader bits(frame, static_cast<size_t>(header.nFrameBytes));
  bits.Skip(header.bCrc ? 48 : 32);
  const int nChannels = header.nChannels;
  const Layer2AllocTable& table = Layer2Table(header);
  const int nSubbands = table.nSubbands;
  const int nBound = StereoBound(header, nSubbands);

  // Entries from nSubbands up keep nLevels at 0.
  Quantiser aQuant[2][32];
  for (int sb = 0; sb < nSubbands; ++sb) {
    const Layer2Subband& band = table.pSubbands[sb];
    for (int ch = 0; ch < nChannels; ++ch) {
      if (sb >= nBound && ch == 1) {
        aQuant[1][sb] = aQuant[0][sb];
        continue;
      }
      aQuant[ch][sb] = QuantiserOf(band.pLevels[bits.Read(band.nAllocBits)]);
    }
  }
  int aScfsi[2][32] = {};
  for (int sb = 0; sb < nSubbands; ++sb) {
    for (int ch = 0; ch < nChannels; ++ch) {
      // Selects how the three scale factors of a subband are shared; it is sent only for subbands
      // that have an allocation.
      if (aQuant[ch][sb].nLevels) aScfsi[ch][sb] = static_cast<int>(bits.Read(2));
    }
  }
  float aScale[2][32][3] = {};
  for (int sb = 0; sb < nSubbands; ++sb) {
    for (int ch = 0; ch < nChannels; ++ch) {
      if (!aQuant[ch][sb].nLevels) continue;
      float* f = aScale[ch][sb];
      // Each case fills all three factors, one per third of the frame, reading 3, 2, 1 or 2 of
      // them from the stream.
      switch (aScfsi[ch][sb]) {
        case 0:
          f[0] = kScaleFactors[bits.Read(6)];
          f[1] = kScaleFactors[bits.Read(6)];
          f[2] = kScaleFactors[bits.Read(6)];
          break;
        case 1:
          f[0] = f[1] = kScaleFactors[bits.Read(6)];
          f[2] = kScaleFactors[bits.Read(6)];
          break;
        case 2:
          f[0] = f[1] = f[2] = kScaleFactors[bits.Read(6)];
          break;
        default:
          f[0] = kScaleFactors[bits.Read(6)];
          f[1] = f[2] = kScaleFactors[bits.Read(6)];
          break;
      }
    }
  }

  for (int gr = 0; gr < 12; ++gr) {
    // Granules 0..3, 4..7 and 8..11 use factors 0, 1 and 2.
    const int nPart = gr / 4;
    for (int sb = 0; sb < 32; ++sb) {
      // Declared outside the channel loop so that the codes read for the left channel are still
      // there for the right one.
      uint32_t aCode[3] = {};
      for (int ch = 0; ch < nChannels; ++ch) {
        // A time slot is a row of 32 floats, so s0[32] and s0[64] are the same subband in the next
        // two slots.
        float* s0 = &m_aSamples[ch][gr * 3][sb];
        if (sb >= nSubbands || !aQuant[ch][sb].nLevels) {
          // m_aSamples keeps the previous frame's values, so uncoded subbands must be cleared
          // explicitly.
          s0[0] = s0[32] = s0[64] = 0.0f;
          continue;
        }
        const Quantiser& q = aQuant[ch][sb];
        // From the bound on, joint stereo reads the codes once, for the left
        // channel, and scales them by each channel's own factors.
        if (sb < nBound || ch == 0) {
          if (q.bGrouped) {
            const uint32_t nCode = bits.Read(q.nBits);
            if (q.nLevels == 3) Ungroup<3>(nCode, aCode);
            else if (q.nLevels == 5) Ungroup<5>(nCode, aCode);
            else Ungroup<9>(nCode, aCode);
          } else {
            for (int i = 0; i < 3; ++i) aCode[i] = bits.Read(q.nBits);
          }
        }
        const float fScale = aScale[ch][sb][nPart];
        for (int i = 0; i < 3; ++i) s0[32 * i] = (static_cast<float>(aCode[i]) * q.fStep - q.fOffset) * fScale;
      }
    }
  }
  Synthesize(nChannels, 36, out);
}

void MpegLayer12Decoder::Synthesize(int channels, int count, uint8_t* out) {
  for (int ch = 0; ch < channels; ++ch) {
    // Channels interleave as 2-byte samples: each starts 2 * ch bytes in, and one slot yields 32
    // samples, spaced 2 * channels bytes apart.
    uint8_t* p = out + 2 * ch;
    for (int s = 0; s < count; ++s) {
      m_synthesis[ch].Synthesize(m_aSamples[ch][s], p, 2 * channels);
      p += 32 * 2 * channels;
    }
  }
}

}  // namespace tolbex::audio::mpeg
