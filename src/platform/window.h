// Host windows: what the engines need of a window system.
//
// A window handle names a host window (a virtual window, an X window id, an
// HWND). The backend answers for its windows: validity, client rectangle and
// its place on the screen, invalidation, posted messages (always posted, never
// sent) and a client-area device context that stretches RGB565 pictures.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/kept_picture.h"

namespace tolbex::platform {

using WindowHandle = void*;

struct Rect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  int32_t Width() const { return right - left; }
  int32_t Height() const { return bottom - top; }
  bool IsEmpty() const { return right <= left || bottom <= top; }
};

// The common part of two rectangles (an empty one when they do not meet).
inline Rect Intersect(const Rect& a, const Rect& b) {
  const Rect r{a.left > b.left ? a.left : b.left, a.top > b.top ? a.top : b.top,
               a.right < b.right ? a.right : b.right, a.bottom < b.bottom ? a.bottom : b.bottom};
  return r.IsEmpty() ? Rect{} : r;
}

struct Point {
  int32_t x = 0;
  int32_t y = 0;
};

struct Size {
  int32_t cx = 0;
  int32_t cy = 0;
};

// Mapping and stretch modes of a device context (the values the drawing code
// passes, named after the original platform's constants).
constexpr int kMapModeText = 1;
constexpr int kStretchColorOnColor = 3;
// Background modes of text output.
constexpr int kBackgroundTransparent = 1;
constexpr int kBackgroundOpaque = 2;
// Cell height of the font a context has before SelectFont.
constexpr int kDefaultFontHeight = 16;

class DeviceContext {
 public:
  virtual ~DeviceContext() = default;
  // Each returns the previous mode.
  virtual int SetMapMode(int mode) = 0;
  virtual int SetStretchMode(int mode) = 0;
  // Stretches the source rectangle of a top-down RGB565 picture of
  // pictureWidth x pictureHeight pixels onto dest (client coordinates),
  // clipped to the client area. Returns the number of source rows used, 0 on
  // failure.
  virtual int StretchRgb565(const Rect& dest, const Rect& source, const uint16_t* picture, int pictureWidth,
                            int pictureHeight) = 0;
  // The whole of a kept RGB565 picture stretched as StretchRgb565 does; a
  // context that draws later keeps the picture rather than copying it.
  virtual int StretchKeptRgb565(const Rect& dest, const std::shared_ptr<KeptPicture>& picture, int pictureWidth,
                                int pictureHeight) {
    if (!picture || pictureWidth <= 0 || pictureHeight <= 0 ||
        picture->Size() / sizeof(uint16_t) / static_cast<size_t>(pictureWidth) < static_cast<size_t>(pictureHeight)) {
      return 0;
    }
    return StretchRgb565(dest, Rect{0, 0, pictureWidth, pictureHeight},
                         reinterpret_cast<const uint16_t*>(picture->Data()), pictureWidth, pictureHeight);
  }

  // Text output. Characters are single bytes (ASCII; others as Latin-1) in
  // the context's monospaced font, drawn from (x, y), the top left corner of
  // the first character cell, in the context's coordinates, and clipped to
  // its area. The opaque background mode fills each cell white first.
  // Selects a font whose cells are height pixels high (kDefaultFontHeight
  // until called); false when no font of that height can be had.
  virtual bool SelectFont(int height) = 0;
  // Pixels added after every character; returns the previous value.
  virtual int SetTextCharacterExtra(int extra) = 0;
  // colour is 0x00BBGGRR; returns the previous colour (black at first).
  virtual uint32_t SetTextColour(uint32_t colour) = 0;
  // kBackgroundTransparent or kBackgroundOpaque (opaque at first); returns
  // the previous mode.
  virtual int SetBackgroundMode(int mode) = 0;
  // The extent of the first length characters of text: width including the
  // character extra, height of a cell.
  virtual bool MeasureText(const char* text, int length, Size* size) = 0;
  virtual bool TextOut(int x, int y, const char* text, int length) = 0;
};

class WindowBackend {
 public:
  virtual ~WindowBackend() = default;
  virtual const char* Name() const = 0;
  virtual bool IsWindow(WindowHandle window) = 0;
  virtual bool GetClientRect(WindowHandle window, Rect* rect) = 0;
  virtual bool ClientToScreen(WindowHandle window, Point* point) = 0;
  // rect null: the whole client area. erase: the background is repainted.
  virtual bool InvalidateRect(WindowHandle window, const Rect* rect, bool erase) = 0;
  // Changes whenever the window's client area may have lost what was drawn
  // into it (invalidated or exposed), so that a still picture is drawn again
  // then and only then. A backend that cannot tell returns a new value at
  // every call.
  virtual uint32_t PaintGeneration(WindowHandle window) = 0;
  virtual bool PostMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) = 0;
  // The window that stands for the whole screen.
  virtual WindowHandle DesktopWindow() = 0;
  // Null when the window is not valid.
  virtual std::unique_ptr<DeviceContext> GetDC(WindowHandle window) = 0;
};

// The window system in use (platform/backend.h).
WindowBackend& Windows();

}  // namespace tolbex::platform
