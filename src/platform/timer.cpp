/*
 * Runs each periodic callback on a thread of its own and keeps the events in a registry by id.
 * TimeSetEvent starts the thread and registers it; TimeKillEvent takes the entry out, sets killed
 * and waits for the thread. The registry and each event have separate locks, and neither is held
 * while a callback runs.
 */
#include "platform/timer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/thread.h"

namespace tolbex::platform {

namespace {

constexpr uint32_t kMinPeriod = 1;
constexpr uint32_t kMaxPeriod = 1000000;

// Held by the registry and by the timer thread, so it outlives its registry entry until the thread
// is done.
struct TimerEvent {
  std::mutex mutex;
  std::condition_variable cond;
  bool killed = false;
  std::thread::id threadId;
  std::thread worker;
};

struct TimerRegistry {
  std::mutex mutex;
  std::map<uint32_t, std::shared_ptr<TimerEvent>> events;
  uint32_t nextId = 1;
};

TimerRegistry& Timers() {
  static TimerRegistry* registry = new TimerRegistry;  // lives past static destruction
  return *registry;
}

}  // namespace

bool GetTimerCaps(TimerCaps* caps) {
  if (!caps) return false;
  caps->minPeriod = kMinPeriod;
  caps->maxPeriod = kMaxPeriod;
  return true;
}

// Changes nothing: both calls only tell whether the resolution lies within the limits, ends
// included.
bool TimeBeginPeriod(uint32_t resolution) { return resolution >= kMinPeriod && resolution <= kMaxPeriod; }
bool TimeEndPeriod(uint32_t resolution) { return resolution >= kMinPeriod && resolution <= kMaxPeriod; }

uint32_t TimeSetEvent(uint32_t periodMs, uint32_t resolutionMs, std::function<void()> callback) {
  (void)resolutionMs;  // the steady clock is finer than any resolution asked for
  if (periodMs < kMinPeriod || periodMs > kMaxPeriod || !callback) return 0;
  auto event = std::make_shared<TimerEvent>();
  try {
    event->worker = std::thread([event, periodMs, callback = std::move(callback)] {
      MarkLibraryThread();
      auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(periodMs);
      std::unique_lock<std::mutex> lock(event->mutex);
      while (!event->killed) {
        // True means killed; false means the due time has come.
        if (event->cond.wait_until(lock, due, [&] { return event->killed; })) break;
        // The callback runs unlocked, so that TimeKillEvent can set killed meanwhile, even from
        // the callback itself.
        lock.unlock();
        callback();
        lock.lock();
        // Counted from the due time, not from now, so small delays do not add up. With a period of
        // 10, a callback due at 100 that ends at 135 is next due at 135, then at 145.
        due += std::chrono::milliseconds(periodMs);
        auto now = std::chrono::steady_clock::now();
        if (due < now) due = now;  // a late callback does not cause a burst
      }
    });
  } catch (...) {
    return 0;
  }
  event->threadId = event->worker.get_id();
  TimerRegistry& registry = Timers();
  std::lock_guard<std::mutex> guard(registry.mutex);
  uint32_t id = registry.nextId++;
  // 0 means failure to the caller, so the wrapping counter skips it.
  if (registry.nextId == 0) registry.nextId = 1;
  registry.events[id] = event;
  return id;
}

bool TimeKillEvent(uint32_t eventId) {
  std::shared_ptr<TimerEvent> event;
  {
    TimerRegistry& registry = Timers();
    std::lock_guard<std::mutex> guard(registry.mutex);
    auto it = registry.events.find(eventId);
    if (it == registry.events.end()) return false;
    event = it->second;
    // Taken out under the lock, so of two kills of one id only one goes on to join; the other gets
    // false at once, without waiting.
    registry.events.erase(it);
  }
  {
    std::lock_guard<std::mutex> guard(event->mutex);
    // Set under the event's lock, so the timer thread cannot miss it between testing killed and
    // going to sleep.
    event->killed = true;
  }
  event->cond.notify_all();
  if (std::this_thread::get_id() == event->threadId) {
    event->worker.detach();  // killed from its own callback: it ends after returning
  } else {
    event->worker.join();
  }
  return true;
}

}  // namespace tolbex::platform
