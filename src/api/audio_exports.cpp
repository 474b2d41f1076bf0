// The talkback capture exports. Capture handles are checked against the table
// of live captures, so a closed or foreign handle is refused.
#include <memory>

#include "api/handle_table.h"
#include "audio/audio_capture.h"
#include "tolbex.h"

namespace {

using tolbex::audio::AudioCapture;

using Captures = tolbex::api::HandleTable<AudioCapture>;

}  // namespace

extern "C" {

TOLBEX_API TOLBEX_HANDLE TOLBEX_CALL Tolbex_OpenAudioCapture(void) {
  try {
    auto capture = std::make_unique<AudioCapture>();
    if (!capture->Open()) return nullptr;
    return Captures::Instance().Add(std::move(capture));
  } catch (...) {
    return nullptr;
  }
}

TOLBEX_API int32_t TOLBEX_CALL Tolbex_ReadAudioBuffer(TOLBEX_HANDLE handle, uint8_t* buffer, int32_t* length) {
  try {
    std::shared_ptr<AudioCapture> capture = Captures::Instance().Find(handle);
    return capture ? capture->Read(buffer, length) : 0;
  } catch (...) {
    return 0;
  }
}

TOLBEX_API int32_t TOLBEX_CALL Tolbex_CloseAudioCapture(TOLBEX_HANDLE handle) {
  try {
    // The input closes when the last read in progress lets go of it.
    return Captures::Instance().Remove(handle) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

}  // extern "C"
