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

}  // namespace tolbex::platform
