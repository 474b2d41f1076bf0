// Which backend each subsystem of the platform uses.
//
// TOLBEX_PLATFORM names a family: `virtual` (the headless desktop and sound
// devices; the default), `x11` (X windows and display, ALSA sound) or `win32`
// (the only family of the Windows build). TOLBEX_DISPLAY (window system and
// display device together, since the display draws into the window system's
// windows) and TOLBEX_SOUND (wave devices) override one subsystem each. The
// environment is read once, the first time a backend is needed.
//
// Each subsystem keeps a table of its backends in probe order, the virtual one
// last (window.cpp, display.cpp, wave.cpp); the chosen name picks its entry. A
// chosen backend that cannot start is not replaced by another one: the
// operations that need it fail.
#pragma once

#include <cstddef>
#include <string>

namespace tolbex::platform {

struct BackendChoice {
  std::string windows;
  std::string display;
  std::string sound;
};

// The choice the three settings make (null or empty: unset). Unknown names
// are kept, so that the subsystem reports them when it finds no such backend.
BackendChoice ResolveBackends(const char* platform, const char* display, const char* sound);

// The choice of this process, from its environment.
const BackendChoice& ChosenBackends();

// Traces that a subsystem has no backend of the chosen name.
void TraceUnknownBackend(const char* subsystem, const std::string& name);

// The entry of a probe table (entries with a `name`) that name chooses; null
// for a name the table lacks.
template <typename Entry, size_t N>
const Entry* FindBackend(const Entry (&table)[N], const std::string& name, const char* subsystem) {
  for (const Entry& entry : table) {
    if (name == entry.name) return &entry;
  }
  TraceUnknownBackend(subsystem, name);
  return nullptr;
}

}  // namespace tolbex::platform
