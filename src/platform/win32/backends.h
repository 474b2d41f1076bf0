// The win32 backends, for the probe tables of each subsystem.
#pragma once

#include "platform/window.h"

namespace tolbex::platform::win32 {

// The host's HWNDs.
WindowBackend& Win32Windows();

}  // namespace tolbex::platform::win32
