// Decoding ahead of the pictures shown. A thread of its own reads the access
// units waiting in a frame queue (without taking them) and decodes them with
// the codec library's decoding threads into a small ring of ready pictures;
// the consumer, the thread that takes the frames, asks for the picture of
// each access unit it takes. What this decoder does not have, the consumer
// decodes itself, one access unit at a time.
//
// A chain of decoding starts at an IDR access unit and follows the queue's
// frame numbers; a gap (frames taken, dropped or cleared before their turn)
// ends it and the next IDR starts another. Each picture names the access
// unit decoded before it in its chain, so the consumer can tell whether the
// picture follows what it decoded itself: from an IDR on, the same access
// units give the same pictures on any number of threads.
//
// Threads: the consumer calls Take, ReleaseHeld and SetEnabled; the decoding
// thread is the only user of the threaded decoder. Everything they share is
// guarded by one mutex.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "base/frame_queue.h"
#include "codec/avcodec_decoder.h"
#include "platform/thread.h"

namespace tolbex::codec {

class DecodeAhead {
 public:
  // Pictures ready beyond those the decoding threads work on.
  static constexpr int32_t kReadyPictures = 2;
  // The most decoding threads used.
  static constexpr int32_t kMaxThreads = 16;

  // A decoded picture: planar 4:2:0, chroma rows chromaStride apart.
  struct Picture {
    const uint8_t* y = nullptr;
    const uint8_t* u = nullptr;
    const uint8_t* v = nullptr;
    int32_t yStride = 0;
    int32_t chromaStride = 0;
    int32_t width = 0;
    int32_t height = 0;
    // The access unit decoded just before this one in its chain; 0 when
    // the picture is the IDR that starts the chain.
    uint64_t previous = 0;
  };

  // The decoding threads a new DecodeAhead uses: one for each processor the
  // caller may run on, at most kMaxThreads; 0 (no decoding ahead) on one.
  static int32_t DefaultThreads();
  // Replaces DefaultThreads for decoders made from now on (tests compare
  // playback with and without decoding ahead); negative restores it.
  static void OverrideThreads(int32_t threads);
  // True when the access unit (an H.264 byte stream) holds an IDR slice.
  static bool IsIdr(const uint8_t* data, uint32_t size);

  // The library base name is a seam for tests; callers keep the default.
  explicit DecodeAhead(base::FrameQueue& queue, std::string libraryBaseName = kAvcodecLibraryName);
  DecodeAhead(const DecodeAhead&) = delete;
  DecodeAhead& operator=(const DecodeAhead&) = delete;
  virtual ~DecodeAhead();

  // Opens the threaded decoder and starts the decoding thread, enabled;
  // false when either fails (nothing is then decoded ahead).
  bool Start(int32_t threads);
  // Disabled, the decoding thread ends its chain, drops what is ready and
  // waits; Take then has nothing.
  void SetEnabled(bool enabled);
  // The frames the queue should hold for the decoding threads to keep busy.
  int32_t FramesWanted() const { return m_nThreads + kReadyPictures + 1; }

  // The picture of access unit serial (a number of the queue's), waiting
  // while it is being decoded; false when this decoder does not have it or
  // its chain did not decode previous (the access unit the caller decoded
  // last) just before it. The picture given stays valid until the next
  // successful Take or ReleaseHeld.
  bool Take(uint64_t serial, uint64_t previous, Picture* picture);
  // Lets go of the picture the last Take gave.
  void ReleaseHeld();

 private:
  struct Slot {
    std::vector<uint8_t> bytes;
    Picture picture;
    bool used = false;
  };
  struct Submitted {
    int64_t number;  // the access unit's number in the decoder's count
    uint64_t serial;
    uint64_t previous;
  };
  struct Ready {
    uint64_t serial;
    int32_t slot;
  };

  void Run();
  // The decoding thread's step with m_mutex held; false to wait.
  bool Step(std::unique_lock<std::mutex>& lock);
  // Submits the access unit in m_input, then keeps the picture it gave.
  void Decode(std::unique_lock<std::mutex>& lock, uint32_t length, uint64_t serial);
  // Takes out the pictures left in the decoder (its input ended), then ends
  // the chain.
  void Drain(std::unique_lock<std::mutex>& lock);
  // Keeps the decoder's current picture in a free slot as the picture of
  // the submitted access unit it names.
  void KeepPicture(std::unique_lock<std::mutex>& lock);
  void EndChainLocked();
  void DropReadyLocked();
  int32_t FreeSlotLocked();
  bool InFlightLocked(uint64_t serial) const;

  base::FrameQueue& m_queue;
  AvcodecDecoder m_decoder;  // the decoding thread's alone once started
  std::vector<uint8_t> m_input;
  int32_t m_nThreads = 0;
  platform::Thread m_thread;

  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_bStop = false;
  bool m_bEnabled = true;
  // A picture came out of order: the stream reorders, which the consumer's
  // one-at-a-time decoding does not; nothing more is decoded ahead.
  bool m_bBroken = false;
  bool m_bChain = false;    // a chain is being decoded
  uint64_t m_nCursor = 0;   // the next frame number to look at
  uint64_t m_nLastSubmitted = 0;
  int64_t m_nNextNumber = 0;
  uint64_t m_nWaitingFor = 0;  // the access unit the consumer waits for
  std::deque<Submitted> m_inFlight;
  std::deque<Ready> m_ready;
  std::vector<Slot> m_slots;
  int32_t m_nHeld = -1;
};

}  // namespace tolbex::codec
