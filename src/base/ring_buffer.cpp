/*
 * Stores a byte stream in a fixed ring, with Write and Read each splitting a copy that crosses the
 * end. Equal positions can mean empty or full, so m_nFreeBytes alone decides how much can be
 * written or read. Allocate comes first; without data both calls return 0.
 */
#include "base/ring_buffer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "base/scoped_lock.h"
#include "platform/diagnostics.h"

namespace tolbex::base {

RingBuffer::~RingBuffer() { Free(); }

int RingBuffer::Allocate(int32_t size) {
  if (size < 0) return 0;
  ScopedLock lock(m_lock);
  m_pData.reset();
  m_pData.reset(new (std::nothrow) uint8_t[static_cast<size_t>(size) + 1]());
  // The sizes keep their earlier values after a failure, but the null data makes Write and Read
  // refuse.
  if (!m_pData) return 0;
  m_nBufferSize = size;
  m_nFreeBytes = size;
  m_nWritePos = 0;
  m_nReadPos = 0;
  return 1;
}

void RingBuffer::Free() {
  ScopedLock lock(m_lock);
  m_pData.reset();
}

void RingBuffer::Clear() {
  ScopedLock lock(m_lock);
  if (m_nBufferSize <= 0) return;
  m_nFreeBytes = m_nBufferSize;
  m_nWritePos = 0;
  m_nReadPos = 0;
  if (m_pData) std::memset(m_pData.get(), 0, static_cast<size_t>(m_nBufferSize));
}

int RingBuffer::Write(const uint8_t* data, int32_t length) {
  ScopedLock lock(m_lock);
  if (!data || !m_pData || length <= 0 || length > m_nBufferSize || m_nFreeBytes < length) return 0;
  if (length <= m_nBufferSize - m_nWritePos) {
    std::memcpy(m_pData.get() + m_nWritePos, data, static_cast<size_t>(length));
    m_nWritePos += length;  // may reach m_nBufferSize; the next write wraps
  } else {
    platform::DebugOutput("size <= (m_nBufferSize - m_nWritePos\n");
    // With a size of 100, a write position of 90 and 30 bytes, 10 go to the end and 20 to the
    // start, and the position becomes 20. A position of exactly 100 gives a first part of 0.
    int32_t first = m_nBufferSize - m_nWritePos;
    std::memcpy(m_pData.get() + m_nWritePos, data, static_cast<size_t>(first));
    std::memcpy(m_pData.get(), data + first, static_cast<size_t>(length - first));
    m_nWritePos = m_nWritePos + length - m_nBufferSize;
  }
  m_nFreeBytes -= length;
  return 1;
}

int32_t RingBuffer::Read(uint8_t* dest, int32_t maxLength) {
  ScopedLock lock(m_lock);
  if (!m_pData || maxLength <= 0) return 0;
  int32_t length = std::min(maxLength, m_nBufferSize - m_nFreeBytes);
  if (length <= 0) return 0;
  if (m_nReadPos >= m_nBufferSize) m_nReadPos -= m_nBufferSize;
  int32_t first = std::min(length, m_nBufferSize - m_nReadPos);
  // A null dest discards the bytes: they count as read without being copied.
  if (dest) {
    std::memcpy(dest, m_pData.get() + m_nReadPos, static_cast<size_t>(first));
    std::memcpy(dest + first, m_pData.get(), static_cast<size_t>(length - first));
  }
  // The modulo cannot divide by zero, as a length above 0 implies a ring size above 0.
  m_nReadPos = (m_nReadPos + length) % m_nBufferSize;
  m_nFreeBytes += length;
  return length;
}

int32_t RingBuffer::FreeBytes() {
  ScopedLock lock(m_lock);
  return m_nFreeBytes;
}

int32_t RingBuffer::BufferSize() {
  ScopedLock lock(m_lock);
  return m_nBufferSize;
}

int32_t RingBuffer::WritePosition() {
  ScopedLock lock(m_lock);
  return m_nWritePos;
}

}  // namespace tolbex::base
