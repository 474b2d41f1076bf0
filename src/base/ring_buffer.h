// A byte ring that never overwrites unread bytes: a write that does not fit is
// refused whole. Every operation holds the ring's lock for its whole work.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/sync.h"

namespace tolbex::base {

class RingBuffer {
 public:
  RingBuffer() = default;
  RingBuffer(const RingBuffer&) = delete;
  RingBuffer& operator=(const RingBuffer&) = delete;
  virtual ~RingBuffer();

  // 1, or 0 when size < 0 or the memory cannot be had. Zeroed, both positions 0.
  int Allocate(int32_t size);
  // Releases the data (sizes stay).
  void Free();
  // Empties the ring and zeroes its bytes.
  void Clear();
  // 1 when all length bytes were stored, 0 when refused (nothing stored).
  int Write(const uint8_t* data, int32_t length);
  // Takes up to maxLength of the oldest bytes; returns how many were taken.
  int32_t Read(uint8_t* dest, int32_t maxLength);
  int32_t FreeBytes();
  int32_t BufferSize();
  int32_t WritePosition();

 private:
  int32_t m_nWritePos = 0;
  int32_t m_nReadPos = 0;
  int32_t m_nBufferSize = 0;
  std::unique_ptr<uint8_t[]> m_pData;
  int32_t m_nFreeBytes = 0;
  platform::CriticalSection m_lock;
};

}  // namespace tolbex::base
