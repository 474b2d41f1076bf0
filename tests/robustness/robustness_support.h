// Fixtures of the robustness tests: a seeded random source, corruptions of
// byte buffers, a watchdog that turns a hang into a failed run, and drivers
// that play a (damaged) file through the public C interface and report what
// a host would have seen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tolbex.h"
#include "tolbex_host.h"

namespace robustness {

using Bytes = std::vector<uint8_t>;

// Deterministic everywhere: mt19937 output is fixed by the standard, and the
// ranges are taken from it without the library's distributions.
class Rng {
 public:
  explicit Rng(uint32_t seed) : m_engine(seed) {}
  virtual ~Rng() = default;
  uint32_t Next() { return static_cast<uint32_t>(m_engine()); }
  // 0 <= value < n (n > 0).
  size_t Below(size_t n) { return static_cast<size_t>(Next() % n); }
  // from <= value < to.
  size_t Between(size_t from, size_t to) { return from + Below(to - from); }

 private:
  std::mt19937 m_engine;
};

// Corruptions of [from, to) of a buffer; each does nothing to an empty range.
void FlipBits(Bytes* bytes, size_t from, size_t to, int count, Rng& rng);
void RandomRun(Bytes* bytes, size_t from, size_t to, size_t length, Rng& rng);
void ZeroRange(Bytes* bytes, size_t at, size_t length);
Bytes RandomBytes(size_t length, Rng& rng);

const std::string& ScratchFolder();
bool ReadFile(const std::string& path, Bytes* bytes);
bool WriteFile(const std::string& path, const Bytes& bytes);

// Aborts the test program, naming the stage, when a stage is not left within
// its time: a hang then fails the run instead of stalling it.
class Watchdog {
 public:
  Watchdog(const std::string& stage, int timeoutMs);
  virtual ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  struct State;
  std::unique_ptr<State> m_pState;
};

// What a host saw while a file player played one file.
struct PlayOutcome {
  bool opened = false;
  bool started = false;
  int progressMessages = 0;
  int endMessages = 0;      // (-1, -1) play-info messages
  int endCallbacks = 0;     // (-1, -1) play-info callbacks
  int lateMessages = 0;     // messages posted after the handle was closed
  int lateCallbacks = 0;    // callbacks after the handle was closed
  int shownFrames = 0;      // frame callbacks (pictures and private data shown)
  bool closed = false;      // Tolbex_CloseFileDecoder returned 1
};

enum class FileKind {
  Recording,      // Tolbex_OpenFileDecoderEx + Tolbex_FileStartPlayEx (thread-paced)
  RecorderFile,   // Tolbex_OpenFileDecoder + Tolbex_FileStartPlay (timer-fed)
};

// Opens the file, and when it opens plays it into a virtual window with
// sound on, goes to speed 2, steps back, seeks to seekSeconds, plays on at
// normal speed until the end or playMs, then stops and closes. Every stage
// runs under a watchdog.
PlayOutcome PlayDamagedFile(const std::string& path, FileKind kind, int32_t seekSeconds, int playMs);

// Runs job(i) for i in [0, count) on a few threads at once (each job opens
// its own handle and window).
void RunParallel(size_t count, const std::function<void(size_t)>& job);

// A window of the test size at a free place of the virtual screen.
TOLBEX_HWND CreateTestWindow(int width, int height);

}  // namespace robustness
