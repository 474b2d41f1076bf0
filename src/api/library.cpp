#include "api/library.h"

#include <mutex>

#include "base/library_locks.h"
#include "platform/module.h"
#include "tolbex.h"

namespace tolbex::api {

namespace {
std::mutex g_mutex;
std::string g_modulePath;
}  // namespace

void LibraryAttach() {
  base::AsfLibraryLock();
  std::lock_guard<std::mutex> guard(g_mutex);
  g_modulePath = platform::OwnModulePath();
}

void LibraryDetach() {
  std::lock_guard<std::mutex> guard(g_mutex);
  g_modulePath.clear();
}

std::string ModulePath() {
  std::lock_guard<std::mutex> guard(g_mutex);
  return g_modulePath;
}

}  // namespace tolbex::api

extern "C" TOLBEX_API const char* TOLBEX_CALL Tolbex_GetDecoderSDKVersion(void) { return tolbex::api::kVersionText; }
