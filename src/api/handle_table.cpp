#include "api/handle_table.h"

#include <atomic>
#include <random>

namespace tolbex::api {

namespace {

// A start that differs from run to run, so that no host comes to rely on
// particular values.
uint32_t FirstSerial() {
  try {
    std::random_device device;
    return device();
  } catch (...) {
    return 0;
  }
}

}  // namespace

uintptr_t NextHandleValue() {
  static std::atomic<uint32_t> serial{FirstSerial()};
  for (;;) {
    const uint32_t n = serial.fetch_add(1, std::memory_order_relaxed);
    // Multiplying by an odd number permutes the 32-bit numbers, so
    // neighbouring serials give far-apart values and no value repeats within
    // one turn of the counter.
    const uint32_t value = (n * 0x9E3779B1u) ^ 0x6C8E9CF5u;
    if (value != 0) return value;
  }
}

}  // namespace tolbex::api
