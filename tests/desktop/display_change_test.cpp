// A recording playing while the X screen changes its size: the display
// device's surfaces are lost and restored, and the picture and the play-info
// messages go on. Xvfb's screen cannot change size, so the test runs, in a
// process of its own, against an Xorg server with the dummy video driver.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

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

constexpr uint32_t kInfoMessage = 0x0466;

// Switches the screen to the RandR size width x height; false when the
// server has no such size or refuses it.
bool SetScreenSize(Display* display, int width, int height) {
  const Window root = DefaultRootWindow(display);
  XRRScreenConfiguration* config = XRRGetScreenInfo(display, root);
  if (!config) return false;
  int count = 0;
  XRRScreenSize* sizes = XRRConfigSizes(config, &count);
  Rotation rotation = 0;
  XRRConfigCurrentConfiguration(config, &rotation);
  Status status = BadValue;
  for (int k = 0; k < count; ++k) {
    if (sizes[k].width == width && sizes[k].height == height) {
      status = XRRSetScreenConfig(display, config, root, k, rotation, CurrentTime);
    }
  }
  XRRFreeScreenConfigInfo(config);
  XSync(display, False);
  XWindowAttributes attributes{};
  XGetWindowAttributes(display, root, &attributes);
  return status == Success && attributes.width == width && attributes.height == height;
}

// Paints the window white, then polls until it shows one of the pictures
// again (PSNR over 30 inside the blit path's two-pixel border).
bool PictureComesBack(HostDisplay& host, Window window, const std::vector<std::vector<uint32_t>>& pictures) {
  XSetWindowBackground(host.Dpy(), window, 0xFFFFFF);
  XClearWindow(host.Dpy(), window);
  XSync(host.Dpy(), False);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    const Pixels shown = host.Read(window);
    if (shown.width == kWidth && BestPsnr(shown.xrgb, kWidth, 2, 2, kWidth - 2, kHeight - 2, pictures) > 30)
      return true;
  }
  return false;
}

// The second of the next play-info message (-3 when none comes).
long NextSecond(HostDisplay& host) {
  XEvent event;
  while (host.WaitEvent(ClientMessage, &event, 10)) {
    if (event.xclient.data.l[0] == static_cast<long>(kInfoMessage) && event.xclient.data.l[2] >= 0)
      return event.xclient.data.l[2];
  }
  return -3;
}

// The steps in the child process; a non-zero result names the step that failed.
int PlayThroughScreenChanges() {
  const std::string trace = Scratch() + "/trace.txt";
  setenv("TOLBEX_TRACE", trace.c_str(), 1);
  x11_test::TestXServer server;
  if (!server.StartXorgDummy(Scratch())) {
    std::fprintf(stderr, "Xorg with the dummy driver did not start (scripts/install-deps.sh installs it)\n");
    return 2;
  }
  const std::string path = WriteRecording("F10000000N100.asf", 20);
  if (path.empty()) return 3;
  const std::vector<std::vector<uint32_t>> pictures = DecodedPictures(path, 500);
  HostDisplay host;
  if (!host.Ok() || !SetScreenSize(host.Dpy(), 1280, 1024)) return 4;
  const Window window = host.MakeWindow(0, 0, kWidth, kHeight);
  const auto hwnd = reinterpret_cast<TOLBEX_HWND>(static_cast<uintptr_t>(window));
  TOLBEX_HANDLE player = Tolbex_OpenFileDecoderEx(path.c_str());
  if (!player || Tolbex_RegistFilePlayInfoMsg(player, hwnd, kInfoMessage, 0) != 1 ||
      Tolbex_FileStartPlayEx(player, hwnd) != 1)
    return 5;
  if (!PictureComesBack(host, window, pictures)) return 6;
  const int sizes[][2] = {{1024, 768}, {800, 600}, {1280, 1024}};
  for (const auto& size : sizes) {
    const long before = NextSecond(host);
    if (!SetScreenSize(host.Dpy(), size[0], size[1])) return 7;
    if (!PictureComesBack(host, window, pictures)) {
      std::fprintf(stderr, "no picture after the change to %d x %d\n", size[0], size[1]);
      return 8;
    }
    long after = before;
    while (after == before) after = NextSecond(host);
    if (after < before + 1) {
      std::fprintf(stderr, "playing stopped at second %ld after the change to %d x %d\n", before, size[0], size[1]);
      return 9;
    }
  }
  if (Tolbex_FileStopPlayEx(player) != 1 || Tolbex_CloseFileDecoder(player) != 1) return 10;
  // The display device saw each change as its surfaces' loss.
  std::ifstream in(trace);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const char* size : {"1024 x 768", "800 x 600", "1280 x 1024"}) {
    if (text.find(std::string("surfaces restored at ") + size) == std::string::npos) {
      std::fprintf(stderr, "no restore at %s in the trace:\n%s\n", size, text.c_str());
      return 11;
    }
  }
  return 0;
}

TEST(DisplayChangeTest, PlayingGoesOnThroughChangesOfTheScreenSize) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A normal exit, so that the child removes the scratch folder it made.
  EXPECT_EXIT(std::exit(PlayThroughScreenChanges()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace desktop_test
