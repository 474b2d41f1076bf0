// Wave output and input of the wave mapper.
//
// The system calls its notification routine on a thread of its own, where
// the wave functions must not be called; the routine here only queues the
// notification, and a device thread hands it to the caller's routine, which
// may then queue buffers again (platform/wave.h).
#include "platform/win32/win32_api.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/thread.h"
#include "platform/sync.h"
#include "platform/wave.h"
#include "platform/win32/backends.h"

namespace tolbex::platform::win32 {

namespace {

// The format is copied as given and judged by the system when the device opens. A cbSize of 0 says
// that no extra format bytes follow the structure.
WAVEFORMATEX SystemFormat(const WaveFormat& format) {
  WAVEFORMATEX system{};
  system.wFormatTag = format.formatTag;
  system.nChannels = format.channels;
  system.nSamplesPerSec = format.samplesPerSec;
  system.nAvgBytesPerSec = format.avgBytesPerSec;
  system.nBlockAlign = format.blockAlign;
  system.wBitsPerSample = format.bitsPerSample;
  system.cbSize = 0;
  return system;
}

// Delivers a device's notifications, in order and one at a time, on a thread
// of its own.
class NotificationThread {
 public:
  using Deliver = std::function<void(WaveMessage, WAVEHDR*)>;

  explicit NotificationThread(Deliver deliver) : m_deliver(std::move(deliver)) {}
  NotificationThread(const NotificationThread&) = delete;
  NotificationThread& operator=(const NotificationThread&) = delete;
  ~NotificationThread() { Stop(); }

  // Called once, from the device's Open. Notifications queued before the thread first runs are
  // kept in m_pending, so none is lost in between.
  bool Start() {
    return m_thread.Start([this] { Run(); });
  }

  // From the system's notification routine.
  void Queue(WaveMessage message, WAVEHDR* header) {
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      // Once stopping, late notifications are dropped, such as the Done messages that the reset in
      // a device's destructor causes.
      if (m_bStopping) return;
      m_pending.emplace_back(message, header);
    }
    m_cond.notify_one();
  }

  // Waits for a notification in progress and drops the others.
  void Stop() {
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      // The flag is never cleared, so a stopped object cannot be started again. Stopping twice is
      // harmless: the device's destructor calls this and then this class's own destructor does,
      // when the thread has already been joined.
      m_bStopping = true;
      m_pending.clear();
    }
    m_cond.notify_one();
    m_thread.Join(kInfinite);
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
      m_cond.wait(lock, [this] { return m_bStopping || !m_pending.empty(); });
      // Stopping is checked before the queue, so nothing is delivered after it even if something
      // is still pending.
      if (m_bStopping) return;
      const auto [message, header] = m_pending.front();
      m_pending.pop_front();
      // The lock is not held during delivery. The system's routine can go on queueing meanwhile,
      // and the caller's routine may queue buffers whose own notifications come back through
      // Queue.
      lock.unlock();
      m_deliver(message, header);
      lock.lock();
    }
  }

  Deliver m_deliver;
  std::mutex m_mutex;
  std::condition_variable m_cond;
  std::deque<std::pair<WaveMessage, WAVEHDR*>> m_pending;
  bool m_bStopping = false;
  Thread m_thread;
};

// The system's header behind each of the caller's headers.
class HeaderTable {
 public:
  WAVEHDR* Add(WaveHeader* header) {
    std::lock_guard<std::mutex> guard(m_mutex);
    auto& system = m_headers[header];
    if (!system) system = std::make_unique<WAVEHDR>();
    *system = WAVEHDR{};
    system->lpData = reinterpret_cast<LPSTR>(header->data);
    system->dwBufferLength = header->bufferLength;
    // This link leads Returned from the system's header back to the caller's.
    system->dwUser = reinterpret_cast<DWORD_PTR>(header);
    return system.get();
  }
  WAVEHDR* Find(WaveHeader* header) {
    std::lock_guard<std::mutex> guard(m_mutex);
    auto it = m_headers.find(header);
    return it == m_headers.end() ? nullptr : it->second.get();
  }
  void Remove(WaveHeader* header) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_headers.erase(header);
  }
  // The pointers are gathered under the lock but used after it, so they hold only while no entry
  // is removed. The device destructors use them for the final unprepare.
  std::vector<WAVEHDR*> All() {
    std::lock_guard<std::mutex> guard(m_mutex);
    std::vector<WAVEHDR*> all;
    for (auto& entry : m_headers) all.push_back(entry.second.get());
    return all;
  }

 private:
  std::mutex m_mutex;
  std::map<WaveHeader*, std::unique_ptr<WAVEHDR>> m_headers;
};

// What the caller sees of a header the device gives back.
WaveHeader* Returned(WAVEHDR* system) {
  auto* header = reinterpret_cast<WaveHeader*>(system->dwUser);
  header->bytesRecorded = system->dwBytesRecorded;
  header->flags = (header->flags & ~kWaveHeaderInQueue) | kWaveHeaderDone;
  return header;
}

// Fails for a header that is null, not prepared (no system header was found) or still queued. The
// flags are set before the system call because the buffer may be finished, and Returned may have
// changed them, before that call returns. A caller whose system call fails must clear the in-queue
// flag again.
bool Queueable(WaveHeader* header, WAVEHDR* system) {
  if (!header || !system || (header->flags & kWaveHeaderInQueue)) return false;
  system->lpData = reinterpret_cast<LPSTR>(header->data);
  system->dwBufferLength = header->bufferLength;
  system->dwBytesRecorded = 0;
  header->bytesRecorded = 0;
  header->flags = (header->flags & ~kWaveHeaderDone) | kWaveHeaderInQueue;
  return true;
}

// Plays the caller's buffers. Notify, on the system's thread, passes messages to m_notifications,
// whose thread turns a WAVEHDR back into the caller's header and calls m_callback.
class Win32WaveOut final : public WaveOutDevice {
 public:
  Win32WaveOut(WaveOutCallback callback, void* instance)
      : m_callback(callback), m_pInstance(instance), m_notifications([this](WaveMessage message, WAVEHDR* system) {
          m_callback(this, message, m_pInstance, system ? Returned(system) : nullptr);
        }) {}

  // The caller's routine is done with before the device goes.
  ~Win32WaveOut() override {
    // The order matters. Stopping first means the Done messages of the reset are dropped instead
    // of reaching the caller. The reset then takes back all queued buffers, since a queued buffer
    // can be neither unprepared nor, while it remains, the device closed.
    m_notifications.Stop();
    if (m_hWave) {
      waveOutReset(m_hWave);
      for (WAVEHDR* system : m_headers.All()) waveOutUnprepareHeader(m_hWave, system, sizeof *system);
      waveOutClose(m_hWave);
    }
  }

  bool Open(const WaveFormat& format) {
    // Started before the device opens, so that a failure here leaves no device to close. The
    // caller's routine runs on that thread and may therefore get Open before this method has
    // returned.
    if (!m_notifications.Start()) return false;
    WAVEFORMATEX system = SystemFormat(format);
    return waveOutOpen(&m_hWave, WAVE_MAPPER, &system, reinterpret_cast<DWORD_PTR>(&Notify),
                       reinterpret_cast<DWORD_PTR>(this), CALLBACK_FUNCTION) == MMSYSERR_NOERROR;
  }

  bool PrepareHeader(WaveHeader* header) override {
    if (!header || !header->data) return false;
    WAVEHDR* system = m_headers.Add(header);
    // Preparing needs the system header filled in by Add; if it fails, the entry is taken out
    // again, so a later Write finds nothing.
    if (waveOutPrepareHeader(m_hWave, system, sizeof *system) != MMSYSERR_NOERROR) {
      m_headers.Remove(header);
      return false;
    }
    // Assigned rather than added, so earlier done and in-queue flags are gone.
    header->flags = kWaveHeaderPrepared;
    return true;
  }

  bool UnprepareHeader(WaveHeader* header) override {
    WAVEHDR* system = header ? m_headers.Find(header) : nullptr;
    // A header still in the queue is refused, and if the system refuses, the entry stays for
    // another try or for the destructor.
    if (!system || (header->flags & kWaveHeaderInQueue)) return false;
    if (waveOutUnprepareHeader(m_hWave, system, sizeof *system) != MMSYSERR_NOERROR) return false;
    m_headers.Remove(header);
    header->flags &= ~kWaveHeaderPrepared;
    return true;
  }

  bool Write(WaveHeader* header) override {
    WAVEHDR* system = header ? m_headers.Find(header) : nullptr;
    if (!Queueable(header, system)) return false;
    if (waveOutWrite(m_hWave, system, sizeof *system) == MMSYSERR_NOERROR) return true;
    // No Done will come for a buffer the system did not take, so the mark set by Queueable is
    // undone here.
    header->flags &= ~kWaveHeaderInQueue;
    return false;
  }

  bool Pause() override { return waveOutPause(m_hWave) == MMSYSERR_NOERROR; }
  bool Restart() override { return waveOutRestart(m_hWave) == MMSYSERR_NOERROR; }
  // The system gives back its queued buffers, and each returns to the caller as a Done through
  // Notify.
  bool Reset() override { return waveOutReset(m_hWave) == MMSYSERR_NOERROR; }
  bool SetVolume(uint32_t volume) override { return waveOutSetVolume(m_hWave, volume) == MMSYSERR_NOERROR; }

  bool Close() override {
    // The system refuses to close while buffers are queued; the handle is then kept, so that the
    // caller can reset and try again or leave it to the destructor.
    if (!m_hWave || waveOutClose(m_hWave) != MMSYSERR_NOERROR) return false;
    // A null handle makes a second Close return false and the destructor skip its clean-up.
    m_hWave = nullptr;
    return true;
  }

 private:
  // The instance is the device pointer given to waveOutOpen. For WOM_DONE, param1 is the finished
  // WAVEHDR; open and close carry no header, so the caller's routine gets null.
  static void CALLBACK Notify(HWAVEOUT, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR) {
    auto* self = reinterpret_cast<Win32WaveOut*>(instance);
    if (message == WOM_OPEN) self->m_notifications.Queue(WaveMessage::Open, nullptr);
    if (message == WOM_DONE) self->m_notifications.Queue(WaveMessage::Done, reinterpret_cast<WAVEHDR*>(param1));
    if (message == WOM_CLOSE) self->m_notifications.Queue(WaveMessage::Close, nullptr);
  }

  WaveOutCallback m_callback;
  void* m_pInstance;
  HWAVEOUT m_hWave = nullptr;
  HeaderTable m_headers;
  NotificationThread m_notifications;
};

// The recording counterpart of Win32WaveOut, with the same header rules and the same path for
// notifications. Here the caller supplies empty buffers, and a Done brings one back with
// bytesRecorded telling how much of it was filled.
class Win32WaveIn final : public WaveInDevice {
 public:
  Win32WaveIn(WaveInCallback callback, void* instance)
      : m_callback(callback), m_pInstance(instance), m_notifications([this](WaveMessage message, WAVEHDR* system) {
          m_callback(this, message, m_pInstance, system ? Returned(system) : nullptr);
        }) {}

  // The caller's routine is done with before the device goes.
  ~Win32WaveIn() override {
    // As for output: silence the caller's routine, take the buffers back, unprepare them, then
    // close.
    m_notifications.Stop();
    if (m_hWave) {
      waveInReset(m_hWave);
      for (WAVEHDR* system : m_headers.All()) waveInUnprepareHeader(m_hWave, system, sizeof *system);
      waveInClose(m_hWave);
    }
  }

  bool Open(const WaveFormat& format) {
    if (!m_notifications.Start()) return false;
    WAVEFORMATEX system = SystemFormat(format);
    return waveInOpen(&m_hWave, WAVE_MAPPER, &system, reinterpret_cast<DWORD_PTR>(&Notify),
                      reinterpret_cast<DWORD_PTR>(this), CALLBACK_FUNCTION) == MMSYSERR_NOERROR;
  }

  bool PrepareHeader(WaveHeader* header) override {
    if (!header || !header->data) return false;
    WAVEHDR* system = m_headers.Add(header);
    if (waveInPrepareHeader(m_hWave, system, sizeof *system) != MMSYSERR_NOERROR) {
      m_headers.Remove(header);
      return false;
    }
    header->flags = kWaveHeaderPrepared;
    return true;
  }

  bool UnprepareHeader(WaveHeader* header) override {
    WAVEHDR* system = header ? m_headers.Find(header) : nullptr;
    if (!system || (header->flags & kWaveHeaderInQueue)) return false;
    if (waveInUnprepareHeader(m_hWave, system, sizeof *system) != MMSYSERR_NOERROR) return false;
    m_headers.Remove(header);
    header->flags &= ~kWaveHeaderPrepared;
    return true;
  }

  // Queueable sets the recorded length to 0, so a reused buffer does not keep its old count.
  bool AddBuffer(WaveHeader* header) override {
    WAVEHDR* system = header ? m_headers.Find(header) : nullptr;
    if (!Queueable(header, system)) return false;
    if (waveInAddBuffer(m_hWave, system, sizeof *system) == MMSYSERR_NOERROR) return true;
    header->flags &= ~kWaveHeaderInQueue;
    return false;
  }

  bool Start() override { return waveInStart(m_hWave) == MMSYSERR_NOERROR; }
  // Stop hands back the buffer being filled and leaves the others queued, while Reset hands back
  // all of them.
  bool Stop() override { return waveInStop(m_hWave) == MMSYSERR_NOERROR; }
  bool Reset() override { return waveInReset(m_hWave) == MMSYSERR_NOERROR; }

  bool Close() override {
    if (!m_hWave || waveInClose(m_hWave) != MMSYSERR_NOERROR) return false;
    m_hWave = nullptr;
    return true;
  }

 private:
  static void CALLBACK Notify(HWAVEIN, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR) {
    auto* self = reinterpret_cast<Win32WaveIn*>(instance);
    if (message == WIM_OPEN) self->m_notifications.Queue(WaveMessage::Open, nullptr);
    // A filled buffer is reported with the same Done as a played one.
    if (message == WIM_DATA) self->m_notifications.Queue(WaveMessage::Done, reinterpret_cast<WAVEHDR*>(param1));
    if (message == WIM_CLOSE) self->m_notifications.Queue(WaveMessage::Close, nullptr);
  }

  WaveInCallback m_callback;
  void* m_pInstance;
  HWAVEIN m_hWave = nullptr;
  HeaderTable m_headers;
  NotificationThread m_notifications;
};

class Win32Waves final : public WaveBackend {
 public:
  const char* Name() const override { return "win32"; }

  std::unique_ptr<WaveOutDevice> OpenOutput(const WaveFormat& format, WaveOutCallback callback,
                                            void* instance) override {
    // The device calls the routine without checking it, so a null one is refused here.
    if (!callback) return nullptr;
    auto device = std::make_unique<Win32WaveOut>(callback, instance);
    // Dropping the device runs its destructor, which also stops a notification thread that had
    // already started.
    if (!device->Open(format)) return nullptr;
    return device;
  }

  std::unique_ptr<WaveInDevice> OpenInput(const WaveFormat& format, WaveInCallback callback,
                                          void* instance) override {
    if (!callback) return nullptr;
    auto device = std::make_unique<Win32WaveIn>(callback, instance);
    if (!device->Open(format)) return nullptr;
    return device;
  }
};

}  // namespace

// Created on the first call and shared by all callers; it holds no state of its own, as each open
// device keeps its own.
WaveBackend& Win32WaveBackend() {
  static Win32Waves backend;
  return backend;
}

}  // namespace tolbex::platform::win32
