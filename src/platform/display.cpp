// The display backends in probe order, and the choice between them.
#include <cstdlib>
#include <cstring>

#include "platform/display.h"
#include "platform/virtual/display_device.h"

namespace tolbex::platform {

namespace {

struct DisplayBackend {
  const char* name;
  DisplayResult (*create)(std::unique_ptr<DisplayDevice>* device);
};

// Probe order: the headless virtual display is the last resort.
constexpr DisplayBackend kDisplayBackends[] = {
    {"virtual", virt::CreateVirtualDisplayDevice},
};

}  // namespace

DisplayResult CreateDisplayDevice(std::unique_ptr<DisplayDevice>* device) {
  if (!device) return kDisplayInvalidParams;
  const char* forced = std::getenv("TOLBEX_DISPLAY");
  if (forced && !*forced) forced = nullptr;
  for (const DisplayBackend& backend : kDisplayBackends) {
    if (forced && std::strcmp(forced, backend.name) != 0) continue;
    const DisplayResult result = backend.create(device);
    // A forced backend is not replaced by another one.
    if (result == kDisplayOk || forced) return result;
  }
  return kDisplayGenericError;
}

}  // namespace tolbex::platform
