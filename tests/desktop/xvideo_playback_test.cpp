// A recording played into an X window whose server draws UYVY pictures
// through XVideo (Xephyr with glamor, in a process of its own).
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "desktop_support.h"
#include "tolbex.h"
#include "x11/host_window_support.h"
#include "x11/x_server_support.h"

namespace desktop_test {
namespace {

using x11_test::HostDisplay;
using x11_test::Pixels;

// The steps in the child process; a non-zero result names the step that failed.
int PlayThroughXVideo() {
  const std::string trace = Scratch() + "/trace.txt";
  setenv("TOLBEX_TRACE", trace.c_str(), 1);
  x11_test::TestXServer server;
  if (!server.StartXephyrGlamor()) {
    std::fprintf(stderr, "Xephyr with glamor did not start (scripts/install-deps.sh installs it)\n");
    return 2;
  }
  if (Recording().empty()) return 3;
  const std::vector<std::vector<uint32_t>> pictures = DecodedPictures(Recording(), 75);
  HostDisplay host;
  if (!host.Ok()) return 4;
  // The picture fills the window inside the blit path's two-pixel border.
  const Window window = host.MakeWindow(0, 0, kWidth + 4, kHeight + 4);
  const auto hwnd = reinterpret_cast<TOLBEX_HWND>(static_cast<uintptr_t>(window));
  TOLBEX_HANDLE player = Tolbex_OpenFileDecoderEx(Recording().c_str());
  if (!player || Tolbex_FileStartPlayEx(player, hwnd) != 1) return 5;
  double best = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (best < 30 && std::chrono::steady_clock::now() < deadline) {
    const Pixels shown = host.Read(window);
    if (shown.width != kWidth + 4) continue;
    best = std::max(best, BestPsnr(shown.xrgb, shown.width, 2, 2, kWidth + 2, kHeight + 2, pictures));
  }
  if (Tolbex_FileStopPlayEx(player) != 1 || Tolbex_CloseFileDecoder(player) != 1) return 6;
  std::ifstream in(trace);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (text.find("go to XVideo port") == std::string::npos) {
    std::fprintf(stderr, "the pictures did not go through XVideo:\n%s\n", text.c_str());
    return 7;
  }
  if (best < 30) {
    std::fprintf(stderr, "best PSNR %.1f dB\n", best);
    return 8;
  }
  return 0;
}

TEST(XVideoPlaybackTest, ARecordingIsDrawnThroughXVideoLikeFfmpegsPictures) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A normal exit, so that the child removes the scratch folder it made.
  EXPECT_EXIT(std::exit(PlayThroughXVideo()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace desktop_test
