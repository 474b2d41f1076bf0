// The talkback capture exports. Capture handles are checked against the set
// of live capture objects, so a closed or foreign handle is refused.
#include <exception>
#include <memory>
#include <mutex>
#include <set>

#include "audio/audio_capture.h"
#include "tolbex.h"

namespace {

using tolbex::audio::AudioCapture;

class CaptureRegistry {
 public:
  static CaptureRegistry& Instance() {
    static CaptureRegistry registry;
    return registry;
  }

  void Add(AudioCapture* capture) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_live.insert(capture);
  }

  // Runs action on a live capture under the registry lock, so that a close
  // cannot take the object away in the middle; 0 for an unknown handle.
  template <typename Action>
  int32_t With(void* handle, Action action) {
    std::lock_guard<std::mutex> guard(m_mutex);
    auto found = m_live.find(static_cast<AudioCapture*>(handle));
    return found == m_live.end() ? 0 : action(**found);
  }

  // Takes a live capture out of the registry; null for an unknown handle.
  std::unique_ptr<AudioCapture> Remove(void* handle) {
    std::lock_guard<std::mutex> guard(m_mutex);
    auto found = m_live.find(static_cast<AudioCapture*>(handle));
    if (found == m_live.end()) return nullptr;
    std::unique_ptr<AudioCapture> capture(*found);
    m_live.erase(found);
    return capture;
  }

 private:
  std::mutex m_mutex;
  std::set<AudioCapture*> m_live;
};

}  // namespace

extern "C" {

TOLBEX_API TOLBEX_HANDLE TOLBEX_CALL Tolbex_OpenAudioCapture(void) {
  try {
    auto capture = std::make_unique<AudioCapture>();
    if (!capture->Open()) return nullptr;
    CaptureRegistry::Instance().Add(capture.get());
    return capture.release();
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
