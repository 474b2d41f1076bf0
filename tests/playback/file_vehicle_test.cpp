// The vehicle records of a recording reach the host as XML text while it plays.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "playback_support.h"

namespace playback_test {
namespace {

// Gathers the texts the player hands over. The mutex guards the vector because the test polls it
// while callbacks may still be appending. The player only gets the address of this object, so it
// must outlive the last callback.
struct Texts {
  std::mutex mutex;
  std::vector<std::string> texts;
  // A plain function pointer carries no object, so the user value brings the address back. The
  // string is built from data and length, which copies the bytes and needs no terminating zero.
  static void TOLBEX_CALL Callback(TOLBEX_USER user, const uint8_t* data, int32_t length, int32_t) {
    auto* self = reinterpret_cast<Texts*>(user);
    std::lock_guard<std::mutex> guard(self->mutex);
    self->texts.emplace_back(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
  }
  // Returns a copy, so the caller can walk the texts without holding the lock.
  std::vector<std::string> Snapshot() {
    std::lock_guard<std::mutex> guard(mutex);
    return texts;
  }
};

TEST(FileVehicleData, EachVehicleRecordArrivesAsXmlText) {
  TOLBEX_HWND window = TolbexHost_CreateWindow(900, 0, 176, 144);
  TOLBEX_HANDLE player = Tolbex_OpenFileDecoderEx(ShortRecording().c_str());
  ASSERT_NE(player, nullptr);
  Texts texts;
  // Registered before playback starts, because the speed checks below rely on seen[0] being the
  // first record.
  Tolbex_SetBFrameCallBack(player, reinterpret_cast<TOLBEX_USER>(&texts), &Texts::Callback);
  ASSERT_EQ(Tolbex_FileStartPlayEx(player, window), 1);
  auto deadline = Clock::now() + std::chrono::seconds(8);
  // Ends at the third text or after eight seconds; the size assertion below tells the two apart.
  while (texts.Snapshot().size() < 3 && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  auto seen = texts.Snapshot();
  ASSERT_GE(seen.size(), 3u) << "one record a second in a 3-second recording";
  for (const std::string& text : seen) {
    // With start position 0, rfind can match only at the very beginning, so the result is 0 for a
    // proper prefix and npos otherwise.
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"gb2312\" ?>\n<msg>", 0), 0u) << text;
    EXPECT_NE(text.find("<Longitude effect=\"1\">10.25"), std::string::npos) << text;
    EXPECT_NE(text.find("<Latitude effect=\"1\">45.50"), std::string::npos) << text;
    EXPECT_NE(text.find("<AccStatus>1</AccStatus>"), std::string::npos) << text;
  }
  // The sample records' speed rises 0.25 a second from 41.00 (channel 1).
  EXPECT_NE(seen[0].find(">41.00</Speed>"), std::string::npos) << seen[0];
  EXPECT_NE(seen[1].find(">41.25</Speed>"), std::string::npos) << seen[1];
  EXPECT_EQ(Tolbex_CloseFileDecoder(player), 1);
  TolbexHost_DestroyWindow(window);
}

}  // namespace
}  // namespace playback_test
