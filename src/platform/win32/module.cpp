// Run-time loaded libraries: DLLs beside this module first, then the system's search.
#include "platform/win32/win32_api.h"

#include "platform/module.h"

namespace tolbex::platform {

namespace {
void Anchor() {}
}  // namespace

std::string ModuleFileName(const std::string& baseName) { return baseName + ".dll"; }

std::string OwnModulePath() {
  HMODULE self = nullptr;
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCSTR>(&Anchor), &self)) {
    return {};
  }
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(self, path, sizeof path);
  if (length == 0 || length >= sizeof path) return {};
  return std::string(path, length);
}

std::string OwnModuleFolder() {
  std::string path = OwnModulePath();
  auto slash = path.find_last_of("\\/");
  if (slash == std::string::npos) return {};
  return path.substr(0, slash + 1);
}

ModuleHandle LoadModuleFromPath(const std::string& path) {
  // With a full path, the DLLs this one imports are looked for in its own
  // folder first (qvavcodec.dll finds the FFmpeg DLLs beside it).
  const bool full = path.size() > 2 && (path[1] == ':' || path.find_first_of("\\/") != std::string::npos);
  const UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  HMODULE module = LoadLibraryExA(path.c_str(), nullptr, full ? LOAD_WITH_ALTERED_SEARCH_PATH : 0);
  SetErrorMode(previous);
  return reinterpret_cast<ModuleHandle>(module);
}

ModuleHandle LoadModule(const std::string& baseName) {
  std::string file = ModuleFileName(baseName);
  std::string folder = OwnModuleFolder();
  if (!folder.empty()) {
    if (ModuleHandle module = LoadModuleFromPath(folder + file)) return module;
  }
  return LoadModuleFromPath(file);
}

void* ResolveEntry(ModuleHandle module, const char* name) {
  if (!module || !name) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

void FreeModule(ModuleHandle module) {
  if (module) FreeLibrary(static_cast<HMODULE>(module));
}

}  // namespace tolbex::platform
