// Snapshots and on-screen text of a multi-file player: one JPEG per channel
// of the mask, named "_N", and the text reaching the slots' windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "sample_card.h"
#include "scratch_folder.h"
#include "tolbex.h"
#include "tolbex_host.h"

namespace {

namespace fs = std::filesystem;

// Plays a generated four-channel card into four windows and repeats one snapshot call until it
// succeeds or 15 seconds pass, since decoding runs beside the test. The calls for on-screen text
// follow while the player is still started, then come the stop and the close. The written files
// are checked last, from the folder's listing, and the closed handle is tried once more.
TEST(MultiFileCapture, TheMaskPicksTheChannelsAndTheirNumberedFiles) {
  const tolbex::testsupport::ScratchFolder scratch("capture", TOLBEX_TEST_DATA_DIR);
  const fs::path root = scratch.Path();
  samplecard::CardOptions o;
  o.channels = 4;
  o.filesPerChannel = 1;
  o.secondsPerFile = 3;
  o.width = 176;
  o.height = 144;
  o.recorderFiles = false;
  samplecard::CardContents card;
  ASSERT_TRUE(samplecard::WriteCard(root.string(), o, &card));
  TOLBEX_HANDLE h = Tolbex_OpenMulFileDecoderEx(root.string().c_str(), card.indexPath.c_str(), 0, 1);
  ASSERT_NE(h, nullptr);
  TOLBEX_HWND windows[4];
  for (int k = 0; k < 4; ++k) windows[k] = TolbexHost_CreateWindow(k * 180, 300, 176, 144);
  ASSERT_EQ(Tolbex_MulFileStartPlay(h, windows, 0), 1);
  const fs::path shots = root / "shots";
  fs::create_directories(shots);
  const std::string name = (shots / "shot.jpg").string();
  // Until every channel has decoded a picture the snapshot of one fails.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  int32_t result = 0;
  // Bit k of the mask picks channel k + 1: 0b0101 has bits 0 and 2 set, so shot.jpg gives
  // shot_1.jpg and shot_3.jpg.
  while ((result = Tolbex_CaptureImage(h, 0, name.c_str(), 80, 0b0101, nullptr)) != 1 &&
         std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(result, 1);
  EXPECT_EQ(Tolbex_SetOsd(h, 2, "CH3", 0, 0, 1), 1);
  EXPECT_EQ(Tolbex_SetOSDString(h, "timeline"), 1);
  Tolbex_MulFileStopPlay(h);
  Tolbex_CloseFileDecoder(h);
  for (TOLBEX_HWND w : windows) TolbexHost_DestroyWindow(w);
  std::vector<std::string> written;
  for (const auto& entry : fs::directory_iterator(shots)) written.push_back(entry.path().filename().string());
  // A directory_iterator has no fixed order, so the names are sorted first. Comparing the whole
  // list also catches a file for channel 2 or 4.
  std::sort(written.begin(), written.end());
  EXPECT_EQ(written, (std::vector<std::string>{"shot_1.jpg", "shot_3.jpg"}));
  EXPECT_GT(fs::file_size(shots / "shot_1.jpg"), 1000u);
  EXPECT_EQ(Tolbex_CaptureImage(h, 0, name.c_str(), 80, 1, nullptr), 0) << "closed";
}

}  // namespace
