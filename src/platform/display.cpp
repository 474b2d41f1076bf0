// The display backends in probe order, and the choice between them.
#include "platform/display.h"

#include "platform/backend.h"
#if defined(TOLBEX_VIRTUAL_PLATFORM)
#include "platform/virtual/display_device.h"
#endif
#if defined(_WIN32)
#include "platform/win32/backends.h"
#else
#include "platform/x11/display_device.h"
#endif

namespace tolbex::platform {

namespace {

struct DisplayBackend {
  const char* name;
  DisplayResult (*create)(std::unique_ptr<DisplayDevice>* device);
};

// Probe order: the headless virtual display, where built, is the last resort.
constexpr DisplayBackend kDisplayBackends[] = {
#if defined(_WIN32)
    {"win32", win32::CreateDirectDrawDevice},
#else
    {"x11", x11::CreateX11DisplayDevice},
#endif
#if defined(TOLBEX_VIRTUAL_PLATFORM)
    {"virtual", virt::CreateVirtualDisplayDevice},
#endif
};

}  // namespace

DisplayResult CreateDisplayDevice(std::unique_ptr<DisplayDevice>* device) {
  if (!device) return kDisplayInvalidParams;
  const DisplayBackend* backend = FindBackend(kDisplayBackends, ChosenBackends().display, "display");
  return backend ? backend->create(device) : kDisplayGenericError;
}

}  // namespace tolbex::platform
