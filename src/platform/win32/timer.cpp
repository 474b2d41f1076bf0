// Periodic events of the multimedia timer.
//
// The system's kill does not wait for a callback in progress; TimeKillEvent
// does (unless it runs inside that callback), so that a killed timer's
// callback never runs after the kill returns.
#include "platform/win32/win32_api.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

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
  // Set when the event is killed from its own callback: the callback's last
  // reference, dropped once it returns.
  std::shared_ptr<TimerEvent> keepAlive;
};

struct TimerRegistry {
  std::mutex mutex;
  std::map<UINT, std::shared_ptr<TimerEvent>> events;
};

TimerRegistry& Timers() {
  static TimerRegistry* registry = new TimerRegistry;  // lives past static destruction
  return *registry;
}

void CALLBACK Tick(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
  auto* event = reinterpret_cast<TimerEvent*>(user);
  {
    std::lock_guard<std::mutex> guard(event->mutex);
    if (event->killed) return;
    event->running = true;
    event->callbackThread = GetCurrentThreadId();
  }
  event->callback();
  std::shared_ptr<TimerEvent> last;
  {
    std::lock_guard<std::mutex> guard(event->mutex);
    event->running = false;
    event->callbackThread = 0;
    last = std::move(event->keepAlive);
    // Under the lock: once a waiting kill sees the end, the event may be gone.
    event->cond.notify_all();
  }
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
  const UINT id = timeSetEvent(periodMs, resolutionMs, Tick, reinterpret_cast<DWORD_PTR>(event.get()),
                               TIME_PERIODIC | TIME_CALLBACK_FUNCTION | TIME_KILL_SYNCHRONOUS);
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
  if (event->running && event->callbackThread == GetCurrentThreadId()) {
    event->keepAlive = event;  // killed from its own callback: it ends after returning
    return true;
  }
  event->cond.wait(lock, [&] { return !event->running; });
  return true;
}

}  // namespace tolbex::platform
