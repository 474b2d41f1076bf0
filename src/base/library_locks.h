// Library-wide locks.
#pragma once

#include "platform/sync.h"

namespace tolbex::base {

// Serialises every call into the ASF reader library, from all handles and threads.
platform::CriticalSection& AsfLibraryLock();

}  // namespace tolbex::base
