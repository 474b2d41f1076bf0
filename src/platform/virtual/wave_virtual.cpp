// The virtual sound system: headless wave devices that run at the sample
// clock and keep what they played.
//
// An output device consumes each queued buffer in (buffer bytes / byte rate)
// seconds, divided by the clock factor the host may set, and appends the
// buffer's bytes to its device record once it has played them. An input device
// fills each queued buffer at the same clock with samples of the microphone
// source: silence, a tone, or a WAV file. The records of the most recent
// devices stay readable by the host after the devices are closed (the host
// helpers of include/tolbex_host.h at the end of this file).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/wave.h"
#include "tolbex_host.h"

namespace tolbex::platform::virt {
namespace {

using Clock = std::chrono::steady_clock;

// Bytes kept per output device; what is played beyond that is only counted.
constexpr size_t kKeptBytesPerDevice = 16u << 20;
// Records of closed devices kept for the host, per direction.
constexpr size_t kKeptRecords = 256;
constexpr double kPi = 3.14159265358979323846;

// What the host can learn about one device. The device and the registry's list share it, so it
// outlives a destroyed device and also a list that has dropped it. Its fields change under the
// registry's m_mutex, not the device's own.
struct DeviceRecord {
  int32_t id = 0;
  WaveFormat format;
  bool open = true;
  bool paused = false;
  int32_t pauseCalls = 0;
  int32_t restartCalls = 0;
  uint32_t volume = 0xFFFFFFFFu;
  // For an output this keeps growing after kept is full, so it can exceed kept.size(). For an
  // input it counts recorded bytes, while kept stays empty.
  int64_t bytes = 0;
  int32_t buffers = 0;
  std::vector<uint8_t> kept;
};

enum class MicrophoneKind { Silence, Tone, Wav };

// Everything the host sets or reads, behind one lock. Lock order: a device's
// own lock before this one.
class SoundRegistry {
 public:
  static SoundRegistry& Instance() {
    static SoundRegistry registry;
    return registry;
  }

  std::mutex m_mutex;
  // Signalled when an output has finished a buffer; TolbexHost_WaitPlayedSound waits on it with
  // m_mutex.
  std::condition_variable m_played;
  std::deque<std::shared_ptr<DeviceRecord>> m_outputs;
  std::deque<std::shared_ptr<DeviceRecord>> m_inputs;
  // The ids come from these two counters, one per direction. They don't go down when a record is
  // dropped, so an id is not handed out again.
  int32_t m_nOutputsOpened = 0;
  int32_t m_nInputsOpened = 0;
  // How many of the next opens are still to fail; Add counts it down.
  int32_t m_nFailOutputs = 0;
  int32_t m_nFailInputs = 0;
  // Atomic because the device threads read it without m_mutex. Each reads it when a buffer starts,
  // so a new factor takes effect from the next buffer on, not within the current one.
  std::atomic<double> m_dClockFactor{1.0};

  MicrophoneKind m_micKind = MicrophoneKind::Silence;
  double m_dToneFrequency = 0;
  int32_t m_nToneAmplitude = 0;
  std::vector<int16_t> m_wavSamples;
  uint32_t m_nWavRate = 0;

  // Null when the host asked this open to fail.
  std::shared_ptr<DeviceRecord> Add(bool input, const WaveFormat& format) {
    std::lock_guard<std::mutex> guard(m_mutex);
    // A reference, so that the decrement below reaches the member of the chosen direction.
    int32_t& failures = input ? m_nFailInputs : m_nFailOutputs;
    if (failures > 0) {
      --failures;
      return nullptr;
    }
    auto record = std::make_shared<DeviceRecord>();
    // An open that was made to fail returns before this and uses up no id.
    record->id = input ? ++m_nInputsOpened : ++m_nOutputsOpened;
    record->format = format;
    auto& list = input ? m_inputs : m_outputs;
    list.push_back(record);
    // The oldest record goes, even if its device is still open; that device keeps its own
    // reference and goes on writing to it. After the 257th opening, looking up id 1 finds nothing.
    if (list.size() > kKeptRecords) list.pop_front();
    return record;
  }

  // Under m_mutex. device k >= 1: the k-th opened; 0: the most recent.
  DeviceRecord* FindLocked(bool input, int32_t device) {
    auto& list = input ? m_inputs : m_outputs;
    if (list.empty()) return nullptr;
    if (device == 0) return list.back().get();
    for (auto& record : list) {
      if (record->id == device) return record.get();
    }
    return nullptr;
  }

  // Fills count samples of the microphone starting at sample position
  // position of a device running at rate samples/s.
  void Microphone(int16_t* samples, size_t count, int64_t position, uint32_t rate) {
    // Held for the whole block, so the host can't switch the source in the middle of a buffer.
    std::lock_guard<std::mutex> guard(m_mutex);
    for (size_t n = 0; n < count; ++n) {
      // Each sample is computed from its absolute position, so a tone runs on without a jump from
      // one buffer to the next.
      const int64_t at = position + static_cast<int64_t>(n);
      int16_t value = 0;
      if (m_micKind == MicrophoneKind::Tone && rate > 0) {
        // With a 1000 Hz tone on a device at 8000 samples/s, position 2 gives a phase of pi/2 and
        // so the full amplitude.
        const double phase = 2.0 * kPi * m_dToneFrequency * static_cast<double>(at) / rate;
        value = static_cast<int16_t>(std::lround(m_nToneAmplitude * std::sin(phase)));
      } else if (m_micKind == MicrophoneKind::Wav && rate > 0) {
        // Picks the WAV sample at or just before the same moment, without interpolation. With a
        // WAV at 16000 and a device at 8000 samples/s, position 100 reads sample 200. Positions
        // past the end of the WAV stay silent; it is not repeated.
        const int64_t index = at * m_nWavRate / rate;
        if (index < static_cast<int64_t>(m_wavSamples.size())) value = m_wavSamples[index];
      }
      samples[n] = value;
    }
  }
};

// One pending call of the notification routine. The header is null for Open and Close.
struct Notice {
  WaveMessage message;
  WaveHeader* header;
};

// The device thread and the buffer queue shared by both directions. A buffer
// at the head of the queue takes its playing (or recording) time while the
// device runs; then it is completed and handed back by a Done notice.
class VirtualDevice {
 public:
  // Does not start the thread. The thread calls virtual methods, so Launch has to wait until the
  // concrete device is fully constructed.
  VirtualDevice(const WaveFormat& format, void* instance, std::shared_ptr<DeviceRecord> record)
      : m_format(format), m_pInstance(instance), m_pRecord(std::move(record)) {}
  VirtualDevice(const VirtualDevice&) = delete;
  VirtualDevice& operator=(const VirtualDevice&) = delete;

  virtual ~VirtualDevice() { Shutdown(); }

  // The caller holds m_mutex, so the new thread blocks at the top of Run until the caller lets go.
  // Open is queued before the thread exists and is therefore the first notice delivered.
  void Launch() {
    m_notices.push_back({WaveMessage::Open, nullptr});
    m_thread = std::thread([this] { Run(); });
  }

  bool Prepare(WaveHeader* header) {
    // The device thread changes header flags too, so the marking happens under the device lock.
    std::lock_guard<std::mutex> guard(m_mutex);
    return MarkWaveHeaderPrepared(header);
  }

  bool Unprepare(WaveHeader* header) {
    std::lock_guard<std::mutex> guard(m_mutex);
    return MarkWaveHeaderUnprepared(header);
  }

  bool Queue(WaveHeader* header) {
    if (!header) return false;
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      // The closed test comes first, so a header offered to a closed device is not marked as
      // queued.
      if (m_bClosed || !MarkWaveHeaderQueued(header)) return false;
      m_queue.push_back(header);
    }
    m_cond.notify_all();
    return true;
  }

  // Every queued buffer comes back as done; the one in progress keeps what it
  // got so far.
  bool ResetQueue() {
    {
      // Only the first header returned can be in progress, because ReturnHeadLocked clears
      // m_bHeadStarted. The Done notices are merely queued here; the device thread delivers them
      // later.
      std::lock_guard<std::mutex> guard(m_mutex);
      if (m_bClosed) return false;
      while (!m_queue.empty()) ReturnHeadLocked(m_bHeadStarted);
      // A plain assignment is enough where SetRunningLocked would otherwise be used: the queue is
      // empty, so there is no head buffer whose time has to be settled.
      m_bRunning = RunsAfterReset();
    }
    m_cond.notify_all();
    return true;
  }

  // Refuses while buffers are queued, so the caller has to reset the device or let it finish
  // first. Close joins the same notice queue as Done, so the Done notices already waiting are
  // delivered before it. A second call returns false.
  bool CloseDevice() {
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      if (m_bClosed || !m_queue.empty()) return false;
      m_bClosed = true;
      m_notices.push_back({WaveMessage::Close, nullptr});
    }
    std::lock_guard<std::mutex> guard(SoundRegistry::Instance().m_mutex);
    m_pRecord->open = false;
    m_cond.notify_all();
    return true;
  }

 protected:
  // Ends the device thread; notices not yet delivered are dropped. The
  // concrete devices call it first in their destructors, since the thread
  // calls their overrides.
  void Shutdown() {
    {
      // Set under the lock so that the thread can't test the flag, miss the wake-up and then go to
      // sleep.
      std::lock_guard<std::mutex> guard(m_mutex);
      m_bStopping = true;
    }
    m_cond.notify_all();
    // The join is made without m_mutex, which the thread needs in order to finish. It also means a
    // device must not be destroyed from its own notification routine, which runs on that thread.
    // On the second call, from the base destructor, the thread is no longer joinable and the join
    // is skipped.
    if (m_thread.joinable()) m_thread.join();
    std::lock_guard<std::mutex> guard(SoundRegistry::Instance().m_mutex);
    m_pRecord->open = false;
  }

  // Under m_mutex: the device starts or stops taking time on its head buffer.
  void SetRunningLocked(bool running) {
    // Without this return a repeated pause would subtract the running time since m_resumedAt
    // twice, and a repeated restart would move m_resumedAt and lose the time already spent.
    if (running == m_bRunning) return;
    const auto now = Clock::now();
    if (m_bHeadStarted) {
      if (running) {
        m_resumedAt = now;
      } else {
        // A 1000 ms buffer paused after 300 ms keeps 700 ms. Resuming only sets m_resumedAt, so
        // the buffer then ends 700 ms after that moment.
        m_remaining -= now - m_resumedAt;
        if (m_remaining < Clock::duration::zero()) m_remaining = Clock::duration::zero();
      }
    }
    m_bRunning = running;
  }

  // Under m_mutex: the fraction of the head buffer's time already spent.
  double HeadProgressLocked() const {
    // The second test also keeps the division below from having a zero divisor.
    if (!m_bHeadStarted || m_total <= Clock::duration::zero()) return 0;
    auto remaining = m_remaining;
    // While the device runs, m_remaining is the value at the last resume, so the time since then
    // is taken off here. With a total of 1000 ms, 700 ms left at the resume and 200 ms since, half
    // is left and the result is 0.5.
    if (m_bRunning) remaining -= Clock::now() - m_resumedAt;
    const double left = std::chrono::duration<double>(remaining).count() / std::chrono::duration<double>(m_total).count();
    return std::clamp(1.0 - left, 0.0, 1.0);
  }

  // Under m_mutex: takes the head buffer off the queue and hands it back.
  void ReturnHeadLocked(bool inProgress) {
    WaveHeader* header = m_queue.front();
    m_queue.pop_front();
    if (inProgress) {
      // The progress has to be read before m_bHeadStarted is cleared below, after which
      // HeadProgressLocked returns 0.
      OnInterrupted(header, HeadProgressLocked());
    } else {
      OnReturnedUnused(header);
    }
    m_bHeadStarted = false;
    // The flags change after the hook has filled in the header and before the notice is queued, so
    // the routine sees a finished header marked as done.
    header->flags = (header->flags & ~kWaveHeaderInQueue) | kWaveHeaderDone;
    m_notices.push_back({WaveMessage::Done, header});
  }

  // Calls the notification routine, without the device lock.
  virtual void Deliver(WaveMessage message, WaveHeader* header) = 0;
  // Seconds of device time one buffer takes.
  virtual double BufferSeconds(const WaveHeader* header) const {
    // A buffer of 16000 bytes at 32000 bytes/s takes half a second. UsableFormat has refused a
    // byte rate of 0 before a device is made.
    return static_cast<double>(header->bufferLength) / m_format.avgBytesPerSec;
  }
  // The head buffer's time is over (under m_mutex).
  virtual void OnCompleted(WaveHeader* header) = 0;
  // A reset or stop took the head buffer back before its time was over.
  virtual void OnInterrupted(WaveHeader* header, double progress) = 0;
  virtual void OnReturnedUnused(WaveHeader* header) { header->bytesRecorded = 0; }
  // Whether the device keeps taking time on new buffers after a reset.
  virtual bool RunsAfterReset() const { return m_bRunning; }

  const WaveFormat m_format;
  void* const m_pInstance;
  const std::shared_ptr<DeviceRecord> m_pRecord;

  std::mutex m_mutex;
  std::condition_variable m_cond;
  // The headers belong to the caller and must stay valid until their Done notice, as only pointers
  // are kept.
  std::deque<WaveHeader*> m_queue;
  bool m_bRunning = false;

 private:
  // The device thread. Each round does one thing: deliver a notice if there is one, else work on
  // the head buffer, else sleep. Every wait is followed by a fresh look at the state, so an early
  // or spurious wake-up does no harm.
  void Run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_bStopping) {
      if (!m_notices.empty()) {
        const Notice notice = m_notices.front();
        m_notices.pop_front();
        // The routine runs without the lock, so it may queue, reset or close this device; m_mutex
        // is not recursive and would deadlock. The notice was copied and removed beforehand,
        // because such calls add to m_notices.
        lock.unlock();
        Deliver(notice.message, notice.header);
        lock.lock();
        // Close is the last notice, and the thread ends with it. Queue and ResetQueue refuse a
        // closed device, so no later buffer waits for this thread.
        if (notice.message == WaveMessage::Close) break;
        continue;
      }
      if (m_bRunning && !m_bClosed && !m_queue.empty()) {
        WaveHeader* header = m_queue.front();
        const auto now = Clock::now();
        if (!m_bHeadStarted) {
          // The lower bound keeps the divisor away from zero. At a factor of 10 a buffer of half a
          // second takes 50 ms.
          const double factor = std::max(SoundRegistry::Instance().m_dClockFactor.load(), 1e-6);
          m_total = std::chrono::duration_cast<Clock::duration>(
              std::chrono::duration<double>(BufferSeconds(header) / factor));
          m_remaining = m_total;
          m_resumedAt = now;
          m_bHeadStarted = true;
        }
        // Worked out afresh each round, since a pause, a restart or a reset may have happened
        // during the wait.
        const auto end = m_resumedAt + m_remaining;
        if (now >= end) {
          m_queue.pop_front();
          m_bHeadStarted = false;
          // For an input this writes the samples, so it has to come before the header is marked as
          // done.
          OnCompleted(header);
          header->flags = (header->flags & ~kWaveHeaderInQueue) | kWaveHeaderDone;
          m_notices.push_back({WaveMessage::Done, header});
        } else {
          // Gives up the lock while waiting. A notify from another thread ends the wait early, for
          // instance when the device is paused and this end no longer holds.
          m_cond.wait_until(lock, end);
        }
        continue;
      }
      // Nothing has a deadline here: the device is stopped or closed, or has no buffer. Whoever
      // changes that state must notify m_cond, or the thread sleeps on.
      m_cond.wait(lock);
    }
  }

  std::deque<Notice> m_notices;
  bool m_bClosed = false;
  bool m_bStopping = false;
  bool m_bHeadStarted = false;
  // The full time of the head buffer, with the clock factor already applied.
  Clock::duration m_total{};
  // The time the head buffer still needed at m_resumedAt. It is not updated while the device runs,
  // only when it stops running.
  Clock::duration m_remaining{};
  Clock::time_point m_resumedAt{};
  std::thread m_thread;
};

class VirtualWaveOut final : public VirtualDevice, public WaveOutDevice {
 public:
  VirtualWaveOut(const WaveFormat& format, WaveOutCallback callback, void* instance,
                 std::shared_ptr<DeviceRecord> record)
      : VirtualDevice(format, instance, std::move(record)), m_callback(callback) {}
  ~VirtualWaveOut() override { Shutdown(); }

  // An output runs from the moment it is opened. No buffer is queued yet, so m_bRunning can be set
  // directly.
  void Start() {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_bRunning = true;
    Launch();
  }

  bool PrepareHeader(WaveHeader* header) override { return Prepare(header); }
  bool UnprepareHeader(WaveHeader* header) override { return Unprepare(header); }
  bool Write(WaveHeader* header) override { return Queue(header); }

  bool Pause() override { return SetPaused(true); }
  bool Restart() override { return SetPaused(false); }
  bool Reset() override { return ResetQueue(); }
  bool Close() override { return CloseDevice(); }

  bool SetVolume(uint32_t volume) override {
    // The volume is only noted for the host; the bytes kept in the record are not scaled by it.
    std::lock_guard<std::mutex> guard(SoundRegistry::Instance().m_mutex);
    m_pRecord->volume = volume;
    return true;
  }

 private:
  // Both locks are held together, in the order the registry demands, so the record's paused flag
  // can't disagree with the order of concurrent calls. The counters rise with each call, even one
  // that changes nothing.
  bool SetPaused(bool paused) {
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      SetRunningLocked(!paused);
      std::lock_guard<std::mutex> registryGuard(SoundRegistry::Instance().m_mutex);
      m_pRecord->paused = paused;
      (paused ? m_pRecord->pauseCalls : m_pRecord->restartCalls)++;
    }
    m_cond.notify_all();
    return true;
  }

  // A header repeats only if it both begins and ends the loop. With both flags and loops at 3 it
  // plays three times; with loops at 0, or only one of the flags, it plays once.
  static uint32_t Passes(const WaveHeader* header) {
    const uint32_t loop = kWaveHeaderBeginLoop | kWaveHeaderEndLoop;
    return (header->flags & loop) == loop && header->loops > 1 ? header->loops : 1;
  }

  double BufferSeconds(const WaveHeader* header) const override {
    // The repeats count as playing time, to match the bytes that OnCompleted appends.
    return VirtualDevice::BufferSeconds(header) * Passes(header);
  }

  void OnCompleted(WaveHeader* header) override {
    auto& registry = SoundRegistry::Instance();
    {
      std::lock_guard<std::mutex> guard(registry.m_mutex);
      for (uint32_t pass = 0; pass < Passes(header); ++pass) {
        // The inner minimum keeps the unsigned subtraction from wrapping. With 100 bytes of room
        // and a buffer of 400, 100 bytes are kept while the byte count rises by 400.
        const size_t room = kKeptBytesPerDevice - std::min(kKeptBytesPerDevice, m_pRecord->kept.size());
        const size_t keep = std::min<size_t>(room, header->bufferLength);
        m_pRecord->kept.insert(m_pRecord->kept.end(), header->data, header->data + keep);
        m_pRecord->bytes += header->bufferLength;
      }
      // Counted once per header, however many passes it made.
      ++m_pRecord->buffers;
    }
    registry.m_played.notify_all();
  }

  // A buffer cut short by a reset counts as not played.
  void OnInterrupted(WaveHeader*, double) override {}

  void Deliver(WaveMessage message, WaveHeader* header) override {
    // Without a routine the notices are still taken off the queue, and Close still ends the
    // thread.
    if (m_callback) m_callback(this, message, m_pInstance, header);
  }

  const WaveOutCallback m_callback;
};

class VirtualWaveIn final : public VirtualDevice, public WaveInDevice {
 public:
  VirtualWaveIn(const WaveFormat& format, WaveInCallback callback, void* instance, std::shared_ptr<DeviceRecord> record)
      : VirtualDevice(format, instance, std::move(record)), m_callback(callback) {}
  ~VirtualWaveIn() override { Shutdown(); }

  // Unlike an output, an input opens stopped: buffers may be queued, but none is filled until
  // Start.
  void Begin() {
    std::lock_guard<std::mutex> guard(m_mutex);
    Launch();
  }

  bool PrepareHeader(WaveHeader* header) override { return Prepare(header); }
  bool UnprepareHeader(WaveHeader* header) override { return Unprepare(header); }
  bool AddBuffer(WaveHeader* header) override { return Queue(header); }

  bool Start() override {
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      SetRunningLocked(true);
    }
    m_cond.notify_all();
    return true;
  }

  bool Stop() override {
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      // Only a head buffer already begun comes back, holding what it has recorded so far. The
      // others stay queued for the next Start, whereas Reset returns them all.
      if (!m_queue.empty() && HeadProgressLocked() > 0) ReturnHeadLocked(true);
      SetRunningLocked(false);
    }
    m_cond.notify_all();
    return true;
  }

  bool Reset() override { return ResetQueue(); }
  bool Close() override { return CloseDevice(); }

 private:
  void Fill(WaveHeader* header, uint32_t bytes) {
    const uint32_t align = std::max<uint32_t>(m_format.blockAlign, 1);
    // Cut to whole frames, as an interruption can fall anywhere: with 4-byte frames, 4803 bytes
    // become 4800, which is 1200 frames.
    bytes -= bytes % align;
    const size_t frames = bytes / align;
    m_samples.resize(frames);
    SoundRegistry::Instance().Microphone(m_samples.data(), frames, m_nPosition, m_format.samplesPerSec);
    // Counts recorded frames, not elapsed time, so after a stop the microphone goes on where the
    // last buffer ended.
    m_nPosition += static_cast<int64_t>(frames);
    for (size_t f = 0; f < frames; ++f) {
      for (uint32_t c = 0; c < m_format.channels; ++c) {
        // The same sample goes to each channel. OpenInput insists on 2 bytes per channel in a
        // frame, so the offset stays inside it, and memcpy needs no alignment of the caller's
        // data.
        std::memcpy(header->data + f * align + c * 2u, &m_samples[f], 2);
      }
    }
    header->bytesRecorded = bytes;
    {
      // Microphone has released this lock by now. Taking it around that call as well would
      // deadlock, because the mutex is not recursive.
      std::lock_guard<std::mutex> guard(SoundRegistry::Instance().m_mutex);
      m_pRecord->bytes += bytes;
      ++m_pRecord->buffers;
    }
  }

  void OnCompleted(WaveHeader* header) override { Fill(header, header->bufferLength); }
  void OnInterrupted(WaveHeader* header, double progress) override {
    Fill(header, static_cast<uint32_t>(header->bufferLength * progress));
  }
  bool RunsAfterReset() const override { return false; }

  void Deliver(WaveMessage message, WaveHeader* header) override {
    if (m_callback) m_callback(this, message, m_pInstance, header);
  }

  const WaveInCallback m_callback;
  int64_t m_nPosition = 0;
  // Scratch space for one buffer, kept as a member so that its memory is reused.
  std::vector<int16_t> m_samples;
};

bool UsableFormat(const WaveFormat& format) {
  // These are the values that later code divides by or steps with; avgBytesPerSec, for one, is the
  // divisor in BufferSeconds.
  if (format.channels == 0 || format.samplesPerSec == 0 || format.avgBytesPerSec == 0 || format.blockAlign == 0)
    return false;
  return format.formatTag == kWaveFormatPcm || format.formatTag == kWaveFormatMuLaw;
}

class VirtualWaves final : public WaveBackend {
 public:
  const char* Name() const override { return "virtual"; }

  std::unique_ptr<WaveOutDevice> OpenOutput(const WaveFormat& format, WaveOutCallback callback,
                                            void* instance) override {
    if (!UsableFormat(format)) return nullptr;
    // The format is checked first, so an unusable one neither uses up a failure the host has asked
    // for nor takes an id.
    auto record = SoundRegistry::Instance().Add(false, format);
    if (!record) return nullptr;
    auto device = std::make_unique<VirtualWaveOut>(format, callback, instance, std::move(record));
    device->Start();
    return device;
  }

  // The microphone delivers 16-bit PCM only.
  std::unique_ptr<WaveInDevice> OpenInput(const WaveFormat& format, WaveInCallback callback, void* instance) override {
    if (!UsableFormat(format) || format.formatTag != kWaveFormatPcm || format.bitsPerSample != 16 ||
        format.blockAlign != format.channels * 2u)
      return nullptr;
    auto record = SoundRegistry::Instance().Add(true, format);
    if (!record) return nullptr;
    auto device = std::make_unique<VirtualWaveIn>(format, callback, instance, std::move(record));
    // Begin is a separate step because the thread may only start once the whole object exists.
    device->Begin();
    return device;
  }
};

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// Put together byte by byte, so neither the machine's byte order nor the alignment matters: 44 AC
// 00 00 in hex gives 44100. The top byte is cast because shifting it as an int could reach the
// sign bit.
uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

// The first channel of a 16-bit PCM WAV file.
bool ReadWav(const char* path, std::vector<int16_t>* samples, uint32_t* rate) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
    return false;
  uint16_t channels = 0, bits = 0, tag = 0;
  uint32_t sampleRate = 0;
  size_t at = 12;
  // Walks the chunks after the 12-byte header and skips unknown ones. The format chunk has to come
  // before the data chunk, since the data is judged by what has been read up to then.
  while (at + 8 <= bytes.size()) {
    const uint32_t size = Le32(bytes.data() + at + 4);
    const size_t body = at + 8;
    // A chunk may claim more than the file holds; a cut-off data chunk is then read as far as it
    // goes.
    const size_t available = std::min<size_t>(size, bytes.size() - body);
    if (std::memcmp(bytes.data() + at, "fmt ", 4) == 0 && available >= 16) {
      tag = Le16(bytes.data() + body);
      channels = Le16(bytes.data() + body + 2);
      sampleRate = Le32(bytes.data() + body + 4);
      bits = Le16(bytes.data() + body + 14);
    } else if (std::memcmp(bytes.data() + at, "data", 4) == 0) {
      if (tag != kWaveFormatPcm || bits != 16 || channels == 0 || sampleRate == 0) return false;
      const size_t frameBytes = channels * 2u;
      samples->clear();
      // Steps by whole frames and reads the first two bytes of each, so a stereo file yields its
      // first channel. An incomplete last frame is ignored.
      for (size_t p = body; p + frameBytes <= body + available; p += frameBytes) {
        samples->push_back(static_cast<int16_t>(Le16(bytes.data() + p)));
      }
      *rate = sampleRate;
      return true;
    }
    // Chunks are padded to an even length: a chunk at 12 with 5 bytes of data has its body at 20,
    // and the next one starts at 26.
    at = body + size + (size & 1);
  }
  return false;
}

// The caller holds the registry's lock, because the device thread may be changing the record.
void ToInfo(const DeviceRecord& record, TOLBEX_HOST_SOUND_INFO* info) {
  info->id = record.id;
  info->open = record.open ? 1 : 0;
  info->paused = record.paused ? 1 : 0;
  info->formatTag = record.format.formatTag;
  info->channels = record.format.channels;
  info->samplesPerSec = static_cast<int32_t>(record.format.samplesPerSec);
  info->avgBytesPerSec = static_cast<int32_t>(record.format.avgBytesPerSec);
  info->blockAlign = record.format.blockAlign;
  info->bitsPerSample = record.format.bitsPerSample;
  info->pauseCalls = record.pauseCalls;
  info->restartCalls = record.restartCalls;
  info->volume = record.volume;
  info->buffers = record.buffers;
  info->bytes = record.bytes;
}

}  // namespace

WaveBackend& VirtualWaveBackend() {
  static VirtualWaves backend;
  return backend;
}

}  // namespace tolbex::platform::virt

using tolbex::platform::virt::DeviceRecord;
using tolbex::platform::virt::SoundRegistry;

extern "C" {

TOLBEX_API int32_t TolbexHost_SetSoundClock(double factor) {
  // Written as a negation so that NaN, for which every comparison is false, is refused as well.
  if (!(factor > 0) || factor > 10000) return 0;
  SoundRegistry::Instance().m_dClockFactor.store(factor);
  return 1;
}

TOLBEX_API int32_t TolbexHost_SetMicrophoneTone(double frequency, int32_t amplitude) {
  // The upper limit keeps the peaks of the tone within a 16-bit sample.
  if (!(frequency >= 0) || amplitude < 0 || amplitude > 32767) return 0;
  auto& registry = SoundRegistry::Instance();
  std::lock_guard<std::mutex> guard(registry.m_mutex);
  registry.m_micKind = frequency > 0 && amplitude > 0 ? tolbex::platform::virt::MicrophoneKind::Tone
                                                      : tolbex::platform::virt::MicrophoneKind::Silence;
  registry.m_dToneFrequency = frequency;
  registry.m_nToneAmplitude = amplitude;
  return 1;
}

TOLBEX_API int32_t TolbexHost_SetMicrophoneWav(const char* path) {
  if (!path) return 0;
  std::vector<int16_t> samples;
  uint32_t rate = 0;
  // The file is read into locals before the lock is taken. A failure leaves the old source in
  // place, and recording devices don't wait for the disk.
  if (!tolbex::platform::virt::ReadWav(path, &samples, &rate)) return 0;
  auto& registry = SoundRegistry::Instance();
  std::lock_guard<std::mutex> guard(registry.m_mutex);
  registry.m_micKind = tolbex::platform::virt::MicrophoneKind::Wav;
  registry.m_wavSamples = std::move(samples);
  registry.m_nWavRate = rate;
  return 1;
}

TOLBEX_API int32_t TolbexHost_FailSoundOpen(int32_t outputs, int32_t inputs) {
  if (outputs < 0 || inputs < 0) return 0;
  auto& registry = SoundRegistry::Instance();
  std::lock_guard<std::mutex> guard(registry.m_mutex);
  // Replaces whatever count was still pending instead of adding to it, so passing zeros cancels
  // the failures.
  registry.m_nFailOutputs = outputs;
  registry.m_nFailInputs = inputs;
  return 1;
}

TOLBEX_API int32_t TolbexHost_GetSoundDeviceCount(int32_t input) {
  auto& registry = SoundRegistry::Instance();
  std::lock_guard<std::mutex> guard(registry.m_mutex);
  // Counts all successful opens, including devices since closed and those whose records were
  // dropped, so it is also the highest id given out.
  return input ? registry.m_nInputsOpened : registry.m_nOutputsOpened;
}

TOLBEX_API int32_t TolbexHost_GetSoundDeviceInfo(int32_t input, int32_t device, TOLBEX_HOST_SOUND_INFO* info) {
  if (!info) return 0;
  auto& registry = SoundRegistry::Instance();
  std::lock_guard<std::mutex> guard(registry.m_mutex);
  const DeviceRecord* record = registry.FindLocked(input != 0, device);
  if (!record) return 0;
  tolbex::platform::virt::ToInfo(*record, info);
  return 1;
}

TOLBEX_API int32_t TolbexHost_ReadPlayedSound(int32_t device, int64_t offset, uint8_t* buffer, int32_t capacity) {
  // Errors give -1, so that 0 can mean that nothing is kept at this offset yet.
  if (offset < 0 || capacity < 0 || (!buffer && capacity > 0)) return -1;
  auto& registry = SoundRegistry::Instance();
  std::lock_guard<std::mutex> guard(registry.m_mutex);
  const DeviceRecord* record = registry.FindLocked(false, device);
  if (!record) return -1;
  const auto size = static_cast<int64_t>(record->kept.size());
  if (offset >= size) return 0;
  // With 1000 bytes kept, offset 900 and room for 400, this copies 100.
  const auto count = static_cast<int32_t>(std::min<int64_t>(capacity, size - offset));
  std::memcpy(buffer, record->kept.data() + offset, static_cast<size_t>(count));
  return count;
}

TOLBEX_API int32_t TolbexHost_ClearPlayedSound(int32_t device) {
  auto& registry = SoundRegistry::Instance();
  std::lock_guard<std::mutex> guard(registry.m_mutex);
  DeviceRecord* record = registry.FindLocked(false, device);
  if (!record) return 0;
  // Reading starts again at offset 0 and waiting again from 0 bytes. The id, the volume and the
  // pause and restart counts remain.
  record->kept.clear();
  record->bytes = 0;
  record->buffers = 0;
  return 1;
}

TOLBEX_API int32_t TolbexHost_WaitPlayedSound(int32_t device, int64_t bytes, uint32_t timeoutMs) {
  auto& registry = SoundRegistry::Instance();
  std::unique_lock<std::mutex> lock(registry.m_mutex);
  // Device 0 is turned into a fixed id once, so an output opened during the wait doesn't become
  // the one waited for. Real ids start at 1, which leaves 0 for not found.
  const int32_t id = [&] {
    const DeviceRecord* record = registry.FindLocked(false, device);
    return record ? record->id : 0;
  }();
  if (id == 0) return 0;
  // The wait gives up the lock, so the record is looked up again by id each time; a pointer kept
  // from before could dangle once the list drops it. A dropped record also ends the wait, and the
  // lookup afterwards turns that into 0, the same result as a timeout.
  return registry.m_played.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                    [&] {
                                      const DeviceRecord* record = registry.FindLocked(false, id);
                                      return !record || record->bytes >= bytes;
                                    }) &&
                 registry.FindLocked(false, id)
             ? 1
             : 0;
}

}  // extern "C"
