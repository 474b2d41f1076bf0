/*
 * Checks the X11 window and display backend from outside: a separate X client makes windows, the
 * backend acts on them by handle, and the client reads back the pixels or events. The window tests
 * go through Windows(); the display tests add a device and a primary surface whose clipper ties
 * blits in screen coordinates to one window. Results are compared with exact colours, with the
 * virtual desktop's drawing, or within a tolerance where the server filters. Tests that need a
 * server of their own run in a child process and report the failing step as its exit code.
 */
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>
#include <vector>

#include "platform/display.h"
#include "platform/window.h"
#include "scratch_folder.h"
#include "tolbex_host.h"
#include "x11/host_window_support.h"
#include "x11/x_server_support.h"

namespace tolbex::platform {
namespace virt {
// Declared here so that one process can draw through both backends: Windows() gives the X11 one,
// this the one it is compared with.
WindowBackend& VirtualWindows();
}
namespace {

using x11_test::HostDisplay;
using x11_test::Pixels;

// An X window id is an integer, so it is widened to pointer size and serves as the handle itself.
// Id 0 becomes the null handle.
WindowHandle Handle(Window window) { return reinterpret_cast<WindowHandle>(static_cast<uintptr_t>(window)); }

// BT.601 limited range, as the display converts UYVY.
uint32_t Bt601(int y, int u, int v) {
  auto clamp = [](int c) { return static_cast<uint32_t>(c < 0 ? 0 : c > 255 ? 255 : c); };
  // The factors are scaled by 256, and the 128 rounds the later shift by 8. For (200, 128, 128) c
  // is 54960, giving 214 in each channel, 0xD6D6D6. For (60, 90, 170) c is 13240, d -38 and e 42:
  // red 118, green 32, and blue -25 clamped to 0, so 0x762000.
  const int c = 298 * (y - 16) + 128, d = u - 128, e = v - 128;
  return clamp((c + 409 * e) >> 8) << 16 | clamp((c - 100 * d - 208 * e) >> 8) << 8 | clamp((c + 516 * d) >> 8);
}

// Each test gets a fresh connection of its own. If it can't be opened, the fatal failure in SetUp
// keeps the test body from running with a null display.
class X11BackendTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_host.Ok()); }
  HostDisplay m_host;
};

TEST_F(X11BackendTest, WindowsAreXWindowsWithTheirGeometry) {
  WindowBackend& windows = Windows();
  // Stops here if another backend was chosen, since the handles below mean something to the X11
  // one only.
  ASSERT_STREQ(windows.Name(), "x11");
  const Window window = m_host.MakeWindow(40, 30, 200, 120);
  EXPECT_TRUE(windows.IsWindow(Handle(window)));
  Rect client;
  ASSERT_TRUE(windows.GetClientRect(Handle(window), &client));
  EXPECT_EQ(client.Width(), 200);
  EXPECT_EQ(client.Height(), 120);
  // The window's origin is (40, 30), so client point (5, 6) lies at (45, 36) on the screen.
  Point point{5, 6};
  ASSERT_TRUE(windows.ClientToScreen(Handle(window), &point));
  EXPECT_EQ(point.x, 45);
  EXPECT_EQ(point.y, 36);
  Rect screen;
  ASSERT_TRUE(windows.GetClientRect(windows.DesktopWindow(), &screen));
  // The server that DISPLAY names must have a 1280 x 1024 screen for this test to pass.
  EXPECT_EQ(screen.Width(), 1280);
  EXPECT_EQ(screen.Height(), 1024);

  // Destroy waits for the server, so the window is really gone before the backend is asked about
  // it. Each call must then report failure through its return value.
  m_host.Destroy(window);
  EXPECT_FALSE(windows.IsWindow(Handle(window)));
  EXPECT_FALSE(windows.GetClientRect(Handle(window), &client));
  EXPECT_FALSE(windows.PostMessage(Handle(window), 1, 2, 3));
  EXPECT_FALSE(windows.IsWindow(nullptr));
  EXPECT_EQ(windows.GetDC(Handle(window)), nullptr);
}

TEST_F(X11BackendTest, PostedMessagesReachTheHostsEventLoopFromAnyThread) {
  const Window window = m_host.MakeWindow(0, 0, 50, 50);
  constexpr int kThreads = 4, kEach = 50;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it while the thread runs. It is
    // added to the message number, which lets the receiver tell the threads apart.
    posters.emplace_back([&, t] {
      for (int n = 0; n < kEach; ++n) {
        EXPECT_TRUE(
            Windows().PostMessage(Handle(window), 0x0465 + static_cast<uint32_t>(t), static_cast<uintptr_t>(n), -n));
      }
    });
  }
  for (std::thread& poster : posters) poster.join();
  // Next expected n for each message number, starting from the map's default of 0. Threads may
  // interleave freely; just the order within each one is checked.
  std::map<long, long> nextOf;
  for (int received = 0; received < kThreads * kEach; ++received) {
    XEvent event;
    // Waiting for ClientMessage also drops other events still queued from making the window. Each
    // of the 200 messages has its own 10 second limit.
    ASSERT_TRUE(m_host.WaitEvent(ClientMessage, &event, 10)) << "after " << received << " messages";
    EXPECT_EQ(event.xclient.window, window);
    EXPECT_EQ(event.xclient.message_type, m_host.MessageAtom());
    EXPECT_EQ(event.xclient.format, 32);
    // The three arguments of PostMessage travel in order in the first three longs of the event;
    // the last is negative here, so its sign must survive too.
    const long message = event.xclient.data.l[0];
    ASSERT_GE(message, 0x0465);
    ASSERT_LT(message, 0x0465 + kThreads);
    // Each thread's messages arrive in the order it posted them.
    EXPECT_EQ(event.xclient.data.l[1], nextOf[message]);
    EXPECT_EQ(event.xclient.data.l[2], -nextOf[message]);
    ++nextOf[message];
  }
}

TEST_F(X11BackendTest, InvalidateExposesAndErasesToTheBackground) {
  const Window window = m_host.MakeWindow(0, 0, 80, 60);
  GC gc = XCreateGC(m_host.Dpy(), window, 0, nullptr);
  XSetForeground(m_host.Dpy(), gc, 0xFFFFFF);
  XFillRectangle(m_host.Dpy(), window, gc, 0, 0, 80, 60);
  XFreeGC(m_host.Dpy(), gc);
  // The fill must have reached the server before the backend acts, or it could paint over the
  // erased part later.
  XSync(m_host.Dpy(), False);

  // Edges are left, top, right and bottom, so the Expose has x 10, width 30 - 10 = 20 and height
  // 20 - 10 = 10. MakeWindow has already consumed the Expose that came from mapping.
  const Rect part{10, 10, 30, 20};
  ASSERT_TRUE(Windows().InvalidateRect(Handle(window), &part, false));
  XEvent event;
  ASSERT_TRUE(m_host.WaitEvent(Expose, &event, 10));
  EXPECT_EQ(event.xexpose.x, 10);
  EXPECT_EQ(event.xexpose.width, 20);
  EXPECT_EQ(event.xexpose.height, 10);
  EXPECT_TRUE(m_host.Read(window).All(0, 0, 80, 60, 0xFFFFFF)) << "without erasing nothing is repainted";

  ASSERT_TRUE(Windows().InvalidateRect(Handle(window), &part, true));
  ASSERT_TRUE(m_host.WaitEvent(Expose, &event, 10));
  const Pixels pixels = m_host.Read(window);
  // Erasing restores the window's background pixel, 0, inside the rectangle. The second check
  // covers the columns from x = 30 on, which must stay white.
  EXPECT_TRUE(pixels.All(10, 10, 30, 20, 0));
  EXPECT_TRUE(pixels.All(30, 0, 80, 60, 0xFFFFFF));
}

// A 64 x 48 RGB565 picture of four quadrants: red, green / blue, white.
std::vector<uint16_t> Quadrants() {
  std::vector<uint16_t> picture(64 * 48);
  for (int y = 0; y < 48; ++y) {
    for (int x = 0; x < 64; ++x) {
      // Each channel is either empty or full (5 red, 6 green, 5 blue bits), so widening to 8 bits
      // gives exactly 0 or 255 and the tests can compare for equality.
      picture[static_cast<size_t>(y) * 64 + x] = y < 24 ? (x < 32 ? 0xF800 : 0x07E0) : (x < 32 ? 0x001F : 0xFFFF);
    }
  }
  return picture;
}

TEST_F(X11BackendTest, DeviceContextStretchesRgb565PicturesClippedToTheWindow) {
  const Window window = m_host.MakeWindow(0, 0, 160, 120);
  std::unique_ptr<DeviceContext> context = Windows().GetDC(Handle(window));
  ASSERT_NE(context, nullptr);
  const std::vector<uint16_t> picture = Quadrants();
  // The target is 128 x 96, twice the picture, so each 32 x 24 quadrant covers 64 x 48 pixels and
  // they meet at (74, 68). The result is the number of source lines, 48, not of lines drawn.
  ASSERT_EQ(context->StretchRgb565(Rect{10, 20, 138, 116}, Rect{0, 0, 64, 48}, picture.data(), 64, 48), 48);
  Pixels pixels = m_host.Read(window);
  EXPECT_TRUE(pixels.All(10, 20, 74, 68, 0xFF0000));
  EXPECT_TRUE(pixels.All(74, 20, 138, 68, 0x00FF00));
  EXPECT_TRUE(pixels.All(10, 68, 74, 116, 0x0000FF));
  EXPECT_TRUE(pixels.All(74, 68, 138, 116, 0xFFFFFF));
  EXPECT_TRUE(pixels.All(0, 0, 160, 20, 0));
  EXPECT_TRUE(pixels.All(138, 20, 160, 120, 0));

  // Half outside: the visible part keeps the picture's own scale.
  ASSERT_EQ(context->StretchRgb565(Rect{-64, -48, 64, 48}, Rect{0, 0, 64, 48}, picture.data(), 64, 48), 48);
  pixels = m_host.Read(window);
  EXPECT_TRUE(pixels.All(0, 0, 64, 48, 0xFFFFFF));
  EXPECT_EQ(context->StretchRgb565(Rect{0, 0, 10, 10}, Rect{0, 0, 65, 48}, picture.data(), 64, 48), 0)
      << "a source outside the picture is refused";
}

// The same drawing on an X window and on a virtual window of the same size.
template <typename Draw>
void ExpectLikeTheVirtualDesktop(HostDisplay& host, Draw draw) {
  const Window window = host.MakeWindow(0, 0, 160, 40);
  TOLBEX_HWND virtualWindow = TolbexHost_CreateWindow(0, 0, 160, 40);
  std::unique_ptr<DeviceContext> onX = Windows().GetDC(Handle(window));
  std::unique_ptr<DeviceContext> onVirtual = virt::VirtualWindows().GetDC(virtualWindow);
  // A fatal failure in this helper returns from the helper only; the calling test is marked as
  // failed but runs on.
  ASSERT_TRUE(onX && onVirtual);
  draw(*onX);
  draw(*onVirtual);
  std::vector<uint32_t> expected(160 * 40);
  int32_t w = 0, h = 0;
  ASSERT_EQ(TolbexHost_ReadPixels(virtualWindow, expected.data(), 160 * 40, &w, &h), 1);
  TolbexHost_DestroyWindow(virtualWindow);
  // Read has already cleared the top byte of the X pixels, so it is cleared here as well before
  // comparing.
  for (uint32_t& pixel : expected) pixel &= 0xFFFFFF;
  const Pixels shown = host.Read(window);
  int differing = 0;
  // Counts the differing pixels, so that a mismatch gives one number instead of up to 6400
  // failures.
  for (size_t i = 0; i < expected.size(); ++i) differing += shown.xrgb[i] != expected[i];
  EXPECT_EQ(differing, 0);
}

TEST_F(X11BackendTest, TextOutputMatchesTheVirtualDesktopInBothBackgroundModes) {
  const std::vector<uint16_t> picture = Quadrants();
  // Runs once for each context, so both get the same calls in the same order. The picture is
  // stretched by 2.5 across and shrunk to 5/6 down, which makes the backends agree on which source
  // pixel they pick too.
  ExpectLikeTheVirtualDesktop(m_host, [&](DeviceContext& context) {
    context.StretchRgb565(Rect{0, 0, 160, 40}, Rect{0, 0, 64, 48}, picture.data(), 64, 48);
    ASSERT_TRUE(context.SelectFont(20));
    context.SetTextColour(0x0000FF);  // red, as 0x00BBGGRR
    // Starts left of the window and is drawn before the mode is changed, so it covers clipping at
    // the left edge and the background mode a new context has.
    EXPECT_TRUE(context.TextOut(-3, 2, "2011-03-01", 10));
    context.SetBackgroundMode(kBackgroundTransparent);
    context.SetTextCharacterExtra(2);
    // Blue and green full and red empty in the same 0x00BBGGRR order, so cyan.
    context.SetTextColour(0xFFFF00);
    EXPECT_TRUE(context.TextOut(100, 25, "Ch 1 x", 6)) << "runs off the right edge";
  });
}

// A UYVY surface: left half luma 200, right half luma 60 with chroma.
std::unique_ptr<DisplaySurface> HalvesOn(DisplayDevice& device, int width, int height) {
  SurfaceDesc desc;
  // The flags name the fields of the description that are filled in below.
  desc.flags = kSurfaceDescCaps | kSurfaceDescWidth | kSurfaceDescHeight | kSurfaceDescPixelFormat;
  desc.caps = kSurfaceCapsOffscreenPlain;
  desc.width = width;
  desc.height = height;
  desc.pixelFormat.flags = kPixelFormatFourcc;
  desc.pixelFormat.fourcc = kFourccUyvy;
  std::unique_ptr<DisplaySurface> surface;
  // Null means that the device refused the surface; the test without FOURCC support relies on
  // that.
  if (device.CreateSurface(desc, &surface) != kDisplayOk) return nullptr;
  LockedSurface locked;
  if (surface->Lock(nullptr, kLockWait, &locked) != kDisplayOk) return nullptr;
  for (int y = 0; y < height; ++y) {
    // Rows are stepped by the surface's pitch, which need not equal two bytes per pixel.
    uint8_t* row = locked.bits + static_cast<size_t>(y) * locked.pitch;
    // Four bytes U, Y, V, Y hold two pixels that share their chroma. At width 32 pairs 0 to 7 are
    // the left half and 8 to 15 the right. An odd last column would stay unwritten.
    for (int pair = 0; pair < width / 2; ++pair) {
      const bool left = pair * 2 < width / 2;
      const uint8_t bytes[4] = {static_cast<uint8_t>(left ? 128 : 90), static_cast<uint8_t>(left ? 200 : 60),
                                static_cast<uint8_t>(left ? 128 : 170), static_cast<uint8_t>(left ? 200 : 60)};
      std::copy(bytes, bytes + 4, row + pair * 4);
    }
  }
  surface->Unlock();
  return surface;
}

// Adds a device and its primary surface to the host connection. Blits to the primary use screen
// coordinates, and a test calls Clip first to choose the window that receives them.
class X11DisplayTest : public X11BackendTest {
 protected:
  void SetUp() override {
    X11BackendTest::SetUp();
    ASSERT_EQ(CreateDisplayDevice(&m_device), kDisplayOk);
    SurfaceDesc primary;
    primary.flags = kSurfaceDescCaps;
    primary.caps = kSurfaceCapsPrimary;
    ASSERT_EQ(m_device->CreateSurface(primary, &m_primary), kDisplayOk);
  }

  std::unique_ptr<DisplaySurface> HalvesSurface(int width, int height) { return HalvesOn(*m_device, width, height); }

  void Clip(Window window) {
    std::shared_ptr<DisplayClipper> clipper;
    ASSERT_EQ(m_device->CreateClipper(&clipper), kDisplayOk);
    ASSERT_EQ(clipper->SetWindow(Handle(window)), kDisplayOk);
    ASSERT_EQ(m_primary->SetClipper(clipper), kDisplayOk);
  }

  std::unique_ptr<DisplayDevice> m_device;
  std::unique_ptr<DisplaySurface> m_primary;
};

TEST_F(X11DisplayTest, UyvyBlitsDrawIntoTheClipperWindowOnly) {
  DisplayCaps caps;
  ASSERT_EQ(m_device->GetCaps(&caps), kDisplayOk);
  EXPECT_TRUE(caps.caps & kDisplayCapsBltFourcc) << "the FOURCC path exists on every X server";
  const Window window = m_host.MakeWindow(100, 50, 200, 100);
  const Window neighbour = m_host.MakeWindow(300, 50, 100, 100);
  Clip(window);
  std::unique_ptr<DisplaySurface> picture = HalvesSurface(32, 16);
  ASSERT_NE(picture, nullptr);
  // Screen coordinates; the right quarter of the rectangle lies over the neighbour.
  const Rect dest{120, 60, 120 + 240, 60 + 80};
  // The window's origin is (100, 50), so the target starts at client (20, 10) and would end at
  // (260, 90). The halves meet at 20 + 120 = 140, and the right one is cut off at the window's
  // width of 200. The last 60 columns lie over the neighbour, which must stay black.
  ASSERT_EQ(m_primary->Blit(&dest, picture.get(), nullptr, kBlitWait, nullptr), kDisplayOk);
  const Pixels pixels = m_host.Read(window);
  EXPECT_TRUE(pixels.All(20, 10, 140, 90, Bt601(200, 128, 128)));
  EXPECT_TRUE(pixels.All(140, 10, 200, 90, Bt601(60, 90, 170)));
  EXPECT_TRUE(pixels.All(0, 0, 200, 10, 0));
  EXPECT_TRUE(pixels.All(0, 0, 20, 100, 0));
  EXPECT_TRUE(m_host.Read(neighbour).All(0, 0, 100, 100, 0)) << "the clipper keeps the blit in its window";

  const BlitEffects grey{0, 0x808080};
  // In client coordinates this runs from (-10, -10) to (30, 20), so the fill is clipped at the top
  // left corner. The pixel at (31, 21) is just past it and keeps the earlier picture.
  const Rect fill{90, 40, 130, 70};
  ASSERT_EQ(m_primary->Blit(&fill, nullptr, nullptr, kBlitColourFill, &grey), kDisplayOk);
  const Pixels filled = m_host.Read(window);
  EXPECT_TRUE(filled.All(0, 0, 30, 20, 0x808080));
  EXPECT_EQ(filled.At(31, 21), Bt601(200, 128, 128));
}

TEST_F(X11DisplayTest, GoneWindowsAndBadRectanglesFailQuietly) {
  const Window window = m_host.MakeWindow(0, 0, 64, 64);
  Clip(window);
  std::unique_ptr<DisplaySurface> picture = HalvesSurface(16, 16);
  ASSERT_NE(picture, nullptr);
  // One column wider than the 16 x 16 picture. The bad arguments are tried while the window still
  // exists, so the errors can't come from its absence.
  const Rect outside{0, 0, 17, 16};
  EXPECT_EQ(m_primary->Blit(nullptr, picture.get(), &outside, kBlitWait, nullptr), kDisplayInvalidRect);
  // Without the colour fill flag a blit needs a source surface.
  EXPECT_EQ(m_primary->Blit(nullptr, nullptr, nullptr, kBlitWait, nullptr), kDisplayInvalidParams);
  m_host.Destroy(window);
  // Drawing to a gone window counts as success, while asking for its device context must fail.
  EXPECT_EQ(m_primary->Blit(nullptr, picture.get(), nullptr, kBlitWait, nullptr), kDisplayOk)
      << "a gone window shows nothing";
  std::unique_ptr<DeviceContext> context;
  EXPECT_NE(m_primary->GetDC(&context), kDisplayOk);
  LockedSurface locked;
  EXPECT_EQ(m_primary->Lock(nullptr, kLockWait, &locked), kDisplayUnsupported);
}

TEST_F(X11DisplayTest, WithoutTheFourccSettingThereAreNoUyvySurfaces) {
  setenv("TOLBEX_X11_FOURCC", "0", 1);
  std::unique_ptr<DisplayDevice> device;
  ASSERT_EQ(CreateDisplayDevice(&device), kDisplayOk);
  // Cleared right away so that later tests in this process don't inherit it. The checks below also
  // show that the device keeps the choice made when it was created.
  unsetenv("TOLBEX_X11_FOURCC");
  DisplayCaps caps;
  ASSERT_EQ(device->GetCaps(&caps), kDisplayOk);
  EXPECT_FALSE(caps.caps & kDisplayCapsBltFourcc);
  EXPECT_TRUE(caps.caps & kDisplayCapsBlt);
  // HalvesSurface creates on m_device, so the new device has to take its place first.
  m_device = std::move(device);
  EXPECT_EQ(HalvesSurface(16, 16), nullptr);
}

// Glamor's textured video takes planar 4:2:0 images only, so this runs the
// path that repacks UYVY pictures for it. The steps run in a child process
// against a server of its own; a non-zero result names the step that failed.
int DrawThroughXVideo() {
  const tolbex::testsupport::ScratchFolder scratch("tolbex_x11_trace");
  const std::string trace = scratch.Path() + "/trace.txt";
  // Set before the device is created, because the trace is searched below for the line about the
  // port.
  setenv("TOLBEX_TRACE", trace.c_str(), 1);
  x11_test::TestXServer server;
  if (!server.StartXephyrGlamor()) {
    std::fprintf(stderr, "Xephyr with glamor did not start (scripts/install-deps.sh installs it)\n");
    return 2;
  }
  // Connects to DISPLAY, so it comes after the server has started.
  HostDisplay host;
  const Window window = host.MakeWindow(100, 50, 200, 100);
  const Window neighbour = host.MakeWindow(300, 50, 100, 100);
  std::unique_ptr<DisplayDevice> device;
  std::unique_ptr<DisplaySurface> primary;
  std::shared_ptr<DisplayClipper> clipper;
  SurfaceDesc desc;
  desc.flags = kSurfaceDescCaps;
  desc.caps = kSurfaceCapsPrimary;
  // Each step uses what the one before it made, and the first failure ends the chain.
  if (CreateDisplayDevice(&device) != kDisplayOk || device->CreateSurface(desc, &primary) != kDisplayOk ||
      device->CreateClipper(&clipper) != kDisplayOk || clipper->SetWindow(Handle(window)) != kDisplayOk ||
      primary->SetClipper(clipper) != kDisplayOk)
    return 3;
  std::ifstream in(trace);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(trace.c_str());
  // Without this check a blit that took another path could still pass the pixel comparison.
  if (text.find("go to XVideo port") == std::string::npos) {
    std::fprintf(stderr, "no XVideo port taken:\n%s\n", text.c_str());
    return 4;
  }
  std::unique_ptr<DisplaySurface> picture = HalvesOn(*device, 32, 16);
  // Screen coordinates; the right quarter lies over the neighbour.
  const Rect dest{120, 60, 120 + 240, 60 + 80};
  if (!picture || primary->Blit(&dest, picture.get(), nullptr, kBlitWait, nullptr) != kDisplayOk) return 5;
  const Pixels pixels = host.Read(window);
  // The server filters while it scales: the halves are compared away
  // from their edges, within a few steps of each component.
  auto near = [&](int x0, int y0, int x1, int y1, uint32_t colour) {
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) {
        for (int shift = 0; shift < 24; shift += 8) {
          const int a = static_cast<int>((pixels.At(x, y) >> shift) & 0xFF);
          const int b = static_cast<int>((colour >> shift) & 0xFF);
          // A difference of up to 6 is accepted, so a channel expected at 214 may be anything from
          // 208 to 220.
          if (std::abs(a - b) > 6) {
            std::fprintf(stderr, "at %d,%d: %06x instead of %06x\n", x, y, pixels.At(x, y), colour);
            return false;
          }
        }
      }
    }
    return true;
  };
  // The halves cover x 20 to 140 and 140 to 200 and y 10 to 90, and 10 pixels are left out at each
  // edge of the picture. At x = 200 the window cuts the picture off, so there is no filtered edge
  // there to avoid. The area outside the picture must be exactly black.
  const bool drawn = near(30, 20, 130, 80, Bt601(200, 128, 128)) && near(150, 20, 200, 80, Bt601(60, 90, 170)) &&
                     pixels.All(0, 0, 200, 10, 0) && pixels.All(0, 0, 20, 100, 0);
  const bool clipped = host.Read(neighbour).All(0, 0, 100, 100, 0);
  return drawn && clipped ? 0 : 6;
}

TEST(X11VideoTest, UyvyPicturesGoThroughAnXVideoPortScaledAndClippedToTheWindow) {
  // This style runs the test binary again for the child, so it starts without the connections and
  // threads of the parent.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The function's locals, the server among them, are destroyed when it returns; _Exit then ends
  // the child without running static destructors. Exit codes 2 to 6 name the failed step.
  EXPECT_EXIT(std::_Exit(DrawThroughXVideo()), ::testing::ExitedWithCode(0), "");
}

// Window, device and context are made while the server runs, and Stop then cuts them off. Drawing,
// IsWindow, PostMessage and creating another device must all report failure without ending the
// process. Codes 2 to 4 mean that the setup failed, 5 that an operation still succeeded.
TEST(X11ServerLossTest, OperationsFailOnceTheServerIsGone) {
  // The child must not use its HostDisplay after Stop, since Xlib's default handler exits the
  // process when a connection is lost. Leaving through _Exit also skips its destructor, which
  // would close that connection.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // In a fresh process of its own, against a server of its own.
  EXPECT_EXIT(
      {
        x11_test::TestXServer server;
        if (!server.Start()) std::exit(2);
        HostDisplay host;
        const Window window = host.MakeWindow(0, 0, 64, 64);
        std::unique_ptr<DisplayDevice> device;
        if (CreateDisplayDevice(&device) != kDisplayOk) std::exit(3);
        std::unique_ptr<DeviceContext> context = Windows().GetDC(Handle(window));
        if (!context) std::exit(4);
        server.Stop();
        const std::vector<uint16_t> picture = Quadrants();
        const bool failed =
            context->StretchRgb565(Rect{0, 0, 64, 48}, Rect{0, 0, 64, 48}, picture.data(), 64, 48) == 0 &&
            !Windows().IsWindow(Handle(window)) && !Windows().PostMessage(Handle(window), 1, 0, 0);
        std::unique_ptr<DisplayDevice> another;
        std::_Exit(failed && CreateDisplayDevice(&another) != kDisplayOk ? 0 : 5);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tolbex::platform
