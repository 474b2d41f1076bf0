// A frame's time in the frame queue: 64-bit microseconds.
//
// Producers convert at their edge: pushed streams carry milliseconds, file
// records microseconds. Times are whatever 64 bits a sender wrote, damaged
// ones included, so sums, differences and the conversion wrap around instead
// of overflowing. 0 stands for "no time" (frames of types 1 to 4, or no next
// frame).
#pragma once

#include <compare>
#include <cstdint>

namespace tolbex::base {

class MediaTime {
 public:
  constexpr MediaTime() = default;

  static constexpr MediaTime FromMicroseconds(int64_t us) { return MediaTime(us); }
  static constexpr MediaTime FromMilliseconds(int64_t ms) {
    return MediaTime(static_cast<int64_t>(static_cast<uint64_t>(ms) * 1000u));
  }
  static constexpr MediaTime FromSeconds(int64_t s) {
    return MediaTime(static_cast<int64_t>(static_cast<uint64_t>(s) * 1000000u));
  }

  constexpr int64_t Microseconds() const { return m_nUs; }
  // Whole milliseconds, rounded toward zero.
  constexpr int64_t Milliseconds() const { return m_nUs / 1000; }
  // Whole seconds, rounded toward zero.
  constexpr int64_t Seconds() const { return m_nUs / 1000000; }
  constexpr bool IsZero() const { return m_nUs == 0; }

  constexpr MediaTime operator+(MediaTime other) const {
    return MediaTime(static_cast<int64_t>(static_cast<uint64_t>(m_nUs) + static_cast<uint64_t>(other.m_nUs)));
  }
  constexpr MediaTime operator-(MediaTime other) const {
    return MediaTime(static_cast<int64_t>(static_cast<uint64_t>(m_nUs) - static_cast<uint64_t>(other.m_nUs)));
  }
  constexpr auto operator<=>(const MediaTime&) const = default;

 private:
  explicit constexpr MediaTime(int64_t us) : m_nUs(us) {}

  int64_t m_nUs = 0;
};

}  // namespace tolbex::base
