// FontCells over GDI: each character is drawn white on black into a memory
// bitmap of one cell, and its green channel is the coverage.
#include "platform/win32/win32_api.h"

#include <map>
#include <mutex>
#include <tuple>

#include "platform/font.h"
#include "platform/win32/gdi_context.h"

namespace tolbex::platform {

namespace {

// Allocated once and never freed, so it outlives static destruction like the cache it guards. The
// one lock covers both the fonts by height and the rendered characters inside each GdiCells.
std::mutex& FontMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

// Lives as long as the process (it is cached), so its font is never deleted.
class GdiCells : public FontCells {
 public:
  GdiCells(HFONT font, int height, int width) : m_hFont(font), m_nHeight(height), m_nWidth(width) {}

  int CellWidth() const override { return m_nWidth; }
  int CellHeight() const override { return m_nHeight; }

  // A bad argument leaves coverage untouched; a character that could not be drawn fills it with
  // zeros, and both return false.
  bool Render(uint32_t codepoint, int width, int height, std::vector<uint8_t>* coverage) override {
    if (!coverage || width <= 0 || height <= 0) return false;
    std::lock_guard<std::mutex> guard(FontMutex());
    const Key key{codepoint, width, height};
    auto found = m_rendered.find(key);
    // A failed drawing is stored too, as an empty vector, so the same character and size is not
    // tried again.
    if (found == m_rendered.end()) found = m_rendered.emplace(key, RenderLocked(codepoint, width, height)).first;
    if (found->second.empty()) {
      coverage->assign(static_cast<size_t>(width) * height, 0);
      return false;
    }
    *coverage = found->second;
    return true;
  }

 private:
  struct Key {
    uint32_t codepoint;
    int width;
    int height;
    bool operator<(const Key& o) const {
      return std::tie(codepoint, width, height) < std::tie(o.codepoint, o.width, o.height);
    }
  };

  // The caller holds FontMutex. An empty result means failure, which Render tells apart from a
  // drawn but blank cell, whose vector is full of zeros.
  std::vector<uint8_t> RenderLocked(uint32_t codepoint, int width, int height) {
    std::vector<uint8_t> cell;
    // Only one UTF-16 unit is handed to GDI, so a character that needs a surrogate pair is
    // refused.
    if (codepoint > 0xFFFF) return cell;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    // The negative height makes the bitmap top-down, so pixel 0 is the top left one, as in
    // coverage.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = dc ? CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
    if (bitmap) {
      HGDIOBJ previousBitmap = SelectObject(dc, bitmap);
      HGDIOBJ previousFont = SelectObject(dc, m_hFont);
      SetBkColor(dc, RGB(0, 0, 0));
      SetTextColor(dc, RGB(255, 255, 255));
      SetBkMode(dc, OPAQUE);
      // A character narrower than the cell is centred in it.
      SIZE extent{};
      const WCHAR character = static_cast<WCHAR>(codepoint);
      GetTextExtentPoint32W(dc, &character, 1, &extent);
      // A 9 pixel character in a 16 pixel cell starts at (16 - 9) / 2 = 3; one wider than the cell
      // starts at 0 and is clipped.
      const int left = extent.cx < width ? (width - extent.cx) / 2 : 0;
      RECT all{0, 0, width, height};
      if (ExtTextOutW(dc, left, 0, ETO_OPAQUE | ETO_CLIPPED, &all, &character, 1, nullptr)) {
        // GDI may batch drawing calls, so they must be finished before the bitmap's memory is read
        // directly.
        GdiFlush();
        const auto* pixels = static_cast<const uint32_t*>(bits);
        cell.resize(static_cast<size_t>(width) * height);
        for (size_t i = 0; i < cell.size(); ++i) cell[i] = static_cast<uint8_t>(pixels[i] >> 8);
      }
      // Both objects are deselected first: the bitmap is about to be deleted and the font is used
      // again for the next character.
      SelectObject(dc, previousFont);
      SelectObject(dc, previousBitmap);
      DeleteObject(bitmap);
    }
    if (dc) DeleteDC(dc);
    return cell;
  }

  HFONT m_hFont;
  int m_nHeight;
  int m_nWidth;
  std::map<Key, std::vector<uint8_t>> m_rendered;
};

}  // namespace

std::shared_ptr<FontCells> FontCells::ForHeight(int height) {
  // Kept past static destruction: drawing threads may still use the font.
  static auto* cache = new std::map<int, std::shared_ptr<FontCells>>;
  std::lock_guard<std::mutex> guard(FontMutex());
  auto found = cache->find(height);
  if (found != cache->end()) return found->second;
  HFONT font = win32::CreateCellFont(height);
  if (!font) return nullptr;
  int advance = 0;
  HDC dc = CreateCompatibleDC(nullptr);
  if (dc) {
    HGDIOBJ previous = SelectObject(dc, font);
    SIZE extent{};
    // The advance of "M" serves as the width of every cell, which relies on the font being
    // monospaced.
    if (GetTextExtentPoint32A(dc, "M", 1, &extent)) advance = extent.cx;
    SelectObject(dc, previous);
    DeleteDC(dc);
  }
  // No GdiCells owns the font yet, so it is deleted here. The failure is not cached, and a later
  // call tries again.
  if (advance <= 0) {
    DeleteObject(font);
    return nullptr;
  }
  auto cells = std::make_shared<GdiCells>(font, height, advance);
  cache->emplace(height, cells);
  return cells;
}

}  // namespace tolbex::platform
