#include "platform/window.h"

namespace tolbex::platform {

namespace virt {
WindowBackend& VirtualWindows();
}

WindowBackend& Windows() { return virt::VirtualWindows(); }

}  // namespace tolbex::platform
