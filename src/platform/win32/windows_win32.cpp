// The host's windows: HWNDs of the process's desktop.
#include "platform/win32/win32_api.h"

#include <atomic>

#include "platform/win32/backends.h"
#include "platform/win32/gdi_context.h"

namespace tolbex::platform::win32 {

namespace {

// Window handles are plain HWNDs on this backend, so a cast is all that is needed in either
// direction.
HWND Hwnd(WindowHandle window) { return static_cast<HWND>(window); }

class Win32WindowBackend final : public WindowBackend {
 public:
  const char* Name() const override { return "win32"; }

  // A null handle is refused without a system call. The :: matters: the bare name would find this
  // method again.
  bool IsWindow(WindowHandle window) override { return window && ::IsWindow(Hwnd(window)); }

  bool GetClientRect(WindowHandle window, Rect* rect) override {
    RECT client;
    // rect is written only after the call succeeds, so a caller's rectangle keeps its old values
    // on failure.
    if (!rect || !::GetClientRect(Hwnd(window), &client)) return false;
    *rect = Rect{client.left, client.top, client.right, client.bottom};
    return true;
  }

  bool ClientToScreen(WindowHandle window, Point* point) override {
    if (!point) return false;
    POINT p{point->x, point->y};
    if (!::ClientToScreen(Hwnd(window), &p)) return false;
    *point = Point{p.x, p.y};
    return true;
  }

  bool InvalidateRect(WindowHandle window, const Rect* rect, bool erase) override {
    // r stays unset when rect is null. It is not read then, because the call below passes null in
    // its place.
    RECT r;
    if (rect) r = RECT{rect->left, rect->top, rect->right, rect->bottom};
    return ::InvalidateRect(Hwnd(window), rect ? &r : nullptr, erase) != FALSE;
  }

  // The host's window procedure validates what it paints, which may be
  // before anyone looks: every call is a new generation, so still pictures
  // are drawn again each time.
  uint32_t PaintGeneration(WindowHandle) override { return ++m_nPaintGeneration; }

  bool PostMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) override {
    return PostMessageA(Hwnd(window), message, wParam, lParam) != FALSE;
  }

  WindowHandle DesktopWindow() override { return GetDesktopWindow(); }

  std::unique_ptr<DeviceContext> GetDC(WindowHandle window) override {
    // Needed because the system's GetDC takes a null window to mean the whole screen instead of
    // failing.
    if (!IsWindow(window)) return nullptr;
    HWND hwnd = Hwnd(window);
    HDC dc = ::GetDC(hwnd);
    if (!dc) return nullptr;
    // ReleaseDC wants the window as well as the DC, so the callback carries hwnd with it.
    return std::make_unique<GdiContext>(dc, [hwnd](HDC released) { ReleaseDC(hwnd, released); });
  }

 private:
  // One counter for every window. It is atomic so that threads calling at once get different
  // values.
  std::atomic<uint32_t> m_nPaintGeneration{0};
};

}  // namespace

WindowBackend& Win32Windows() {
  static Win32WindowBackend backend;
  return backend;
}

}  // namespace tolbex::platform::win32
