// The virtual desktop: a headless screen with host-created windows.
//
// The screen is one XRGB8888 framebuffer. Pictures blitted onto it are kept
// as deferred drawings in their own format and composed into the framebuffer
// only when something reads the screen or draws over it (as an overlay is
// composed only when the screen is scanned out), so a picture replaced
// before anyone looks is never converted. A window is a client rectangle at a
// place on the screen; its pixels are the screen's pixels under it (windows
// are expected not to overlap). Each window keeps a queue of the messages
// posted to it, which the host reads or waits on, and counts invalidations.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/thread.h"
#include "platform/window.h"

namespace tolbex::platform::virt {

// One picture a watched window showed: its checksum and when it appeared.
struct WatchedPicture {
  uint64_t checksum;
  double atMs;
};

struct VirtualWindow {
  Rect frame;  // client area in screen coordinates
  std::deque<ThreadMessage> messages;
  std::condition_variable messageCond;
  int32_t invalidations = 0;  // by the library
  uint32_t damage = 0;        // invalidations by anyone
  // Pictures seen while a host watches the window (see WatchLocked).
  bool watched = false;
  uint64_t lastChecksum = 0;
  std::vector<WatchedPicture> watchLog;
};

// A drawing onto the screen that is composed later (see above).
class DeferredDrawing {
 public:
  explicit DeferredDrawing(const Rect& area) : m_area(area) {}
  virtual ~DeferredDrawing() = default;
  // The part of the screen it covers, inside the screen.
  const Rect& Area() const { return m_area; }
  // Writes its pixels over its area (the screen has screenWidth pixels a row).
  virtual void Compose(uint32_t* screen, size_t screenWidth) = 0;
  // The buffer it holds, handed back for the next drawing to reuse.
  virtual std::vector<uint8_t> ReleaseBuffer() { return {}; }

 private:
  Rect m_area;
};

class VirtualDesktop {
 public:
  static VirtualDesktop& Instance();

  // The screen lock guards the framebuffer and the window table.
  std::mutex& Mutex() { return m_mutex; }
  // Framebuffer access under Mutex(), with every deferred drawing composed.
  uint32_t* Screen();
  // Under Mutex(): adds a drawing over the screen; drawings it covers whole
  // are dropped unseen.
  void DeferLocked(std::unique_ptr<DeferredDrawing> drawing);
  // Under Mutex(): a buffer of at least bytes from the drawings dropped.
  std::vector<uint8_t> TakeBufferLocked(size_t bytes);
  int32_t ScreenWidth() const { return m_nScreenWidth; }
  int32_t ScreenHeight() const { return m_nScreenHeight; }
  bool SetScreenSize(int32_t width, int32_t height);

  WindowHandle DesktopHandle() const;
  WindowHandle CreateWindow(int32_t x, int32_t y, int32_t width, int32_t height);
  bool DestroyWindow(WindowHandle window);
  bool MoveWindow(WindowHandle window, int32_t x, int32_t y, int32_t width, int32_t height);
  // Under Mutex(): the window, or null.
  VirtualWindow* FindLocked(WindowHandle window);
  // The client area in screen coordinates; false for an unknown window.
  bool ScreenRect(WindowHandle window, Rect* rect);

  bool Post(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam);
  bool TakeMessage(WindowHandle window, ThreadMessage* message, bool remove, uint32_t timeoutMs);
  int32_t InvalidateCount(WindowHandle window);
  // byHost: the window system's own invalidation (not the library's), which
  // the invalidate count leaves out.
  bool Invalidate(WindowHandle window, const Rect* rect, bool erase, bool byHost = false);
  // How often the window was invalidated by anyone; 0 for an unknown window.
  uint32_t Damage(WindowHandle window);

  // A watched window logs every picture drawn into it, so a host misses none
  // however late it looks. Starting a watch clears the log.
  bool Watch(WindowHandle window, bool enable);
  // Copies at most capacity pictures of the log; -1 for an unknown window.
  int32_t ReadWatched(WindowHandle window, WatchedPicture* pictures, int32_t capacity);
  // Under Mutex(): pixels of area changed; logs the watched windows it touches.
  void DrawnLocked(const Rect& area);

  // Copies the client area (XRGB8888, rows top-down).
  bool ReadPixels(WindowHandle window, std::vector<uint32_t>* pixels, int32_t* width, int32_t* height);

 private:
  VirtualDesktop();
  void ComposeLocked();
  uint64_t ChecksumLocked(const Rect& frame);
  void DropLocked(std::unique_ptr<DeferredDrawing> drawing);

  std::mutex m_mutex;
  int32_t m_nScreenWidth;
  int32_t m_nScreenHeight;
  std::vector<uint32_t> m_screen;
  std::vector<std::unique_ptr<DeferredDrawing>> m_deferred;  // oldest first
  std::vector<std::vector<uint8_t>> m_spareBuffers;
  std::map<uintptr_t, std::unique_ptr<VirtualWindow>> m_windows;
  uintptr_t m_nNextHandle;
};

// Converts an RGB565 pixel to XRGB8888, widening each component by repeating
// its top bits (so 0xFFFF is white 0xFFFFFF and 0 is black).
inline uint32_t Rgb565ToXrgb(uint16_t p) {
  uint32_t r = (p >> 11) & 31, g = (p >> 5) & 63, b = p & 31;
  return ((r << 3 | r >> 2) << 16) | ((g << 2 | g >> 4) << 8) | (b << 3 | b >> 2);
}

// Converts a row of RGB565 pixels to XRGB8888 as Rgb565ToXrgb does.
void Rgb565RowToXrgb(const uint16_t* in, int32_t count, uint32_t* out);

}  // namespace tolbex::platform::virt
