// Run-time loaded libraries.
#pragma once

#include <string>

namespace tolbex::platform {

using ModuleHandle = void*;

// The file name of a library on this platform: "qvavcodec" gives
// "libqvavcodec.so" (or "qvavcodec.dll").
std::string ModuleFileName(const std::string& baseName);
// Full path of the module that holds this code (libtolbex.so, or the program
// itself when the library is linked in statically); empty when unknown.
std::string OwnModulePath();
// The folder of OwnModulePath() with a trailing separator; empty when unknown.
std::string OwnModuleFolder();
// Loads a library by base name: from the folder of this module first, then by
// the system's search order. Null when it cannot be loaded.
ModuleHandle LoadModule(const std::string& baseName);
// Loads a library from exactly this path.
ModuleHandle LoadModuleFromPath(const std::string& path);
void* ResolveEntry(ModuleHandle module, const char* name);
void FreeModule(ModuleHandle module);

}  // namespace tolbex::platform
