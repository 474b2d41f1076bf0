// Library-wide state set up when the library is loaded.
#pragma once

#include <string>

namespace tolbex::api {

// Load and unload notifications: record the library's own module and set up
// the ASF library lock; the host must close every handle before unloading.
void LibraryAttach();
void LibraryDetach();
// Full path of the library's module file; empty before attach and after detach.
std::string ModulePath();

constexpr const char* kVersionText = "1.00.02C.D";

}  // namespace tolbex::api
