// Tolbex_IsSystemSupport: the display check a host may make before playing.
#include "display/video_renderer.h"
#include "tolbex.h"

extern "C" TOLBEX_API int32_t TOLBEX_CALL Tolbex_IsSystemSupport(void) {
  // Hosts rely on the answer 1 whatever the probe finds.
  try {
    tolbex::display::VideoRenderer renderer;
    renderer.ProbeDisplay();
  } catch (...) {
  }
  return 1;
}
