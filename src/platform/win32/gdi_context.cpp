/*
 * Wraps a borrowed device context for text output and for stretching RGB565 pictures. Text
 * measuring and drawing pass through HasFont, which selects a default font if none was chosen,
 * while the context remembers the font it arrived with. On destruction that font is put back, the
 * context is released to its owner, and then the object's own font is deleted.
 */
#include "platform/win32/gdi_context.h"

#include <algorithm>
#include <cstring>

namespace tolbex::platform::win32 {

HFONT CreateCellFont(int height) {
  // Zero and negative heights mean something else to CreateFontA (a default height, or a character
  // height without leading), so they are refused.
  if (height < 1 || height > 256) return nullptr;
  // A positive height asks for the cell height, internal leading included.
  return CreateFontA(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, ANSI_CHARSET, OUT_DEFAULT_PRECIS,
                     CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, FIXED_PITCH | FF_MODERN, "Courier New");
}

GdiContext::GdiContext(HDC dc, std::function<void(HDC)> release) : m_hDc(dc), m_release(std::move(release)) {
  // The opaque background fills character cells white.
  SetBkColor(m_hDc, RGB(255, 255, 255));
  SetBkMode(m_hDc, OPAQUE);
  SetTextColor(m_hDc, RGB(0, 0, 0));
}

GdiContext::~GdiContext() {
  // The owner gets the context back with its original font, and m_hFont is no longer selected when
  // it is deleted.
  if (m_hPreviousFont) SelectObject(m_hDc, m_hPreviousFont);
  m_release(m_hDc);
  if (m_hFont) DeleteObject(m_hFont);
}

bool GdiContext::SelectFont(int height) {
  HFONT font = CreateCellFont(height);
  if (!font) return false;
  HGDIOBJ previous = SelectObject(m_hDc, font);
  // Only the first replaced font belongs to the owner; later ones are this object's own and are
  // deleted once the new font is selected.
  if (!m_hPreviousFont) m_hPreviousFont = previous;
  if (m_hFont) DeleteObject(m_hFont);
  m_hFont = font;
  return true;
}

bool GdiContext::HasFont() { return m_hFont || SelectFont(kDefaultFontHeight); }

int GdiContext::SetTextCharacterExtra(int extra) { return ::SetTextCharacterExtra(m_hDc, extra); }

// The mask clears the top byte, which GDI would read as a palette flag.
uint32_t GdiContext::SetTextColour(uint32_t colour) { return ::SetTextColor(m_hDc, colour & 0xFFFFFF); }

int GdiContext::SetBackgroundMode(int mode) {
  return ::SetBkMode(m_hDc, mode == kBackgroundTransparent ? TRANSPARENT : OPAQUE);
}

bool GdiContext::MeasureText(const char* text, int length, Size* size) {
  if (!text || length < 0 || !size || !HasFont()) return false;
  SIZE extent;
  if (!GetTextExtentPoint32A(m_hDc, text, length, &extent)) return false;
  TEXTMETRICA metrics;
  if (!GetTextMetricsA(m_hDc, &metrics)) return false;
  size->cx = extent.cx;
  // The height comes from the font's metrics, so it does not depend on the text.
  size->cy = metrics.tmHeight;
  return true;
}

bool GdiContext::TextOut(int x, int y, const char* text, int length) {
  if (!text || length < 0 || !HasFont()) return false;
  return TextOutA(m_hDc, x, y, text, length) != FALSE;
}

int GdiContext::SetMapMode(int mode) { return ::SetMapMode(m_hDc, mode); }

int GdiContext::SetStretchMode(int mode) { return ::SetStretchBltMode(m_hDc, mode); }

int GdiContext::StretchRgb565(const Rect& dest, const Rect& source, const uint16_t* picture, int pictureWidth,
                              int pictureHeight) {
  if (!picture || pictureWidth <= 0 || pictureHeight <= 0 || dest.IsEmpty() || source.IsEmpty()) return 0;
  if (source.left < 0 || source.top < 0 || source.right > pictureWidth || source.bottom > pictureHeight) return 0;

  // Only the source rows are handed over, as a top-down DIB of their own, so
  // the source's vertical origin cannot be read from the wrong end.
  const int rows = source.Height();
  // With source.top 10 and pictureWidth 100, this skips 1000 pixels, which is why StretchDIBits
  // gets 0 as its source y.
  const uint16_t* bits = picture + static_cast<size_t>(source.top) * pictureWidth;
  int stride = pictureWidth;
  // Five pixels take 10 bytes, so such a row is padded to a stride of 6 pixels, or 12 bytes.
  if (pictureWidth % 2 != 0) {
    // DIB rows are whole 32-bit words.
    stride = pictureWidth + 1;
    m_rows.assign(static_cast<size_t>(stride) * rows, 0);
    for (int y = 0; y < rows; ++y) {
      std::memcpy(&m_rows[static_cast<size_t>(y) * stride], bits + static_cast<size_t>(y) * pictureWidth,
                  static_cast<size_t>(pictureWidth) * 2);
    }
    bits = m_rows.data();
  }

  struct {
    BITMAPINFOHEADER header;
    DWORD masks[3];
  } info{};
  info.header.biSize = sizeof info.header;
  // The width includes the padding pixel, but source.right is at most pictureWidth, so that pixel
  // is never part of the source rectangle.
  info.header.biWidth = stride;
  info.header.biHeight = -rows;
  info.header.biPlanes = 1;
  info.header.biBitCount = 16;
  // Without explicit masks, 16-bit pixels would be read as 5-5-5 instead of 5-6-5.
  info.header.biCompression = BI_BITFIELDS;
  info.masks[0] = 0xF800;
  info.masks[1] = 0x07E0;
  info.masks[2] = 0x001F;
  const int copied = StretchDIBits(m_hDc, dest.left, dest.top, dest.Width(), dest.Height(), source.left, 0,
                                   source.Width(), rows, bits, reinterpret_cast<const BITMAPINFO*>(&info),
                                   DIB_RGB_COLORS, SRCCOPY);
  // GDI_ERROR is -1 as an int; failure is reported as 0 lines.
  return copied == static_cast<int>(GDI_ERROR) ? 0 : std::max(copied, 0);
}

}  // namespace tolbex::platform::win32
