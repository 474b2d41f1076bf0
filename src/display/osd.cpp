/*
 * Draws a short line of text into one corner of a picture with 16-bit pixels. Set checks its
 * arguments and turns the text into one-bit glyph bitmaps once, so that Draw just tests bits and
 * writes pixels. Vertical positions are in field rows, each standing for two surface rows, of
 * which the upper is written. Each glyph keeps its colour from one Draw to the next, and that
 * colour is chosen again from the pixel under the glyph.
 */
#include "display/osd.h"

#include <cstring>
#include <memory>
#include <vector>

#include "platform/font.h"

namespace tolbex::display {

namespace {

constexpr int32_t kMargin = 5;
// Bottom corners start this many field rows above the middle of the frame.
constexpr int32_t kBottomRise = 20;
// Coverage from which a glyph pixel is set.
constexpr uint8_t kInkThreshold = 128;

// The next character of UTF-8 text (a byte that starts no valid sequence
// stands for itself, as Latin-1); advances text.
uint32_t NextCodepoint(const char** text) {
  const auto* p = reinterpret_cast<const uint8_t*>(*text);
  const uint8_t lead = p[0];
  int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
  uint32_t codepoint = extra == 3 ? lead & 7u : extra == 2 ? lead & 15u : extra == 1 ? lead & 31u : lead;
  // A byte that is no continuation ends the sequence, and the terminating zero is such a byte, so
  // a cut-off sequence never reads past the text. C3 A9 gives 3 << 6 | 0x29 = 0xE9.
  for (int k = 1; k <= extra; ++k) {
    if ((p[k] & 0xC0) != 0x80) {
      extra = 0;
      codepoint = lead;
      break;
    }
    codepoint = codepoint << 6 | (p[k] & 0x3Fu);
  }
  *text += 1 + extra;
  return codepoint;
}

// East Asian ideographs and syllables take a double cell.
bool IsWide(uint32_t codepoint) {
  return (codepoint >= 0x1100 && codepoint <= 0x115F) || (codepoint >= 0x2E80 && codepoint <= 0xA4CF) ||
         (codepoint >= 0xAC00 && codepoint <= 0xD7A3) || (codepoint >= 0xF900 && codepoint <= 0xFAFF) ||
         (codepoint >= 0xFF00 && codepoint <= 0xFF60) || (codepoint >= 0x20000 && codepoint <= 0x3FFFD);
}

uint16_t Pixel(const uint8_t* at) { return static_cast<uint16_t>(at[0] | at[1] << 8); }

}  // namespace

OsdText::OsdText() : m_bEnabled(0), m_nLength(0), m_nValue(0), m_nCorner(0) { Clear(); }

// Zero also resets the colours: ContrastColour takes 0 as not yet chosen.
void OsdText::Clear() { std::memset(m_glyphs.data(), 0, sizeof m_glyphs); }

int32_t OsdText::Set(const char* text, int32_t corner, int32_t value, int32_t enable) {
  if (!enable) {
    m_bEnabled = 0;
    m_nLength = 0;
    Clear();
    return 1;
  }
  // The length is checked in bytes, and a character takes at least one, so text that passes always
  // fits the glyph array. A refusal comes before any change and leaves the previous text in place.
  if (!text || std::strlen(text) > static_cast<size_t>(kOsdMaxGlyphs) || corner < 0 || corner > 3 || value < 0 ||
      value > 255) {
    return 0;
  }
  // Rasterise only sets bits, so the old bitmaps must be cleared first or both texts would show.
  Clear();
  m_nValue = value;
  m_nCorner = corner;
  Rasterise(text);
  m_bEnabled = 1;
  return 1;
}

void OsdText::Rasterise(const char* text) {
  std::shared_ptr<platform::FontCells> font = platform::FontCells::ForHeight(kOsdGlyphHeight);
  std::vector<uint8_t> coverage;
  m_nLength = 0;
  while (*text && m_nLength < kOsdMaxGlyphs) {
    const uint32_t codepoint = NextCodepoint(&text);
    OsdGlyph& glyph = m_glyphs[static_cast<size_t>(m_nLength++)];
    const bool wide = IsWide(codepoint);
    glyph.wide = wide ? 1 : 0;
    const int width = wide ? 16 : 8;
    // Without a font the glyphs stay blank; their places and colours hold.
    if (!font || !font->Render(codepoint, width, kOsdGlyphHeight, &coverage)) continue;
    for (int row = 0; row < kOsdGlyphHeight; ++row) {
      for (int column = 0; column < width; ++column) {
        if (coverage[static_cast<size_t>(row) * width + column] < kInkThreshold) continue;
        // A wide row takes two bytes, leftmost pixel in the top bit: row 3, column 9 is byte 7,
        // bit 0x40.
        const int byte = wide ? row * 2 + column / 8 : row;
        glyph.bitmap[byte] = static_cast<uint8_t>(glyph.bitmap[byte] | 0x80 >> (column % 8));
      }
    }
  }
}

void OsdText::Position(int32_t width, int32_t height, int32_t* x, int32_t* y) const {
  // Counts 8.125 pixels per glyph, rounded down: 20 glyphs on a width of 720 start at 557.
  const auto right = static_cast<int32_t>(width - m_nLength * 8.125);
  switch (m_nCorner) {
    case kOsdTopRight: *x = right, *y = kMargin; break;
    case kOsdBottomLeft: *x = kMargin, *y = height / 2 - kBottomRise; break;
    case kOsdBottomRight: *x = right, *y = height / 2 - kBottomRise; break;
    default: *x = kMargin, *y = kMargin; break;
  }
}

// The gap between the thresholds stops the text flickering on mid-tones. At sample 0x9000 a new
// glyph turns dark, but a bright one stays bright until 0xA081; a dark one likewise stays dark
// down to 0x6080.
uint16_t OsdText::ContrastColour(uint16_t sample, uint16_t colour) {
  if (sample > 0x8080) {
    if (colour == 0 || (colour == kOsdBright && sample >= 0xA081)) return kOsdDark;
  } else if (colour == 0 || (colour == kOsdDark && sample < 0x6080)) {
    return kOsdBright;
  }
  return colour;
}

void OsdText::Draw(uint8_t* bits, int32_t pitch, int32_t surfaceWidth, int32_t surfaceHeight, int32_t pictureWidth,
                   int32_t pictureHeight) {
  if (!Enabled() || !bits || pitch <= 0) return;
  int32_t x = 0, y = 0;
  Position(pictureWidth, pictureHeight, &x, &y);
  // Surface pixel (px, py) of field row py: 2 bytes at 2 x pitch x py + 2 x px.
  const auto at = [&](int32_t px, int32_t py) -> uint8_t* {
    // Clips each pixel against the surface, which may differ from the picture size used for
    // placing. The 64-bit product keeps doubling py from overflowing.
    if (px < 0 || py < 0 || px >= surfaceWidth || 2 * int64_t{py} >= surfaceHeight) return nullptr;
    return bits + 2 * static_cast<size_t>(pitch) * static_cast<size_t>(py) + 2 * static_cast<size_t>(px);
  };
  for (int32_t k = 0; k < m_nLength; ++k) {
    OsdGlyph& glyph = m_glyphs[static_cast<size_t>(k)];
    const int32_t width = glyph.wide ? 16 : 8;
    // The sample, near the middle of the cell, is read before this glyph is painted, so it sees
    // the picture and not the glyph's own ink. Outside the surface the colour stays as it was.
    if (const uint8_t* sample = at(x + width / 2, y + 8)) glyph.colour = ContrastColour(Pixel(sample), glyph.colour);
    const uint16_t colour = glyph.colour;
    for (int32_t row = 0; row < kOsdGlyphHeight; ++row) {
      for (int32_t column = 0; column < width; ++column) {
        const uint8_t byte = glyph.wide ? glyph.bitmap[row * 2 + column / 8] : glyph.bitmap[row];
        // Clear bits leave the picture showing through; no background is painted.
        if (!(byte & (0x80 >> (column % 8)))) continue;
        if (uint8_t* pixel = at(x + column, y + row)) {
          pixel[0] = static_cast<uint8_t>(colour);
          pixel[1] = static_cast<uint8_t>(colour >> 8);
        }
      }
    }
    x += width;
  }
}

}  // namespace tolbex::display
