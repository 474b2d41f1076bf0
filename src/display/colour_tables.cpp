#include "display/colour_tables.h"

#include <algorithm>
#include <bit>

namespace tolbex::display {

namespace {

constexpr uint32_t kRedMask = 0xF800;
constexpr uint32_t kGreenMask = 0x07E0;
constexpr uint32_t kBlueMask = 0x001F;

// An 8-bit component goes into a mask by dropping the bits the mask lacks and
// moving it up to the mask's lowest bit.
template <size_t N>
void FillPacking(std::array<uint16_t, N>* table, int margin, uint32_t mask) {
  const int right = 8 - std::popcount(mask);
  const int left = std::countr_zero(mask);
  for (int v = 0; v < 256; ++v) (*table)[margin + v] = static_cast<uint16_t>((v >> right) << left);
  std::fill_n(table->begin(), margin, (*table)[margin]);
  std::fill_n(table->begin() + margin + 256, margin, (*table)[margin + 255]);
}

}  // namespace

const ColourTables& ColourTables::Instance() {
  static const ColourTables tables;
  return tables;
}

ColourTables::ColourTables() {
  for (int i = 0; i < 256; ++i) {
    const double c = i - 128;
    // Casting to an integer truncates toward zero.
    m_nRedFromV[i] = static_cast<int16_t>(1.4013377926421404 * c);      // 0.419 / 0.299
    m_nGreenFromV[i] = static_cast<int16_t>(-0.7136038186157518 * c);   // -0.299 / 0.419
    m_nGreenFromU[i] = static_cast<int16_t>(-0.34441087613293053 * c);  // -0.114 / 0.331
    m_nBlueFromU[i] = static_cast<int16_t>(1.7734138972809665 * c);     // 0.587 / 0.331
    m_nUTerms[i] = {m_nBlueFromU[i], m_nGreenFromU[i], 0, 0};
    m_nVTerms[i] = {0, m_nGreenFromV[i], m_nRedFromV[i], 0};
  }
  FillPacking(&m_nRed, kClampMargin, kRedMask);
  FillPacking(&m_nGreen, kClampMargin, kGreenMask);
  FillPacking(&m_nBlue, kClampMargin, kBlueMask);
}

}  // namespace tolbex::display
