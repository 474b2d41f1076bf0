// Recordings written by the ffmpeg command-line tool play like the recorders'
// own: their H.264 parameter sets live in the stream header, not in the stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "playback_support.h"
#include "tolbex.h"
#include "tolbex_host.h"

namespace {

// Only these two kinds count as pictures; whatever else reaches the callback is left out of the
// tally.
constexpr uint32_t kKeyKind = 0x63643000;
constexpr uint32_t kDeltaKind = 0x63643100;

// Atomic because the test polls it while the callback may be counting on another thread.
std::atomic<int> g_pictures{0};

void TOLBEX_CALL CountPicture(TOLBEX_USER, const void*, const char*, int32_t, uint32_t kind) {
  if (kind == kKeyKind || kind == kDeltaKind) ++g_pictures;
}

TEST(ForeignRecording, AnFfmpegAsfFilePlaysItsPictures) {
#if defined(_WIN32)
  GTEST_SKIP() << "the ffmpeg command that writes the file runs on Linux only";
#endif
  const std::string path = playback_test::ScratchFolder() + "/ffmpeg.asf";
  // Two seconds at 25 a second make 50 pictures, with a key picture at least every 25 and no
  // B-frames, so pictures are stored in display order. The single quotes keep the path one word
  // for the shell.
  const std::string command =
      "ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=25 -f lavfi -i sine=frequency=500:sample_rate=8000 "
      "-t 2 -c:v libx264 -g 25 -bf 0 -pix_fmt yuv420p -c:a pcm_mulaw -f asf '" + path + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);

  TOLBEX_HWND window = TolbexHost_CreateWindow(400, 0, 176, 144);
  TOLBEX_HANDLE player = Tolbex_OpenFileDecoderEx(path.c_str());
  ASSERT_NE(player, nullptr);
  // The user value is 0 because the counter is a global and the callback needs no object.
  Tolbex_SetFrameCallBack(player, 0, &CountPicture);
  ASSERT_EQ(Tolbex_FileStartPlayEx(player, window), 1);
  // Waits at most 400 x 10 ms, about four seconds, and leaves early at 45 pictures, five short of
  // the 50 written.
  for (int i = 0; i < 400 && g_pictures < 45; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GE(g_pictures.load(), 45) << "pictures of a 2-second recording at 25 a second";

  // The test source's colour bars fill the window: many distinct colours.
  std::vector<uint32_t> pixels(176 * 144);
  int32_t w = 0, h = 0;
  ASSERT_EQ(TolbexHost_ReadPixels(window, pixels.data(), static_cast<int32_t>(pixels.size()), &w, &h), 1);
  std::vector<uint32_t> colours;
  // Samples 262 of the 25344 pixels. 97 shares no factor with the width of 176, so the samples
  // drift across the columns instead of hitting the same few in each row.
  for (size_t i = 0; i < pixels.size(); i += 97) {
    if (std::find(colours.begin(), colours.end(), pixels[i]) == colours.end()) colours.push_back(pixels[i]);
  }
  EXPECT_GT(colours.size(), 6u);
  EXPECT_EQ(Tolbex_CloseFileDecoder(player), 1);
  TolbexHost_DestroyWindow(window);
  std::remove(path.c_str());
}

}  // namespace
