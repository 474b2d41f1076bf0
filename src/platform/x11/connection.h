// The library's own connection to the X server named by DISPLAY.
//
// One connection serves every library thread: each X call is made under the
// connection's lock (Xlib's own thread support is switched on as well, since
// the host talks to the same server from its threads). Errors of requests made
// through Trap() are caught instead of ending the process, and a server that
// goes away marks the connection dead: every operation fails from then on.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <mutex>

#include "platform/window.h"

namespace tolbex::platform::x11 {

class Connection {
 public:
  // The connection, opened at the first use; null when no server can be
  // reached (traced once).
  static Connection* Get();

  std::mutex& Mutex() { return m_mutex; }
  // Under Mutex().
  Display* Dpy() const { return m_pDisplay; }
  Window Root() const { return m_root; }
  Visual* TrueColour() const { return m_pVisual; }
  int Depth() const { return m_nDepth; }
  Atom MessageAtom() const { return m_messageAtom; }
  // The server shares images through MIT-SHM (and TOLBEX_X11_SHM is not 0).
  bool HasShm() const { return m_bShm; }
  bool Alive() const;

  // Under Mutex(): waits for the requests made so far and returns the X error
  // code the first of them raised since the last call (0: none).
  int Sync();
  // Under Mutex(): the X error code that the requests since the last call
  // raised and Xlib has seen by now (after a request with a reply, all of
  // them up to it); 0: none.
  int TakeError();
  // Under Mutex(): forgets earlier errors.
  void ClearErrors();

  static Window ToWindow(WindowHandle handle) { return static_cast<Window>(reinterpret_cast<uintptr_t>(handle)); }
  static WindowHandle ToHandle(Window window) { return reinterpret_cast<WindowHandle>(static_cast<uintptr_t>(window)); }

 private:
  Connection() = default;
  bool Open();

  std::mutex m_mutex;
  Display* m_pDisplay = nullptr;
  Window m_root = 0;
  Visual* m_pVisual = nullptr;
  int m_nDepth = 0;
  Atom m_messageAtom = 0;
  bool m_bShm = false;
};

// Reads an on/off setting of the environment: unset means on.
bool SettingOn(const char* name);

}  // namespace tolbex::platform::x11
