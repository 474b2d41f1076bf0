// The display device over DirectDraw 7, with ddraw.dll loaded at run time.
//
// The device's codes, flags and capability bits are DirectDraw's own
// (platform/display.h), so they pass through unchanged. Surfaces and
// clippers keep the DirectDraw object alive, so they may go in any order.
#include "platform/win32/win32_api.h"

#include <ddraw.h>

#include <memory>

#include "platform/win32/backends.h"
#include "platform/win32/gdi_context.h"

namespace tolbex::platform::win32 {

namespace {

// Implements display devices, surfaces and clippers as thin wrappers around DirectDraw 7 COM
// objects. CreateDirectDrawDevice finds the entry point through CreateEntry and wraps the
// resulting object in a DirectDrawDevice, which then makes the surfaces and clippers. The wrappers
// share that object through one shared_ptr, so its single COM reference is released when the last
// holder goes. DirectDraw expects SetCooperativeLevel before the first CreateSurface. Failing
// HRESULTs are returned as DisplayResult, and output parameters are written only after success.
struct ComRelease {
  void operator()(IUnknown* object) const { object->Release(); }
};
template <typename T>
using Com = std::unique_ptr<T, ComRelease>;

using DirectDrawCreateExFn = HRESULT(WINAPI*)(GUID*, LPVOID*, REFIID, IUnknown*);

// Returns null when the library or its export cannot be found. The static keeps that outcome too,
// so a failed load is not tried again while the process runs.
DirectDrawCreateExFn CreateEntry() {
  // Loaded once and kept: surfaces may outlive every device.
  static const DirectDrawCreateExFn entry = [] {
    HMODULE library = LoadLibraryA("ddraw.dll");
    // GetProcAddress returns a generic function pointer; the step through void* converts it to the
    // real signature without a direct cast between unrelated function types.
    return library ? reinterpret_cast<DirectDrawCreateExFn>(
                         reinterpret_cast<void*>(GetProcAddress(library, "DirectDrawCreateEx")))
                   : nullptr;
  }();
  return entry;
}

RECT SystemRect(const Rect& rect) { return RECT{rect.left, rect.top, rect.right, rect.bottom}; }

PixelFormat FromSystem(const DDPIXELFORMAT& system) {
  return PixelFormat{system.dwFlags, system.dwFourCC, system.dwRGBBitCount,
                     system.dwRBitMask, system.dwGBitMask, system.dwBBitMask};
}

// DirectDraw checks dwSize in its structures, so it is filled in here, while the reverse
// conversion simply drops it.
DDPIXELFORMAT ToSystem(const PixelFormat& format) {
  DDPIXELFORMAT system{};
  system.dwSize = sizeof system;
  system.dwFlags = format.flags;
  system.dwFourCC = format.fourcc;
  system.dwRGBBitCount = format.rgbBitCount;
  system.dwRBitMask = format.redMask;
  system.dwGBitMask = format.greenMask;
  system.dwBBitMask = format.blueMask;
  return system;
}

class DirectDrawClipper final : public DisplayClipper {
 public:
  DirectDrawClipper(std::shared_ptr<IDirectDraw7> directDraw, Com<IDirectDrawClipper> clipper)
      : m_pDirectDraw(std::move(directDraw)), m_pClipper(std::move(clipper)) {}

  DisplayResult SetWindow(WindowHandle window) override {
    // A null or already destroyed window is refused before DirectDraw sees it, so this call cannot
    // be used to detach the current window.
    if (!window || !IsWindow(static_cast<HWND>(window))) return kDisplayInvalidParams;
    const HRESULT result = m_pClipper->SetHWnd(0, static_cast<HWND>(window));
    // Recorded only on success, so after a failed call Window() still names the window set before.
    if (SUCCEEDED(result)) m_window = window;
    return static_cast<DisplayResult>(result);
  }
  WindowHandle Window() const override { return m_window; }
  IDirectDrawClipper* System() const { return m_pClipper.get(); }

 private:
  // Members are destroyed in reverse order, so the clipper is released before this reference to
  // the DirectDraw object.
  std::shared_ptr<IDirectDraw7> m_pDirectDraw;
  Com<IDirectDrawClipper> m_pClipper;
  WindowHandle m_window = nullptr;
};

class DirectDrawSurface final : public DisplaySurface {
 public:
  // Takes over the caller's reference to the surface without an AddRef; the deleter gives it back
  // with one Release.
  DirectDrawSurface(std::shared_ptr<IDirectDraw7> directDraw, IDirectDrawSurface7* surface)
      : m_pDirectDraw(std::move(directDraw)), m_pSurface(surface, [](IDirectDrawSurface7* s) { s->Release(); }) {}

  DisplayResult GetSurfaceDesc(SurfaceDesc* desc) override {
    if (!desc) return kDisplayInvalidParams;
    DDSURFACEDESC2 system{};
    system.dwSize = sizeof system;
    const HRESULT result = m_pSurface->GetSurfaceDesc(&system);
    if (FAILED(result)) return static_cast<DisplayResult>(result);
    // Keeps only the flags for fields that are copied below. If DirectDraw reports 0x100F (caps,
    // height, width, pitch, pixel format), the pitch bit 0x8 is dropped and 0x1007 remains.
    desc->flags = system.dwFlags & (kSurfaceDescCaps | kSurfaceDescHeight | kSurfaceDescWidth | kSurfaceDescPixelFormat);
    desc->width = static_cast<int32_t>(system.dwWidth);
    desc->height = static_cast<int32_t>(system.dwHeight);
    desc->caps = system.ddsCaps.dwCaps;
    desc->pixelFormat = FromSystem(system.ddpfPixelFormat);
    return kDisplayOk;
  }

  DisplayResult Lock(const Rect* rect, uint32_t flags, LockedSurface* locked) override {
    if (!locked) return kDisplayInvalidParams;
    DDSURFACEDESC2 system{};
    system.dwSize = sizeof system;
    RECT area;
    if (rect) area = SystemRect(*rect);
    // A null rect locks the whole surface. With a rect, the returned pointer addresses the
    // rectangle's top left pixel, not the surface's.
    const HRESULT result = m_pSurface->Lock(rect ? &area : nullptr, &system, flags, nullptr);
    if (FAILED(result)) return static_cast<DisplayResult>(result);
    locked->bits = static_cast<uint8_t*>(system.lpSurface);
    // The pitch is that of the whole surface even for a partial lock. Rows must be stepped by it,
    // not by width: a 100 pixel wide area at 32 bits uses 400 bytes per row, yet the next row may
    // start 2560 bytes on.
    locked->pitch = system.lPitch;
    // The system description gives the full surface size, so a partial lock takes its size from
    // the rect instead.
    locked->width = rect ? rect->Width() : static_cast<int32_t>(system.dwWidth);
    locked->height = rect ? rect->Height() : static_cast<int32_t>(system.dwHeight);
    locked->pixelFormat = FromSystem(system.ddpfPixelFormat);
    return kDisplayOk;
  }

  DisplayResult Unlock() override { return static_cast<DisplayResult>(m_pSurface->Unlock(nullptr)); }

  DisplayResult Blit(const Rect* destRect, DisplaySurface* source, const Rect* sourceRect, uint32_t flags,
                     const BlitEffects* effects) override {
    // Left uninitialised when the matching argument is null; the Blt call below passes their
    // addresses only when they were filled.
    RECT dest, from;
    if (destRect) dest = SystemRect(*destRect);
    if (sourceRect) from = SystemRect(*sourceRect);
    DDBLTFX fx{};
    fx.dwSize = sizeof fx;
    if (effects) {
      fx.dwDDFX = effects->effects;
      fx.dwFillColor = effects->fillColour;
    }
    // The source must be a surface made by this backend, since the cast is unchecked. Null is
    // allowed for operations without a source, such as a colour fill.
    IDirectDrawSurface7* from_surface =
        source ? static_cast<DirectDrawSurface*>(source)->m_pSurface.get() : nullptr;
    return static_cast<DisplayResult>(m_pSurface->Blt(destRect ? &dest : nullptr, from_surface,
                                                      sourceRect ? &from : nullptr, flags, effects ? &fx : nullptr));
  }

  // A null clipper detaches the current one. The shared pointer is swapped only on success, so a
  // failure leaves the previous clipper held.
  DisplayResult SetClipper(std::shared_ptr<DisplayClipper> clipper) override {
    auto* system = static_cast<DirectDrawClipper*>(clipper.get());
    const HRESULT result = m_pSurface->SetClipper(system ? system->System() : nullptr);
    if (SUCCEEDED(result)) m_pClipper = std::move(clipper);
    return static_cast<DisplayResult>(result);
  }

  DisplayResult IsLost() override { return static_cast<DisplayResult>(m_pSurface->IsLost()); }
  DisplayResult Restore() override { return static_cast<DisplayResult>(m_pSurface->Restore()); }

  DisplayResult GetDC(std::unique_ptr<DeviceContext>* context) override {
    if (!context) return kDisplayInvalidParams;
    HDC dc = nullptr;
    // On success DirectDraw keeps the surface locked until ReleaseDC, so the context should be
    // short-lived.
    const HRESULT result = m_pSurface->GetDC(&dc);
    if (FAILED(result)) return static_cast<DisplayResult>(result);
    // The context keeps the surface until it is given back.
    std::shared_ptr<IDirectDrawSurface7> surface = m_pSurface;
    *context = std::make_unique<GdiContext>(dc, [surface](HDC released) { surface->ReleaseDC(released); });
    return kDisplayOk;
  }

 private:
  std::shared_ptr<IDirectDraw7> m_pDirectDraw;
  // Shared rather than unique because a context from GetDC holds it as well and may outlive this
  // wrapper.
  std::shared_ptr<IDirectDrawSurface7> m_pSurface;
  std::shared_ptr<DisplayClipper> m_pClipper;
};

class DirectDrawDevice final : public DisplayDevice {
 public:
  explicit DirectDrawDevice(IDirectDraw7* directDraw)
      : m_pDirectDraw(directDraw, [](IDirectDraw7* d) { d->Release(); }) {}

  const char* Name() const override { return "win32"; }

  DisplayResult SetCooperativeLevel(WindowHandle window, uint32_t flags) override {
    return static_cast<DisplayResult>(m_pDirectDraw->SetCooperativeLevel(static_cast<HWND>(window), flags));
  }

  DisplayResult GetCaps(DisplayCaps* caps) override {
    if (!caps) return kDisplayInvalidParams;
    DDCAPS system{};
    system.dwSize = sizeof system;
    // The null second argument skips the capabilities of the software emulation layer; only those
    // of the hardware are reported.
    const HRESULT result = m_pDirectDraw->GetCaps(&system, nullptr);
    if (FAILED(result)) return static_cast<DisplayResult>(result);
    caps->caps = system.dwCaps;
    caps->videoMemoryTotal = system.dwVidMemTotal;
    caps->videoMemoryFree = system.dwVidMemFree;
    return kDisplayOk;
  }

  DisplayResult CreateSurface(const SurfaceDesc& desc, std::unique_ptr<DisplaySurface>* surface) override {
    if (!surface) return kDisplayInvalidParams;
    DDSURFACEDESC2 system{};
    system.dwSize = sizeof system;
    // The flags tell DirectDraw which fields count, so a width or height copied below without its
    // flag is ignored.
    system.dwFlags = desc.flags;
    system.dwWidth = static_cast<DWORD>(desc.width);
    system.dwHeight = static_cast<DWORD>(desc.height);
    system.ddsCaps.dwCaps = desc.caps;
    // Without the flag the format stays zeroed and DirectDraw chooses one itself.
    if (desc.flags & kSurfaceDescPixelFormat) system.ddpfPixelFormat = ToSystem(desc.pixelFormat);
    IDirectDrawSurface7* made = nullptr;
    const HRESULT result = m_pDirectDraw->CreateSurface(&system, &made, nullptr);
    if (FAILED(result)) return static_cast<DisplayResult>(result);
    *surface = std::make_unique<DirectDrawSurface>(m_pDirectDraw, made);
    return kDisplayOk;
  }

  DisplayResult CreateClipper(std::shared_ptr<DisplayClipper>* clipper) override {
    if (!clipper) return kDisplayInvalidParams;
    IDirectDrawClipper* made = nullptr;
    const HRESULT result = m_pDirectDraw->CreateClipper(0, &made, nullptr);
    if (FAILED(result)) return static_cast<DisplayResult>(result);
    *clipper = std::make_shared<DirectDrawClipper>(m_pDirectDraw, Com<IDirectDrawClipper>(made));
    return kDisplayOk;
  }

  // Restores the memory of lost surfaces, not their contents, which have to be drawn again.
  DisplayResult RestoreAllSurfaces() override {
    return static_cast<DisplayResult>(m_pDirectDraw->RestoreAllSurfaces());
  }

 private:
  std::shared_ptr<IDirectDraw7> m_pDirectDraw;
};

}  // namespace

DisplayResult CreateDirectDrawDevice(std::unique_ptr<DisplayDevice>* device) {
  if (!device) return kDisplayInvalidParams;
  DirectDrawCreateExFn create = CreateEntry();
  if (!create) return kDisplayGenericError;
  void* made = nullptr;
  const HRESULT result = create(nullptr, &made, IID_IDirectDraw7, nullptr);
  // Success with a null object also counts as failure: the HRESULT is then no error code, so the
  // generic error replaces it.
  if (FAILED(result) || !made) return FAILED(result) ? static_cast<DisplayResult>(result) : kDisplayGenericError;
  *device = std::make_unique<DirectDrawDevice>(static_cast<IDirectDraw7*>(made));
  return kDisplayOk;
}

}  // namespace tolbex::platform::win32
