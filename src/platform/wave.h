// Wave output and input devices.
//
// Modelled on the original platform's wave interface: a device is opened with
// a format and a notification routine; the caller owns the buffers and their
// headers, prepares them, queues them (Write for output, AddBuffer for input)
// and gets each one back through a buffer-done (output) or data (input)
// notification once the device has played or filled it.
//
// Threads: every notification (open, done/data, close) is delivered on the
// device's own thread, never inside the caller's call, one at a time and in
// order. Inside a notification the routine may call PrepareHeader,
// UnprepareHeader, Write and AddBuffer of the same device (this platform allows
// it); it must not close or destroy the device from there.
//
// Lifecycle: open → Write/AddBuffer … → Reset (every queued buffer comes back
// as done) → Close (refused while buffers are still queued; the close
// notification follows) → destroy the object. Destruction waits for a
// notification in progress and drops the ones not yet delivered, so after the
// destructor returns the routine is never called again: never destroy a device
// while holding a lock that its routine takes.
#pragma once

#include <cstdint>
#include <memory>

namespace tolbex::platform {

constexpr uint16_t kWaveFormatPcm = 1;
constexpr uint16_t kWaveFormatMuLaw = 7;

struct WaveFormat {
  uint16_t formatTag = 0;
  uint16_t channels = 0;
  uint32_t samplesPerSec = 0;
  uint32_t avgBytesPerSec = 0;
  uint16_t blockAlign = 0;
  uint16_t bitsPerSample = 0;
  uint16_t extraSize = 0;
};

// Header flags, with the original platform's values.
constexpr uint32_t kWaveHeaderDone = 0x01;
constexpr uint32_t kWaveHeaderPrepared = 0x02;
constexpr uint32_t kWaveHeaderBeginLoop = 0x04;
constexpr uint32_t kWaveHeaderEndLoop = 0x08;
constexpr uint32_t kWaveHeaderInQueue = 0x10;

struct WaveHeader {
  uint8_t* data = nullptr;
  uint32_t bufferLength = 0;
  uint32_t bytesRecorded = 0;
  uintptr_t user = 0;
  uint32_t flags = 0;
  uint32_t loops = 0;
  WaveHeader* next = nullptr;
  uintptr_t reserved = 0;
};

// The header bookkeeping that every backend keeping its own buffer queue
// shares (callers hold their device's lock).
inline bool MarkWaveHeaderPrepared(WaveHeader* header) {
  if (!header || !header->data || header->bufferLength == 0) return false;
  header->flags |= kWaveHeaderPrepared;
  return true;
}
inline bool MarkWaveHeaderUnprepared(WaveHeader* header) {
  if (!header || (header->flags & kWaveHeaderInQueue)) return false;
  header->flags &= ~kWaveHeaderPrepared;
  return true;
}
// A prepared header that is not queued yet becomes queued and empty.
inline bool MarkWaveHeaderQueued(WaveHeader* header) {
  if (!(header->flags & kWaveHeaderPrepared) || (header->flags & kWaveHeaderInQueue)) return false;
  header->flags = (header->flags & ~kWaveHeaderDone) | kWaveHeaderInQueue;
  header->bytesRecorded = 0;
  return true;
}

enum class WaveMessage {
  Open,
  Close,
  // Output: the header's buffer has been played. Input: it has been filled.
  Done,
};

class WaveOutDevice;
class WaveInDevice;

// The notification routines get the device that reports (as the original's
// routines get the device handle), the instance value given at open, and the
// header of a Done notification (null for Open and Close).
using WaveOutCallback = void (*)(WaveOutDevice* device, WaveMessage message, void* instance, WaveHeader* header);
using WaveInCallback = void (*)(WaveInDevice* device, WaveMessage message, void* instance, WaveHeader* header);

class WaveOutDevice {
 public:
  virtual ~WaveOutDevice() = default;
  virtual bool PrepareHeader(WaveHeader* header) = 0;
  // Refused while the buffer is queued.
  virtual bool UnprepareHeader(WaveHeader* header) = 0;
  // Queues a prepared buffer behind the others.
  virtual bool Write(WaveHeader* header) = 0;
  virtual bool Pause() = 0;
  virtual bool Restart() = 0;
  // Stops playing and returns every queued buffer as done.
  virtual bool Reset() = 0;
  // Low word left, high word right, 0xFFFF full volume each.
  virtual bool SetVolume(uint32_t volume) = 0;
  virtual bool Close() = 0;
};

class WaveInDevice {
 public:
  virtual ~WaveInDevice() = default;
  virtual bool PrepareHeader(WaveHeader* header) = 0;
  virtual bool UnprepareHeader(WaveHeader* header) = 0;
  virtual bool AddBuffer(WaveHeader* header) = 0;
  virtual bool Start() = 0;
  // Stops recording; the buffer being filled comes back with what it holds.
  virtual bool Stop() = 0;
  // Stops recording and returns every queued buffer as done.
  virtual bool Reset() = 0;
  virtual bool Close() = 0;
};

class WaveBackend {
 public:
  virtual ~WaveBackend() = default;
  virtual const char* Name() const = 0;
  // The default device (the wave mapper); null when it cannot be opened. The
  // open notification is delivered before any other.
  virtual std::unique_ptr<WaveOutDevice> OpenOutput(const WaveFormat& format, WaveOutCallback callback,
                                                    void* instance) = 0;
  virtual std::unique_ptr<WaveInDevice> OpenInput(const WaveFormat& format, WaveInCallback callback,
                                                  void* instance) = 0;
};

// The sound system in use (platform/backend.h).
WaveBackend& Waves();

}  // namespace tolbex::platform
