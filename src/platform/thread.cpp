/*
 * Runs bodies on detached threads, gives each thread an id and lets threads post messages to one
 * another. A Thread object and its worker share a State, through which the worker announces its
 * end; no std::thread is ever joined. Queues hang on a thread-local identity and are listed by id
 * in a registry, where PostThreadMessage finds them. The registry's lock guards the list, and each
 * queue has a lock of its own for its messages.
 */
#include "platform/thread.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "platform/sync.h"

namespace tolbex::platform {

namespace {

// Counting starts at 1 because Id gives 0 for an object without a thread.
std::atomic<ThreadId> g_nextThreadId{1};

// Shared between the owning thread and the registry, so a poster that has already looked it up can
// still finish when the owner ends.
struct MessageQueue {
  std::mutex mutex;
  std::condition_variable cond;
  std::deque<ThreadMessage> messages;
};

struct QueueRegistry {
  std::mutex mutex;
  std::map<ThreadId, std::shared_ptr<MessageQueue>> queues;
};

QueueRegistry& Queues() {
  static QueueRegistry* registry = new QueueRegistry;  // lives past static destruction
  return *registry;
}

// Per-thread identity; releases the thread's queue when the thread ends.
struct ThreadIdentity {
  // Drawn when a thread first asks for its identity. A Thread body gets the id chosen by Start in
  // its place.
  ThreadId id = g_nextThreadId.fetch_add(1);
  std::shared_ptr<MessageQueue> queue;
  ~ThreadIdentity() {
    if (!queue) return;
    QueueRegistry& registry = Queues();
    std::lock_guard<std::mutex> guard(registry.mutex);
    // From here on posts to this id fail. A thread that never made a queue has no entry and
    // returned above.
    registry.queues.erase(id);
  }
};

ThreadIdentity& Identity() {
  thread_local ThreadIdentity identity;
  return identity;
}

MessageQueue& OwnQueue() {
  ThreadIdentity& identity = Identity();
  // Tested without a lock, since only the thread itself reaches its identity; the registry is
  // locked because posters read it.
  if (!identity.queue) {
    identity.queue = std::make_shared<MessageQueue>();
    QueueRegistry& registry = Queues();
    std::lock_guard<std::mutex> guard(registry.mutex);
    registry.queues[identity.id] = identity.queue;
  }
  return *identity.queue;
}

const auto g_clockStart = std::chrono::steady_clock::now();

}  // namespace

// Owned by the Thread object and by the worker together, so either may go first. The mutex guards
// ended, and the condition variable tells joiners of it.
struct Thread::State {
  std::mutex mutex;
  std::condition_variable cond;
  ThreadId id = 0;
  bool ended = false;
};

Thread::Thread() = default;

Thread::~Thread() { Abandon(); }

// Holds m_mutex throughout, so two calls at once cannot both attach a thread. A state whose body
// has ended is replaced without a Join. A body that asks this object for its Id waits until Start
// has left the lock.
bool Thread::Start(std::function<void()> body) {
  std::lock_guard<std::mutex> attach(m_mutex);
  if (m_pState) {
    std::lock_guard<std::mutex> guard(m_pState->mutex);
    if (!m_pState->ended) return false;
  }
  auto state = std::make_shared<State>();
  state->id = g_nextThreadId.fetch_add(1);
  try {
    std::thread worker([state, body = std::move(body)]() mutable {
      // Must come before the body: a queue made under the id this thread drew for itself would not
      // be found by posts to the id that Id reports.
      Identity().id = state->id;
      MarkLibraryThread();
      body();
      body = nullptr;  // release what the body owns before announcing the end
      {
        std::lock_guard<std::mutex> guard(state->mutex);
        state->ended = true;
        // Under the lock: a joiner that sees the end may free the state at once.
        state->cond.notify_all();
      }
    });
    worker.detach();
  } catch (...) {
    return false;
  }
  // Attached only once the thread exists, so a failed Start leaves the object as it was.
  m_pState = state;
  return true;
}

// Callers lock or wait on the copy with m_mutex free again; a long Join would otherwise hold up
// Start, Abandon and the other joiners.
std::shared_ptr<Thread::State> Thread::CurrentState() const {
  std::lock_guard<std::mutex> attach(m_mutex);
  return m_pState;
}

ThreadId Thread::Id() const {
  std::shared_ptr<State> state = CurrentState();
  if (!state) return 0;
  std::lock_guard<std::mutex> guard(state->mutex);
  return state->id;
}

bool Thread::IsRunning() const {
  std::shared_ptr<State> state = CurrentState();
  if (!state) return false;
  std::lock_guard<std::mutex> guard(state->mutex);
  return !state->ended;
}

// A timeout of 0 just tests for the end. A body must not join its own Thread without limit,
// because ended is set only after the body returns.
bool Thread::Join(uint32_t timeoutMs) {
  std::shared_ptr<State> state = CurrentState();
  if (!state) return true;
  {
    std::unique_lock<std::mutex> lock(state->mutex);
    auto ended = [&state] { return state->ended; };
    if (timeoutMs == kInfinite) {
      state->cond.wait(lock, ended);
    } else if (!state->cond.wait_for(lock, std::chrono::milliseconds(timeoutMs), ended)) {
      return false;
    }
  }
  // Another joiner, or a Start after an earlier join, may have moved on.
  std::lock_guard<std::mutex> attach(m_mutex);
  if (m_pState == state) m_pState.reset();
  return true;
}

void Thread::Abandon() {
  std::lock_guard<std::mutex> attach(m_mutex);
  m_pState.reset();
}

ThreadId CurrentThreadId() { return Identity().id; }

namespace {
thread_local bool t_bLibraryThread = false;
}  // namespace

bool IsLibraryThread() { return t_bLibraryThread; }

void MarkLibraryThread() { t_bLibraryThread = true; }

void EnsureMessageQueue() { OwnQueue(); }

// The registry's lock is left before the queue's is taken, so one busy queue does not hold up
// posts to other threads. True means queued, not read.
bool PostThreadMessage(ThreadId thread, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  std::shared_ptr<MessageQueue> queue;
  {
    QueueRegistry& registry = Queues();
    std::lock_guard<std::mutex> guard(registry.mutex);
    auto it = registry.queues.find(thread);
    if (it == registry.queues.end()) return false;
    queue = it->second;
  }
  {
    std::lock_guard<std::mutex> guard(queue->mutex);
    queue->messages.push_back(ThreadMessage{message, wParam, lParam});
  }
  // Waking one is enough: only the owning thread waits on its queue.
  queue->cond.notify_one();
  return true;
}

// With remove set and a null message, the front message is thrown away.
bool PeekThreadMessage(ThreadMessage* message, bool remove) {
  MessageQueue& queue = OwnQueue();
  std::lock_guard<std::mutex> guard(queue.mutex);
  if (queue.messages.empty()) return false;
  if (message) *message = queue.messages.front();
  if (remove) queue.messages.pop_front();
  return true;
}

// Always removes what it finds. kQuitMessage is handed out like any other message, so the caller
// has to look for it.
bool GetThreadMessage(ThreadMessage* message, uint32_t timeoutMs) {
  MessageQueue& queue = OwnQueue();
  std::unique_lock<std::mutex> lock(queue.mutex);
  auto waiting = [&] { return !queue.messages.empty(); };
  if (timeoutMs == kInfinite) {
    queue.cond.wait(lock, waiting);
  } else if (!queue.cond.wait_for(lock, std::chrono::milliseconds(timeoutMs), waiting)) {
    return false;
  }
  if (message) *message = queue.messages.front();
  queue.messages.pop_front();
  return true;
}

void Sleep(uint32_t milliseconds) {
  if (milliseconds == 0) {
    std::this_thread::yield();
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }
}

uint32_t TickCount() {
  auto elapsed = std::chrono::steady_clock::now() - g_clockStart;
  // The cast keeps the low 32 bits, so unsigned differences hold across the wrap: 5 - 0xFFFFFFFB
  // is 10.
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

uint32_t MultimediaTime() { return TickCount(); }

int32_t UsableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Fails only on machines with more processors than the set holds.
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  // hardware_concurrency may give 0 when the number is unknown, hence the lower bound.
  return static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace tolbex::platform
