/*
 * Gives the X11 tests a plain Xlib client to check a window backend against. HostDisplay owns one
 * connection for its lifetime, makes windows on it, waits for their events and copies their
 * contents into Pixels. Making, resizing or destroying a window ends with a wait for an event or a
 * round trip, so that the server has handled the request before the caller goes on. Psnr compares
 * two pictures without a server.
 */
#include "x11/host_window_support.h"

#include <X11/Xutil.h>
#include <poll.h>

#include <chrono>
#include <cmath>

namespace x11_test {

// The rectangle must lie inside the picture, as At doesn't check. The top byte of both values is
// ignored, and an empty rectangle gives true.
bool Pixels::All(int x0, int y0, int x1, int y1, uint32_t colour) const {
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      if ((At(x, y) & 0xFFFFFF) != (colour & 0xFFFFFF)) return false;
    }
  }
  return true;
}

HostDisplay::HostDisplay() { m_pDisplay = XOpenDisplay(nullptr); }

HostDisplay::~HostDisplay() {
  if (m_pDisplay) XCloseDisplay(m_pDisplay);
}

Window HostDisplay::MakeWindow(int x, int y, int width, int height) {
  XSetWindowAttributes attributes{};
  attributes.background_pixel = 0;
  attributes.event_mask = ExposureMask | StructureNotifyMask | KeyPressMask;
  // Override-redirect: no window manager moves it, so it stays where it is made.
  attributes.override_redirect = True;
  // Xlib reads just the attributes named in the mask; a field set above without its bit would be
  // ignored.
  const Window window = XCreateWindow(m_pDisplay, DefaultRootWindow(m_pDisplay), x, y, static_cast<unsigned>(width),
                                      static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                                      CWBackPixel | CWEventMask | CWOverrideRedirect, &attributes);
  XMapWindow(m_pDisplay, window);
  // The first Expose follows the mapping: the window is on the screen.
  XEvent event;
  WaitEvent(Expose, &event, 10);
  return window;
}

void HostDisplay::Destroy(Window window) {
  XDestroyWindow(m_pDisplay, window);
  XSync(m_pDisplay, False);
}

void HostDisplay::Resize(Window window, int width, int height) {
  XResizeWindow(m_pDisplay, window, static_cast<unsigned>(width), static_cast<unsigned>(height));
  XSync(m_pDisplay, False);
}

Pixels HostDisplay::Read(Window window) {
  Pixels pixels;
  XWindowAttributes attributes{};
  // When either request reports failure the result is an empty picture, with width and height 0.
  if (!XGetWindowAttributes(m_pDisplay, window, &attributes)) return pixels;
  XImage* image = XGetImage(m_pDisplay, window, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (!image) return pixels;
  pixels.width = attributes.width;
  pixels.height = attributes.height;
  pixels.xrgb.resize(static_cast<size_t>(pixels.width) * pixels.height);
  for (int y = 0; y < pixels.height; ++y) {
    for (int x = 0; x < pixels.width; ++x) {
      pixels.xrgb[static_cast<size_t>(y) * pixels.width + x] = static_cast<uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFF;
    }
  }
  XDestroyImage(image);
  return pixels;
}

bool HostDisplay::WaitEvent(int type, XEvent* event, double timeoutSeconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
  for (;;) {
    // Xlib may already hold events read from the socket, which poll can't see, so its queue is
    // emptied before each sleep. XPending also flushes waiting requests.
    while (XPending(m_pDisplay)) {
      XNextEvent(m_pDisplay, event);
      if (event->type == type) return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The deadline is fixed at entry, so dropped events don't extend it. Less than a whole
    // millisecond left counts as expired.
    if (left.count() <= 0) return false;
    pollfd fd{ConnectionNumber(m_pDisplay), POLLIN, 0};
    poll(&fd, 1, static_cast<int>(left.count()));
  }
}

Atom HostDisplay::MessageAtom() { return XInternAtom(m_pDisplay, "_TOLBEX_MESSAGE", False); }

// Identical pictures give 99 instead of infinity; empty or unequal sizes give 0. If every channel
// differs by 1, mse is 1 and the result is about 48.13 dB.
double Psnr(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    for (int shift = 0; shift < 24; shift += 8) {
      const double d = static_cast<double>((a[i] >> shift) & 0xFF) - static_cast<double>((b[i] >> shift) & 0xFF);
      sum += d * d;
    }
  }
  const double mse = sum / (3.0 * static_cast<double>(a.size()));
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace x11_test
