// A periodic multimedia timer with a callback. The callback runs on the
// platform's timer thread; its owner guards what the callback touches.
#pragma once

#include <atomic>
#include <cstdint>

namespace tolbex::base {

class PeriodicTimer {
 public:
  using Callback = void (*)(intptr_t user);

  PeriodicTimer() = default;
  PeriodicTimer(const PeriodicTimer&) = delete;
  PeriodicTimer& operator=(const PeriodicTimer&) = delete;
  virtual ~PeriodicTimer() { Stop(); }

  void SetCallback(Callback callback, intptr_t user);
  // Replaces a running event by one of period milliseconds; 1 when created.
  int Start(uint32_t period);
  void Stop();
  bool IsRunning() const { return m_nEventId != 0; }
  // The resolution a start asks for: max(10, device minimum) limited to the
  // device maximum, 0 when the capabilities cannot be read.
  static uint32_t Resolution();

 private:
  uint32_t m_nEventId = 0;
  std::atomic<intptr_t> m_nUser{0};
  std::atomic<Callback> m_pCallback{nullptr};
};

}  // namespace tolbex::base
