/*
 * Corrupts byte buffers and plays files through the C interface while counting what comes back.
 * The corruption helpers clip to the buffer and draw from the caller's Rng, so one seed gives the
 * same damage. PlayDamagedFile runs open, play and close under a Watchdog each, and gathers
 * results along two paths: window messages are polled by TakeMessages straight into the
 * PlayOutcome, while callbacks add to atomic counters that are copied into it at the end. The
 * counters live on its stack, so the handle must be closed before it returns.
 */
#include "robustness_support.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "scratch_folder.h"

namespace robustness {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kInfoMessage = 0x0471;
constexpr int kStageTimeoutMs = 15000;
constexpr size_t kParallelJobs = 10;

// The frame and private data callbacks: they may come any number of times
// while the handle lives, with data the host can read in full.
struct DataCounter {
  std::atomic<int> frames{0};
  std::atomic<int> privateData{0};
  // Gives the bytes read in the callbacks a visible use, so the reads are not optimized away; the
  // total itself is not checked.
  std::atomic<uint32_t> sum{0};
  std::atomic<int> late{0};
  // Set once the close call has returned; a callback that finds it set counts as late.
  std::atomic<bool> closed{false};

  static void TOLBEX_CALL Frame(TOLBEX_USER user, const void* time, const char*, int32_t, uint32_t) {
    auto* self = reinterpret_cast<DataCounter*>(user);
    if (self->closed) ++self->late;
    if (time) self->sum += static_cast<uint32_t>(static_cast<const TOLBEX_TIME*>(time)->second);
    ++self->frames;
  }
  static void TOLBEX_CALL PrivateData(TOLBEX_USER user, const uint8_t* data, int32_t length, int32_t) {
    auto* self = reinterpret_cast<DataCounter*>(user);
    if (self->closed) ++self->late;
    uint32_t sum = 0;
    // A null pointer or a length of zero or less reads nothing, but the call is still counted.
    for (int32_t i = 0; data && i < length; ++i) sum += data[i];
    self->sum += sum;
    ++self->privateData;
  }
};

struct InfoCounter {
  std::atomic<int> progress{0};
  std::atomic<int> ends{0};
  std::atomic<int> late{0};
  std::atomic<bool> closed{false};

  static void TOLBEX_CALL Callback(TOLBEX_USER user, int32_t first, int32_t second) {
    auto* self = reinterpret_cast<InfoCounter*>(user);
    if (self->closed) ++self->late;
    if (first == -1 && second == -1) {
      ++self->ends;
    } else {
      ++self->progress;
    }
  }
};

// Takes the window's play-info messages; true once the end came.
bool TakeMessages(TOLBEX_HWND window, uint32_t waitMs, PlayOutcome* outcome) {
  // Only the first wait may block for waitMs; after one message of any kind the rest of the queue
  // is drained without waiting. Other messages are taken off the queue and dropped.
  TOLBEX_HOST_MESSAGE m;
  bool end = false;
  while (TolbexHost_WaitMessage(window, &m, waitMs)) {
    waitMs = 0;
    if (m.message != kInfoMessage) continue;
    if (static_cast<intptr_t>(m.wParam) == -1 && m.lParam == -1) {
      ++outcome->endMessages;
      end = true;
    } else {
      ++outcome->progressMessages;
    }
  }
  return end;
}

// Takes messages until the end came, or count progress messages more came,
// or waitMs passed.
void TakeMessagesFor(TOLBEX_HWND window, int waitMs, int count, PlayOutcome* outcome) {
  auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
  // A target on the running total, not a fresh count: with 20 messages already seen and count 3,
  // the loop ends at 23 or more, since one call may drain several.
  const int until = outcome->progressMessages + count;
  while (Clock::now() < deadline && outcome->progressMessages < until) {
    // Waiting in 5 ms slices lets the deadline be checked again even when no message comes.
    if (TakeMessages(window, 5, outcome)) return;
  }
}

}  // namespace

void FlipBits(Bytes* bytes, size_t from, size_t to, int count, Rng& rng) {
  to = std::min(to, bytes->size());
  // Between would take a remainder by zero on an empty range.
  if (from >= to) return;
  // Positions are drawn with repetition, so two flips can hit the same bit and cancel out; count
  // is an upper limit on the changed bits.
  for (int i = 0; i < count; ++i) (*bytes)[rng.Between(from, to)] ^= static_cast<uint8_t>(1u << rng.Below(8));
}

void RandomRun(Bytes* bytes, size_t from, size_t to, size_t length, Rng& rng) {
  to = std::min(to, bytes->size());
  if (from >= to) return;
  // Only the start is held inside [from, to); the run may pass to and is clipped at the buffer's
  // end. With from 0, to 14 and length 6, a start at 13 overwrites bytes 13 to 18. A range of one
  // byte therefore fixes the start exactly.
  size_t at = rng.Between(from, to);
  for (size_t i = at; i < std::min(at + length, bytes->size()); ++i) (*bytes)[i] = static_cast<uint8_t>(rng.Next());
}

void ZeroRange(Bytes* bytes, size_t at, size_t length) {
  if (at >= bytes->size()) return;
  std::fill(bytes->begin() + static_cast<ptrdiff_t>(at),
            bytes->begin() + static_cast<ptrdiff_t>(std::min(at + length, bytes->size())), 0);
}

Bytes RandomBytes(size_t length, Rng& rng) {
  Bytes out(length);
  for (uint8_t& b : out) b = static_cast<uint8_t>(rng.Next());
  return out;
}

const std::string& ScratchFolder() {
  // Created on the first call and kept until the program exits, so all callers share one folder.
  static const tolbex::testsupport::ScratchFolder folder("tolbex_robustness");
  return folder.Path();
}

bool ReadFile(const std::string& path, Bytes* bytes) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  bytes->clear();
  uint8_t block[65536];
  size_t n = 0;
  while ((n = std::fread(block, 1, sizeof block, file)) > 0) bytes->insert(bytes->end(), block, block + n);
  std::fclose(file);
  return true;
}

bool WriteFile(const std::string& path, const Bytes& bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // fclose comes first so that the file is closed even after a short write; its result counts too,
  // because buffered bytes may fail only then.
  return std::fclose(file) == 0 && ok;
}

struct Watchdog::State {
  std::mutex mutex;
  std::condition_variable wake;
  bool done = false;
  std::thread thread;
};

Watchdog::Watchdog(const std::string& stage, int timeoutMs) : m_pState(std::make_unique<State>()) {
  State* state = m_pState.get();
  // The stage is captured by value because the caller's string may be a temporary that is gone
  // before the thread reports it.
  state->thread = std::thread([state, stage, timeoutMs] {
    std::unique_lock<std::mutex> lock(state->mutex);
    // The predicate covers a stage that finishes before this thread starts waiting, as well as
    // spurious wakeups; false means the time ran out with done still unset.
    if (!state->wake.wait_for(lock, std::chrono::milliseconds(timeoutMs), [state] { return state->done; })) {
      std::fprintf(stderr, "robustness: '%s' did not finish within %d ms\n", stage.c_str(), timeoutMs);
      std::abort();
    }
  });
}

Watchdog::~Watchdog() {
  {
    std::lock_guard<std::mutex> lock(m_pState->mutex);
    // Changed under the mutex so that the notification cannot fall between the thread's check and
    // its wait.
    m_pState->done = true;
  }
  m_pState->wake.notify_all();
  // The thread uses State through a raw pointer, so it must end before m_pState is freed.
  m_pState->thread.join();
}

TOLBEX_HWND CreateTestWindow(int width, int height) {
  // A grid of places on the 1920 x 1080 screen, reused in turn; the few
  // windows alive at once never share one.
  static std::atomic<int> next{0};
  // Eight columns by five rows: slot 13 is column 5, row 1, so x = 1150 and y = 200. Slot 39 gives
  // 1610 and 800.
  int slot = next++ % 40;
  return TolbexHost_CreateWindow((slot % 8) * 230, (slot / 8) * 200, width, height);
}

PlayOutcome PlayDamagedFile(const std::string& path, FileKind kind, int32_t seekSeconds, int playMs) {
  PlayOutcome outcome;
  InfoCounter counter;
  DataCounter data;
  TOLBEX_HANDLE handle = nullptr;
  {
    Watchdog dog("open " + path, kStageTimeoutMs);
    handle = kind == FileKind::Recording ? Tolbex_OpenFileDecoderEx(path.c_str())
                                         : Tolbex_OpenFileDecoder(path.c_str(), 0);
  }
  // A refused file leaves every field at its default, closed included, so callers check opened
  // first.
  if (!handle) return outcome;
  outcome.opened = true;
  TOLBEX_HWND window = CreateTestWindow(176, 144);
  {
    Watchdog dog("play " + path, kStageTimeoutMs);
    Tolbex_RegistFilePlayInfoMsg(handle, window, kInfoMessage, 0);
    Tolbex_RegistFilePlayInfoCallBack(handle, reinterpret_cast<TOLBEX_USER>(&counter), &InfoCounter::Callback);
    Tolbex_SetFrameCallBack(handle, reinterpret_cast<TOLBEX_USER>(&data), &DataCounter::Frame);
    Tolbex_SetBFrameCallBack(handle, reinterpret_cast<TOLBEX_USER>(&data), &DataCounter::PrivateData);
    // What the header gave must be readable, however damaged.
    uint8_t head[512];
    TOLBEX_TIME start{}, end{};
    int32_t fps = 0, type = 0, device = 0;
    Tolbex_GetFileHeadInfo(handle, head);
    Tolbex_GetFileTimeRange(handle, &start, &end, &fps);
    Tolbex_GetFileType(handle, &type, &device);
    outcome.started = (kind == FileKind::Recording ? Tolbex_FileStartPlayEx(handle, window)
                                                   : Tolbex_FileStartPlay(handle, window)) == 1;
    if (outcome.started) {
      if (kind == FileKind::Recording) {
        Tolbex_OpenFileSoundEx(handle, 0);
      } else {
        Tolbex_OpenFileSound(handle);
      }
      // Each step waits for some reading first, so that it meets a player
      // that is playing the damaged bytes.
      TakeMessagesFor(window, 150, 20, &outcome);
      Tolbex_SetPlayRate(handle, 2);
      TakeMessagesFor(window, 60, 3, &outcome);
      Tolbex_FilePlayOneByOneBack(handle);
      // The raw-file moves scan the damaged bytes for chunk tags.
      Tolbex_SetFilePlayPos(handle, seekSeconds * 4099);
      Tolbex_SetFileFramePos(handle, seekSeconds + 1);
      Tolbex_SetFileTime(handle, seekSeconds);
      Tolbex_SetPlayRate(handle, 0);
      Tolbex_PausePlay(handle, 0);
      // The huge count leaves only the end message or playMs to stop the wait.
      TakeMessagesFor(window, playMs, 1 << 30, &outcome);
      if (kind == FileKind::Recording) {
        Tolbex_FileStopPlayEx(handle);
      } else {
        Tolbex_FileStopPlay(handle);
      }
    }
  }
  {
    Watchdog dog("close " + path, kStageTimeoutMs);
    outcome.closed = Tolbex_CloseFileDecoder(handle) == 1;
  }
  // Set after the close has returned, so callbacks made during it are not late.
  counter.closed = true;
  data.closed = true;
  // Empties what was queued up to now, so that only later arrivals raise the totals: 41 before and
  // 42 after the next wait means one late message.
  TakeMessages(window, 0, &outcome);
  // Nothing may reach the host once the handle is gone.
  int before = outcome.progressMessages + outcome.endMessages;
  TakeMessages(window, 30, &outcome);
  outcome.lateMessages = outcome.progressMessages + outcome.endMessages - before;
  outcome.lateCallbacks = counter.late + data.late;
  outcome.shownFrames = data.frames;
  outcome.endCallbacks = counter.ends;
  TolbexHost_DestroyWindow(window);
  return outcome;
}

void RunParallel(size_t count, const std::function<void(size_t)>& job) {
  std::atomic<size_t> next{0};
  std::vector<std::thread> workers;
  for (size_t w = 0; w < std::min(kParallelJobs, count); ++w) {
    workers.emplace_back([&] {
      // Each worker claims the next index atomically, so every job runs once and a slow one does
      // not hold up the others. With count 0 no worker starts.
      for (size_t i = next++; i < count; i = next++) job(i);
    });
  }
  for (std::thread& t : workers) t.join();
}

}  // namespace robustness
