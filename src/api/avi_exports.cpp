// The AVI conversion exports. Handles are checked against the table of live
// converter handles, so a closed or foreign handle is refused; each call holds
// its handle alive, so a close from another thread waits for nothing but the
// job it stops.
#include <memory>

#include "api/handle_table.h"
#include "avi/converter_handle.h"
#include "tolbex.h"

namespace {

using tolbex::avi::ConverterHandle;

using Converters = tolbex::api::HandleTable<ConverterHandle>;

}  // namespace

extern "C" {

TOLBEX_API TOLBEX_HANDLE TOLBEX_CALL Tolbex_OpenAviHandle(void) {
  try {
    return Converters::Instance().Add(std::make_shared<ConverterHandle>());
  } catch (...) {
    return nullptr;
  }
}

TOLBEX_API int32_t TOLBEX_CALL Tolbex_StartChangeAvi(TOLBEX_HANDLE handle, const char* sourceName,
                                                     int32_t* channelCount, const char* destinationFolder,
                                                     TOLBEX_HWND window, uint32_t message, int32_t mode) {
  try {
    std::shared_ptr<ConverterHandle> converter = Converters::Instance().Find(handle);
    return converter ? converter->Start(sourceName, channelCount, destinationFolder, window, message, mode) : 0;
  } catch (...) {
    return 0;
  }
}

TOLBEX_API int32_t TOLBEX_CALL Tolbex_StopChangeAvi(TOLBEX_HANDLE handle) {
  try {
    std::shared_ptr<ConverterHandle> converter = Converters::Instance().Find(handle);
    return converter ? converter->Stop() : 0;
  } catch (...) {
    return 0;
  }
}

TOLBEX_API int32_t TOLBEX_CALL Tolbex_CloseAviHandle(TOLBEX_HANDLE handle) {
  try {
    std::shared_ptr<ConverterHandle> converter = Converters::Instance().Remove(handle);
    if (!converter) return 0;
    converter->Stop();
    return 1;
  } catch (...) {
    return 0;
  }
}

}  // extern "C"
