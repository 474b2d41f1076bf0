/*
 * Checks the virtual display device by drawing on its surfaces and comparing what the screen then
 * shows. SetUp() gives each test a device; most pictures are painted into an offscreen UYVY
 * surface through a lock and blitted to the primary surface. Blits to the primary use screen
 * coordinates, while Shoot() reads back in the coordinates of one window, so expected rects are
 * shifted by the window's position. The TolbexHost_ calls change conditions from outside the
 * device: its video memory, its formats, whether it can be created, and the loss of surfaces.
 */
#include "platform/virtual/display_device.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "display/display_support.h"
#include "platform/display.h"
#include "platform/window.h"
#include "tolbex_host.h"

namespace tolbex::platform {
namespace {

using display::testing::Shoot;
using display::testing::Snapshot;

class DisplayDeviceTest : public display::testing::DisplayTest {
 protected:
  void SetUp() override {
    DisplayTest::SetUp();
    // A fatal failure here makes gtest skip the test body, so tests use m_device without checking
    // it.
    ASSERT_EQ(CreateDisplayDevice(&m_device), kDisplayOk);
  }

  // Returns null on failure and leaves the result code in m_nLastResult. The pixel format is
  // always filled in but flagged only for uyvy; without the flag the surface takes the display's
  // own format. A placement of 0 leaves the choice of memory to the device.
  std::unique_ptr<DisplaySurface> Offscreen(int width, int height, bool uyvy, uint32_t placement = 0) {
    SurfaceDesc desc;
    desc.flags = kSurfaceDescCaps | kSurfaceDescWidth | kSurfaceDescHeight | (uyvy ? kSurfaceDescPixelFormat : 0);
    desc.width = width;
    desc.height = height;
    desc.caps = kSurfaceCapsOffscreenPlain | placement;
    desc.pixelFormat.flags = kPixelFormatFourcc;
    desc.pixelFormat.fourcc = kFourccUyvy;
    std::unique_ptr<DisplaySurface> surface;
    m_nLastResult = m_device->CreateSurface(desc, &surface);
    return surface;
  }

  std::unique_ptr<DisplaySurface> Primary() {
    SurfaceDesc desc;
    desc.flags = kSurfaceDescCaps;
    desc.caps = kSurfaceCapsPrimary;
    std::unique_ptr<DisplaySurface> surface;
    EXPECT_EQ(m_device->CreateSurface(desc, &surface), kDisplayOk);
    return surface;
  }

  std::unique_ptr<DisplayDevice> m_device;
  DisplayResult m_nLastResult = kDisplayOk;
};

// Fills a UYVY surface with one colour through a lock.
void PaintUyvy(DisplaySurface* surface, uint8_t y, uint8_t u, uint8_t v) {
  // A failed ASSERT leaves only this helper, not the calling test, which goes on with its next
  // statement.
  LockedSurface locked;
  ASSERT_EQ(surface->Lock(nullptr, kLockWait, &locked), kDisplayOk);
  ASSERT_GE(locked.pitch, locked.width * 2);
  for (int row = 0; row < locked.height; ++row) {
    // Rows are stepped by the pitch, which may be larger than the two bytes per pixel that the
    // width needs.
    uint8_t* p = locked.bits + row * locked.pitch;
    // Four bytes, U Y V Y, describe two pixels that share their chroma, so the surfaces painted
    // here have an even width.
    for (int pair = 0; pair < locked.width / 2; ++pair, p += 4) {
      p[0] = u;
      p[1] = y;
      p[2] = v;
      p[3] = y;
    }
  }
  ASSERT_EQ(surface->Unlock(), kDisplayOk);
}

TEST_F(DisplayDeviceTest, UyvyIsConvertedWithLimitedRangeBt601) {
  TOLBEX_HWND window = MakeWindow(0, 0, 30, 10);
  auto primary = Primary();
  auto surface = Offscreen(2, 2, true);
  ASSERT_TRUE(surface);
  struct {
    uint8_t y, u, v;
    uint32_t xrgb;
  } cases[] = {{16, 128, 128, 0x000000}, {235, 128, 128, 0xFFFFFF}, {126, 128, 128, 0x808080},
               {81, 90, 240, 0xFF0000},  {0, 128, 128, 0x000000},   {255, 128, 128, 0xFFFFFF}};
  for (const auto& c : cases) {
    PaintUyvy(surface.get(), c.y, c.u, c.v);
    Rect dest{0, 0, 30, 10};
    ASSERT_EQ(primary->Blit(&dest, surface.get(), nullptr, kBlitWait, nullptr), kDisplayOk);
    EXPECT_TRUE(Shoot(window).All(0, 0, 30, 10, c.xrgb)) << int(c.y) << " " << int(c.u) << " " << int(c.v);
  }
}

// The screen shows each picture as it was when it was blitted, and later
// drawings (blits, fills, GDI pictures) lie over earlier ones in their order,
// whatever happens to the surfaces afterwards.
TEST_F(DisplayDeviceTest, ScreenShowsWhatWasBlittedInTheOrderOfDrawing) {
  TOLBEX_HWND window = MakeWindow(10, 10, 40, 20);
  auto primary = Primary();
  auto surface = Offscreen(8, 8, true);
  ASSERT_TRUE(surface);
  // The window's whole area in screen coordinates: 40 x 20 pixels from (10, 10).
  const Rect whole{10, 10, 50, 30};
  PaintUyvy(surface.get(), 235, 128, 128);
  ASSERT_EQ(primary->Blit(&whole, surface.get(), nullptr, kBlitWait, nullptr), kDisplayOk);
  // Repainting the source after its blit must not reach the screen, so the window is still
  // expected to be white.
  PaintUyvy(surface.get(), 16, 128, 128);
  EXPECT_TRUE(Shoot(window).All(0, 0, 40, 20, 0xFFFFFF));

  // Screen columns 10 to 30 are window columns 0 to 20; they turn black, as the surface now holds
  // luma 16.
  const Rect leftHalf{10, 10, 30, 30};
  ASSERT_EQ(primary->Blit(&leftHalf, surface.get(), nullptr, kBlitWait, nullptr), kDisplayOk);
  const Rect rightQuarter{40, 10, 50, 30};
  BlitEffects blue{0, 0x0000FF};
  ASSERT_EQ(primary->Blit(&rightQuarter, nullptr, nullptr, kBlitColourFill, &blue), kDisplayOk);
  // 0x07E0 sets all six green bits of RGB565. The device context below takes window coordinates,
  // unlike the blits.
  const std::vector<uint16_t> green(4 * 4, 0x07E0);
  std::unique_ptr<DeviceContext> dc = Windows().GetDC(window);
  ASSERT_TRUE(dc);
  ASSERT_EQ(dc->StretchRgb565(Rect{10, 0, 30, 10}, Rect{0, 0, 4, 4}, green.data(), 4, 4), 4);
  // The source goes before the screen is read, so the shot shows that drawn pictures do not depend
  // on it.
  surface.reset();
  const Snapshot shot = Shoot(window);
  // From the left: black from the second blit, then green across columns 10 to 30 in the upper
  // half. Below the green, columns 10 to 20 are still black and 20 to 30 still white from the
  // first blit. The blue fill takes the last ten columns.
  EXPECT_TRUE(shot.All(0, 0, 10, 20, 0));
  EXPECT_TRUE(shot.All(10, 0, 30, 10, 0x00FF00));
  EXPECT_TRUE(shot.All(10, 10, 20, 20, 0));
  EXPECT_TRUE(shot.All(20, 10, 30, 20, 0xFFFFFF));
  EXPECT_TRUE(shot.All(30, 0, 40, 20, 0x0000FF));

  // A picture over the whole window covers all that lay there.
  auto again = Offscreen(8, 8, true);
  PaintUyvy(again.get(), 235, 128, 128);
  ASSERT_EQ(primary->Blit(&whole, again.get(), nullptr, kBlitWait, nullptr), kDisplayOk);
  EXPECT_TRUE(Shoot(window).All(0, 0, 40, 20, 0xFFFFFF));
}

TEST_F(DisplayDeviceTest, ClipperKeepsBlitsInsideItsWindow) {
  TOLBEX_HWND inside = MakeWindow(100, 100, 50, 50);
  TOLBEX_HWND beside = MakeWindow(150, 100, 50, 50);
  auto primary = Primary();
  std::shared_ptr<DisplayClipper> clipper;
  ASSERT_EQ(m_device->CreateClipper(&clipper), kDisplayOk);
  ASSERT_EQ(clipper->SetWindow(inside), kDisplayOk);
  ASSERT_EQ(primary->SetClipper(clipper), kDisplayOk);
  clipper.reset();  // the primary keeps it

  auto surface = Offscreen(8, 8, true);
  PaintUyvy(surface.get(), 235, 128, 128);
  // Covers both windows completely, so only the clipper can keep the second one black.
  Rect dest{90, 90, 210, 160};
  ASSERT_EQ(primary->Blit(&dest, surface.get(), nullptr, kBlitWait, nullptr), kDisplayOk);
  EXPECT_TRUE(Shoot(inside).All(0, 0, 50, 50, 0xFFFFFF));
  EXPECT_TRUE(Shoot(beside).All(0, 0, 50, 50, 0));

  BlitEffects fill{0, 0x0000FF};
  // A null destination means the whole primary, and the clipper must limit that fill too.
  ASSERT_EQ(primary->Blit(nullptr, nullptr, nullptr, kBlitColourFill, &fill), kDisplayOk);
  EXPECT_TRUE(Shoot(inside).All(0, 0, 50, 50, 0x0000FF));
  EXPECT_TRUE(Shoot(beside).All(0, 0, 50, 50, 0));
}

TEST_F(DisplayDeviceTest, OffscreenRectanglesMustLieInsideTheSurface) {
  auto surface = Offscreen(16, 8, true);
  ASSERT_TRUE(surface);
  BlitEffects fill{0, 0xF080};
  // Reaches two pixels past every edge. An offscreen surface refuses such a rect, whereas the
  // primary above had its blit cut to the clipper's window.
  Rect outside{-2, -2, 18, 10};
  EXPECT_EQ(surface->Blit(&outside, nullptr, nullptr, kBlitColourFill, &fill), kDisplayInvalidRect);
  Rect inside{2, 1, 4, 2};
  ASSERT_EQ(surface->Blit(&inside, nullptr, nullptr, kBlitColourFill, &fill), kDisplayOk);
  LockedSurface locked;
  ASSERT_EQ(surface->Lock(nullptr, kLockWait, &locked), kDisplayOk);
  EXPECT_EQ(locked.pixelFormat.fourcc, kFourccUyvy);
  LockedSurface again;
  EXPECT_NE(surface->Lock(nullptr, kLockWait, &again), kDisplayOk) << "locked once at a time";
  // Pixels 2 and 3 of row 1 hold the fill: chroma 0x80, luma 0xF0.
  const uint8_t* row = locked.bits + locked.pitch;
  // At two bytes per pixel, pixels 2 and 3 are bytes 4 to 7. Byte 3 belongs to pixel 1 and byte 9
  // to pixel 4, so both must still hold the zero of a new surface.
  EXPECT_EQ(row[4], 0x80);
  EXPECT_EQ(row[5], 0xF0);
  EXPECT_EQ(row[7], 0xF0);
  EXPECT_EQ(row[9], 0x00);
  EXPECT_EQ(row[3], 0x00);
  ASSERT_EQ(surface->Unlock(), kDisplayOk);
}

TEST_F(DisplayDeviceTest, VideoMemoryRunsOutAndSystemMemoryDoesNot) {
  TolbexHost_SetDisplayVideoMemory(64);  // KB
  // 704 x 576 pixels at two bytes each need 811008 bytes, or 792 KB, far more than the 64 KB set
  // above. Asking for video memory by name must fail rather than fall back.
  auto big = Offscreen(704, 576, true, kSurfaceCapsVideoMemory);
  EXPECT_EQ(m_nLastResult, kDisplayOutOfVideoMemory);
  EXPECT_FALSE(big);
  auto system = Offscreen(704, 576, true, kSurfaceCapsSystemMemory);
  ASSERT_TRUE(system);
  // With no placement asked for, the device falls back to system memory, and the surface's
  // description must say so.
  auto anywhere = Offscreen(704, 576, true);
  ASSERT_TRUE(anywhere);
  SurfaceDesc desc;
  ASSERT_EQ(anywhere->GetSurfaceDesc(&desc), kDisplayOk);
  EXPECT_EQ(desc.caps & (kSurfaceCapsSystemMemory | kSurfaceCapsVideoMemory), kSurfaceCapsSystemMemory);
  // A small one still fits, and its memory comes back when it goes.
  auto small = Offscreen(16, 16, true, kSurfaceCapsVideoMemory);
  ASSERT_TRUE(small);
  DisplayCaps caps;
  ASSERT_EQ(m_device->GetCaps(&caps), kDisplayOk);
  const uint64_t freeWithSmall = caps.videoMemoryFree;
  small.reset();
  ASSERT_EQ(m_device->GetCaps(&caps), kDisplayOk);
  EXPECT_GT(caps.videoMemoryFree, freeWithSmall);
}

TEST_F(DisplayDeviceTest, WithoutFourccBlitsThereAreNoUyvySurfaces) {
  ASSERT_EQ(TolbexHost_SetDisplayOptions(0, 16, 1), 1);
  // The device from SetUp() was made under the earlier options, so a new one replaces it.
  ASSERT_EQ(CreateDisplayDevice(&m_device), kDisplayOk);
  DisplayCaps caps;
  ASSERT_EQ(m_device->GetCaps(&caps), kDisplayOk);
  EXPECT_EQ(caps.caps & (kDisplayCapsBlt | kDisplayCapsBltFourcc), kDisplayCapsBlt);
  EXPECT_FALSE(Offscreen(16, 16, true));
  // Without a pixel format of its own the surface follows the 16-bit display, whose red mask
  // 0xF800 is that of RGB565.
  auto rgb = Offscreen(16, 16, false);
  ASSERT_TRUE(rgb);
  SurfaceDesc desc;
  ASSERT_EQ(rgb->GetSurfaceDesc(&desc), kDisplayOk);
  EXPECT_EQ(desc.pixelFormat.rgbBitCount, 16u);
  EXPECT_EQ(desc.pixelFormat.redMask, 0xF800u);
  EXPECT_EQ(TolbexHost_SetDisplayOptions(1, 8, 1), 0) << "no 8-bit displays";
}

TEST_F(DisplayDeviceTest, LostSurfacesFailUntilRestored) {
  auto primary = Primary();
  auto surface = Offscreen(16, 16, true);
  TolbexHost_LoseSurfaces();
  // Made after the loss, so it is usable while the older surfaces are not. The blit below
  // therefore fails because of its lost destination, not its source.
  auto later = Offscreen(16, 16, true);
  LockedSurface locked;
  EXPECT_EQ(surface->Lock(nullptr, kLockWait, &locked), kDisplaySurfaceLost);
  EXPECT_EQ(primary->Blit(nullptr, later.get(), nullptr, kBlitWait, nullptr), kDisplaySurfaceLost);
  EXPECT_EQ(later->IsLost(), kDisplayOk) << "made after the loss";
  // One call brings back both the primary and the offscreen surface; neither has to be created
  // again.
  ASSERT_EQ(m_device->RestoreAllSurfaces(), kDisplayOk);
  EXPECT_EQ(surface->Lock(nullptr, kLockWait, &locked), kDisplayOk);
  EXPECT_EQ(surface->Unlock(), kDisplayOk);
  EXPECT_EQ(primary->IsLost(), kDisplayOk);
}

TEST_F(DisplayDeviceTest, UnavailableBackendCreatesNoDevice) {
  ASSERT_EQ(TolbexHost_SetDisplayOptions(1, 32, 0), 1);
  std::unique_ptr<DisplayDevice> device;
  EXPECT_NE(CreateDisplayDevice(&device), kDisplayOk);
  // The earlier failure must not stick: once the backend is available again, the same pointer
  // receives a device.
  ASSERT_EQ(TolbexHost_SetDisplayOptions(1, 32, 1), 1);
  EXPECT_EQ(CreateDisplayDevice(&device), kDisplayOk);
  EXPECT_STREQ(device->Name(), "virtual");
}

}  // namespace
}  // namespace tolbex::platform
