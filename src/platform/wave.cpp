// The wave backends in probe order, and the choice between them.
#include "platform/wave.h"

#include "platform/backend.h"
#if defined(_WIN32)
#include "platform/win32/backends.h"
#else
#include "platform/alsa/wave_alsa.h"
#endif

namespace tolbex::platform {

#if defined(TOLBEX_VIRTUAL_PLATFORM)
namespace virt {
WaveBackend& VirtualWaveBackend();
}
#endif

namespace {

struct SoundSystem {
  const char* name;
  WaveBackend& (*instance)();
};

// Probe order: the headless virtual devices, where built, are the last resort.
constexpr SoundSystem kSoundSystems[] = {
#if defined(_WIN32)
    {"win32", win32::Win32WaveBackend},
#else
    {"alsa", alsa::AlsaWaveBackend},
#endif
#if defined(TOLBEX_VIRTUAL_PLATFORM)
    {"virtual", virt::VirtualWaveBackend},
#endif
};

// Stands for a sound system that was named but does not exist: no device opens.
class MissingWaves final : public WaveBackend {
 public:
  const char* Name() const override { return "none"; }
  std::unique_ptr<WaveOutDevice> OpenOutput(const WaveFormat&, WaveOutCallback, void*) override { return nullptr; }
  std::unique_ptr<WaveInDevice> OpenInput(const WaveFormat&, WaveInCallback, void*) override { return nullptr; }
};

}  // namespace

WaveBackend& Waves() {
  static WaveBackend& backend = []() -> WaveBackend& {
    static MissingWaves missing;
    const SoundSystem* system = FindBackend(kSoundSystems, ChosenBackends().sound, "sound");
    return system ? system->instance() : missing;
  }();
  return backend;
}

}  // namespace tolbex::platform
