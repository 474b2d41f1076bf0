#include "platform/sync.h"

#include <chrono>
#include <map>

namespace tolbex::platform {

namespace {
struct NamedEvents {
  std::mutex mutex;
  std::map<std::string, std::weak_ptr<Event>> events;
};
NamedEvents& Registry() {
  static NamedEvents registry;
  return registry;
}
}  // namespace

std::shared_ptr<Event> Event::Create(bool manualReset, bool initialState) {
  return std::make_shared<Event>(manualReset, initialState);
}

std::shared_ptr<Event> Event::CreateNamed(const std::string& name, bool manualReset, bool initialState) {
  NamedEvents& registry = Registry();
  std::lock_guard<std::mutex> guard(registry.mutex);
  auto it = registry.events.find(name);
  if (it != registry.events.end()) {
    if (auto existing = it->second.lock()) return existing;
  }
  auto event = std::make_shared<Event>(manualReset, initialState);
  registry.events[name] = event;
  // Drop the names whose events are gone so the registry stays small.
  for (auto i = registry.events.begin(); i != registry.events.end();) {
    i = i->second.expired() ? registry.events.erase(i) : std::next(i);
  }
  return event;
}

Event::Event(bool manualReset, bool initialState) : m_bManualReset(manualReset), m_bSignaled(initialState) {}

void Event::Set() {
  // Notified under the lock: a waiter may destroy the event as soon as its
  // wait returns, which it cannot do before this lock is left.
  std::lock_guard<std::mutex> guard(m_mutex);
  m_bSignaled = true;
  if (m_bManualReset) {
    m_cond.notify_all();
  } else {
    m_cond.notify_one();
  }
}

void Event::Reset() {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_bSignaled = false;
}

WaitResult Event::Wait(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(m_mutex);
  auto signaled = [this] { return m_bSignaled; };
  if (timeoutMs == kInfinite) {
    m_cond.wait(lock, signaled);
  } else if (!m_cond.wait_for(lock, std::chrono::milliseconds(timeoutMs), signaled)) {
    return WaitResult::Timeout;
  }
  if (!m_bManualReset) m_bSignaled = false;
  return WaitResult::Signaled;
}

}  // namespace tolbex::platform
