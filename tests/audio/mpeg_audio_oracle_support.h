// Test streams and the reference decoder for the MPEG audio decoder tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tolbex::audiotest {

struct FrameSpan {
  size_t nOffset;
  size_t nBytes;
};

// A stream written by the ffmpeg command-line tool into the test data folder.
// `source` is a lavfi filter graph, `codec` the encoder options. Empty on failure.
std::vector<uint8_t> EncodeWithFfmpeg(const std::string& name, const std::string& source, const std::string& codec);

// Cuts a stream into its frames by the header rules (version, layer, bit rate,
// sampling rate and padding give the length); bytes before a sync are skipped.
std::vector<FrameSpan> SplitFrames(const std::vector<uint8_t>& stream);

// The whole stream decoded by libmpg123 as 16-bit interleaved samples.
std::vector<int16_t> DecodeWithMpg123(const std::vector<uint8_t>& stream, int sampleRate, int channels);

// Signal-to-noise ratio of `test` against `reference` in dB over the common length.
double SnrDb(const std::vector<int16_t>& reference, const std::vector<int16_t>& test);
double RmsOf(const std::vector<int16_t>& samples);

// A tone placed straight into the subband domain: subband `nSubband` of channel
// `nChannel` carries amplitude * sin(2 pi * fCycles * n) over its samples n.
struct SubbandTone {
  int nChannel;
  int nSubband;
  double fAmplitude;
  double fCycles;
};

// A small Layer I encoder: every subband with a tone gets `nBits`-bit samples,
// the others no allocation.
struct Layer1Stream {
  int nVersion = 0;           // 0 = MPEG-1, 1 = MPEG-2 (lower sampling rates)
  int nSampleRateIndex = 1;   // 48000 Hz for MPEG-1
  int nBitRateIndex = 12;     // 384 kbit/s for MPEG-1
  int nMode = 0;              // channel mode
  int nModeExtension = 0;     // joint stereo bound
  bool bCrc = false;          // writes a check word that does not match
  int nBits = 12;
  int nFrames = 100;
  std::vector<SubbandTone> tones;
};
std::vector<uint8_t> EncodeLayer1(const Layer1Stream& stream);

// MPEG-1 Layer III frames (48 kHz, 320 kbit/s, joint stereo with the given
// mode extension) of long blocks coded with Huffman table 1: the left channel
// has values up to line 400, the right one only below line 24, so that every
// band above is intensity coded with positions 0..7 (7 is not allowed).
std::vector<uint8_t> EncodeLayer3Intensity(int modeExtension, int frames);

}  // namespace tolbex::audiotest
