// Host windows: what the engines need of a window system.
//
// A window handle names a host window (a virtual window, an X window id, an
// HWND). The backend answers for its windows: validity, client rectangle and
// its place on the screen, invalidation, posted messages (always posted, never
// sent) and a client-area device context that stretches RGB565 pictures.
#pragma once

#include <cstdint>
#include <memory>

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

struct Point {
  int32_t x = 0;
  int32_t y = 0;
};

// Mapping and stretch modes of a device context (the values the drawing code
// passes, named after the original platform's constants).
constexpr int kMapModeText = 1;
constexpr int kStretchColorOnColor = 3;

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
  virtual bool PostMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) = 0;
  // The window that stands for the whole screen.
  virtual WindowHandle DesktopWindow() = 0;
  // Null when the window is not valid.
  virtual std::unique_ptr<DeviceContext> GetDC(WindowHandle window) = 0;
};

// The window system in use (platform/backend.h).
WindowBackend& Windows();

}  // namespace tolbex::platform
