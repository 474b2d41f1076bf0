// Test signals and frame helpers shared by the voice codec tests.
#pragma once

#include <cstdint>
#include <vector>

namespace tolbex::audio::test {

// Deterministic speech-like signal at 8000 samples/s: voiced syllables with a
// gliding pitch and formant-shaped harmonics, noisy fricatives, pauses, and a
// stretch driven into clipping.
std::vector<int16_t> SpeechLikeSignal(int seconds);

// Signal-to-noise ratio of `test` against `reference`, in dB.
double SnrDb(const std::vector<int16_t>& reference, const std::vector<int16_t>& test);

// Encodes `samples` in frames of `frameSamples` with a fresh encoder state of
// `mode`; the frames follow one another in the result.
std::vector<uint8_t> EncodeStream(int mode, const std::vector<int16_t>& samples, int frameSamples);

// Decodes every frame of `frames` (each 4 + 2N bytes) with a fresh decoder
// state of `mode`.
std::vector<int16_t> DecodeStream(int mode, const std::vector<uint8_t>& frames);

// Payloads of the frames, concatenated (the header dropped).
std::vector<uint8_t> Payloads(const std::vector<uint8_t>& frames);

// G.726 codes of `bits` bits packed one after another, from the least or the
// most significant bit of each byte.
std::vector<uint8_t> Unpack(const std::vector<uint8_t>& bytes, int bits, bool msbFirst);
std::vector<uint8_t> Pack(const std::vector<uint8_t>& codes, int bits, bool msbFirst);

// Frames of `frameSamples` samples around a packed code stream.
std::vector<uint8_t> FrameCodes(const std::vector<uint8_t>& packed, int frameSamples, int bits);

// The reference G.726 coder (16-bit linear samples, one code per byte), fresh
// from its initial state.
std::vector<uint8_t> SpandspEncode(int bits, const std::vector<int16_t>& samples);
std::vector<int16_t> SpandspDecode(int bits, const std::vector<uint8_t>& codes);

}  // namespace tolbex::audio::test
