// The display device: what the video renderer needs of the display hardware.
//
// Modelled on the original platform's DirectDraw: a device object with
// capabilities, a primary surface that is the screen, offscreen surfaces in
// packed UYVY (FOURCC) or in the display's own pixel format, a clipper that
// keeps blits onto the primary inside one window, lock/unlock with pitch,
// stretch blits that convert UYVY to the display format, colour fills, lost
// surfaces and their restore, and a device context of a surface.
//
// Results are 32-bit codes as on the original platform: 0 is success, the
// others are the failure codes below.
//
// Threads: a device and its surfaces serve one user at a time (the renderer's
// drawing lock serialises them). The backend keeps the screen consistent
// itself, so devices of different renderers may draw at the same time.
// Lifetime: surfaces and clippers may be released in any order, before or
// after their device.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/window.h"

namespace tolbex::platform {

using DisplayResult = uint32_t;

constexpr DisplayResult kDisplayOk = 0;
constexpr DisplayResult kDisplayGenericError = 0x80004005u;
constexpr DisplayResult kDisplayUnsupported = 0x80004001u;
constexpr DisplayResult kDisplayInvalidParams = 0x80070057u;
constexpr DisplayResult kDisplayInvalidRect = 0x88760096u;
constexpr DisplayResult kDisplayOutOfVideoMemory = 0x8876017Cu;
constexpr DisplayResult kDisplaySurfaceLost = 0x887601C2u;

// Capability bits of the driver.
constexpr uint32_t kDisplayCapsBlt = 0x40;
constexpr uint32_t kDisplayCapsBltFourcc = 0x100;

// Cooperative levels.
constexpr uint32_t kCooperativeNormal = 8;

// SurfaceDesc::flags: which fields are valid.
constexpr uint32_t kSurfaceDescCaps = 0x1;
constexpr uint32_t kSurfaceDescHeight = 0x2;
constexpr uint32_t kSurfaceDescWidth = 0x4;
constexpr uint32_t kSurfaceDescPixelFormat = 0x1000;

// SurfaceDesc::caps.
constexpr uint32_t kSurfaceCapsOffscreenPlain = 0x40;
constexpr uint32_t kSurfaceCapsPrimary = 0x200;
constexpr uint32_t kSurfaceCapsSystemMemory = 0x800;
constexpr uint32_t kSurfaceCapsVideoMemory = 0x4000;
constexpr uint32_t kSurfaceCapsLocalVideoMemory = 0x10000000;

// PixelFormat::flags.
constexpr uint32_t kPixelFormatFourcc = 0x4;
constexpr uint32_t kPixelFormatRgb = 0x40;

constexpr uint32_t MakeFourcc(char a, char b, char c, char d) {
  return static_cast<uint32_t>(static_cast<uint8_t>(a)) | static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}
// Packed 4:2:2, bytes U Y0 V Y1 for each pair of pixels.
constexpr uint32_t kFourccUyvy = MakeFourcc('U', 'Y', 'V', 'Y');

// Lock flags.
constexpr uint32_t kLockWait = 0x1;
// Hints: nothing will be written; every pixel will be written (what the
// surface held need not be kept).
constexpr uint32_t kLockReadOnly = 0x10;
constexpr uint32_t kLockWriteOnly = 0x20;
constexpr uint32_t kLockDiscardContents = 0x2000;

// Blit flags.
constexpr uint32_t kBlitAsync = 0x200;
constexpr uint32_t kBlitColourFill = 0x400;
constexpr uint32_t kBlitEffects = 0x800;
constexpr uint32_t kBlitWait = 0x1000000;

// BlitEffects::effects.
constexpr uint32_t kBlitFxNoTearing = 0x8;

struct PixelFormat {
  uint32_t flags = 0;
  uint32_t fourcc = 0;
  uint32_t rgbBitCount = 0;
  uint32_t redMask = 0;
  uint32_t greenMask = 0;
  uint32_t blueMask = 0;
};

struct SurfaceDesc {
  uint32_t flags = 0;
  int32_t height = 0;
  int32_t width = 0;
  uint32_t caps = 0;
  // Without kSurfaceDescPixelFormat an offscreen surface takes the display's.
  PixelFormat pixelFormat;
};

struct DisplayCaps {
  uint32_t caps = 0;
  uint64_t videoMemoryTotal = 0;
  uint64_t videoMemoryFree = 0;
};

// What a lock hands out: rows of pitch bytes from bits, top-down.
struct LockedSurface {
  uint8_t* bits = nullptr;
  int32_t pitch = 0;
  int32_t width = 0;
  int32_t height = 0;
  PixelFormat pixelFormat;
};

struct BlitEffects {
  uint32_t effects = 0;
  // Used with kBlitColourFill: one pixel in the destination's format (for a
  // UYVY surface a 16-bit value, luma in the high byte).
  uint32_t fillColour = 0;
};

// Keeps blits onto the primary surface inside a window's client area.
class DisplayClipper {
 public:
  virtual ~DisplayClipper() = default;
  // Fails for a handle that is not a window.
  virtual DisplayResult SetWindow(WindowHandle window) = 0;
  virtual WindowHandle Window() const = 0;
};

class DisplaySurface {
 public:
  virtual ~DisplaySurface() = default;
  virtual DisplayResult GetSurfaceDesc(SurfaceDesc* desc) = 0;
  // rect null: the whole surface. A surface is locked once at a time.
  virtual DisplayResult Lock(const Rect* rect, uint32_t flags, LockedSurface* locked) = 0;
  virtual DisplayResult Unlock() = 0;
  // Blits source's sourceRect onto this surface's destRect, stretching
  // (nearest pixel) and converting the pixel format; null rectangles mean the
  // whole surface (the whole screen for the primary). With kBlitColourFill,
  // source is unused and effects->fillColour fills destRect. Rectangles on
  // offscreen surfaces must lie inside them; on the primary they are in
  // screen coordinates and clipped by the attached clipper.
  virtual DisplayResult Blit(const Rect* destRect, DisplaySurface* source, const Rect* sourceRect, uint32_t flags,
                             const BlitEffects* effects) = 0;
  virtual DisplayResult SetClipper(std::shared_ptr<DisplayClipper> clipper) = 0;
  // kDisplaySurfaceLost when the surface's memory was lost; kDisplayOk otherwise.
  virtual DisplayResult IsLost() = 0;
  // Gives a lost surface new memory (its contents are undefined afterwards).
  virtual DisplayResult Restore() = 0;
  // A device context that draws on the surface; releasing it is dropping it.
  virtual DisplayResult GetDC(std::unique_ptr<DeviceContext>* context) = 0;
};

class DisplayDevice {
 public:
  virtual ~DisplayDevice() = default;
  virtual const char* Name() const = 0;
  virtual DisplayResult SetCooperativeLevel(WindowHandle window, uint32_t flags) = 0;
  virtual DisplayResult GetCaps(DisplayCaps* caps) = 0;
  virtual DisplayResult CreateSurface(const SurfaceDesc& desc, std::unique_ptr<DisplaySurface>* surface) = 0;
  virtual DisplayResult CreateClipper(std::shared_ptr<DisplayClipper>* clipper) = 0;
  virtual DisplayResult RestoreAllSurfaces() = 0;
};

// Creates a device of the display backend in use (platform/backend.h).
// kDisplayGenericError when that backend cannot drive its display.
DisplayResult CreateDisplayDevice(std::unique_ptr<DisplayDevice>* device);

}  // namespace tolbex::platform
