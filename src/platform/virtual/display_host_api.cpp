// The host switches of the virtual display device (include/tolbex_host.h).
#include <cstring>

#include "platform/virtual/display_device.h"
#include "platform/window.h"
#include "tolbex_host.h"

extern "C" {

TOLBEX_API int32_t TolbexHost_SetDisplayOptions(int32_t fourccBlit, int32_t bitsPerPixel, int32_t available) {
  return tolbex::platform::virt::SetVirtualDisplayOptions(fourccBlit != 0, bitsPerPixel, available != 0) ? 1 : 0;
}

// The count is widened to 64 bits before the multiplication, so 4194304 kilobytes gives 4294967296
// bytes, where a 32-bit product would wrap to 0.
TOLBEX_API int32_t TolbexHost_SetDisplayVideoMemory(uint32_t kilobytes) {
  tolbex::platform::virt::SetVirtualVideoMemory(static_cast<uint64_t>(kilobytes) * 1024);
  return 1;
}

TOLBEX_API int32_t TolbexHost_LoseSurfaces(void) {
  tolbex::platform::virt::LoseVirtualSurfaces();
  return 1;
}

TOLBEX_API int32_t TolbexHost_DrawText(void* deviceContext, int32_t x, int32_t y, const char* text, uint32_t colour) {
  // The handle must have been a DeviceContext pointer when it became a void pointer, as the cast
  // below checks and adjusts nothing. An empty string still goes to TextOut, with length 0.
  if (!deviceContext || !text) return 0;
  auto* context = static_cast<tolbex::platform::DeviceContext*>(deviceContext);
  const uint32_t oldColour = context->SetTextColour(colour);
  const int oldMode = context->SetBackgroundMode(tolbex::platform::kBackgroundTransparent);
  const bool drawn = context->TextOut(x, y, text, static_cast<int>(std::strlen(text)));
  // The context belongs to the caller, so mode and colour are put back whether or not the text was
  // drawn.
  context->SetBackgroundMode(oldMode);
  context->SetTextColour(oldColour);
  return drawn ? 1 : 0;
}

}  // extern "C"
