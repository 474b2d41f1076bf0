// The host switches of the virtual display device (include/tolbex_host.h).
#include "platform/virtual/display_device.h"
#include "tolbex_host.h"

extern "C" {

TOLBEX_API int32_t TolbexHost_SetDisplayOptions(int32_t fourccBlit, int32_t bitsPerPixel, int32_t available) {
  return tolbex::platform::virt::SetVirtualDisplayOptions(fourccBlit != 0, bitsPerPixel, available != 0) ? 1 : 0;
}

TOLBEX_API int32_t TolbexHost_SetDisplayVideoMemory(uint32_t kilobytes) {
  tolbex::platform::virt::SetVirtualVideoMemory(static_cast<uint64_t>(kilobytes) * 1024);
  return 1;
}

TOLBEX_API int32_t TolbexHost_LoseSurfaces(void) {
  tolbex::platform::virt::LoseVirtualSurfaces();
  return 1;
}

}  // extern "C"
