// The display device of the X server.
//
// Offscreen surfaces live in memory (the memory device of the virtual
// display). The primary surface is the screen as X windows show it: a blit
// onto it draws into the clipper's window (or the root window without one).
// UYVY pictures go to an XVideo port when the server has one that takes UYVY
// images, or else planar 4:2:0 ones (repacked from UYVY); otherwise they are
// converted in software and put with MIT-SHM, or with XPutImage where memory
// cannot be shared, so the FOURCC path works on every server. TOLBEX_X11_FOURCC=0 leaves the FOURCC capability off (the renderer
// then stretches RGB565 pictures through the window's device context), and
// TOLBEX_X11_XVIDEO=0 keeps XVideo unused.
#pragma once

#include <memory>

#include "platform/display.h"

namespace tolbex::platform::x11 {

DisplayResult CreateX11DisplayDevice(std::unique_ptr<DisplayDevice>* device);

}  // namespace tolbex::platform::x11
