#include "base/library_locks.h"

namespace tolbex::base {

platform::CriticalSection& AsfLibraryLock() {
  static platform::CriticalSection* lock = new platform::CriticalSection;  // used until the very end
  return *lock;
}

}  // namespace tolbex::base
