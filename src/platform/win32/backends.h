// The win32 backends, for the probe tables of each subsystem.
#pragma once

#include <memory>

#include "platform/display.h"
#include "platform/wave.h"
#include "platform/window.h"

namespace tolbex::platform::win32 {

// The host's HWNDs.
WindowBackend& Win32Windows();
// DirectDraw 7 from ddraw.dll.
DisplayResult CreateDirectDrawDevice(std::unique_ptr<DisplayDevice>* device);
// waveOut and waveIn of the wave mapper.
WaveBackend& Win32WaveBackend();

}  // namespace tolbex::platform::win32
