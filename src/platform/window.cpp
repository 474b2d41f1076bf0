// The window backends in probe order, and the choice between them.
#include "platform/window.h"

#include <iterator>

#include "platform/backend.h"
#if defined(_WIN32)
#include "platform/win32/backends.h"
#else
#include "platform/x11/windows.h"
#endif

namespace tolbex::platform {

#if defined(TOLBEX_VIRTUAL_PLATFORM)
namespace virt {
WindowBackend& VirtualWindows();
}
#endif

namespace {

struct WindowSystem {
  const char* name;
  WindowBackend& (*instance)();
};

// Probe order: the headless virtual desktop, where built, is the last resort.
constexpr WindowSystem kWindowSystems[] = {
#if defined(_WIN32)
    {"win32", win32::Win32Windows},
#else
    {"x11", x11::X11Windows},
#endif
#if defined(TOLBEX_VIRTUAL_PLATFORM)
    {"virtual", virt::VirtualWindows},
#endif
};

}  // namespace

WindowBackend& Windows() {
  // Handles must mean one thing for the life of the process: an unknown name
  // leaves the last resort (the virtual desktop, whose windows only a host
  // helper creates, where it is built).
  static WindowBackend& backend = []() -> WindowBackend& {
    const WindowSystem* system = FindBackend(kWindowSystems, ChosenBackends().windows, "window");
    return system ? system->instance() : std::end(kWindowSystems)[-1].instance();
  }();
  return backend;
}

}  // namespace tolbex::platform
