/*
 * Turns three settings into backend names: one function resolves values passed to it, the other
 * feeds it the environment and keeps the result.
 */
#include "platform/backend.h"

#include <cstdlib>
#include <cstring>

#include "platform/diagnostics.h"

namespace tolbex::platform {

namespace {

#if defined(_WIN32)
constexpr const char* kDefaultFamily = "win32";
#else
constexpr const char* kDefaultFamily = "virtual";
#endif

bool IsSet(const char* value) { return value && *value; }

// The sound system of a family: X desktops play through ALSA.
std::string SoundOf(const std::string& family) { return family == "x11" ? "alsa" : family; }

}  // namespace

BackendChoice ResolveBackends(const char* platform, const char* display, const char* sound) {
  const std::string family = IsSet(platform) ? platform : kDefaultFamily;
  BackendChoice choice{family, family, SoundOf(family)};
  // Applied after SoundOf, so display "x11" alone leaves the sound with the default family instead
  // of choosing "alsa". A sound name is taken as given, without SoundOf's mapping.
  if (IsSet(display)) choice.windows = choice.display = display;
  if (IsSet(sound)) choice.sound = sound;
  return choice;
}

const BackendChoice& ChosenBackends() {
  // The initialiser runs once even if several threads ask first, so the choice is traced a single
  // time.
  static const BackendChoice choice = [] {
    BackendChoice c =
        ResolveBackends(std::getenv("TOLBEX_PLATFORM"), std::getenv("TOLBEX_DISPLAY"), std::getenv("TOLBEX_SOUND"));
    Trace("platform: windows %s, display %s, sound %s\n", c.windows.c_str(), c.display.c_str(), c.sound.c_str());
    return c;
  }();
  return choice;
}

void TraceUnknownBackend(const char* subsystem, const std::string& name) {
  Trace("platform: no %s backend named \"%s\"\n", subsystem, name.c_str());
}

}  // namespace tolbex::platform
