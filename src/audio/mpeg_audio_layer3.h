// Layer III: Huffman-coded spectra carried in a bit reservoir, requantised,
// stereo-processed and turned back into subband samples by the hybrid
// filterbank (alias reduction, IMDCT with overlap) before the polyphase
// synthesis. Serves MPEG-1 (two granules per frame) and the lower sampling
// rates of MPEG-2 and 2.5 (one granule).
#pragma once

#include <cstddef>
#include <cstdint>

#include "audio/mpeg_audio_bits.h"
#include "audio/mpeg_audio_layer.h"
#include "audio/mpeg_audio_synthesis.h"

namespace tolbex::audio::mpeg {

class MpegLayer3Decoder : public MpegLayerDecoder {
 public:
  MpegLayer3Decoder();
  ~MpegLayer3Decoder() override = default;

  void DecodeFrame(const MpegAudioHeader& header, const uint8_t* frame, uint8_t* out) override;

  // The most bytes a frame may reach back into earlier frames (9-bit field).
  static constexpr int kMaxBackReference = 511;

 private:
  struct Granule {
    int nPart23Length;
    int nBigValues;
    int nGlobalGain;
    int nScalefacCompress;
    int nBlockType;  // 0 normal, 1 start, 2 short, 3 stop
    bool bMixed;
    int aTableSelect[3];
    int aSubblockGain[3];
    int aRegionEnd[3];  // line after each big-value region
    int nPreflag;
    int nScalefacScale;
    int nCount1Table;
  };
  struct SideInfo {
    int nMainDataBegin;
    int aScfsi[2][4];
    Granule granules[2][2];
  };
  // Scale factors of one granule and channel; for the right channel of
  // intensity-coded lower-rate frames also the illegal position of each band.
  struct ScaleFactors {
    int aLong[22];
    int aShort[13][3];
    int aLongLimit[22];
    int aShortLimit[13][3];
  };

  void ReadSideInfo(const MpegAudioHeader& header, MpegBitReader& bits, SideInfo* side) const;
  void ReadScaleFactors(const MpegAudioHeader& header, const Granule& g, int gr, int ch, const SideInfo& side,
                        MpegBitReader& bits);
  void ReadScaleFactorsLsf(const MpegAudioHeader& header, const Granule& g, int ch, MpegBitReader& bits);
  // Decodes the Huffman part into m_aValues[ch]; returns the line after the last
  // nonzero value.
  int ReadSpectrum(const Granule& g, int ch, MpegBitReader& bits, size_t endBit);
  void Requantise(const MpegAudioHeader& header, const Granule& g, int ch, int nonzeroEnd);
  void JointStereo(const MpegAudioHeader& header, const Granule& right, const int* nonzeroEnd);
  void Hybrid(const MpegAudioHeader& header, const Granule& g, int ch, int nonzeroEnd);

  MpegSynthesisFilter m_synthesis[2];

  // Main data of the current frame preceded by what is kept of earlier frames;
  // the tail is zero padding for the bit reader.
  static constexpr int kReservoirBytes = 4096;
  static constexpr int kPadBytes = 8;
  uint8_t m_aReservoir[kReservoirBytes + kPadBytes];
  int m_nReservoirBytes;

  ScaleFactors m_scale[2];
  int m_aValues[2][576];          // Huffman-decoded quantised values
  alignas(32) float m_aSpectrum[2][576];
  float m_aOverlap[2][32][18];    // second halves of the last IMDCT outputs
  alignas(32) float m_aSubbands[2][18][32];  // hybrid output by time slot
};

// Forces the one-time setup of the Layer III constant tables.
void InitLayer3Tables();

}  // namespace tolbex::audio::mpeg
