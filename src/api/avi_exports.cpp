// The AVI conversion exports. Handles are checked against the set of live
// converter handles, so a closed or foreign handle is refused; each call holds
// its handle alive, so a close from another thread waits for nothing but the
// job it stops.
#include <map>
#include <memory>
#include <mutex>

#include "avi/converter_handle.h"
#include "tolbex.h"

namespace {

using tolbex::avi::ConverterHandle;

class ConverterRegistry {
 public:
  static ConverterRegistry& Instance() {
    static ConverterRegistry registry;
    return registry;
  }

  void* Add(std::shared_ptr<ConverterHandle> handle) {
    std::lock_guard<std::mutex> guard(m_mutex);
    void* key = handle.get();
    m_live.emplace(key, std::move(handle));
    return key;
  }

  std::shared_ptr<ConverterHandle> Find(void* key) {
    std::lock_guard<std::mutex> guard(m_mutex);
    auto found = m_live.find(key);
    return found == m_live.end() ? nullptr : found->second;
  }

  std::shared_ptr<ConverterHandle> Remove(void* key) {
    std::lock_guard<std::mutex> guard(m_mutex);
    auto found = m_live.find(key);
    if (found == m_live.end()) return nullptr;
    std::shared_ptr<ConverterHandle> handle = std::move(found->second);
    m_live.erase(found);
    return handle;
  }

 private:
  std::mutex m_mutex;
  std::map<void*, std::shared_ptr<ConverterHandle>> m_live;
};

}  // namespace

extern "C" {

TOLBEX_API TOLBEX_HANDLE TOLBEX_CALL Tolbex_OpenAviHandle(void) {
  try {
    return ConverterRegistry::Instance().Add(std::make_shared<ConverterHandle>());
  } catch (...) {
    return nullptr;
  }
}

TOLBEX_API int32_t TOLBEX_CALL Tolbex_StartChangeAvi(TOLBEX_HANDLE handle, const char* sourceName,
                                                     int32_t* channelCount, const char* destinationFolder,
                                                     TOLBEX_HWND window, uint32_t message, int32_t mode) {
  try {
    std::shared_ptr<ConverterHandle> converter = ConverterRegistry::Instance().Find(handle);
    return converter ? converter->Start(sourceName, channelCount, destinationFolder, window, message, mode) : 0;
  } catch (...) {
    return 0;
  }
}

TOLBEX_API int32_t TOLBEX_CALL Tolbex_StopChangeAvi(TOLBEX_HANDLE handle) {
  try {
    std::shared_ptr<ConverterHandle> converter = ConverterRegistry::Instance().Find(handle);
    return converter ? converter->Stop() : 0;
  } catch (...) {
    return 0;
  }
}

TOLBEX_API int32_t TOLBEX_CALL Tolbex_CloseAviHandle(TOLBEX_HANDLE handle) {
  try {
    std::shared_ptr<ConverterHandle> converter = ConverterRegistry::Instance().Remove(handle);
    if (!converter) return 0;
    converter->Stop();
    return 1;
  } catch (...) {
    return 0;
  }
}

}  // extern "C"
