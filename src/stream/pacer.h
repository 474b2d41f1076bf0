// When the next frame is due: the pacing rule that a stream channel's pacing
// thread and a file player's share.
//
// Each frame waits for the gap between its time and the time of the frame
// before it. Gaps of 0 or less and gaps over 1.5 s count as 33 ms, so that a
// damaged or restarted time never stalls or races the pictures.
//
// Streams (StreamFrameDue): no previous frame, or a frame without a time
// (types 1 to 4 queue none), waits a second. A backlog of more than a
// second's frames shortens each wait by a quarter (by an eighth at 15 frames
// per second or less) until it is gone, unless the pace is steady.
//
// Files (FileFrameDue): the first frame is due at once; a frame shown late
// lets the next ones come up to 10 ms early until the lateness is made up (it
// is forgotten beyond 100 ms). A fixed spacing (speed levels, stepping
// backwards) replaces the gaps and the lateness.
//
// A Pacer belongs to one pacing thread; only Restart may be called before
// that thread starts.
#pragma once

#include <cstdint>
#include <optional>

#include "base/media_time.h"
#include "platform/clock.h"

namespace tolbex::stream {

class Pacer {
 public:
  static constexpr base::MediaTime kSubstituteGap = base::MediaTime::FromMilliseconds(33);
  static constexpr int64_t kLongestGapMs = 1500;
  static constexpr base::MediaTime kLongestInterval = base::MediaTime::FromMilliseconds(1000);
  // The longest a stream's pacing thread sleeps before it looks again.
  static constexpr uint32_t kPollMs = 5;

  explicit Pacer(platform::Clock& clock) : m_clock(clock) { Restart(); }
  Pacer(const Pacer&) = delete;
  Pacer& operator=(const Pacer&) = delete;
  virtual ~Pacer() = default;

  platform::Clock& Clock() { return m_clock; }
  // Sleeps milliseconds of the clock, ending early once stop is set, so that
  // a pacing thread stops without waiting out its sleep.
  void Idle(uint32_t milliseconds, platform::Event& stop) { m_clock.Wait(stop, milliseconds); }

  // The gap between a frame and the next one, as pacing counts it.
  static base::MediaTime BoundedGap(base::MediaTime current, base::MediaTime next);
  // A stream frame's wait before the catch-up.
  static base::MediaTime StreamInterval(base::MediaTime current, base::MediaTime next);
  // How much sooner a frame of that interval comes with `queued` frames waiting.
  static base::MediaTime CatchUpAdvance(base::MediaTime interval, int32_t queued);

  // The next wait counts from now; the file lateness is forgotten.
  void Restart();
  // The next wait counts from now (after a frame that needs no pacing).
  void MarkShown() { m_nLastTick = m_clock.TickCount(); }

  // True when the frame after `current` is due; the next wait then counts
  // from now. Otherwise *sleepMs (when given) receives how long to sleep
  // before asking again: up to the due time, 1 to kPollMs milliseconds.
  bool StreamFrameDue(base::MediaTime current, base::MediaTime next, int32_t queued, bool steady, uint32_t* sleepMs);
  // True when the frame after `current` is due; the next wait then counts
  // from now.
  bool FileFrameDue(base::MediaTime current, base::MediaTime next, std::optional<base::MediaTime> spacing);

 private:
  platform::Clock& m_clock;
  uint32_t m_nLastTick = 0;
  // Milliseconds the frames of a file were shown late, summed.
  int64_t m_nLatenessMs = 0;
};

}  // namespace tolbex::stream
