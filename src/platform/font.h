// The monospaced text font: character cells rasterised from the font file
// that the system's font configuration finds for "DejaVu Sans Mono".
//
// One FontCells object serves one cell height; objects are shared and made
// once per height for the life of the process. Rendered characters are kept,
// so drawing the same text again does not rasterise it again. Thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/window.h"

namespace tolbex::platform {

class FontCells {
 public:
  virtual ~FontCells() = default;

  // The font whose cells are height pixels high (1 to 256); null when no
  // font file can be found or read.
  static std::shared_ptr<FontCells> ForHeight(int height);

  // The advance of one character, in pixels (at least 1).
  virtual int CellWidth() const = 0;
  virtual int CellHeight() const = 0;
  // Coverage (0 transparent to 255 opaque) of one character in a cell of
  // width x height pixels, rows top-down, the character's baseline where the
  // font puts it in its own cells; parts outside the cell are cut off. False
  // when the character cannot be rendered (the cell is then all 0).
  virtual bool Render(uint32_t codepoint, int width, int height, std::vector<uint8_t>* coverage) = 0;
};

// Blends one character's coverage (rows of cell.Width() values, as Render
// gives them) in colour (0x00BBGGRR) over the part clip of its cell of an
// XRGB picture, over white instead when opaque. row(y) points at the
// picture's row y so that row(y)[x] is pixel x, in the coordinates of cell
// and clip.
template <typename Row>
void BlendCharacter(const std::vector<uint8_t>& coverage, const Rect& cell, const Rect& clip, uint32_t colour,
                    bool opaque, Row row) {
  const uint32_t red = colour & 0xFF, green = (colour >> 8) & 0xFF, blue = (colour >> 16) & 0xFF;
  for (int32_t y = clip.top; y < clip.bottom; ++y) {
    uint32_t* out = row(y);
    const uint8_t* in = coverage.data() + static_cast<size_t>(y - cell.top) * cell.Width() - cell.left;
    for (int32_t x = clip.left; x < clip.right; ++x) {
      const uint32_t a = in[x];
      const uint32_t under = opaque ? 0xFFFFFFu : out[x];
      const auto mix = [a](uint32_t from, uint32_t to) { return (from * (255 - a) + to * a + 127) / 255; };
      out[x] = mix((under >> 16) & 0xFF, red) << 16 | mix((under >> 8) & 0xFF, green) << 8 | mix(under & 0xFF, blue);
    }
  }
}

}  // namespace tolbex::platform
