/*
 * Plays and records the caller's wave buffers on an ALSA PCM, with one thread per open device.
 * Opening checks the format, works out how the caller's frames relate to the card's, and builds a
 * device whose constructor launches that thread. Host calls change the queue and the flags under
 * m_mutex and wake it; the thread delivers notices first, then drops the card's sound if asked,
 * then moves one chunk for the head buffer. A buffer goes from Prepare through Queue to the head,
 * and ReturnHeadLocked turns it into a Done notice, which reaches the callback with the mutex
 * released.
 */
#include "platform/alsa/wave_alsa.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/diagnostics.h"

namespace tolbex::platform::alsa {

namespace {

// How much sound the card holds ahead of what it plays.
constexpr unsigned int kLatencyMicroseconds = 100000;
// The longest the device thread waits on the card before it looks at its
// state again.
constexpr int kCardWaitMs = 10;

std::string DeviceName() {
  const char* name = std::getenv("TOLBEX_ALSA_DEVICE");
  return name && *name ? name : "default";
}

// Undoes the inverted mu-law code: bit 7 is the sign, bits 4 to 6 the exponent, the low four the
// mantissa. Code 0xFF gives u = 0 and so 0; code 0x00 gives u = 0xFF, (0x78 + 0x84) << 7 = 32256,
// less 132 and negated: -32124, which fits 16 bits.
int16_t MuLawToLinear(uint8_t code) {
  const uint8_t u = static_cast<uint8_t>(~code);
  const int exponent = (u >> 4) & 7;
  const int magnitude = ((((u & 0x0F) << 3) + 0x84) << exponent) - 0x84;
  return static_cast<int16_t>(u & 0x80 ? -magnitude : magnitude);
}

// Waits in m_notices so that callbacks run outside the lock. The header is null for Open and
// Close.
struct Notice {
  WaveMessage message;
  WaveHeader* header;
};

// How the card's samples relate to the caller's bytes.
struct Layout {
  snd_pcm_format_t cardFormat = SND_PCM_FORMAT_S16_LE;
  bool muLaw = false;         // caller's bytes are mu-law, the card's 16-bit
  uint32_t callerFrame = 2;   // bytes of one frame in the caller's buffers
  uint32_t cardFrame = 2;     // bytes of one frame on the card
};

// Input takes 16-bit PCM only. On false the layout may be partly filled and must not be used.
bool LayoutFor(const WaveFormat& format, bool input, Layout* layout) {
  if (format.channels == 0 || format.channels > 8 || format.samplesPerSec == 0 || format.blockAlign == 0) return false;
  if (format.formatTag == kWaveFormatPcm && format.bitsPerSample == 16 && !input) {
    layout->cardFormat = SND_PCM_FORMAT_S16_LE;
  } else if (format.formatTag == kWaveFormatPcm && format.bitsPerSample == 8 && !input) {
    layout->cardFormat = SND_PCM_FORMAT_U8;
  } else if (format.formatTag == kWaveFormatMuLaw && format.bitsPerSample == 8 && !input) {
    layout->cardFormat = SND_PCM_FORMAT_S16_LE;
    layout->muLaw = true;
  } else if (format.formatTag == kWaveFormatPcm && format.bitsPerSample == 16 && input) {
    layout->cardFormat = SND_PCM_FORMAT_S16_LE;
  } else {
    return false;
  }
  // Stereo mu-law has 2 bytes a frame from the caller and 4 on the card; stereo 16-bit PCM has 4
  // on both sides, and any other blockAlign is refused.
  layout->callerFrame = format.blockAlign;
  const uint32_t sampleBytes = layout->cardFormat == SND_PCM_FORMAT_U8 ? 1 : 2;
  layout->cardFrame = sampleBytes * format.channels;
  // The caller's frames must be whole samples of the format.
  return layout->callerFrame == (layout->muLaw ? 1u : sampleBytes) * format.channels;
}

snd_pcm_t* OpenPcm(const WaveFormat& format, const Layout& layout, bool input) {
  const std::string name = DeviceName();
  snd_pcm_t* pcm = nullptr;
  int err = snd_pcm_open(&pcm, name.c_str(), input ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK,
                         SND_PCM_NONBLOCK);
  if (err < 0) {
    Trace("alsa: cannot open %s \"%s\": %s\n", input ? "input" : "output", name.c_str(), snd_strerror(err));
    return nullptr;
  }
  // The 1 lets ALSA resample when the card lacks the asked rate.
  err = snd_pcm_set_params(pcm, layout.cardFormat, SND_PCM_ACCESS_RW_INTERLEAVED, format.channels,
                           format.samplesPerSec, 1, kLatencyMicroseconds);
  if (err < 0) {
    Trace("alsa: \"%s\" refuses %u channels at %u Hz: %s\n", name.c_str(), format.channels, format.samplesPerSec,
          snd_strerror(err));
    snd_pcm_close(pcm);
    return nullptr;
  }
  return pcm;
}

// The device thread, the buffer queue and the notices of both directions.
class AlsaDevice {
 public:
  AlsaDevice(snd_pcm_t* pcm, const Layout& layout, bool input) : m_pcm(pcm), m_layout(layout), m_bInput(input) {}
  AlsaDevice(const AlsaDevice&) = delete;
  AlsaDevice& operator=(const AlsaDevice&) = delete;
  virtual ~AlsaDevice() = default;

 protected:
  void Launch() {
    // Queued before the thread exists, so Open is the first notice delivered.
    m_notices.push_back({WaveMessage::Open, nullptr});
    m_thread = std::thread([this] { Run(); });
  }

  // Ends the thread (notices not yet delivered are dropped) and closes the
  // card; the concrete devices call it first in their destructors.
  void Shutdown() {
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      m_bStopping = true;
    }
    m_cond.notify_all();
    // Run calls the virtual Deliver and uses the PCM without the lock, so it must have ended
    // before the derived part is destroyed and the PCM closed. A thread cannot join itself: a
    // callback must not destroy its own device.
    if (m_thread.joinable()) m_thread.join();
    if (m_pcm) snd_pcm_close(m_pcm);
    m_pcm = nullptr;
  }

  bool Prepare(WaveHeader* header) {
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
      if (m_bClosed || !MarkWaveHeaderQueued(header)) return false;
      m_queue.push_back(header);
    }
    m_cond.notify_all();
    return true;
  }

  // Every queued buffer comes back as done; what the card still holds is dropped.
  bool ResetQueue(bool keepRunning) {
    {
      // The card itself is left to the device thread, which acts on m_bDropPending in its next
      // round.
      std::lock_guard<std::mutex> guard(m_mutex);
      if (m_bClosed) return false;
      while (!m_queue.empty()) ReturnHeadLocked();
      m_bDropPending = true;
      // A paused output stays paused after a reset; input passes false and stops.
      m_bRunning = keepRunning && m_bRunning;
    }
    m_cond.notify_all();
    return true;
  }

  bool SetRunning(bool running) {
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      if (m_bClosed) return false;
      m_bRunning = running;
    }
    m_cond.notify_all();
    return true;
  }

  bool CloseDevice() {
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      // With the queue empty and m_bClosed barring new buffers, no Done can follow the Close
      // notice.
      if (m_bClosed || !m_queue.empty()) return false;
      m_bClosed = true;
      m_notices.push_back({WaveMessage::Close, nullptr});
    }
    m_cond.notify_all();
    return true;
  }

  // Under m_mutex: hands the head buffer back as done.
  void ReturnHeadLocked() {
    // The queue must not be empty. The new generation tells a Move that is busy with the card,
    // lock released, that its buffer is gone.
    WaveHeader* header = m_queue.front();
    m_queue.pop_front();
    m_nHeadDone = 0;
    ++m_nHeadGeneration;
    header->flags = (header->flags & ~kWaveHeaderInQueue) | kWaveHeaderDone;
    m_notices.push_back({WaveMessage::Done, header});
  }

  // Called on the device thread without m_mutex, so the callback may call the device's methods.
  virtual void Deliver(WaveMessage message, WaveHeader* header) = 0;

  snd_pcm_t* m_pcm;
  const Layout m_layout;
  const bool m_bInput;
  std::mutex m_mutex;
  std::condition_variable m_cond;
  // Only pointers are kept: a header and its data must stay valid until the header comes back as
  // done.
  std::deque<WaveHeader*> m_queue;
  bool m_bRunning = false;
  // Low 16 bits are the left gain, high 16 bits the right; 0xFFFF is full level.
  uint32_t m_nVolume = 0xFFFFFFFFu;  // under m_mutex

 private:
  // Caller's bytes of the head buffer moved so far (under m_mutex), and a
  // count that changes whenever the head buffer does.
  uint32_t m_nHeadDone = 0;
  // Comparing header pointers would not do, since the same header can be returned and queued again
  // while the card is called.
  uint64_t m_nHeadGeneration = 0;

  void Run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    bool cardRunning = false;
    while (!m_bStopping) {
      if (!m_notices.empty()) {
        const Notice notice = m_notices.front();
        m_notices.pop_front();
        lock.unlock();
        Deliver(notice.message, notice.header);
        lock.lock();
        if (notice.message == WaveMessage::Close) break;
        continue;
      }
      // Each branch that released the lock starts the loop over, because host calls may have
      // changed any flag meanwhile.
      if (m_bDropPending || (cardRunning && !m_bRunning)) {
        // Stopped or reset: what the card holds is dropped, and it starts
        // afresh when there is something to move again.
        m_bDropPending = false;
        cardRunning = false;
        lock.unlock();
        snd_pcm_drop(m_pcm);
        // A dropped PCM accepts no further transfer until it is prepared again.
        snd_pcm_prepare(m_pcm);
        lock.lock();
        continue;
      }
      if (!m_bRunning || m_bClosed || m_queue.empty()) {
        // Needs no predicate: after any wake-up, spurious ones included, the loop tests the whole
        // state again.
        m_cond.wait(lock);
        continue;
      }
      cardRunning = true;
      if (!Move(lock)) {
        lock.unlock();
        snd_pcm_wait(m_pcm, kCardWaitMs);
        lock.lock();
      }
    }
  }

  // Under m_mutex (released while the card is called): moves what the card
  // takes or gives now between it and the head buffer. False when the card
  // had no room or nothing to give.
  bool Move(std::unique_lock<std::mutex>& lock) {
    // Run has checked that the queue is not empty. These copies let the code after the card call
    // tell whether the head is still the same.
    WaveHeader* header = m_queue.front();
    const uint64_t generation = m_nHeadGeneration;
    const uint32_t done = m_nHeadDone;
    const uint32_t frames = (header->bufferLength - done) / m_layout.callerFrame;
    // A buffer shorter than one frame holds nothing to move and is returned at once, or it would
    // block the queue.
    if (frames == 0) {
      CompleteHeadLocked(header, done);
      return true;
    }
    const uint32_t chunk = std::min<uint32_t>(frames, 1024);
    m_scratch.resize(static_cast<size_t>(chunk) * m_layout.cardFrame);
    // Output is copied to m_scratch while the lock is held, so the caller's buffer is not read
    // once a reset may have handed it back.
    if (!m_bInput) ToCard(header->data + done, chunk);
    lock.unlock();
    snd_pcm_sframes_t moved = m_bInput ? snd_pcm_readi(m_pcm, m_scratch.data(), chunk)
                                       : snd_pcm_writei(m_pcm, m_scratch.data(), chunk);
    if (moved == -EPIPE || moved == -ESTRPIPE) {
      // An underrun (or overrun, or a suspend): the card starts again.
      if (!m_bUnderrunTraced) Trace("alsa: %s ran dry; recovering\n", m_bInput ? "input" : "output");
      m_bUnderrunTraced = true;
      // m_nHeadDone has not advanced, so after recovery the same output chunk is converted and
      // written again. Recovery only prepares the PCM; capture has to be started explicitly.
      moved = snd_pcm_recover(m_pcm, static_cast<int>(moved), 1);
      if (moved >= 0 && m_bInput) snd_pcm_start(m_pcm);
      lock.lock();
      return moved >= 0;
    }
    if (moved == -EAGAIN || moved == 0) {
      lock.lock();
      return false;
    }
    lock.lock();
    if (moved < 0) {
      // The card is gone: buffers come back as they are rather than hang.
      Trace("alsa: %s failed: %s\n", m_bInput ? "input" : "output", snd_strerror(static_cast<int>(moved)));
      while (!m_queue.empty()) ReturnHeadLocked();
      // Buffers queued after a failure wait until the host sets the device running again.
      m_bRunning = false;
      return true;
    }
    // A reset meanwhile took the buffer back: what was moved belongs to nobody.
    if (generation != m_nHeadGeneration || m_queue.empty()) return true;
    // The card may take less than the chunk. Progress counts in caller's bytes: 100 frames of
    // stereo mu-law are 200 here, though 400 went to the card.
    const uint32_t bytes = static_cast<uint32_t>(moved) * m_layout.callerFrame;
    if (m_bInput) FromCard(header->data + done, static_cast<uint32_t>(moved));
    m_nHeadDone = done + bytes;
    if (m_bInput) header->bytesRecorded = m_nHeadDone;
    // A trailing part of a frame is never moved: with 10 bytes and 4-byte frames the buffer is
    // complete at 8, as 8 + 4 > 10.
    if (m_nHeadDone + m_layout.callerFrame > header->bufferLength) CompleteHeadLocked(header, m_nHeadDone);
    return true;
  }

  void CompleteHeadLocked(WaveHeader* header, uint32_t done) {
    if (m_bInput) header->bytesRecorded = done;
    ReturnHeadLocked();
  }

  // Caller's frames into the card's format, with the volume's gain.
  void ToCard(const uint8_t* in, uint32_t frames) {
    // Read under m_mutex, which Move still holds here; one chunk has one volume.
    const uint32_t volume = m_nVolume;
    const int32_t left = static_cast<int32_t>(volume & 0xFFFF), right = static_cast<int32_t>(volume >> 16);
    const uint32_t channels = m_layout.cardFrame / (m_layout.cardFormat == SND_PCM_FORMAT_U8 ? 1 : 2);
    const size_t samples = static_cast<size_t>(frames) * channels;
    // Only stereo uses the right gain, for its odd samples; mono and layouts above two channels
    // take the left gain throughout.
    auto gain = [&](size_t n) { return channels == 2 && (n & 1) ? right : left; };
    if (m_layout.cardFormat == SND_PCM_FORMAT_U8) {
      for (size_t n = 0; n < samples; ++n) {
        // Unsigned 8-bit silence is 128, so the gain applies to the distance from it: 255 at gain
        // 0x8000 gives 127 * 32768 / 65535 = 63, stored as 191.
        const int32_t centred = static_cast<int32_t>(in[n]) - 128;
        m_scratch[n] = static_cast<uint8_t>(128 + centred * gain(n) / 0xFFFF);
      }
      return;
    }
    for (size_t n = 0; n < samples; ++n) {
      const int32_t sample = m_layout.muLaw ? MuLawToLinear(in[n]) : static_cast<int16_t>(in[2 * n] | in[2 * n + 1] << 8);
      // The largest product, 32768 * 65535 = 2147450880, still fits int32_t. Sample 10000 at gain
      // 0x8000 becomes 5000.
      const int32_t scaled = sample * gain(n) / 0xFFFF;
      m_scratch[2 * n] = static_cast<uint8_t>(scaled);
      m_scratch[2 * n + 1] = static_cast<uint8_t>(scaled >> 8);
    }
  }

  // Plain copy: input is 16-bit PCM only, so caller's and card's frames are the same size.
  void FromCard(uint8_t* out, uint32_t frames) {
    std::copy_n(m_scratch.data(), static_cast<size_t>(frames) * m_layout.cardFrame, out);
  }

  std::deque<Notice> m_notices;
  bool m_bClosed = false;
  bool m_bStopping = false;
  bool m_bDropPending = false;
  // Keeps repeated underruns to one trace line per device; used by the device thread only.
  bool m_bUnderrunTraced = false;
  std::vector<uint8_t> m_scratch;  // device thread only
  std::thread m_thread;
};

class AlsaWaveOut final : public AlsaDevice, public WaveOutDevice {
 public:
  AlsaWaveOut(snd_pcm_t* pcm, const Layout& layout, WaveOutCallback callback, void* instance)
      : AlsaDevice(pcm, layout, false), m_callback(callback), m_pInstance(instance) {
    // Run first takes this mutex, so no callback can arrive before the constructor's body is
    // through. Output starts running and plays as soon as a buffer is written.
    std::lock_guard<std::mutex> guard(m_mutex);
    m_bRunning = true;
    Launch();
  }
  ~AlsaWaveOut() override { Shutdown(); }

  bool PrepareHeader(WaveHeader* header) override { return Prepare(header); }
  bool UnprepareHeader(WaveHeader* header) override { return Unprepare(header); }
  bool Write(WaveHeader* header) override { return Queue(header); }
  bool Pause() override { return SetRunning(false); }
  bool Restart() override { return SetRunning(true); }
  bool Reset() override { return ResetQueue(true); }
  bool Close() override { return CloseDevice(); }

  // Counts from the next chunk converted; samples already given to the card keep their old gain.
  bool SetVolume(uint32_t volume) override {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_nVolume = volume;
    return true;
  }

 private:
  void Deliver(WaveMessage message, WaveHeader* header) override {
    if (m_callback) m_callback(this, message, m_pInstance, header);
  }

  const WaveOutCallback m_callback;
  void* const m_pInstance;
};

class AlsaWaveIn final : public AlsaDevice, public WaveInDevice {
 public:
  AlsaWaveIn(snd_pcm_t* pcm, const Layout& layout, WaveInCallback callback, void* instance)
      : AlsaDevice(pcm, layout, true), m_callback(callback), m_pInstance(instance) {
    // Held for the same reason as in AlsaWaveOut. Input starts stopped, so buffers can be queued
    // before Start.
    std::lock_guard<std::mutex> guard(m_mutex);
    Launch();
  }
  ~AlsaWaveIn() override { Shutdown(); }

  bool PrepareHeader(WaveHeader* header) override { return Prepare(header); }
  bool UnprepareHeader(WaveHeader* header) override { return Unprepare(header); }
  bool AddBuffer(WaveHeader* header) override { return Queue(header); }
  bool Start() override { return SetRunning(true); }

  bool Stop() override {
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      // A partly filled head goes back with what it has; the other buffers stay queued for the
      // next Start.
      if (!m_queue.empty() && m_queue.front()->bytesRecorded > 0) ReturnHeadLocked();
      m_bRunning = false;
    }
    m_cond.notify_all();
    return true;
  }

  bool Reset() override { return ResetQueue(false); }
  bool Close() override { return CloseDevice(); }

 private:
  void Deliver(WaveMessage message, WaveHeader* header) override {
    if (m_callback) m_callback(this, message, m_pInstance, header);
  }

  const WaveInCallback m_callback;
  void* const m_pInstance;
};

class AlsaWaves final : public WaveBackend {
 public:
  const char* Name() const override { return "alsa"; }

  std::unique_ptr<WaveOutDevice> OpenOutput(const WaveFormat& format, WaveOutCallback callback,
                                            void* instance) override {
    Layout layout;
    if (!LayoutFor(format, false, &layout)) return nullptr;
    snd_pcm_t* pcm = OpenPcm(format, layout, false);
    if (!pcm) return nullptr;
    // The device now owns the PCM and closes it in Shutdown.
    return std::make_unique<AlsaWaveOut>(pcm, layout, callback, instance);
  }

  std::unique_ptr<WaveInDevice> OpenInput(const WaveFormat& format, WaveInCallback callback, void* instance) override {
    Layout layout;
    if (!LayoutFor(format, true, &layout)) return nullptr;
    snd_pcm_t* pcm = OpenPcm(format, layout, true);
    if (!pcm) return nullptr;
    return std::make_unique<AlsaWaveIn>(pcm, layout, callback, instance);
  }
};

}  // namespace

WaveBackend& AlsaWaveBackend() {
  static AlsaWaves backend;
  return backend;
}

}  // namespace tolbex::platform::alsa
