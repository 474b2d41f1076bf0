// Periodic events of the multimedia timer.
//
// The system's kill does not wait for a callback in progress; TimeKillEvent
// does (unless it runs inside that callback), so that a killed timer's
// callback never runs after the kill returns. The system's synchronous kill
// is not used: it waits for whatever callback its one timer thread runs,
// which may be another event's, waiting for a lock the killer holds.
// Callbacks find their event by id, so a tick that comes after the kill
// finds none.
#include "platform/win32/win32_api.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

#include "platform/thread.h"
#include "platform/timer.h"

namespace tolbex::platform {

namespace {

struct TimerEvent {
  std::function<void()> callback;
  std::mutex mutex;
  std::condition_variable cond;
  bool killed = false;
  bool running = false;
  DWORD callbackThread = 0;
};

struct TimerRegistry {
  std::mutex mutex;
  std::map<UINT, std::shared_ptr<TimerEvent>> events;
};

TimerRegistry& Timers() {
  static TimerRegistry* registry = new TimerRegistry;  // lives past static destruction
  return *registry;
}

std::shared_ptr<TimerEvent> FindEvent(UINT id) {
  TimerRegistry& registry = Timers();
  std::lock_guard<std::mutex> guard(registry.mutex);
  auto it = registry.events.find(id);
  return it == registry.events.end() ? nullptr : it->second;
}

void CALLBACK Tick(UINT id, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR) {
  const std::shared_ptr<TimerEvent> event = FindEvent(id);
  if (!event) return;
  {
    std::lock_guard<std::mutex> guard(event->mutex);
    if (event->killed) return;
    event->running = true;
    event->callbackThread = GetCurrentThreadId();
  }
  MarkLibraryThread();
  event->callback();
  {
    std::lock_guard<std::mutex> guard(event->mutex);
    event->running = false;
    event->callbackThread = 0;
  }
  event->cond.notify_all();
}

}  // namespace

bool GetTimerCaps(TimerCaps* caps) {
  if (!caps) return false;
  TIMECAPS system{};
  if (timeGetDevCaps(&system, sizeof system) != TIMERR_NOERROR) return false;
  caps->minPeriod = system.wPeriodMin;
  caps->maxPeriod = system.wPeriodMax;
  return true;
}

bool TimeBeginPeriod(uint32_t resolution) { return timeBeginPeriod(resolution) == TIMERR_NOERROR; }
bool TimeEndPeriod(uint32_t resolution) { return timeEndPeriod(resolution) == TIMERR_NOERROR; }

uint32_t TimeSetEvent(uint32_t periodMs, uint32_t resolutionMs, std::function<void()> callback) {
  if (periodMs == 0 || !callback) return 0;
  auto event = std::make_shared<TimerEvent>();
  event->callback = std::move(callback);
  TimerRegistry& registry = Timers();
  // Registered before the first tick can look for it.
  std::lock_guard<std::mutex> guard(registry.mutex);
  const UINT id = timeSetEvent(periodMs, resolutionMs, Tick, 0, TIME_PERIODIC | TIME_CALLBACK_FUNCTION);
  if (id == 0) return 0;
  registry.events[id] = std::move(event);
  return id;
}

bool TimeKillEvent(uint32_t eventId) {
  std::shared_ptr<TimerEvent> event;
  {
    TimerRegistry& registry = Timers();
    std::lock_guard<std::mutex> guard(registry.mutex);
    auto it = registry.events.find(eventId);
    if (it == registry.events.end()) return false;
    event = std::move(it->second);
    registry.events.erase(it);
  }
  timeKillEvent(eventId);
  std::unique_lock<std::mutex> lock(event->mutex);
  event->killed = true;
  // Killed from its own callback, it ends once the callback returns.
  if (event->running && event->callbackThread == GetCurrentThreadId()) return true;
  event->cond.wait(lock, [&] { return !event->running; });
  return true;
}

}  // namespace tolbex::platform
