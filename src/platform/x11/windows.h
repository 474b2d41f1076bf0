// X windows as the platform's windows, and their device contexts.
#pragma once

#include <memory>

#include "platform/window.h"
#include "platform/x11/connection.h"

namespace tolbex::platform::x11 {

WindowBackend& X11Windows();

// Under the connection lock: the size of a window; false for a handle that
// is not a window.
bool ClientSizeLocked(Connection& connection, Window window, int32_t* width, int32_t* height);

// Under the connection lock: the client area of a window in root
// coordinates; false for a handle that is not a window.
bool ScreenRectLocked(Connection& connection, Window window, Rect* rect);

// A device context that draws into window; coordinates given to it are
// shifted by -origin first (so a context of the screen can draw into one
// window in screen coordinates).
std::unique_ptr<DeviceContext> MakeDeviceContext(Window window, Point origin);

}  // namespace tolbex::platform::x11
