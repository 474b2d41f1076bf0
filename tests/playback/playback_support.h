// Fixtures shared by the playback tests: recordings made once per test
// program, a window with its play-info messages, and the pictures a player
// showed (through the frame callback).
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tolbex.h"
#include "tolbex_host.h"

namespace playback_test {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kInfoMessage = 0x0465;
constexpr uint32_t kKeyKind = 0x63643000;    // "?0dc" with the channel byte cleared
constexpr uint32_t kDeltaKind = 0x63643100;  // "?1dc"

// A scratch folder of this test process.
const std::string& ScratchFolder();
// A 3-second 176 x 144 recording of channel 1 (voice tone of 500 Hz).
const std::string& ShortRecording();
// The recorder files of every type, 4 seconds each, from 2011-03-01 10:00:00.
const std::vector<std::string>& RecorderFiles();
// The recorder file whose name ends with ending ("" when there is none).
std::string RecorderFile(const std::string& ending);

struct InfoPair {
  intptr_t first;
  intptr_t second;
  bool operator==(const InfoPair& o) const { return first == o.first && second == o.second; }
};

// The play-info messages posted to a window, in order.
std::vector<InfoPair> TakeMessages(TOLBEX_HWND window, uint32_t message);
// Collects messages until (-1, -1) arrives or the timeout passes; true on the end.
bool CollectUntilEnd(TOLBEX_HWND window, uint32_t message, double timeoutSeconds, std::vector<InfoPair>* seen);

// Pictures shown, counted through the frame callback.
class ShownPictures {
 public:
  static void TOLBEX_CALL Callback(TOLBEX_USER user, const void* time, const char* device, int32_t channel,
                                   uint32_t kind);
  size_t Count();
  int64_t LastMilliseconds();
  // The times of every picture shown, in order.
  std::vector<int64_t> Times();
  void Clear();
  // Waits until at least count pictures were shown; the count reached.
  size_t WaitFor(size_t count, double timeoutSeconds);

 private:
  std::mutex m_mutex;
  size_t m_nCount = 0;
  int64_t m_nLastMs = -1;
  std::vector<int64_t> m_times;
};

// Waits until pred() holds or the timeout passes; pred()'s last value.
template <class Pred>
bool WaitUntil(Pred pred, double timeoutSeconds) {
  auto deadline = Clock::now() + std::chrono::duration<double>(timeoutSeconds);
  while (Clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

}  // namespace playback_test
