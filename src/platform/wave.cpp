// The wave backend in use. Only the headless virtual devices exist so far;
// real backends join here in probe order, with the virtual one last.
#include "platform/wave.h"

namespace tolbex::platform {

namespace virt {
WaveBackend& VirtualWaveBackend();
}

WaveBackend& Waves() { return virt::VirtualWaveBackend(); }

}  // namespace tolbex::platform
