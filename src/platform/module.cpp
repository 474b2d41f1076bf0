/*
 * Loads shared libraries through dlopen, trying the folder of the module this code is linked into
 * before the system's search order.
 */
#include "platform/module.h"

#include <dlfcn.h>

namespace tolbex::platform {

namespace {
// Does nothing; its address lies inside this module, which lets dladdr tell the module's path.
void Anchor() {}
}  // namespace

std::string ModuleFileName(const std::string& baseName) { return "lib" + baseName + ".so"; }

std::string OwnModulePath() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&Anchor), &info) == 0 || !info.dli_fname) return {};
  return info.dli_fname;
}

std::string OwnModuleFolder() {
  std::string path = OwnModulePath();
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return {};
  // Keeps the slash, so "/opt/x/libtolbex.so" gives "/opt/x/" and a file name can be appended
  // directly.
  return path.substr(0, slash + 1);
}

ModuleHandle LoadModuleFromPath(const std::string& path) { return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }

ModuleHandle LoadModule(const std::string& baseName) {
  std::string file = ModuleFileName(baseName);
  std::string folder = OwnModuleFolder();
  if (!folder.empty()) {
    if (ModuleHandle module = LoadModuleFromPath(folder + file)) return module;
  }
  // Without a slash in the name, dlopen searches the system's library paths.
  return LoadModuleFromPath(file);
}

void* ResolveEntry(ModuleHandle module, const char* name) {
  if (!module || !name) return nullptr;
  return dlsym(module, name);
}

void FreeModule(ModuleHandle module) {
  if (module) dlclose(module);
}

}  // namespace tolbex::platform
