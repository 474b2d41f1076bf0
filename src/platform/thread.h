// Threads with message queues, sleep and tick counts.
//
// A Thread runs one body. Join waits a bounded time; a thread that does not end
// in time is never killed: the Thread object forgets it (Abandon, or its own
// destruction) and the body runs on to its end, keeping alive whatever it owns
// (give it shared ownership of the state it touches). Its queue and bookkeeping
// are released when it ends.
//
// Every thread, the host's included, may own one message queue. It is created by
// the thread's first PeekThreadMessage, GetThreadMessage or EnsureMessageQueue;
// posting to a thread without a queue fails, as it does on the original platform.
//
// A Thread object may be used from several threads at once: any number of
// them may join it together (each sees the end), and a join that sees the end
// frees the object for another Start without disturbing the other joiners.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace tolbex::platform {

using ThreadId = uint32_t;

constexpr uint32_t kQuitMessage = 0x12;

struct ThreadMessage {
  uint32_t message = 0;
  uintptr_t wParam = 0;
  intptr_t lParam = 0;
};

class Thread {
 public:
  Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  // Destroying a Thread whose body still runs abandons it.
  virtual ~Thread();

  // Starts the body on a new thread; false when one is already attached or the
  // thread cannot be created.
  bool Start(std::function<void()> body);
  // 0 when no thread is attached.
  ThreadId Id() const;
  bool IsRunning() const;
  // True when the thread has ended (now or within timeoutMs); the object is
  // then free for another Start. kInfinite waits without limit.
  bool Join(uint32_t timeoutMs);
  // Forgets a thread that is still running; it cleans up after itself.
  void Abandon();

 private:
  struct State;
  std::shared_ptr<State> CurrentState() const;

  mutable std::mutex m_mutex;      // guards m_pState (not the state it points to)
  std::shared_ptr<State> m_pState;
};

ThreadId CurrentThreadId();

// True on the threads the library runs itself (Thread bodies and timer
// callbacks), where host callbacks arrive; false on the host's own threads.
bool IsLibraryThread();
// Marks the calling thread as one of the library's.
void MarkLibraryThread();

// Makes sure the calling thread has a message queue.
void EnsureMessageQueue();
bool PostThreadMessage(ThreadId thread, uint32_t message, uintptr_t wParam, intptr_t lParam);
// Looks at the calling thread's queue without waiting.
bool PeekThreadMessage(ThreadMessage* message, bool remove);
// Waits up to timeoutMs for a message on the calling thread's queue.
bool GetThreadMessage(ThreadMessage* message, uint32_t timeoutMs);

void Sleep(uint32_t milliseconds);
// Milliseconds since an arbitrary start, wrapping at 2^32.
uint32_t TickCount();
// The multimedia timer's system time in milliseconds.
uint32_t MultimediaTime();
// The processors the calling thread may run on (threads it starts inherit
// them); at least 1.
int32_t UsableProcessors();

}  // namespace tolbex::platform
