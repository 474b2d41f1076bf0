/*
 * Keeps frames of varying length back to back in a byte ring, described by a linked circle of
 * entries. An entry holds a length but no offset, so a frame's bytes are found by summing lengths
 * from m_nReadPos, and frames leave the queue strictly from the head. Allocate must succeed before
 * Push stores anything; Push fills the tail entry, Take copies out the head entry. The public
 * methods hold m_lock while they work on the ring or list; CopyOut and the helpers ending in
 * Locked expect it to be held already.
 */
#include "base/frame_queue.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "base/record_tag.h"
#include "base/scoped_lock.h"

namespace tolbex::base {

// The entries are not linked yet; Allocate closes the circle, and until then the null m_pRing
// makes Push and Take turn back.
FrameQueue::FrameQueue() : m_pHead(&m_entries[0]), m_pTail(&m_entries[0]) {}

FrameQueue::~FrameQueue() = default;

int FrameQueue::Allocate(int32_t ringSize) {
  if (ringSize <= 0) return 0;
  ScopedLock lock(m_lock);
  m_pRing.reset();
  // A queue that already holds positions keeps them inside a full ring.
  const bool fresh = m_nReadPos == 0 && m_nWritePos == 0 && Count() == 0;
  // A fresh queue given 1 MiB starts with 256 KiB and grows on demand; one given 100 KiB gets all
  // of it at once.
  const int32_t initial = fresh ? std::min(ringSize, kInitialRingSize) : ringSize;
  m_pRing.reset(new (std::nothrow) uint8_t[static_cast<size_t>(initial)]);
  // The old ring is already gone here, so after a failure Push stores nothing and Take reports no
  // frame.
  if (!m_pRing) return 0;
  m_nRingLimit = ringSize;
  m_nRingSize = initial;
  m_nFreeBytes = initial;
  for (int k = 0; k < kEntryCount; ++k) m_entries[k].next = &m_entries[(k + 1) % kEntryCount];
  m_pHead = &m_entries[0];
  m_pTail = &m_entries[0];
  return 1;
}

// Returns false at the full size or when memory is short; the old ring then stays as it was. The
// entries need no change when the bytes move, since they hold lengths only.
bool FrameQueue::GrowLocked() {
  if (m_nRingSize >= m_nRingLimit) return false;
  // Doubled in 64 bits, so a ring above 1 GiB cannot overflow before the limit is applied.
  const int32_t size = static_cast<int32_t>(std::min<int64_t>(int64_t{m_nRingSize} * 2, m_nRingLimit));
  std::unique_ptr<uint8_t[]> ring(new (std::nothrow) uint8_t[static_cast<size_t>(size)]);
  if (!ring) return false;
  // The queued bytes move to the start of the new ring, oldest first.
  const int32_t used = m_nRingSize - m_nFreeBytes;
  const int32_t start = m_nReadPos % m_nRingSize;
  const int32_t first = std::min(used, m_nRingSize - start);
  std::memcpy(ring.get(), m_pRing.get() + start, static_cast<size_t>(first));
  std::memcpy(ring.get() + first, m_pRing.get(), static_cast<size_t>(used - first));
  m_pRing = std::move(ring);
  m_nRingSize = size;
  m_nReadPos = 0;
  m_nWritePos = used;
  m_nFreeBytes = size - used;
  return true;
}

// Frees the head frame's bytes by moving the read position past them; the caller makes sure that a
// frame is queued.
void FrameQueue::DropOldestLocked() {
  m_nReadPos = static_cast<int32_t>((static_cast<int64_t>(m_nReadPos) + m_pHead->length) % m_nRingSize);
  m_nFreeBytes += static_cast<int32_t>(m_pHead->length);
  m_pHead = m_pHead->next;
  m_nCount.fetch_sub(1, std::memory_order_relaxed);
}

// Serial numbers and the reset flag are left alone, so numbering goes on rising across a reset.
void FrameQueue::ResetLocked() {
  m_pHead = &m_entries[0];
  m_pTail = &m_entries[0];
  m_nFreeBytes = m_nRingSize;
  m_nReadPos = 0;
  m_nWritePos = 0;
  m_nCount.store(0, std::memory_order_relaxed);
}

void FrameQueue::Push(const uint8_t* data, uint32_t length, uint32_t tag, MediaTime timestamp) {
  ScopedLock lock(m_lock);
  // The length is compared unsigned, before the cast below, so a value above the int32_t range is
  // refused and cannot turn negative.
  if (!m_pRing || !data || Count() > kEntryCount - 1 || length > static_cast<uint32_t>(m_nRingLimit)) return;

  int32_t size = static_cast<int32_t>(length);
  // The ring grows to its full size before anything queued is dropped.
  while (size > m_nFreeBytes && GrowLocked()) {
  }
  // With 10 bytes free, a 30-byte frame and oldest frames of 15 and 12 bytes, two drops raise the
  // free space to 25 and then 37.
  while (size > m_nFreeBytes) {
    if (Count() <= 0) {
      ResetLocked();  // the bookkeeping cannot owe bytes to no frame
      break;
    }
    DropOldestLocked();
  }
  m_nFreeBytes -= size;
  if (m_nWritePos >= m_nRingSize) m_nWritePos -= m_nRingSize;
  // In a ring of 100 with the write position at 80, a 30-byte frame puts 20 bytes at the end and
  // 10 at the start, leaving the position at 10.
  int32_t first = std::min(size, m_nRingSize - m_nWritePos);
  std::memcpy(m_pRing.get() + m_nWritePos, data, static_cast<size_t>(first));
  std::memcpy(m_pRing.get(), data + first, static_cast<size_t>(size - first));
  m_nWritePos += size;
  if (m_nWritePos > m_nRingSize) m_nWritePos -= m_nRingSize;  // ending exactly at the end stays there

  // Described only now: making room may have reset the list.
  m_pTail->timestamp = timestamp;
  m_pTail->tag = tag;
  // Numbers start at 1, so a last taken serial of 0 means that no frame was taken yet.
  m_pTail->serial = m_nNextSerial++;
  m_pTail->length = length;
  m_pTail = m_pTail->next;
  m_nCount.fetch_add(1, std::memory_order_relaxed);
}

int FrameQueue::Take(uint8_t* dest, uint32_t capacity, uint32_t* length, uint32_t* tag, MediaTime* timestamp,
                     MediaTime* nextTimestamp) {
  ScopedLock lock(m_lock);
  for (;;) {
    // Tested before the head and tail are compared, because they also meet in an empty queue. The
    // two time outputs are not written when 0 is returned.
    if (Count() < 1 || !m_pRing) {
      if (length) *length = 0;
      if (tag) *tag = 0;
      return 0;
    }
    if (m_pHead == m_pTail) {
      ResetLocked();
      m_nResetFlag.store(1, std::memory_order_relaxed);
      if (length) *length = 0;
      if (tag) *tag = 0;
      return 0;
    }
    Entry* entry = m_pHead;
    // A null dest fits no frame, so such a call empties the queue and returns 0.
    if (!dest || entry->length > capacity) {
      DropOldestLocked();  // cannot be copied whole into the consumer's buffer
      continue;
    }
    if (length) *length = entry->length;
    if (tag) *tag = entry->tag;
    if (timestamp) *timestamp = entry->timestamp;
    if (m_nReadPos >= m_nRingSize) m_nReadPos -= m_nRingSize;
    int32_t size = static_cast<int32_t>(entry->length);
    CopyOut(m_nReadPos, size, dest);
    m_nTakenSerial.store(entry->serial, std::memory_order_relaxed);
    m_nReadPos = static_cast<int32_t>((static_cast<int64_t>(m_nReadPos) + size) % m_nRingSize);
    m_nFreeBytes += size;
    m_pHead = entry->next;

    MediaTime next;
    for (Entry* e = m_pHead; e != m_pTail; e = e->next) {
      if (e->tag != kTagPrivate) {
        next = e->timestamp;
        break;
      }
    }
    if (nextTimestamp) *nextTimestamp = next;
    m_nCount.fetch_sub(1, std::memory_order_relaxed);
    return 1;
  }
}

// The span runs from the oldest to the newest video frame, but audio and private frames older than
// the key frame are dropped too. With key frames at 0 s and 3 s, a delta at 3.2 s and a maxSpan of
// 2 s, everything queued before the 3 s key frame goes.
int32_t FrameQueue::DropToNewestKeyBeyond(MediaTime maxSpan) {
  ScopedLock lock(m_lock);
  if (Count() < 2) return 0;
  const Entry* oldest = nullptr;
  const Entry* newest = nullptr;
  const Entry* newestKey = nullptr;
  for (const Entry* e = m_pHead; e != m_pTail; e = e->next) {
    if (TagKind(e->tag) != kKindKeyVideo && TagKind(e->tag) != kKindDeltaVideo) continue;
    if (!oldest) oldest = e;
    newest = e;
    if (TagKind(e->tag) == kKindKeyVideo) newestKey = e;
  }
  // Without a key frame, or with it already at the head, there is nothing that may be dropped.
  if (!newestKey || newestKey == m_pHead) return 0;
  // Times may wrap: the span is their difference modulo 2^64.
  if (newest->timestamp - oldest->timestamp <= maxSpan) return 0;
  int32_t dropped = 0;
  while (m_pHead != newestKey) {
    DropOldestLocked();
    ++dropped;
  }
  return dropped;
}

void FrameQueue::CopyOut(int32_t position, int32_t size, uint8_t* dest) const {
  // With a ring of 100, position 90 and size 25, 10 bytes come from the end and 15 from the start.
  const int32_t first = std::min(size, m_nRingSize - position);
  std::memcpy(dest, m_pRing.get() + position, static_cast<size_t>(first));
  std::memcpy(dest + first, m_pRing.get(), static_cast<size_t>(size - first));
}

// Unlike Take, this steps over a frame too long for dest and leaves it queued. Passing found + 1
// as the next serial walks the queue frame by frame.
int FrameQueue::PeekFrom(uint64_t serial, uint8_t* dest, uint32_t capacity, uint32_t* length, uint32_t* tag,
                         uint64_t* found) {
  ScopedLock lock(m_lock);
  if (!m_pRing || !dest || Count() < 1) return 0;
  int32_t position = m_nReadPos >= m_nRingSize ? m_nReadPos - m_nRingSize : m_nReadPos;
  for (const Entry* e = m_pHead; e != m_pTail; e = e->next) {
    if (e->serial >= serial && e->length <= capacity) {
      CopyOut(position, static_cast<int32_t>(e->length), dest);
      if (length) *length = e->length;
      if (tag) *tag = e->tag;
      if (found) *found = e->serial;
      return 1;
    }
    // Skipped frames still move the position, as their lengths are the only guide to where the
    // next one starts.
    position = static_cast<int32_t>((static_cast<int64_t>(position) + e->length) % m_nRingSize);
  }
  return 0;
}

uint32_t FrameQueue::PeekTag() {
  ScopedLock lock(m_lock);
  return Count() > 0 ? m_pHead->tag : 0;
}

void FrameQueue::Clear() {
  ScopedLock lock(m_lock);
  ResetLocked();
}

}  // namespace tolbex::base
