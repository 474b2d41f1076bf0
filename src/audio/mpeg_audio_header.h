// The four-byte MPEG audio frame header.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tolbex::audio::mpeg {

enum ChannelMode { kModeStereo = 0, kModeJointStereo = 1, kModeDualChannel = 2, kModeSingleChannel = 3 };

struct MpegAudioHeader {
  int nVersion = 0;  // 0 = MPEG-1, 1 = MPEG-2, 2 = MPEG 2.5
  int nLayer = 0;    // 1, 2 or 3
  bool bCrc = false;  // a 16-bit check word follows the header
  int nBitRateIndex = 0;
  int nBitRate = 0;  // bit/s
  int nSampleRateIndex = 0;
  int nSampleRate = 0;
  int nPadding = 0;
  int nMode = kModeStereo;
  int nModeExtension = 0;
  int nChannels = 0;
  int nFrameBytes = 0;
  int nSamplesPerChannel = 0;

  // Index into the Layer III band tables: version * 3 + sampling-rate index.
  int RateIndex() const { return nVersion * 3 + nSampleRateIndex; }
  bool IsLsf() const { return nVersion != 0; }
  int OutputBytes() const { return nSamplesPerChannel * nChannels * 2; }
};

// Reads and checks the header at the start of `data`. False when fewer than
// four bytes are given or a field holds a rejected value (no sync, layer 00,
// free-format or bad bit rate, reserved sampling rate).
bool ParseMpegAudioHeader(const uint8_t* data, size_t length, MpegAudioHeader* header);

}  // namespace tolbex::audio::mpeg
