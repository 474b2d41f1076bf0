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
  if (header.nChannels == 1) return 0;
  if (header.nMode != kModeJointStereo) return subbands;
  return std::min(subbands, (header.nModeExtension + 1) * 4);
}

// The standard's requantisation of a code of a quantiser with `levels` steps:
// (2 code - (levels - 1)) / levels, symmetric about zero.
inline float Requantise(uint32_t code, uint32_t levels) {
  return static_cast<float>(2 * static_cast<int32_t>(code) - static_cast<int32_t>(levels - 1)) /
         static_cast<float>(levels);
}

// Bits per code and, for 3, 5 and 9 levels, whether three samples share one code.
struct Quantiser {
  int nBits;
  bool bGrouped;
};

Quantiser QuantiserOf(uint32_t levels) {
  switch (levels) {
    case 3: return {5, true};
    case 5: return {7, true};
    case 9: return {10, true};
    default: {
      int nBits = 0;
      while ((1u << nBits) < levels + 1) ++nBits;
      return {nBits, false};
    }
  }
}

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
  bits.Skip(header.bCrc ? 48 : 32);
  const int nChannels = header.nChannels;
  const int nBound = StereoBound(header, 32);

  int aAlloc[2][32] = {};
  for (int sb = 0; sb < 32; ++sb) {
    for (int ch = 0; ch < nChannels; ++ch) {
      if (sb >= nBound && ch == 1) {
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
      float fShared = 0.0f;
      for (int ch = 0; ch < nChannels; ++ch) {
        const int nAlloc = aAlloc[ch][sb];
        float fValue = 0.0f;
        if (nAlloc && (sb < nBound || ch == 0)) {
          const int nBits = nAlloc + 1;
          fValue = Requantise(bits.Read(nBits), (1u << nBits) - 1);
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

  uint32_t aLevels[2][32] = {};
  for (int sb = 0; sb < nSubbands; ++sb) {
    const Layer2Subband& band = table.pSubbands[sb];
    for (int ch = 0; ch < nChannels; ++ch) {
      if (sb >= nBound && ch == 1) {
        aLevels[1][sb] = aLevels[0][sb];
        continue;
      }
      aLevels[ch][sb] = band.pLevels[bits.Read(band.nAllocBits)];
    }
  }
  int aScfsi[2][32] = {};
  for (int sb = 0; sb < nSubbands; ++sb) {
    for (int ch = 0; ch < nChannels; ++ch) {
      if (aLevels[ch][sb]) aScfsi[ch][sb] = static_cast<int>(bits.Read(2));
    }
  }
  float aScale[2][32][3] = {};
  for (int sb = 0; sb < nSubbands; ++sb) {
    for (int ch = 0; ch < nChannels; ++ch) {
      if (!aLevels[ch][sb]) continue;
      float* f = aScale[ch][sb];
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
    const int nPart = gr / 4;
    for (int sb = 0; sb < 32; ++sb) {
      float aValue[3] = {};
      for (int ch = 0; ch < nChannels; ++ch) {
        float* s0 = &m_aSamples[ch][gr * 3][sb];
        const uint32_t nLevels = sb < nSubbands ? aLevels[ch][sb] : 0;
        if (!nLevels) {
          s0[0] = s0[32] = s0[64] = 0.0f;
          continue;
        }
        // From the bound on, joint stereo reads the codes once, for the left
        // channel, and scales them by each channel's own factors.
        if (sb < nBound || ch == 0) {
          const Quantiser q = QuantiserOf(nLevels);
          if (q.bGrouped) {
            uint32_t nCode = bits.Read(q.nBits);
            for (int i = 0; i < 3; ++i) {
              aValue[i] = Requantise(nCode % nLevels, nLevels);
              nCode /= nLevels;
            }
          } else {
            for (int i = 0; i < 3; ++i) aValue[i] = Requantise(bits.Read(q.nBits), nLevels);
          }
        }
        const float fScale = aScale[ch][sb][nPart];
        for (int i = 0; i < 3; ++i) s0[32 * i] = aValue[i] * fScale;
      }
    }
  }
  Synthesize(nChannels, 36, out);
}

void MpegLayer12Decoder::Synthesize(int channels, int count, uint8_t* out) {
  for (int ch = 0; ch < channels; ++ch) {
    uint8_t* p = out + 2 * ch;
    for (int s = 0; s < count; ++s) {
      m_synthesis[ch].Synthesize(m_aSamples[ch][s], p, 2 * channels);
      p += 32 * 2 * channels;
    }
  }
}

}  // namespace tolbex::audio::mpeg
