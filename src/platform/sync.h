// Locks and events of the platform layer.
//
// CriticalSection is recursive and in-process, as every engine lock is. Events
// are auto- or manual-reset; a named event lives in a process-wide registry, so
// creating an event with a name that exists opens the existing one.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/thread_annotations.h"

namespace tolbex::platform {

constexpr uint32_t kInfinite = 0xFFFFFFFFu;

class CAPABILITY("critical section") CriticalSection {
 public:
  CriticalSection() = default;
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;
  virtual ~CriticalSection() = default;

  void Enter() ACQUIRE() { m_mutex.lock(); }
  bool TryEnter() TRY_ACQUIRE(true) { return m_mutex.try_lock(); }
  void Leave() RELEASE() { m_mutex.unlock(); }

 private:
  std::recursive_mutex m_mutex;
};

enum class WaitResult { Signaled, Timeout };

class Event {
 public:
  // An unnamed event.
  static std::shared_ptr<Event> Create(bool manualReset, bool initialState);
  // Creates the named event or opens the one that exists under that name (its
  // reset kind and state then stay as they are). Names are process-wide.
  static std::shared_ptr<Event> CreateNamed(const std::string& name, bool manualReset, bool initialState);

  Event(bool manualReset, bool initialState);
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  virtual ~Event() = default;

  void Set();
  void Reset();
  // Waits up to timeoutMs (kInfinite: no limit). An auto-reset event is reset
  // by the wait that sees it signalled.
  WaitResult Wait(uint32_t timeoutMs);
  // Tests the state without waiting (consumes an auto-reset signal).
  bool IsSignaled() { return Wait(0) == WaitResult::Signaled; }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cond;
  bool m_bManualReset;
  bool m_bSignaled;
};

}  // namespace tolbex::platform
