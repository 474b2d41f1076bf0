// ConverterHandle: the object behind an AVI conversion handle. It owns the
// converter of the last start and runs one job at a time.
//
// Threads: the exports may call it from any host thread; its lock serialises
// start, stop and destruction. The job itself runs on the converter's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "avi/avi_converter.h"
#include "platform/window.h"

namespace tolbex::avi {

class ConverterHandle {
 public:
  ConverterHandle() = default;
  ConverterHandle(const ConverterHandle&) = delete;
  ConverterHandle& operator=(const ConverterHandle&) = delete;
  // Stops a running job first.
  virtual ~ConverterHandle();

  // 1 when the job thread was started. A running job refuses the start; any
  // other refusal leaves the handle without a converter.
  int Start(const char* sourceName, int32_t* channelCount, const char* destination, platform::WindowHandle window,
            uint32_t message, int32_t mode);
  // 1 when a running job was stopped.
  int Stop();

 private:
  std::mutex m_mutex;
  std::unique_ptr<AviConverter> m_pConverter;
};

}  // namespace tolbex::avi
