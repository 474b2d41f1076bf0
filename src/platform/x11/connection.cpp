#include "platform/x11/connection.h"

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/diagnostics.h"

namespace tolbex::platform::x11 {

namespace {

// Error state of the library's display, written by the error handler (which
// Xlib calls inside a call made under the connection lock).
std::atomic<Display*> g_ourDisplay{nullptr};
std::atomic<int> g_firstError{0};
std::atomic<bool> g_dead{false};
XErrorHandler g_previousHandler = nullptr;

XIOErrorHandler g_previousIoHandler = nullptr;

int OnError(Display* display, XErrorEvent* event) {
  if (display != g_ourDisplay.load()) {
    // The host's own connections keep the handler they had.
    return g_previousHandler ? g_previousHandler(display, event) : 0;
  }
  int none = 0;
  g_firstError.compare_exchange_strong(none, event->error_code);
  return 0;
}

// Called once the server is gone; returning keeps the process alive and
// leaves the connection unusable.
void OnConnectionLost(Display*, void*) {
  if (!g_dead.exchange(true)) Trace("x11: the connection to the X server was lost\n");
}

int OnIoError(Display* display) {
  if (display != g_ourDisplay.load()) return g_previousIoHandler ? g_previousIoHandler(display) : 0;
  OnConnectionLost(display, nullptr);
  return 0;
}

}  // namespace

bool SettingOn(const char* name) {
  const char* value = std::getenv(name);
  return !value || std::strcmp(value, "0") != 0;
}

Connection* Connection::Get() {
  static Connection* connection = [] {
    auto* c = new Connection;  // lives past static destruction: library threads may still draw
    if (c->Open()) return c;
    delete c;
    return static_cast<Connection*>(nullptr);
  }();
  return connection;
}

bool Connection::Open() {
  XInitThreads();
  m_pDisplay = XOpenDisplay(nullptr);
  if (!m_pDisplay) {
    const char* name = std::getenv("DISPLAY");
    Trace("x11: cannot open the display \"%s\"\n", name ? name : "");
    return false;
  }
  g_ourDisplay.store(m_pDisplay);
  g_previousHandler = XSetErrorHandler(OnError);
  g_previousIoHandler = XSetIOErrorHandler(OnIoError);
  XSetIOErrorExitHandler(m_pDisplay, OnConnectionLost, nullptr);
  const int screen = DefaultScreen(m_pDisplay);
  m_root = RootWindow(m_pDisplay, screen);
  XVisualInfo wanted{};
  wanted.screen = screen;
  wanted.c_class = TrueColor;
  int count = 0;
  XVisualInfo* infos = XGetVisualInfo(m_pDisplay, VisualScreenMask | VisualClassMask, &wanted, &count);
  for (int i = 0; i < count; ++i) {
    // Pictures are put as 32-bit XRGB pixels.
    if (infos[i].depth == 24 && infos[i].red_mask == 0xFF0000 && infos[i].green_mask == 0xFF00 &&
        infos[i].blue_mask == 0xFF) {
      m_pVisual = infos[i].visual;
      m_nDepth = infos[i].depth;
      break;
    }
  }
  if (infos) XFree(infos);
  if (!m_pVisual) Trace("x11: the screen has no 24-bit true-colour visual; nothing can be drawn\n");
  m_messageAtom = XInternAtom(m_pDisplay, "_TOLBEX_MESSAGE", False);
  m_bShm = SettingOn("TOLBEX_X11_SHM") && XShmQueryExtension(m_pDisplay);
  Trace("x11: display %s, shared-memory images %s\n", DisplayString(m_pDisplay), m_bShm ? "on" : "off");
  return true;
}

bool Connection::Alive() const { return !g_dead.load(); }

int Connection::Sync() {
  if (!Alive()) return BadImplementation;
  XSync(m_pDisplay, False);
  if (!Alive()) return BadImplementation;
  return g_firstError.exchange(0);
}

int Connection::TakeError() { return Alive() ? g_firstError.exchange(0) : BadImplementation; }

void Connection::ClearErrors() { g_firstError.store(0); }

}  // namespace tolbex::platform::x11
