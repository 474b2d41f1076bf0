// The display device of the virtual desktop, and its test switches.
//
// The primary surface is the virtual screen (XRGB8888). The display's pixel
// format is 32-bit XRGB unless set otherwise; with a 16-bit (RGB565 or RGB555)
// or 24-bit display, surfaces in the display format hold that format and
// every pixel blitted to the screen is quantised to it first, so the screen
// shows what such a display would. Video memory is a budget that offscreen
// surfaces placed there use up.
//
// The options act on devices created afterwards, the loss of surfaces on every
// surface that exists; all switches may be called from any thread.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/display.h"

namespace tolbex::platform::virt {

constexpr uint64_t kDefaultVideoMemory = 64ull << 20;

// fourccBlit: the driver blits UYVY surfaces with colour conversion (and can
// create them). bitsPerPixel: 32, 24, 16 (RGB565) or 15 (RGB555, 16-bit
// pixels). available: false makes device creation fail, as on a machine
// without display acceleration. False, changing nothing, for another depth.
bool SetVirtualDisplayOptions(bool fourccBlit, int32_t bitsPerPixel, bool available);
// Size of the video memory that all devices share; surfaces placed there
// already keep theirs (a smaller size only refuses new ones).
void SetVirtualVideoMemory(uint64_t bytes);
// Every surface that exists now reports itself lost at its next lock or blit
// (as the source or the destination) until it is restored.
void LoseVirtualSurfaces();

DisplayResult CreateVirtualDisplayDevice(std::unique_ptr<DisplayDevice>* device);

// A device for backends that keep their offscreen surfaces in memory, as this
// one does: 32-bit XRGB display format, UYVY surfaces and blits between
// offscreen surfaces, whatever the options say. Its primary surface is the
// virtual screen, so such a backend makes its own primary surface.
DisplayResult CreateMemoryDisplayDevice(std::unique_ptr<DisplayDevice>* device);

// Converts width pixels of a surface row, from pixel first on, into XRGB8888
// as blits onto the screen do. False for a format no surface has.
bool SurfaceRowToXrgb(const PixelFormat& format, const uint8_t* row, int32_t first, int32_t width, uint32_t* out);

}  // namespace tolbex::platform::virt
