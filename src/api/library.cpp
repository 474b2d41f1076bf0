#include "api/library.h"

#include <mutex>

#include "base/library_locks.h"
#include "platform/module.h"
#include "tolbex.h"

namespace tolbex::api {

namespace {
// Reached from the load notification, which may run before this file's
// globals are constructed: the state lives in a function-local object.
struct ModuleState {
  std::mutex mutex;
  std::string path;
};

ModuleState& State() {
  static ModuleState state;
  return state;
}
}  // namespace

void LibraryAttach() {
  base::AsfLibraryLock();
  ModuleState& state = State();
  std::lock_guard<std::mutex> guard(state.mutex);
  state.path = platform::OwnModulePath();
}

void LibraryDetach() {
  ModuleState& state = State();
  std::lock_guard<std::mutex> guard(state.mutex);
  state.path.clear();
}

std::string ModulePath() {
  ModuleState& state = State();
  std::lock_guard<std::mutex> guard(state.mutex);
  return state.path;
}

}  // namespace tolbex::api

extern "C" TOLBEX_API const char* TOLBEX_CALL Tolbex_GetDecoderSDKVersion(void) { return tolbex::api::kVersionText; }
