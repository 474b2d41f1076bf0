/*
 * Decides from clock ticks and frame times whether the next frame may be shown, keeping the tick
 * of the last accepted frame. Both due checks bound the gap first, compare it with the elapsed
 * time, and move that tick only when they answer true, so a refused caller can simply ask again.
 */
#include "stream/pacer.h"

#include <algorithm>

namespace tolbex::stream {

namespace {

// Lateness lets a file frame come this much early, and is forgotten beyond
// the limit (a stall, not a late picture).
constexpr int64_t kLateSlackMs = 10;
constexpr int64_t kLatenessLimitMs = 100;
constexpr int32_t kSlowStreamFps = 15;

}  // namespace

base::MediaTime Pacer::BoundedGap(base::MediaTime current, base::MediaTime next) {
  const base::MediaTime gap = next - current;
  if (gap <= base::MediaTime() || gap.Milliseconds() > kLongestGapMs) return kSubstituteGap;
  return gap;
}

base::MediaTime Pacer::StreamInterval(base::MediaTime current, base::MediaTime next) {
  // A gap of 1200 ms passes BoundedGap but is cut to 1000 ms here.
  if (current.IsZero()) return kLongestInterval;
  return std::min(BoundedGap(current, next), kLongestInterval);
}

base::MediaTime Pacer::CatchUpAdvance(base::MediaTime interval, int32_t queued) {
  const int64_t us = interval.Microseconds();
  const int64_t fps = us > 0 ? kLongestInterval.Microseconds() / us : 0;
  // At 40 ms the rate is 25, so 26 queued frames give a 10 ms advance and a 30 ms wait.
  if (queued <= fps) return base::MediaTime();
  return base::MediaTime::FromMicroseconds(fps > 0 && fps <= kSlowStreamFps ? us / 8 : us / 4);
}

void Pacer::Restart() {
  m_nLastTick = m_clock.TickCount();
  m_nLatenessMs = 0;
}

bool Pacer::StreamFrameDue(base::MediaTime current, base::MediaTime next, int32_t queued, bool steady,
                           uint32_t* sleepMs) {
  const base::MediaTime interval = StreamInterval(current, next);
  const base::MediaTime advance = steady ? base::MediaTime() : CatchUpAdvance(interval, queued);
  const uint32_t now = m_clock.TickCount();
  // Unsigned subtraction stays right when the 32-bit tick count wraps.
  const double elapsed = static_cast<double>(now - m_nLastTick);
  const double wait = static_cast<double>((interval - advance).Microseconds()) * 0.001;
  if (elapsed >= wait) {
    m_nLastTick = now;
    return true;
  }
  // Wakes when the frame is due, not up to a poll period after it.
  if (sleepMs) *sleepMs = static_cast<uint32_t>(std::clamp(wait - elapsed, 1.0, static_cast<double>(kPollMs)));
  return false;
}

bool Pacer::FileFrameDue(base::MediaTime current, base::MediaTime next, std::optional<base::MediaTime> spacing) {
  base::MediaTime delay;
  if (current.IsZero()) {
    m_nLatenessMs = 0;
  } else {
    delay = BoundedGap(current, next);
  }
  if (spacing) {
    delay = *spacing;
    m_nLatenessMs = 0;
  }
  // Slack is fixed before the limit check, so the call that forgets the lateness still uses it.
  const int64_t slack = m_nLatenessMs > 0 ? kLateSlackMs : 0;
  if (m_nLatenessMs > kLatenessLimitMs) m_nLatenessMs = 0;
  const uint32_t now = m_clock.TickCount();
  const double elapsed = static_cast<double>(now - m_nLastTick);
  const double wait = static_cast<double>(delay.Microseconds()) * 0.001;
  if (elapsed < wait - static_cast<double>(slack)) return false;
  // Early frames pay lateness back: 7 ms late, then 10 ms early, leaves -3 and ends the slack.
  m_nLatenessMs += static_cast<int64_t>(elapsed - wait);
  m_nLastTick = now;
  return true;
}

}  // namespace tolbex::stream
