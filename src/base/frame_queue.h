// The queue of whole tagged frames between the stream parsers (one producer)
// and a channel's pacing thread (one consumer).
//
// Frames lie back to back in a ring; a circle of 1000 entries describes them.
// The ring starts small and doubles, up to the size given to Allocate, when a
// frame would not fit, so it holds about what the stream keeps queued. A push that does not fit drops the oldest frames. The 1000th
// frame pushed without a take lets the tail meet the head; the next take then
// finds the list inconsistent, empties the queue and raises the reset flag.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "base/media_time.h"
#include "platform/sync.h"

namespace tolbex::base {

class FrameQueue {
 public:
  static constexpr int kEntryCount = 1000;
  static constexpr int32_t kInitialRingSize = 256 * 1024;

  FrameQueue();
  FrameQueue(const FrameQueue&) = delete;
  FrameQueue& operator=(const FrameQueue&) = delete;
  virtual ~FrameQueue();

  // Sets the ring's full size: 1, or 0 when the first part of the memory
  // cannot be had. Positions and count are kept.
  int Allocate(int32_t ringSize);
  // Appends one frame; a frame that can never fit, or one pushed while more
  // than 999 are queued, is dropped silently.
  void Push(const uint8_t* data, uint32_t length, uint32_t tag, MediaTime timestamp);
  // Copies the oldest frame into dest (capacity bytes) and reports it and the
  // time of the next frame that is not private data (zero when none).
  // A frame longer than capacity is dropped and the next one is taken instead.
  // 1 with a frame, 0 when there is none.
  int Take(uint8_t* dest, uint32_t capacity, uint32_t* length, uint32_t* tag, MediaTime* timestamp,
           MediaTime* nextTimestamp);
  // When the video frames queued span more than maxSpan, drops every frame
  // older than the newest key video frame; the frames dropped.
  int32_t DropToNewestKeyBeyond(MediaTime maxSpan);
  // The number of the frame the last Take took: every pushed frame gets the
  // next number, so a frame skipped, dropped or cleared leaves a gap.
  uint64_t LastTakenSerial() const { return m_nTakenSerial.load(std::memory_order_relaxed); }
  // Copies the oldest queued frame numbered serial or later that fits
  // capacity bytes, without taking it; found receives its number. 1 with a
  // frame, 0 when there is none.
  int PeekFrom(uint64_t serial, uint8_t* dest, uint32_t capacity, uint32_t* length, uint32_t* tag, uint64_t* found);
  // The oldest frame's tag, or 0 when the queue is empty.
  uint32_t PeekTag();
  void Clear();
  int32_t Count() const { return m_nCount.load(std::memory_order_relaxed); }
  // 1 once a take reset an inconsistent queue.
  int32_t ResetFlag() const { return m_nResetFlag.load(std::memory_order_relaxed); }

 private:
  struct Entry {
    uint32_t tag = 0;
    uint32_t length = 0;
    MediaTime timestamp;
    uint64_t serial = 0;
    Entry* next = nullptr;
  };

  // Copies size bytes of the ring from position into dest, wrapping.
  void CopyOut(int32_t position, int32_t size, uint8_t* dest) const;
  // Doubles the ring (up to its full size) keeping the queued frames.
  bool GrowLocked();
  void DropOldestLocked();
  void ResetLocked();

  std::unique_ptr<uint8_t[]> m_pRing;
  std::array<Entry, kEntryCount> m_entries{};
  Entry* m_pHead;
  Entry* m_pTail;
  int32_t m_nRingSize = 0;   // allocated now
  int32_t m_nRingLimit = 0;  // the most it grows to
  int32_t m_nReadPos = 0;
  int32_t m_nWritePos = 0;
  int32_t m_nFreeBytes = 0;
  platform::CriticalSection m_lock;
  std::atomic<int32_t> m_nCount{0};
  std::atomic<int32_t> m_nResetFlag{0};
  uint64_t m_nNextSerial = 1;
  std::atomic<uint64_t> m_nTakenSerial{0};
};

}  // namespace tolbex::base
