// ITU-T G.711 companding: 16-bit linear samples to and from A-law and mu-law
// code bytes. A-law codes the top 13 bits, mu-law the top 14.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

namespace tolbex::audio {

namespace g711_detail {

// Segment of a biased magnitude: 0 for values below 0x100, then one per octave.
constexpr int Segment(int value) { return std::bit_width(static_cast<unsigned>(value | 0xFF)) - 8; }

constexpr int16_t ExpandAlaw(uint8_t code) {
  const int value = code ^ 0x55;
  const int segment = (value >> 4) & 7;
  int magnitude = ((value & 0x0F) << 4) + 8;
  if (segment != 0) magnitude = (magnitude + 0x100) << (segment - 1);
  return static_cast<int16_t>((value & 0x80) ? magnitude : -magnitude);
}

constexpr int16_t ExpandUlaw(uint8_t code) {
  const int value = code ^ 0xFF;
  const int magnitude = (((value & 0x0F) << 3) + 0x84) << ((value >> 4) & 7);
  return static_cast<int16_t>((value & 0x80) ? 0x84 - magnitude : magnitude - 0x84);
}

template <int16_t (*Expand)(uint8_t)>
constexpr std::array<int16_t, 256> MakeExpansionTable() {
  std::array<int16_t, 256> table{};
  for (int code = 0; code < 256; ++code) table[code] = Expand(static_cast<uint8_t>(code));
  return table;
}

inline constexpr std::array<int16_t, 256> kAlawToLinear = MakeExpansionTable<ExpandAlaw>();
inline constexpr std::array<int16_t, 256> kUlawToLinear = MakeExpansionTable<ExpandUlaw>();

}  // namespace g711_detail

// A-law: the sign mask is 0xD5 for positive and 0x55 for negative samples, whose
// one's complement is coded so that -1 and 0 share the smallest magnitude.
constexpr uint8_t LinearToAlaw(int16_t sample) {
  int mask = 0xD5;
  int magnitude = sample;
  if (magnitude < 0) {
    mask = 0x55;
    magnitude = -magnitude - 1;
  }
  const int segment = g711_detail::Segment(magnitude);
  const int step = segment ? segment + 3 : 4;
  return static_cast<uint8_t>(((segment << 4) | ((magnitude >> step) & 0x0F)) ^ mask);
}

// mu-law: magnitude in 14 bits, clipped at 8159, biased by 33; sign mask 0xFF
// for positive and 0x7F for negative samples.
constexpr uint8_t LinearToUlaw(int16_t sample) {
  int mask = 0xFF;
  int magnitude = sample;
  if (magnitude < 0) {
    mask = 0x7F;
    magnitude = -magnitude;
  }
  magnitude >>= 2;
  if (magnitude > 8159) magnitude = 8159;
  magnitude += 33;
  const int segment = std::bit_width(static_cast<unsigned>(magnitude | 0x3F)) - 6;
  if (segment >= 8) return static_cast<uint8_t>(0x7F ^ mask);
  return static_cast<uint8_t>(((segment << 4) | ((magnitude >> (segment + 1)) & 0x0F)) ^ mask);
}

constexpr int16_t AlawToLinear(uint8_t code) { return g711_detail::kAlawToLinear[code]; }
constexpr int16_t UlawToLinear(uint8_t code) { return g711_detail::kUlawToLinear[code]; }

}  // namespace tolbex::audio
