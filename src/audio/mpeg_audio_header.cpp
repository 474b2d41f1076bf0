/*
 * Unpacks the four header bytes into stream parameters and derives the frame size and sample count
 * from them. Rejected values return before the table lookups and divisions, and the caller's
 * header is written only on success.
 */
#include "audio/mpeg_audio_header.h"

#include "audio/mpeg_audio_tables.h"

namespace tolbex::audio::mpeg {

bool ParseMpegAudioHeader(const uint8_t* data, size_t length, MpegAudioHeader* header) {
  if (!data || length < 4 || !header) return false;
  if (data[0] != 0xFF) return false;
  const int nSync = data[1] >> 4;
  const int nId = (data[1] >> 3) & 1;
  int nVersion;
  if (nSync == 0xF) {
    // A clear ID bit means MPEG-2 after a full sync nibble, and MPEG 2.5 after 0xE.
    nVersion = nId ? 0 : 1;
  } else if (nSync == 0xE && nId == 0) {
    nVersion = 2;
  } else {
    return false;
  }
  const int nLayerBits = (data[1] >> 1) & 3;
  if (nLayerBits == 0) return false;
  const int nBitRateIndex = data[2] >> 4;
  const int nSampleRateIndex = (data[2] >> 2) & 3;
  if (nBitRateIndex == 0 || nBitRateIndex == 15 || nSampleRateIndex == 3) return false;

  MpegAudioHeader h;
  h.nVersion = nVersion;
  h.nLayer = 4 - nLayerBits;
  h.bCrc = (data[1] & 1) == 0;
  h.nBitRateIndex = nBitRateIndex;
  h.nBitRate = kBitRates[nVersion == 0 ? 0 : 1][h.nLayer - 1][nBitRateIndex] * 1000;
  h.nSampleRateIndex = nSampleRateIndex;
  h.nSampleRate = kSampleRates[nVersion][nSampleRateIndex];
  h.nPadding = (data[2] >> 1) & 1;
  h.nMode = data[3] >> 6;
  h.nModeExtension = (data[3] >> 4) & 3;
  h.nChannels = h.nMode == kModeSingleChannel ? 1 : 2;
  switch (h.nLayer) {
    case 1:
      h.nFrameBytes = (12 * h.nBitRate / h.nSampleRate + h.nPadding) * 4;
      h.nSamplesPerChannel = 384;
      break;
    case 2:
      h.nFrameBytes = 144 * h.nBitRate / h.nSampleRate + h.nPadding;
      h.nSamplesPerChannel = 1152;
      break;
    default:
      if (nVersion == 0) {
        h.nFrameBytes = 144 * h.nBitRate / h.nSampleRate + h.nPadding;
        h.nSamplesPerChannel = 1152;
      } else {
        // Half the samples need half the bytes: 64000 bit/s at 22050 Hz gives 417 / 2 = 208, plus
        // padding.
        h.nFrameBytes = (144 * h.nBitRate / h.nSampleRate) / 2 + h.nPadding;
        h.nSamplesPerChannel = 576;
      }
      break;
  }
  *header = h;
  return true;
}

}  // namespace tolbex::audio::mpeg
