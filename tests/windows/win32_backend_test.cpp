// The win32 platform backend against real Win32 windows, queues and timers.
#include "platform/win32/win32_api.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/display.h"
#include "platform/module.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "platform/timer.h"
#include "platform/win32/backends.h"

namespace tolbex::platform {
namespace {

// A top-level window of the test's own class, destroyed with the object.
class HostWindow {
 public:
  // Makes a visible window whose client area, not its outer frame, has the given size. From the
  // second window on the class is already registered; that call then fails and the existing class
  // is used.
  HostWindow(int width, int height) {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "TolbexTestWindow";
    windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    RegisterClassA(&windowClass);
    RECT frame{0, 0, width, height};
    // Grows the rectangle by borders and title bar. Its left and top turn negative, so the outer
    // size must be taken as right - left and bottom - top.
    AdjustWindowRect(&frame, WS_OVERLAPPEDWINDOW, FALSE);
    m_hwnd = CreateWindowExA(0, "TolbexTestWindow", "test", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10,
                             frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr,
                             windowClass.hInstance, nullptr);
  }
  // Windows lets only the creating thread destroy a window, so the object must end on the thread
  // that made it.
  ~HostWindow() { DestroyWindow(m_hwnd); }
  HWND Hwnd() const { return m_hwnd; }

 private:
  HWND m_hwnd = nullptr;
};

// Reads from the window's client area. The result is a COLORREF with red in the low byte, so
// compare it with RGB() and not with a 0x00RRGGBB value.
uint32_t PixelAt(HWND hwnd, int x, int y) {
  HDC dc = GetDC(hwnd);
  const COLORREF colour = GetPixel(dc, x, y);
  ReleaseDC(hwnd, dc);
  return colour;
}

TEST(Win32Windows, AnswersForHostWindowsAndPostsTheirMessages) {
  HostWindow host(320, 240);
  ASSERT_NE(host.Hwnd(), nullptr);
  WindowBackend& windows = win32::Win32Windows();
  EXPECT_TRUE(windows.IsWindow(host.Hwnd()));
  EXPECT_FALSE(windows.IsWindow(nullptr));
  Rect client;
  ASSERT_TRUE(windows.GetClientRect(host.Hwnd(), &client));
  EXPECT_EQ(client.Width(), 320);
  EXPECT_EQ(client.Height(), 240);

  ASSERT_TRUE(windows.PostMessage(host.Hwnd(), WM_USER + 7, 123, -1));
  MSG msg;
  // The filter takes only this one number, so messages that Windows itself posted to the window do
  // not get in the way.
  ASSERT_TRUE(PeekMessageA(&msg, host.Hwnd(), WM_USER + 7, WM_USER + 7, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 123u);
  EXPECT_EQ(msg.lParam, -1);
  EXPECT_FALSE(windows.PostMessage(reinterpret_cast<WindowHandle>(0x1234), WM_USER, 0, 0));
}

TEST(Win32Windows, StretchesRgb565PicturesAndDrawsText) {
  HostWindow host(64, 64);
  // A 2 x 2 picture: red, green / blue, white; its lower row only.
  const uint16_t picture[] = {0xF800, 0x07E0, 0x001F, 0xFFFF};
  {
    // Scoped so that the context is given back before PixelAt opens its own on the same window.
    std::unique_ptr<DeviceContext> dc = win32::Win32Windows().GetDC(host.Hwnd());
    ASSERT_NE(dc, nullptr);
    // The result is the number of source rows used: 2 for the whole picture, 1 for its lower row,
    // and 0 for a source rectangle 3 wide on a picture 2 wide.
    EXPECT_EQ(dc->StretchRgb565(Rect{0, 0, 64, 32}, Rect{0, 0, 2, 2}, picture, 2, 2), 2);
    EXPECT_EQ(dc->StretchRgb565(Rect{0, 32, 64, 64}, Rect{0, 1, 2, 2}, picture, 2, 2), 1);
    EXPECT_EQ(dc->StretchRgb565(Rect{0, 0, 8, 8}, Rect{0, 0, 3, 2}, picture, 2, 2), 0);
  }
  // The first picture fills 64 x 32, so each source pixel covers 32 x 16; the points lie well
  // inside those blocks. The lower row alone then fills y 32 to 64.
  EXPECT_EQ(PixelAt(host.Hwnd(), 8, 4), RGB(255, 0, 0));
  EXPECT_EQ(PixelAt(host.Hwnd(), 56, 4), RGB(0, 255, 0));
  EXPECT_EQ(PixelAt(host.Hwnd(), 8, 28), RGB(0, 0, 255));
  EXPECT_EQ(PixelAt(host.Hwnd(), 8, 48), RGB(0, 0, 255));
  EXPECT_EQ(PixelAt(host.Hwnd(), 56, 48), RGB(255, 255, 255));

  std::unique_ptr<DeviceContext> dc = win32::Win32Windows().GetDC(host.Hwnd());
  ASSERT_TRUE(dc->SelectFont(20));
  Size size;
  ASSERT_TRUE(dc->MeasureText("WW", 2, &size));
  EXPECT_GT(size.cx, 4);
  // The height passed to SelectFont is the height of the measured line.
  EXPECT_EQ(size.cy, 20);
  dc->SetTextColour(RGB(255, 255, 0));
  dc->SetBackgroundMode(kBackgroundTransparent);
  ASSERT_TRUE(dc->TextOut(2, 34, "WW", 2));
  dc.reset();
  // The yellow text stands on the blue and white row.
  int yellow = 0;
  for (int y = 34; y < 54; ++y) {
    for (int x = 2; x < 2 + size.cx; ++x) yellow += PixelAt(host.Hwnd(), x, y) == RGB(255, 255, 0);
  }
  EXPECT_GT(yellow, 10);
}

// Display-format pixels of an opaque colour (0x00RRGGBB) on a surface of
// that format.
uint32_t DisplayPixel(const PixelFormat& format, uint32_t rgb) {
  // Scales 0 to 255 to the width of the mask, with rounding. For the mask 0xF800 the shift is 11
  // and the top value 31, so 255 gives (255 * 31 + 127) / 255 = 31, placed as 0xF800.
  auto channel = [](uint32_t value, uint32_t mask) {
    // Without this check an empty mask would never end the search for its lowest bit.
    if (!mask) return 0u;
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    const uint32_t top = mask >> shift;
    return ((value * top + 127) / 255) << shift;
  };
  return channel((rgb >> 16) & 0xFF, format.redMask) | channel((rgb >> 8) & 0xFF, format.greenMask) |
         channel(rgb & 0xFF, format.blueMask);
}

TEST(Win32DirectDraw, BlitsDisplayFormatPicturesIntoTheClippedWindow) {
  HostWindow host(96, 64);
  std::unique_ptr<DisplayDevice> device;
  ASSERT_EQ(win32::CreateDirectDrawDevice(&device), kDisplayOk);
  ASSERT_EQ(device->SetCooperativeLevel(host.Hwnd(), kCooperativeNormal), kDisplayOk);
  DisplayCaps caps;
  ASSERT_EQ(device->GetCaps(&caps), kDisplayOk);
  EXPECT_TRUE(caps.caps & kDisplayCapsBlt);

  SurfaceDesc primaryDesc;
  primaryDesc.flags = kSurfaceDescCaps;
  primaryDesc.caps = kSurfaceCapsPrimary;
  std::unique_ptr<DisplaySurface> primary;
  ASSERT_EQ(device->CreateSurface(primaryDesc, &primary), kDisplayOk);
  std::shared_ptr<DisplayClipper> clipper;
  ASSERT_EQ(device->CreateClipper(&clipper), kDisplayOk);
  // A refused window must not spoil the clipper, which takes the real one next.
  EXPECT_NE(clipper->SetWindow(reinterpret_cast<WindowHandle>(0x1234)), kDisplayOk);
  ASSERT_EQ(clipper->SetWindow(host.Hwnd()), kDisplayOk);
  ASSERT_EQ(primary->SetClipper(clipper), kDisplayOk);

  // A 2 x 1 picture in the display's format: red, blue.
  SurfaceDesc pictureDesc;
  pictureDesc.flags = kSurfaceDescCaps | kSurfaceDescWidth | kSurfaceDescHeight;
  pictureDesc.caps = kSurfaceCapsOffscreenPlain | kSurfaceCapsSystemMemory;
  pictureDesc.width = 2;
  pictureDesc.height = 1;
  std::unique_ptr<DisplaySurface> picture;
  ASSERT_EQ(device->CreateSurface(pictureDesc, &picture), kDisplayOk);
  LockedSurface locked;
  ASSERT_EQ(picture->Lock(nullptr, kLockWait | kLockWriteOnly, &locked), kDisplayOk);
  ASSERT_TRUE(locked.pixelFormat.flags & kPixelFormatRgb);
  // The row is written as 32-bit values below, so any other depth has to stop the test here.
  ASSERT_EQ(locked.pixelFormat.rgbBitCount, 32u);
  auto* row = reinterpret_cast<uint32_t*>(locked.bits);
  row[0] = DisplayPixel(locked.pixelFormat, 0xFF0000);
  row[1] = DisplayPixel(locked.pixelFormat, 0x0000FF);
  // The bits may be used only until this call. The pixel format is a copy in locked and is read
  // again for the fill.
  ASSERT_EQ(picture->Unlock(), kDisplayOk);

  Point origin;
  // The primary surface is the whole screen, so the target rectangle needs the client area's
  // origin in screen coordinates.
  ASSERT_TRUE(win32::Win32Windows().ClientToScreen(host.Hwnd(), &origin));
  const Rect onScreen{origin.x, origin.y, origin.x + 96, origin.y + 64};
  // Two pixels stretch over 96 columns: red up to x 48 and blue from there, which puts x 10 and x
  // 80 on either side.
  ASSERT_EQ(primary->Blit(&onScreen, picture.get(), nullptr, kBlitWait, nullptr), kDisplayOk);
  EXPECT_EQ(PixelAt(host.Hwnd(), 10, 30), RGB(255, 0, 0));
  EXPECT_EQ(PixelAt(host.Hwnd(), 80, 30), RGB(0, 0, 255));

  // A colour fill of the picture, then a blit of its left half.
  BlitEffects fill;
  fill.fillColour = DisplayPixel(locked.pixelFormat, 0x00FF00);
  ASSERT_EQ(picture->Blit(nullptr, nullptr, nullptr, kBlitColourFill | kBlitWait, &fill), kDisplayOk);
  const Rect left{0, 0, 1, 1};
  ASSERT_EQ(primary->Blit(&onScreen, picture.get(), &left, kBlitWait, nullptr), kDisplayOk);
  // This point was blue before. It turns green only if the fill worked and the left pixel alone
  // was stretched over the whole window.
  EXPECT_EQ(PixelAt(host.Hwnd(), 80, 30), RGB(0, 255, 0));
  EXPECT_EQ(primary->IsLost(), kDisplayOk);

  // The device may go first: its surfaces keep working.
  device.reset();
  std::unique_ptr<DeviceContext> dc;
  ASSERT_EQ(picture->GetDC(&dc), kDisplayOk);
  const uint16_t white = 0xFFFF;
  EXPECT_EQ(dc->StretchRgb565(Rect{0, 0, 2, 1}, Rect{0, 0, 1, 1}, &white, 1, 1), 1);
  // DirectDraw keeps a surface locked while its context is out, so the context must go back before
  // the blit.
  dc.reset();
  ASSERT_EQ(primary->Blit(&onScreen, picture.get(), nullptr, kBlitWait, nullptr), kDisplayOk);
  EXPECT_EQ(PixelAt(host.Hwnd(), 10, 30), RGB(255, 255, 255));
}

TEST(Win32Threads, MessagesReachAThreadsNativeQueue) {
  std::atomic<uint32_t> seen{0};
  Thread thread;
  ASSERT_TRUE(thread.Start([&] {
    ThreadMessage message;
    while (GetThreadMessage(&message, kInfinite) && message.message != kQuitMessage) {
      seen += static_cast<uint32_t>(message.wParam);
    }
  }));
  // The queue exists once the thread has looked at it.
  while (!PostThreadMessage(thread.Id(), 3025, 5, 0)) Sleep(1);
  // The loop above ends at its first successful post, so 5 arrives exactly once, and 5 + 7 makes
  // the 12 expected below.
  ASSERT_TRUE(PostThreadMessage(thread.Id(), 3025, 7, 0));
  // Posted last, and the queue keeps its order, so both numbers are added before the thread leaves
  // its loop.
  ASSERT_TRUE(PostThreadMessage(thread.Id(), kQuitMessage, 0, 0));
  ASSERT_TRUE(thread.Join(5000));
  EXPECT_EQ(seen.load(), 12u);
  EXPECT_EQ(thread.Id(), 0u);

  ThreadMessage message;
  EXPECT_FALSE(GetThreadMessage(&message, 20));
}

TEST(Win32Timer, KillWaitsForTheCallbackInProgress) {
  std::atomic<bool> inside{false};
  std::atomic<int> after{0};
  std::atomic<bool> killed{false};
  const uint32_t id = TimeSetEvent(1, 1, [&] {
    inside = true;
    // Much longer than the 1 ms delay between setting and firing, so the kill below lands while
    // the callback is still running.
    Sleep(50);
    if (killed) ++after;  // the kill returned while this callback ran
    inside = false;
  });
  ASSERT_NE(id, 0u);
  while (!inside) Sleep(1);
  ASSERT_TRUE(TimeKillEvent(id));
  // Set only after the kill has returned. A callback still running then would see it after its
  // sleep and raise the after count.
  killed = true;
  EXPECT_FALSE(inside.load());
  Sleep(30);
  EXPECT_EQ(after.load(), 0);
  // The id is used up by the first kill, so a second one is refused.
  EXPECT_FALSE(TimeKillEvent(id));
}

TEST(Win32Timer, AnEventCanKillItselfFromItsCallback) {
  std::atomic<uint32_t> id{0};
  std::atomic<int> calls{0};
  // The callback can fire before TimeSetEvent has returned and id is stored, so it first waits for
  // a value other than 0.
  id = TimeSetEvent(2, 1, [&] {
    ++calls;
    while (id == 0) Sleep(0);
    // Called on the callback's own thread: a kill that waited for the callback in progress would
    // wait for itself here.
    TimeKillEvent(id);
  });
  ASSERT_NE(id.load(), 0u);
  while (calls == 0) Sleep(1);
  // Time enough for several more 2 ms periods, so a count still at 1 shows that the event has
  // stopped.
  Sleep(30);
  EXPECT_EQ(calls.load(), 1);
}

TEST(Win32Modules, LoadsTheCodecLibraryBesideThisModule) {
  EXPECT_EQ(ModuleFileName("qvavcodec"), "qvavcodec.dll");
  const std::string folder = OwnModuleFolder();
  ASSERT_FALSE(folder.empty());
  // The folder ends in a backslash, so a file name can be added to it directly.
  EXPECT_EQ(folder.back(), '\\');
  // qvavcodec.dll imports the FFmpeg DLLs beside it.
  ModuleHandle codec = LoadModule("qvavcodec");
  ASSERT_NE(codec, nullptr);
  EXPECT_NE(ResolveEntry(codec, "avcodec_find_decoder"), nullptr);
  EXPECT_EQ(ResolveEntry(codec, "no_such_entry"), nullptr);
  FreeModule(codec);
  EXPECT_EQ(LoadModule("no_such_library"), nullptr);
}

}  // namespace
}  // namespace tolbex::platform
