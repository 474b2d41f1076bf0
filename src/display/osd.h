// On-screen text: up to 16 glyphs written straight into a UYVY picture
// surface in one of four corners, each in a colour that contrasts with the
// picture behind it.
//
// The glyphs are rasterised from the text once, when it is set (8 x 16
// pixels, 16 x 16 for wide characters), from the platform's monospaced font;
// the text itself is not kept. An OsdText is guarded by its owner (the
// renderer's OSD lock).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tolbex::display {

constexpr int32_t kOsdMaxGlyphs = 16;
constexpr int32_t kOsdGlyphHeight = 16;
// Colours as one surface pixel: luma 0x10 or 0xF0 with neutral chroma.
constexpr uint16_t kOsdDark = 0x1080;
constexpr uint16_t kOsdBright = 0xF080;

#pragma pack(push, 1)
struct OsdGlyph {
  uint8_t reserved[4];
  // Non-zero: 16 pixels wide, 2 bitmap bytes per row; 0: 8 wide, 1 byte.
  uint8_t wide;
  // 16 rows, most significant bit leftmost.
  uint8_t bitmap[32];
  // 0: chosen when drawn (the choice is stored here).
  uint16_t colour;
};
#pragma pack(pop)
static_assert(sizeof(OsdGlyph) == 39);

enum OsdCorner : int32_t { kOsdTopLeft = 0, kOsdTopRight = 1, kOsdBottomLeft = 2, kOsdBottomRight = 3 };

class OsdText {
 public:
  OsdText();

  // enable 0 turns the text off (and clears it) and returns 1. Otherwise
  // text must be at most 16 characters (bytes; UTF-8 sequences make one
  // glyph each), corner 0 to 3 and value 0 to 255, else 0 and nothing
  // changes; the glyphs are then made from the text.
  int32_t Set(const char* text, int32_t corner, int32_t value, int32_t enable);

  // Where the first glyph goes on a picture of width x height (y in rows
  // of a field: every glyph row lands on every second surface row).
  void Position(int32_t width, int32_t height, int32_t* x, int32_t* y) const;

  // Writes the glyphs into the locked surface (rows of pitch bytes, 2 bytes
  // a pixel) of a picture of width x height, choosing each glyph's colour
  // from the picture under it with hysteresis; pixels outside the surface
  // are not touched.
  void Draw(uint8_t* bits, int32_t pitch, int32_t surfaceWidth, int32_t surfaceHeight, int32_t pictureWidth,
            int32_t pictureHeight);

  bool Enabled() const { return m_bEnabled && m_nLength != 0; }
  int32_t Length() const { return m_nLength; }
  int32_t Corner() const { return m_nCorner; }
  int32_t Value() const { return m_nValue; }
  const OsdGlyph& Glyph(int32_t k) const { return m_glyphs[static_cast<size_t>(k)]; }

  // The colour a glyph takes over a background sample, given its colour.
  static uint16_t ContrastColour(uint16_t sample, uint16_t colour);

 private:
  void Clear();
  void Rasterise(const char* text);

  int32_t m_bEnabled;
  int32_t m_nLength;
  int32_t m_nValue;
  int32_t m_nCorner;
  std::array<OsdGlyph, kOsdMaxGlyphs> m_glyphs;
};

}  // namespace tolbex::display
