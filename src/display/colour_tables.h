// Process-wide lookup tables for converting YUV to RGB565 without a single
// multiplication per pixel.
//
// Chroma terms: for a chroma sample s (c = s - 128), the contribution of V to
// red and green and of U to green and blue, truncated toward zero. The luma
// term is the luma sample itself, so it needs no table.
// Packing tables: a component value v placed in its RGB565 bits; they are
// indexed from -256 to 511 and clamp everything outside 0..255, so luma plus
// any chroma term can be looked up directly.
//
// Built once, on first use, and read-only afterwards: any thread may use them.
#pragma once

#include <array>
#include <cstdint>

namespace tolbex::display {

class ColourTables {
 public:
  static const ColourTables& Instance();

  ColourTables(const ColourTables&) = delete;
  ColourTables& operator=(const ColourTables&) = delete;
  virtual ~ColourTables() = default;

  int32_t RedFromV(uint8_t v) const { return m_nRedFromV[v]; }
  int32_t GreenFromV(uint8_t v) const { return m_nGreenFromV[v]; }
  int32_t GreenFromU(uint8_t u) const { return m_nGreenFromU[u]; }
  int32_t BlueFromU(uint8_t u) const { return m_nBlueFromU[u]; }

  // The terms of a chroma sample side by side, four 16-bit lanes (blue, green,
  // red, 0), so that adding those of U and of V gives a block's three terms:
  // UTerms(u) = {BlueFromU, GreenFromU, 0, 0}, VTerms(v) = {0, GreenFromV,
  // RedFromV, 0}. 8-byte aligned.
  const int16_t* UTerms(uint8_t u) const { return m_nUTerms[u].data(); }
  const int16_t* VTerms(uint8_t v) const { return m_nVTerms[v].data(); }

  // Packing tables: valid for indices -256..511.
  const uint16_t* Red() const { return m_nRed.data() + kClampMargin; }
  const uint16_t* Green() const { return m_nGreen.data() + kClampMargin; }
  const uint16_t* Blue() const { return m_nBlue.data() + kClampMargin; }

 private:
  static constexpr int kClampMargin = 256;
  static constexpr int kPackingSize = 256 + 2 * kClampMargin;

  ColourTables();

  std::array<int16_t, 256> m_nRedFromV{};
  std::array<int16_t, 256> m_nGreenFromV{};
  std::array<int16_t, 256> m_nGreenFromU{};
  std::array<int16_t, 256> m_nBlueFromU{};
  alignas(8) std::array<std::array<int16_t, 4>, 256> m_nUTerms{};
  alignas(8) std::array<std::array<int16_t, 4>, 256> m_nVTerms{};
  std::array<uint16_t, kPackingSize> m_nRed{};
  std::array<uint16_t, kPackingSize> m_nGreen{};
  std::array<uint16_t, kPackingSize> m_nBlue{};
};

}  // namespace tolbex::display
