// Threads and their message queues on Win32.
//
// Thread ids are the native ones and the queues are the native thread message
// queues, so that no per-thread state lives in the runtime's emulated
// thread-local storage (whose destructors are not safe under thread churn).
#include "platform/win32/win32_api.h"

#include <process.h>

#include <memory>
#include <mutex>
#include <utility>

#include "platform/sync.h"
#include "platform/thread.h"

namespace tolbex::platform {

struct Thread::State {
  HANDLE handle = nullptr;
  ThreadId id = 0;
  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  // Closing the handle does not end the thread: an abandoned body runs on.
  ~State() {
    if (handle) CloseHandle(handle);
  }
};

namespace {

// A plain flag: thread-local objects without destructors are safe.
thread_local bool t_bLibraryThread = false;

unsigned __stdcall RunBody(void* argument) {
  // The body and whatever it owns are released before the thread ends, so a
  // Join that sees the end also sees them gone.
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(argument));
  MarkLibraryThread();
  (*body)();
  body.reset();
  return 0;
}

bool TakeMessage(ThreadMessage* message, bool remove) {
  MSG msg;
  // (HWND)-1: only the thread's own messages, none of its windows'.
  if (!PeekMessageA(&msg, reinterpret_cast<HWND>(-1), 0, 0, remove ? PM_REMOVE : PM_NOREMOVE)) return false;
  if (message) *message = ThreadMessage{msg.message, msg.wParam, msg.lParam};
  return true;
}

}  // namespace

Thread::Thread() = default;

Thread::~Thread() { Abandon(); }

bool Thread::Start(std::function<void()> body) {
  std::lock_guard<std::mutex> attach(m_mutex);
  if (m_pState && WaitForSingleObject(m_pState->handle, 0) == WAIT_TIMEOUT) return false;
  auto state = std::make_shared<State>();
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  unsigned id = 0;
  const uintptr_t handle = _beginthreadex(nullptr, 0, RunBody, owned.get(), 0, &id);
  if (handle == 0) return false;
  owned.release();  // RunBody owns it now
  state->handle = reinterpret_cast<HANDLE>(handle);
  state->id = id;
  m_pState = std::move(state);
  return true;
}

std::shared_ptr<Thread::State> Thread::CurrentState() const {
  std::lock_guard<std::mutex> attach(m_mutex);
  return m_pState;
}

ThreadId Thread::Id() const {
  const std::shared_ptr<State> state = CurrentState();
  return state ? state->id : 0;
}

bool Thread::IsRunning() const {
  const std::shared_ptr<State> state = CurrentState();
  return state && WaitForSingleObject(state->handle, 0) == WAIT_TIMEOUT;
}

// Each joiner waits on its own reference to the state, so the handle stays
// open until the last of them has seen the end.
bool Thread::Join(uint32_t timeoutMs) {
  const std::shared_ptr<State> state = CurrentState();
  if (!state) return true;
  if (state->id == GetCurrentThreadId()) return false;  // a thread cannot wait for itself
  if (WaitForSingleObject(state->handle, timeoutMs == kInfinite ? INFINITE : timeoutMs) != WAIT_OBJECT_0) {
    return false;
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

ThreadId CurrentThreadId() { return GetCurrentThreadId(); }

bool IsLibraryThread() { return t_bLibraryThread; }

void MarkLibraryThread() { t_bLibraryThread = true; }

void EnsureMessageQueue() {
  MSG msg;
  PeekMessageA(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
}

bool PostThreadMessage(ThreadId thread, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  return PostThreadMessageA(thread, message, wParam, lParam) != FALSE;
}

bool PeekThreadMessage(ThreadMessage* message, bool remove) {
  EnsureMessageQueue();
  return TakeMessage(message, remove);
}

bool GetThreadMessage(ThreadMessage* message, uint32_t timeoutMs) {
  EnsureMessageQueue();
  const DWORD start = GetTickCount();
  for (;;) {
    if (TakeMessage(message, true)) return true;
    DWORD wait = INFINITE;
    if (timeoutMs != kInfinite) {
      const DWORD elapsed = GetTickCount() - start;
      if (elapsed >= timeoutMs) return false;
      wait = timeoutMs - elapsed;
    }
    // MWMO_INPUTAVAILABLE: also wakes for messages already queued but not yet seen.
    MsgWaitForMultipleObjectsEx(0, nullptr, wait, QS_POSTMESSAGE, MWMO_INPUTAVAILABLE);
  }
}

void Sleep(uint32_t milliseconds) { ::Sleep(milliseconds); }

// Milliseconds of the performance counter: the system's tick count moves in
// steps of the scheduler's tick (about 16 ms), too coarse to pace pictures.
uint32_t TickCount() {
  static const LONGLONG frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f.QuadPart;
  }();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return static_cast<uint32_t>(now.QuadPart / frequency * 1000 + now.QuadPart % frequency * 1000 / frequency);
}

uint32_t MultimediaTime() { return timeGetTime(); }

int32_t UsableProcessors() {
  DWORD_PTR process = 0, system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system) || process == 0) return 1;
  int32_t count = 0;
  for (; process != 0; process &= process - 1) ++count;
  return count;
}

}  // namespace tolbex::platform
