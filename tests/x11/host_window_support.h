// A host's side of an X desktop in the tests: its own connection, windows it
// makes and maps, the pixels they show and the events they get.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace x11_test {

struct Pixels {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> xrgb;
  uint32_t At(int x, int y) const { return xrgb[static_cast<size_t>(y) * width + x]; }
  // True when every pixel of [x0, x1) x [y0, y1) has the colour (low 24 bits).
  bool All(int x0, int y0, int x1, int y1, uint32_t colour) const;
};

class HostDisplay {
 public:
  // Connects to DISPLAY; Ok() tells whether it worked.
  HostDisplay();
  HostDisplay(const HostDisplay&) = delete;
  HostDisplay& operator=(const HostDisplay&) = delete;
  ~HostDisplay();
  bool Ok() const { return m_pDisplay != nullptr; }
  Display* Dpy() const { return m_pDisplay; }

  // A mapped top-level window with a black background, listening to Expose
  // and key events; waits until it is on the screen (its first Expose).
  Window MakeWindow(int x, int y, int width, int height);
  void Destroy(Window window);
  void Resize(Window window, int width, int height);
  // The window's client area as it shows now.
  Pixels Read(Window window);
  // Waits for the next event of the type to one of this client's windows;
  // false on timeout. Other events are dropped.
  bool WaitEvent(int type, XEvent* event, double timeoutSeconds);
  Atom MessageAtom();

 private:
  Display* m_pDisplay = nullptr;
};

// PSNR in dB of b against a over the whole picture (both XRGB, same size),
// over the three colour channels.
double Psnr(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b);

}  // namespace x11_test
