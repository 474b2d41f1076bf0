// Holds a critical section for the length of a scope.
#pragma once

#include "platform/sync.h"

namespace tolbex::base {

class SCOPED_CAPABILITY ScopedLock {
 public:
  // A null section holds nothing (the analysis cannot follow that case).
  explicit ScopedLock(platform::CriticalSection* lock) ACQUIRE(lock) : m_pLock(lock) {
    if (m_pLock) m_pLock->Enter();
  }
  explicit ScopedLock(platform::CriticalSection& lock) ACQUIRE(lock) : m_pLock(&lock) { m_pLock->Enter(); }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;
  virtual ~ScopedLock() RELEASE() { Release(); }

  // 1 when the section was held and is now left; 0 when already released.
  int Release() RELEASE() {
    if (!m_pLock) return 0;
    m_pLock->Leave();
    m_pLock = nullptr;
    return 1;
  }

 private:
  platform::CriticalSection* m_pLock;
};

}  // namespace tolbex::base
