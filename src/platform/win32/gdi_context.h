// A GDI device context: a window's client area or a DirectDraw surface's.
#pragma once

#include "platform/win32/win32_api.h"

#include <functional>
#include <vector>

#include "platform/window.h"

namespace tolbex::platform::win32 {

// The monospaced font whose character cells are height pixels high; null
// when GDI has none of that height.
HFONT CreateCellFont(int height);

class GdiContext final : public DeviceContext {
 public:
  // release gives the context back to its owner when this object goes.
  GdiContext(HDC dc, std::function<void(HDC)> release);
  GdiContext(const GdiContext&) = delete;
  GdiContext& operator=(const GdiContext&) = delete;
  ~GdiContext() override;

  int SetMapMode(int mode) override;
  int SetStretchMode(int mode) override;
  int StretchRgb565(const Rect& dest, const Rect& source, const uint16_t* picture, int pictureWidth,
                    int pictureHeight) override;

  bool SelectFont(int height) override;
  int SetTextCharacterExtra(int extra) override;
  uint32_t SetTextColour(uint32_t colour) override;
  int SetBackgroundMode(int mode) override;
  bool MeasureText(const char* text, int length, Size* size) override;
  bool TextOut(int x, int y, const char* text, int length) override;

 private:
  // Selects the default font before the first text call that needs one.
  bool HasFont();

  HDC m_hDc;
  std::function<void(HDC)> m_release;
  HFONT m_hFont = nullptr;
  HGDIOBJ m_hPreviousFont = nullptr;
  std::vector<uint16_t> m_rows;  // source rows padded to whole 32-bit words
};

}  // namespace tolbex::platform::win32
