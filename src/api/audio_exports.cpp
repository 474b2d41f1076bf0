// The talkback capture exports. Capture handles are checked against the set
// of live capture objects, so a closed or foreign handle is refused.
#include <memory>

#include "api/live_objects.h"
#include "audio/audio_capture.h"
#include "tolbex.h"

namespace {

using tolbex::audio::AudioCapture;

using CaptureRegistry = tolbex::api::LiveObjects<AudioCapture>;

}  // namespace

extern "C" {

TOLBEX_API TOLBEX_HANDLE TOLBEX_CALL Tolbex_OpenAudioCapture(void) {
  try {
    auto capture = std::make_unique<AudioCapture>();
    if (!capture->Open()) return nullptr;
    return CaptureRegistry::Instance().Add(std::move(capture));
  } catch (...) {
    return nullptr;
  }
}

TOLBEX_API int32_t TOLBEX_CALL Tolbex_ReadAudioBuffer(TOLBEX_HANDLE handle, uint8_t* buffer, int32_t* length) {
  if (!handle) return 0;
  try {
    return CaptureRegistry::Instance().With(handle,
                                            [&](AudioCapture& capture) { return capture.Read(buffer, length); });
  } catch (...) {
    return 0;
  }
}

TOLBEX_API int32_t TOLBEX_CALL Tolbex_CloseAudioCapture(TOLBEX_HANDLE handle) {
  if (!handle) return 0;
  try {
    std::unique_ptr<AudioCapture> capture = CaptureRegistry::Instance().Remove(handle);
    return capture ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

}  // extern "C"
