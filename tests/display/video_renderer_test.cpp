/*
 * Drives a VideoRenderer on the host's virtual display and judges it mainly by the pixels read
 * back from its window. A typical test makes a window, binds it with Init, hands over a picture
 * with Draw and compares a Snapshot with the colour Bt601 predicts. DirectDraw tests pass UYVY
 * pictures, tests on the GDI path RGB565 ones. A test that needs another path changes the display
 * settings before Init, after which RenderMode tells what was chosen. Later groups read the
 * picture surface back, probe the display and save a window as a PNG.
 */
#include "display/video_renderer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "display/display_support.h"
#include "platform/window.h"
#include "scratch_folder.h"
#include "tolbex.h"
#include "tolbex_host.h"

namespace tolbex::display {
namespace {

using testing::Bt601;
using testing::FillUyvy;
using testing::Shoot;
using testing::Snapshot;
using testing::SolidUyvy;

constexpr uint32_t kBlack = 0;
constexpr uint32_t kWhite = 0xFFFFFF;

// The renderer is a member of the fixture, so its destructor runs after TearDown has already
// destroyed the windows. It therefore has to cope with a bound window that is gone.
class VideoRendererTest : public testing::DisplayTest {
 protected:
  VideoRenderer m_renderer;
};

// --- DirectDraw path ------------------------------------------------------

TEST_F(VideoRendererTest, StretchedPictureFillsTheWindowButATwoPixelBorder) {
  TOLBEX_HWND window = MakeWindow(10, 10, 360, 300);
  ASSERT_EQ(m_renderer.Init(window, 704, 576), 1);
  ASSERT_EQ(m_renderer.RenderMode(), kRenderModeDirectDraw);
  auto picture = SolidUyvy(704, 576, 235);
  ASSERT_EQ(m_renderer.Draw(picture.data(), picture.size(), 1, 0, 1), 1);

  Snapshot shot = Shoot(window);
  // Right and bottom edges are exclusive: 2 to 358 by 2 to 298 is the 356 x 296 area inside the
  // border. The picture's own aspect plays no part while stretching is on, which is how the
  // renderer starts.
  EXPECT_TRUE(shot.All(2, 2, 358, 298, kWhite));
  EXPECT_TRUE(shot.All(0, 0, 360, 2, kBlack));
  EXPECT_TRUE(shot.All(0, 298, 360, 300, kBlack));
  EXPECT_TRUE(shot.All(0, 0, 2, 300, kBlack));
  EXPECT_TRUE(shot.All(358, 0, 360, 300, kBlack));
}

TEST_F(VideoRendererTest, OneFieldPictureKeepsTheAspectOfTheFullFrame) {
  TOLBEX_HWND window = MakeWindow(10, 10, 400, 400);
  // A 704 x 288 picture counts as one field, so its height is doubled for the aspect. Taken as it
  // is, it would be only 396 x 288 / 704 = 162 rows high.
  ASSERT_EQ(m_renderer.Init(window, 704, 288), 1);
  m_renderer.SetStretch(0);
  auto picture = SolidUyvy(704, 288, 235);
  ASSERT_EQ(m_renderer.Draw(picture.data(), picture.size(), 1, 0, 1), 1);

  // 396 x 396 inside the border; at 704 x 576 the picture is 396 x 324,
  // centred: rows 38 to 361.
  Snapshot shot = Shoot(window);
  EXPECT_TRUE(shot.All(2, 38, 398, 362, kWhite));
  EXPECT_TRUE(shot.All(0, 0, 400, 38, kBlack));
  EXPECT_TRUE(shot.All(0, 362, 400, 400, kBlack));
  EXPECT_TRUE(shot.All(0, 38, 2, 362, kBlack));
}

TEST_F(VideoRendererTest, TallPictureInKeepAspectIsCentredHorizontally) {
  TOLBEX_HWND window = MakeWindow(10, 10, 404, 204);
  // At the full width of 400 this picture would need 400 x 576 / 352 = 654 rows, more than the 200
  // there are. The height therefore sets the scale and the black bars go left and right.
  ASSERT_EQ(m_renderer.Init(window, 352, 576), 1);
  m_renderer.SetStretch(0);
  auto picture = SolidUyvy(352, 576, 235);
  ASSERT_EQ(m_renderer.Draw(picture.data(), picture.size(), 1, 0, 1), 1);
  // 400 x 200 inside the border: 200 high, 200 x 352 / 576 = 122 wide, left
  // at 2 + (400 - 122) / 2 = 141.
  Snapshot shot = Shoot(window);
  EXPECT_TRUE(shot.All(141, 2, 263, 202, kWhite));
  EXPECT_EQ(shot.At(140, 100), kBlack);
  EXPECT_EQ(shot.At(263, 100), kBlack);
}

// One way to cut a part out of a larger picture: layoutCount and partIndex go to Draw, subtype to
// SetStreamSubtype.
struct PartCase {
  const char* name;
  int layoutCount;
  int subtype;
  int partIndex;
  int pictureWidth;   // of the whole picture handed over
  int pictureHeight;  //
  // For a half this is only the first of its two quadrants; the test derives the second as
  // quadrant + 2 or quadrant + 1.
  int quadrant;       // which quadrant of the picture the window shows
};

// GoogleTest finds this overload by argument-dependent lookup and prints the name instead of the
// struct's raw bytes.
void PrintTo(const PartCase& c, std::ostream* os) { *os << c.name; }

// The whole picture has four quadrants of different grey.
class PartTest : public VideoRendererTest, public ::testing::WithParamInterface<PartCase> {};

TEST_P(PartTest, ShowsTheSelectedPartOfTheWholePicture) {
  const PartCase& c = GetParam();
  const uint8_t lumas[4] = {40, 90, 140, 190};
  std::vector<uint8_t> picture(static_cast<size_t>(c.pictureWidth) * c.pictureHeight * 2);
  const int halfW = c.pictureWidth / 2, halfH = c.pictureHeight / 2;
  // Quadrants are numbered row by row: bit 0 selects the right half, q / 2 the lower one. Each has
  // its own luma, so a part cut from the wrong place shows as a wrong colour.
  for (int q = 0; q < 4; ++q)
    FillUyvy(&picture, c.pictureWidth, (q & 1) * halfW, (q / 2) * halfH, halfW, halfH, lumas[q]);

  // Three or more views halve both directions. With fewer, subtype 7 halves the width and other
  // subtypes the height: the stacked cases cut 704 x 576 into parts of 704 x 288.
  const int partWidth = c.layoutCount >= 3 || (c.subtype == 7) ? halfW : c.pictureWidth;
  const int partHeight = c.layoutCount >= 3 || (c.subtype != 7) ? halfH : c.pictureHeight;
  TOLBEX_HWND window = MakeWindow(10, 10, partWidth + 4, partHeight + 4);
  m_renderer.SetStreamSubtype(c.subtype);
  // Init gets the size of one part, while Draw gets the whole picture and works out from layout
  // and index where the part starts.
  ASSERT_EQ(m_renderer.Init(window, partWidth, partHeight), 1);
  ASSERT_EQ(m_renderer.Draw(picture.data(), picture.size(), c.layoutCount, c.partIndex, 1), 1);

  Snapshot shot = Shoot(window);
  const uint32_t expected = Bt601(lumas[c.quadrant], 128, 128);
  if (c.layoutCount >= 3) {
    EXPECT_TRUE(shot.All(2, 2, partWidth + 2, partHeight + 2, expected)) << c.name;
  } else if (c.subtype == 7) {
    // A half as wide as the picture: two quadrants stacked.
    EXPECT_TRUE(shot.All(2, 2, partWidth + 2, partHeight / 2 + 2, expected)) << c.name;
    // For the left half of a side-by-side picture this is quadrant 2, luma 140, below quadrant 0
    // with luma 40.
    EXPECT_TRUE(shot.All(2, partHeight / 2 + 2, partWidth + 2, partHeight + 2, Bt601(lumas[c.quadrant + 2], 128, 128)))
        << c.name;
  } else {
    // A half as high: two quadrants side by side.
    EXPECT_TRUE(shot.All(2, 2, partWidth / 2 + 2, partHeight + 2, expected)) << c.name;
    // For the lower half of a stacked picture the quadrant is 2, so luma 140 is on the left and
    // 190 on the right.
    EXPECT_TRUE(shot.All(partWidth / 2 + 2, 2, partWidth + 2, partHeight + 2, Bt601(lumas[c.quadrant + 1], 128, 128)))
        << c.name;
  }
}

// Three views use the same 2 x 2 grid as four, so index 3 is valid there as well. The last case
// shows that a layout count of 1 still follows the part index: part 1 is the lower half.
INSTANTIATE_TEST_SUITE_P(Layouts, PartTest,
                         ::testing::Values(PartCase{"mosaic top left", 4, 0, 0, 1408, 576, 0},
                                           PartCase{"mosaic top right", 4, 0, 1, 1408, 576, 1},
                                           PartCase{"mosaic bottom left", 4, 0, 2, 1408, 576, 2},
                                           PartCase{"mosaic bottom right", 4, 0, 3, 1408, 576, 3},
                                           PartCase{"three views as a mosaic", 3, 0, 3, 704, 576, 3},
                                           PartCase{"side by side, left", 2, 7, 0, 1408, 576, 0},
                                           PartCase{"side by side, right", 2, 7, 1, 1408, 576, 1},
                                           PartCase{"stacked, upper", 2, 0, 0, 704, 576, 0},
                                           PartCase{"stacked, lower", 2, 0, 1, 704, 576, 2},
                                           PartCase{"one picture, lower", 1, 0, 1, 704, 576, 2}));

TEST_F(VideoRendererTest, PartIndexOutsideTheLayoutCopiesNothing) {
  TOLBEX_HWND window = MakeWindow(10, 10, 708, 292);
  ASSERT_EQ(m_renderer.Init(window, 704, 288), 1);
  auto first = SolidUyvy(704, 288, 100);
  ASSERT_EQ(m_renderer.Draw(first.data(), first.size(), 1, 0, 1), 1);
  auto mosaic = SolidUyvy(1408, 576, 200);
  // A mosaic of four has parts 0 to 3, so 4 is one past the end. Draw still returns 1 and shows
  // what the surface held before; a caller cannot tell from the result that nothing was copied.
  ASSERT_EQ(m_renderer.Draw(mosaic.data(), mosaic.size(), 4, 4, 1), 1);
  EXPECT_TRUE(Shoot(window).All(2, 2, 706, 290, Bt601(100, 128, 128)));
}

TEST_F(VideoRendererTest, OldPictureIsShownAgainWithoutCopyingTheNewOne) {
  TOLBEX_HWND window = MakeWindow(10, 10, 180, 148);
  ASSERT_EQ(m_renderer.Init(window, 176, 144), 1);
  auto first = SolidUyvy(176, 144, 60);
  auto second = SolidUyvy(176, 144, 200);
  ASSERT_EQ(m_renderer.Draw(first.data(), first.size(), 1, 0, 1), 1);
  TolbexHost_SetScreenSize(1920, 1080);  // clears what was shown
  // The last argument 0 says that this is no new picture. The pointer and size are then not used
  // for copying, which is why null and 0 work just as well below. With the screen cleared first,
  // the old picture can only be there because Draw painted it again.
  ASSERT_EQ(m_renderer.Draw(second.data(), second.size(), 1, 0, 0), 1);
  EXPECT_TRUE(Shoot(window).All(2, 2, 178, 146, Bt601(60, 128, 128)));
  ASSERT_EQ(m_renderer.Draw(nullptr, 0, 1, 0, 0), 1);
  EXPECT_TRUE(Shoot(window).All(2, 2, 178, 146, Bt601(60, 128, 128)));
}

TEST_F(VideoRendererTest, RegionIsFilledBrightOnEveryDrawInBlocksOfThePicture) {
  // One window pixel per picture pixel, 2 pixels in.
  TOLBEX_HWND window = MakeWindow(10, 10, 708, 580);
  ASSERT_EQ(m_renderer.Init(window, 704, 576), 1);
  auto picture = SolidUyvy(704, 576, 60);
  // Luma 0xF0 gives (298 * 224 + 128) >> 8 = 261, which is clamped to 255, so the fill is expected
  // as plain white.
  const uint32_t grey = Bt601(60, 128, 128), bright = Bt601(0xF0, 0x80, 0x80);
  // Pictures wider than 400 pixels count in blocks of 24 x 24.
  m_renderer.SetRegion(1, 3, 1, 2);
  ASSERT_EQ(m_renderer.Draw(picture.data(), picture.size(), 1, 0, 1), 1);
  Snapshot shot = Shoot(window);
  // The arguments are left, right, top and bottom in blocks, with right and bottom exclusive.
  // Blocks 1 to 3 by 1 to 2 are columns 24 to 71 and rows 24 to 47, moved by the 2-pixel border.
  EXPECT_TRUE(shot.All(2 + 24, 2 + 24, 2 + 72, 2 + 48, bright));
  EXPECT_EQ(shot.At(2 + 23, 2 + 30), grey);
  EXPECT_EQ(shot.At(2 + 72, 2 + 30), grey);
  EXPECT_EQ(shot.At(2 + 30, 2 + 48), grey);

  // Redrawing the old picture fills the new region too, and keeps the old fill.
  m_renderer.SetRegion(10, 11, 10, 11);
  // The fill goes into the stored picture, so it stays through redraws until a new picture is
  // copied over it. That is why the empty region further down is tested with a new picture.
  ASSERT_EQ(m_renderer.Draw(nullptr, 0, 1, 0, 0), 1);
  shot = Shoot(window);
  EXPECT_TRUE(shot.All(2 + 240, 2 + 240, 2 + 264, 2 + 264, bright));
  EXPECT_TRUE(shot.All(2 + 24, 2 + 24, 2 + 72, 2 + 48, bright));

  // An empty region (left = right) fills nothing.
  m_renderer.SetRegion(5, 5, 0, 4);
  ASSERT_EQ(m_renderer.Draw(picture.data(), picture.size(), 1, 0, 1), 1);
  EXPECT_TRUE(Shoot(window).All(2, 2, 706, 578, grey));
}

TEST_F(VideoRendererTest, RegionIsClampedIntoThePicture) {
  TOLBEX_HWND window = MakeWindow(10, 10, 708, 580);
  ASSERT_EQ(m_renderer.Init(window, 704, 576), 1);
  auto picture = SolidUyvy(704, 576, 60);
  const uint32_t grey = Bt601(60, 128, 128), bright = Bt601(0xF0, 0x80, 0x80);
  m_renderer.SetRegion(0, 1000000, 0, 1000000);
  ASSERT_EQ(m_renderer.Draw(picture.data(), picture.size(), 1, 0, 1), 1);
  // Right and bottom edges move to the last column and row (exclusive).
  Snapshot shot = Shoot(window);
  // The clamped edges are 703 and 575. Being exclusive, they leave column 703 and row 575 grey
  // even for a region far larger than the picture.
  EXPECT_TRUE(shot.All(2, 2, 2 + 703, 2 + 575, bright));
  EXPECT_TRUE(shot.All(2 + 703, 2, 2 + 704, 2 + 576, grey));
  EXPECT_TRUE(shot.All(2, 2 + 575, 2 + 704, 2 + 576, grey));
}

TEST_F(VideoRendererTest, StreamTypeOneCountsSmallBlocksAndTypeTwoFillsNoRegion) {
  TOLBEX_HWND window = MakeWindow(10, 10, 356, 292);
  const uint32_t bright = Bt601(0xF0, 0x80, 0x80);
  m_renderer.SetStreamType(1);
  ASSERT_EQ(m_renderer.Init(window, 352, 288), 1);
  auto picture = SolidUyvy(352, 288, 60);
  m_renderer.SetRegion(1, 2, 1, 2);  // 6 x 6 blocks
  ASSERT_EQ(m_renderer.Draw(picture.data(), picture.size(), 1, 0, 1), 1);
  Snapshot shot = Shoot(window);
  // With blocks of 6, block 1 covers pixels 6 to 11. Blocks of 12 would put the fill at 12 to 23
  // and leave this square grey.
  EXPECT_TRUE(shot.All(2 + 6, 2 + 6, 2 + 12, 2 + 12, bright));
  EXPECT_NE(shot.At(2 + 12, 2 + 6), bright);

  // The type changes without another Init and counts from the next Draw. The new picture also
  // wipes out the earlier fill, so the whole area must be grey.
  m_renderer.SetStreamType(2);
  m_renderer.SetRegion(1, 2, 1, 2);  // 12 x 12 blocks, but never filled
  ASSERT_EQ(m_renderer.Draw(picture.data(), picture.size(), 1, 0, 1), 1);
  EXPECT_TRUE(Shoot(window).All(2, 2, 354, 290, Bt601(60, 128, 128)));
}

TEST_F(VideoRendererTest, ShortPictureCopiesOnlyTheRowsItHas) {
  TOLBEX_HWND window = MakeWindow(10, 10, 180, 148);
  ASSERT_EQ(m_renderer.Init(window, 176, 144), 1);
  auto first = SolidUyvy(176, 144, 60);
  ASSERT_EQ(m_renderer.Draw(first.data(), first.size(), 1, 0, 1), 1);
  // Half a picture, in a buffer of exactly that size.
  std::vector<uint8_t> half(176 * 72 * 2);
  FillUyvy(&half, 176, 0, 0, 176, 72, 200);
  // The size is in bytes and limits the copy: a row takes 176 x 2 = 352 bytes, so 25344 bytes are
  // 72 rows. The rows below keep the first picture and Draw still returns 1, unlike on the GDI
  // path, where a short picture is refused.
  ASSERT_EQ(m_renderer.Draw(half.data(), half.size(), 1, 0, 1), 1);
  Snapshot shot = Shoot(window);
  EXPECT_TRUE(shot.All(2, 2, 178, 2 + 72, Bt601(200, 128, 128)));
  EXPECT_TRUE(shot.All(2, 2 + 72, 178, 146, Bt601(60, 128, 128)));
  // The lower part of a stacked pair that is not there at all.
  ASSERT_EQ(m_renderer.Draw(half.data(), half.size(), 2, 1, 1), 1);
}

TEST_F(VideoRendererTest, LostSurfacesAreRestoredAndTheNextPictureShows) {
  TOLBEX_HWND window = MakeWindow(10, 10, 180, 148);
  ASSERT_EQ(m_renderer.Init(window, 176, 144), 1);
  auto first = SolidUyvy(176, 144, 60);
  auto second = SolidUyvy(176, 144, 200);
  ASSERT_EQ(m_renderer.Draw(first.data(), first.size(), 1, 0, 1), 1);
  TolbexHost_LoseSurfaces();
  // The Draw that meets lost surfaces restores them but drops its picture and returns 0, leaving
  // the old pixels in the window. The caller has to hand the picture over again.
  EXPECT_EQ(m_renderer.Draw(second.data(), second.size(), 1, 0, 1), 0) << "the lost frame is not shown";
  EXPECT_TRUE(Shoot(window).All(2, 2, 178, 146, Bt601(60, 128, 128)));
  EXPECT_EQ(m_renderer.Draw(second.data(), second.size(), 1, 0, 1), 1);
  EXPECT_TRUE(Shoot(window).All(2, 2, 178, 146, Bt601(200, 128, 128)));
}

TEST_F(VideoRendererTest, DrawCallbackGetsTheScreenContextAfterEachNewPicture) {
  TOLBEX_HWND window = MakeWindow(100, 50, 180, 148);
  struct Calls {
    int count = 0;
    void* context = nullptr;
  };
  // A lambda must be free of captures to convert to a plain function pointer, so it can reach the
  // counters only through static storage. They are reset below because static values outlive a
  // single run of the test.
  static Calls calls;
  calls = Calls{};
  auto callback = [](void* context, intptr_t value) TOLBEX_CALL {
    ++calls.count;
    calls.context = context;
    // The host draws its overlay in screen coordinates: a red square over
    // the window's top-left picture corner.
    const std::vector<uint16_t> red(16, 0xF800);
    auto* dc = static_cast<platform::DeviceContext*>(context);
    // The value handed back is the 110 given to SetDrawCallback, used as screen x. With the window
    // at (100, 50), screen (110, 60) is client (10, 10), and the 4 x 4 square ends before (14,
    // 14).
    dc->StretchRgb565(platform::Rect{static_cast<int32_t>(value), 60, static_cast<int32_t>(value) + 4, 64},
                      platform::Rect{0, 0, 4, 4}, red.data(), 4, 4);
  };
  // The callback is set before any window is bound, and Init must keep it.
  m_renderer.SetDrawCallback(callback, 110);
  ASSERT_EQ(m_renderer.Init(window, 176, 144), 1);
  auto picture = SolidUyvy(176, 144, 60);
  ASSERT_EQ(m_renderer.Draw(picture.data(), picture.size(), 1, 0, 1), 1);
  EXPECT_EQ(calls.count, 1);
  EXPECT_NE(calls.context, nullptr);
  Snapshot shot = Shoot(window);
  EXPECT_TRUE(shot.All(10, 10, 14, 14, 0xFF0000));
  EXPECT_EQ(shot.At(14, 14), Bt601(60, 128, 128));
  ASSERT_EQ(m_renderer.Draw(nullptr, 0, 1, 0, 0), 1);
  EXPECT_EQ(calls.count, 1) << "a picture shown again is no new picture";
}

TEST_F(VideoRendererTest, ReleaseBlanksThePictureAndUnbinds) {
  TOLBEX_HWND window = MakeWindow(10, 10, 180, 148);
  ASSERT_EQ(m_renderer.Init(window, 176, 144), 1);
  auto picture = SolidUyvy(176, 144, 200);
  ASSERT_EQ(m_renderer.Draw(picture.data(), picture.size(), 1, 0, 1), 1);
  // Release blanks the whole client area, border included, and from then on Draw returns 0 until
  // the next Init.
  m_renderer.Release();
  EXPECT_TRUE(Shoot(window).All(0, 0, 180, 148, kBlack));
  EXPECT_EQ(m_renderer.Draw(picture.data(), picture.size(), 1, 0, 1), 0);
  // Bound again, it draws again.
  ASSERT_EQ(m_renderer.Init(window, 176, 144), 1);
  EXPECT_EQ(m_renderer.Draw(picture.data(), picture.size(), 1, 0, 1), 1);
}

TEST_F(VideoRendererTest, BindingAnotherWindowBlanksTheFirst) {
  TOLBEX_HWND first = MakeWindow(10, 10, 180, 148);
  TOLBEX_HWND second = MakeWindow(300, 10, 180, 148);
  ASSERT_EQ(m_renderer.Init(first, 176, 144), 1);
  auto picture = SolidUyvy(176, 144, 200);
  ASSERT_EQ(m_renderer.Draw(picture.data(), picture.size(), 1, 0, 1), 1);
  // There is no Release in between: Init itself has to blank the window it leaves. The last check
  // makes sure that the following Draw does not reach the first window again.
  ASSERT_EQ(m_renderer.Init(second, 176, 144), 1);
  EXPECT_TRUE(Shoot(first).All(0, 0, 180, 148, kBlack));
  ASSERT_EQ(m_renderer.Draw(picture.data(), picture.size(), 1, 0, 1), 1);
  EXPECT_TRUE(Shoot(second).All(2, 2, 178, 146, Bt601(200, 128, 128)));
  EXPECT_TRUE(Shoot(first).All(0, 0, 180, 148, kBlack));
}

TEST_F(VideoRendererTest, HostCallsWhileAnotherThreadDrawsAreSafe) {
  TOLBEX_HWND window = MakeWindow(10, 10, 100, 84);
  ASSERT_EQ(m_renderer.Init(window, 96, 80), 1);
  auto picture = SolidUyvy(96, 80, 200);
  std::atomic<bool> stop{false};
  // The result of Draw is ignored here because it may be 0 after TolbexHost_LoseSurfaces. The
  // thread uses picture and stop by reference, so it must be joined before they go out of scope.
  std::thread drawer([&] {
    while (!stop.load()) m_renderer.Draw(picture.data(), picture.size(), 1, 0, 1);
  });
  for (int i = 0; i < 100; ++i) {
    m_renderer.SetStretch(i & 1);
    // Every fifth round the right edge is 0, which makes the region empty; the others are 1 to 4
    // blocks wide.
    m_renderer.SetRegion(0, i % 5, 0, 2);
    if (i % 10 == 0) m_renderer.Init(window, 96, 80);
    if (i % 25 == 0) TolbexHost_LoseSurfaces();
    // CaptureSurface replaces the size with the number of bytes written, so the capacity is set
    // anew in each round.
    int32_t size = 96 * 80 * 3, w = 0, h = 0;
    std::vector<uint8_t> buffer(size);
    m_renderer.CaptureSurface(buffer.data(), &size, &w, &h);
  }
  stop = true;
  drawer.join();
  // The loop leaves stretching on and a region set. Emptying the region lets the final picture
  // cover the whole area in one colour.
  m_renderer.SetStretch(1);
  m_renderer.SetRegion(0, 0, 0, 0);
  ASSERT_EQ(m_renderer.Draw(picture.data(), picture.size(), 1, 0, 1), 1);
  EXPECT_TRUE(Shoot(window).All(2, 2, 98, 82, Bt601(200, 128, 128)));
}

TEST_F(VideoRendererTest, DestroyedWindowIsNotDrawn) {
  // Created through the host directly and not with MakeWindow, so TearDown does not destroy the
  // same window a second time.
  TOLBEX_HWND window = TolbexHost_CreateWindow(10, 10, 180, 148);
  ASSERT_EQ(m_renderer.Init(window, 176, 144), 1);
  ASSERT_EQ(TolbexHost_DestroyWindow(window), 1);
  auto picture = SolidUyvy(176, 144, 200);
  EXPECT_EQ(m_renderer.Draw(picture.data(), picture.size(), 1, 0, 1), 0);
  EXPECT_EQ(m_renderer.Init(window, 176, 144), 0) << "no clipper for a window that is gone";
}

TEST_F(VideoRendererTest, SetStretchErasesTheWindowSoStaleBordersVanish) {
  TOLBEX_HWND window = MakeWindow(10, 10, 180, 148);
  ASSERT_EQ(m_renderer.Init(window, 176, 144), 1);
  auto picture = SolidUyvy(176, 144, 200);
  ASSERT_EQ(m_renderer.Draw(picture.data(), picture.size(), 1, 0, 1), 1);
  const int32_t before = TolbexHost_GetInvalidateCount(window);
  // SetStretch erases the window at once but does not redraw the picture, so the client area stays
  // black until the next Draw. The count is compared with the one taken just before, which keeps
  // earlier invalidations out of the check.
  EXPECT_EQ(m_renderer.SetStretch(0), 1);
  EXPECT_EQ(TolbexHost_GetInvalidateCount(window), before + 1);
  EXPECT_TRUE(Shoot(window).All(0, 0, 180, 148, kBlack));
}

TEST_F(VideoRendererTest, SixteenBitDisplayShowsColoursQuantisedTo565) {
  ASSERT_EQ(TolbexHost_SetDisplayOptions(1, 16, 1), 1);
  TOLBEX_HWND window = MakeWindow(10, 10, 180, 148);
  ASSERT_EQ(m_renderer.Init(window, 176, 144), 1);
  auto picture = SolidUyvy(176, 144, 100, 90, 170);
  ASSERT_EQ(m_renderer.Draw(picture.data(), picture.size(), 1, 0, 1), 1);
  const uint32_t full = Bt601(100, 90, 170);
  const uint32_t r = (full >> 16) >> 3, g = ((full >> 8) & 255) >> 2, b = (full & 255) >> 3;
  // Widening repeats the top bits in the low ones, so full intensity stays 255. Here (165, 79, 21)
  // becomes (20, 19, 2) at 565 and is shown as (165, 77, 16).
  const uint32_t shown = (r << 3 | r >> 2) << 16 | (g << 2 | g >> 4) << 8 | (b << 3 | b >> 2);
  ASSERT_NE(shown, full) << "the colour must lose bits at 565";
  EXPECT_TRUE(Shoot(window).All(2, 2, 178, 146, shown));
}

// --- GDI path ---------------------------------------------------------------

class GdiRendererTest : public VideoRendererTest {
 protected:
  void SetUp() override {
    // The base comes first because it sets the default options, which would otherwise undo the
    // switch on the next line.
    VideoRendererTest::SetUp();
    ASSERT_EQ(TolbexHost_SetDisplayOptions(0, 32, 1), 1);
  }
};

TEST_F(GdiRendererTest, StretchedPictureFillsTheWholeClientArea) {
  TOLBEX_HWND window = MakeWindow(10, 10, 360, 300);
  ASSERT_EQ(m_renderer.Init(window, 704, 576), 1);
  // Without FOURCC blits the mode is 1, while a picture surface that cannot be made gives 0, as
  // tests below show. Both modes draw RGB565 pictures through GDI.
  EXPECT_EQ(m_renderer.RenderMode(), 1);
  std::vector<uint16_t> picture(704 * 576, 0xFFFF);
  ASSERT_EQ(m_renderer.Draw(picture.data(), picture.size() * 2, 1, 0, 1), 1);
  // While stretching, this path leaves no 2-pixel border; the border returns only when the aspect
  // is kept.
  EXPECT_TRUE(Shoot(window).All(0, 0, 360, 300, kWhite));
}

TEST_F(GdiRendererTest, KeepAspectUsesTheSameRectangleAsDirectDraw) {
  TOLBEX_HWND window = MakeWindow(10, 10, 400, 400);
  ASSERT_EQ(m_renderer.Init(window, 704, 288), 1);
  m_renderer.SetStretch(0);
  std::vector<uint16_t> picture(704 * 288, 0xFFFF);
  ASSERT_EQ(m_renderer.Draw(picture.data(), picture.size() * 2, 1, 0, 1), 1);
  Snapshot shot = Shoot(window);
  EXPECT_TRUE(shot.All(2, 38, 398, 362, kWhite));
  EXPECT_TRUE(shot.All(0, 0, 400, 38, kBlack));
  EXPECT_TRUE(shot.All(0, 362, 400, 400, kBlack));
  EXPECT_TRUE(shot.All(0, 38, 2, 362, kBlack));
  EXPECT_TRUE(shot.All(398, 38, 400, 362, kBlack));
}

TEST_F(GdiRendererTest, PictureShorterThanTheBoundSizeIsRefused) {
  TOLBEX_HWND window = MakeWindow(10, 10, 180, 148);
  ASSERT_EQ(m_renderer.Init(window, 176, 144), 1);
  // One pixel short is enough to be refused. Nothing is drawn then, not even the complete rows, so
  // the window stays black.
  std::vector<uint16_t> picture(176 * 144 - 1, 0xFFFF);
  EXPECT_EQ(m_renderer.Draw(picture.data(), picture.size() * 2, 1, 0, 1), 0);
  EXPECT_EQ(m_renderer.Draw(nullptr, 0, 1, 0, 1), 0);
  EXPECT_TRUE(Shoot(window).All(0, 0, 180, 148, kBlack));
}

TEST_F(VideoRendererTest, NoVideoMemoryForThePictureFallsBackToGdi) {
  TolbexHost_SetDisplayVideoMemory(0);
  TOLBEX_HWND window = MakeWindow(10, 10, 180, 148);
  // Init succeeds although the picture surface does not fit, but Draw now expects RGB565 and not
  // UYVY. A caller has to look at RenderMode after Init before choosing the pixel format.
  ASSERT_EQ(m_renderer.Init(window, 176, 144), 1);
  EXPECT_EQ(m_renderer.RenderMode(), 0);
  std::vector<uint16_t> picture(176 * 144, 0xF800);
  ASSERT_EQ(m_renderer.Draw(picture.data(), picture.size() * 2, 1, 0, 1), 1);
  EXPECT_TRUE(Shoot(window).All(0, 0, 180, 148, 0xFF0000));
  int32_t size = 176 * 144 * 3, w = 0, h = 0;
  std::vector<uint8_t> buffer(size);
  EXPECT_EQ(m_renderer.CaptureSurface(buffer.data(), &size, &w, &h), 0) << "no picture surface to read back";
}

TEST_F(VideoRendererTest, WithoutADisplayDeviceNothingIsDrawn) {
  ASSERT_EQ(TolbexHost_SetDisplayOptions(1, 32, 0), 1);
  TOLBEX_HWND window = MakeWindow(10, 10, 180, 148);
  // Without a device there is no fallback to GDI either: Init returns 0, and Draw then fails as it
  // does on an unbound renderer.
  EXPECT_EQ(m_renderer.Init(window, 176, 144), 0);
  std::vector<uint16_t> rgb(176 * 144, 0xFFFF);
  EXPECT_EQ(m_renderer.Draw(rgb.data(), rgb.size() * 2, 1, 0, 1), 0);
  EXPECT_TRUE(Shoot(window).All(0, 0, 180, 148, kBlack));
}

TEST_F(VideoRendererTest, BadPictureSizesAreRefused) {
  TOLBEX_HWND window = MakeWindow(10, 10, 180, 148);
  // Zero and negative sizes make Init fail, whereas a width beyond what a surface can take is
  // still bound, in mode 0 as when video memory runs out.
  EXPECT_EQ(m_renderer.Init(window, 0, 144), 0);
  EXPECT_EQ(m_renderer.Init(window, 176, -1), 0);
  EXPECT_EQ(m_renderer.Init(window, 9000, 144), 1) << "too wide for a surface: drawn through GDI";
  EXPECT_EQ(m_renderer.RenderMode(), 0);
}

// --- Read-back ------------------------------------------------------------

// The picture's last row has its own colour, so a capture that drops it shows.
std::vector<uint8_t> CapturePicture() {
  auto picture = SolidUyvy(64, 48, 100, 90, 170);
  FillUyvy(&picture, 64, 0, 47, 64, 1, 200, 128, 128);
  return picture;
}

// A display depth and the DisplayFormat value that a probe must report for it.
struct CaptureCase {
  int bitsPerPixel;
  int displayFormat;
};

void PrintTo(const CaptureCase& c, std::ostream* os) { *os << c.bitsPerPixel << "-bit display"; }

class CaptureTest : public VideoRendererTest, public ::testing::WithParamInterface<CaptureCase> {};

TEST_P(CaptureTest, CapturesEveryRowAsBgrThroughTheDisplayFormat) {
  const CaptureCase& c = GetParam();
  ASSERT_EQ(TolbexHost_SetDisplayOptions(1, c.bitsPerPixel, 1), 1);
  TOLBEX_HWND window = MakeWindow(10, 10, 68, 52);
  ASSERT_EQ(m_renderer.Init(window, 64, 48), 1);
  auto picture = CapturePicture();
  ASSERT_EQ(m_renderer.Draw(picture.data(), picture.size(), 1, 0, 1), 1);

  // The buffer has 16 bytes more than the picture, filled with 0xAA to reveal a write past its
  // end. The size goes in as the capacity, 9232, and comes out as 9216.
  std::vector<uint8_t> buffer(64 * 48 * 3 + 16, 0xAA);
  int32_t size = static_cast<int32_t>(buffer.size()), w = 0, h = 0;
  ASSERT_EQ(m_renderer.CaptureSurface(buffer.data(), &size, &w, &h), 1);
  EXPECT_EQ(w, 64);
  EXPECT_EQ(h, 48);
  EXPECT_EQ(size, 64 * 48 * 3) << "the bytes written";
  EXPECT_EQ(buffer[64 * 48 * 3], 0xAA) << "nothing written past the picture";

  // Predicts one captured pixel, blue byte first. Bits the display format cannot hold come back as
  // zeros and are not filled in as on the screen: (165, 79, 21) is captured as (160, 76, 16) at 16
  // bits and as (160, 72, 16) at 15.
  auto expectBgr = [&](uint32_t xrgb) {
    uint32_t r = (xrgb >> 16) & 255, g = (xrgb >> 8) & 255, b = xrgb & 255;
    if (c.bitsPerPixel == 16) {
      r = (r >> 3) * 8;
      g = (g >> 2) * 4;
      b = (b >> 3) * 8;
    } else if (c.bitsPerPixel == 15) {
      r = (r >> 3) * 8;
      g = (g >> 3) * 8;
      b = (b >> 3) * 8;
    }
    return std::vector<uint8_t>{static_cast<uint8_t>(b), static_cast<uint8_t>(g), static_cast<uint8_t>(r)};
  };
  const auto body = expectBgr(Bt601(100, 90, 170));
  const auto last = expectBgr(Bt601(200, 128, 128));
  for (int y = 0; y < 48; ++y) {
    // Captured rows run from top to bottom, so the row with its own colour has to be the last one
    // in the buffer.
    const auto& want = y == 47 ? last : body;
    for (int x = 0; x < 64; ++x) {
      const uint8_t* p = buffer.data() + (y * 64 + x) * 3;
      ASSERT_EQ(std::vector<uint8_t>(p, p + 3), want) << "pixel " << x << ", " << y;
    }
  }
  // The probe comes after the capture because it can leave the renderer unbound, as a test further
  // down shows.
  EXPECT_EQ(m_renderer.ProbeDisplay(), 1);
  EXPECT_EQ(m_renderer.DisplayFormat(), c.displayFormat);
}

INSTANTIATE_TEST_SUITE_P(DisplayDepths, CaptureTest,
                         ::testing::Values(CaptureCase{32, 4}, CaptureCase{24, 3}, CaptureCase{16, 2},
                                           CaptureCase{15, 1}));

TEST_F(VideoRendererTest, CaptureIntoTooSmallABufferLeavesItAndTheSize) {
  TOLBEX_HWND window = MakeWindow(10, 10, 68, 52);
  ASSERT_EQ(m_renderer.Init(window, 64, 48), 1);
  auto picture = CapturePicture();
  ASSERT_EQ(m_renderer.Draw(picture.data(), picture.size(), 1, 0, 1), 1);
  // With 9215 bytes for 9216 the capture writes nothing at all. The size keeps the capacity passed
  // in, so the caller does not learn from it how much room is needed.
  std::vector<uint8_t> buffer(64 * 48 * 3 - 1, 0xAA);
  int32_t size = static_cast<int32_t>(buffer.size()), w = 0, h = 0;
  EXPECT_EQ(m_renderer.CaptureSurface(buffer.data(), &size, &w, &h), 0);
  EXPECT_EQ(size, 64 * 48 * 3 - 1);
  EXPECT_EQ(buffer[0], 0xAA);
}

TEST(MirrorRowsTest, SwapsWholePixelsOfTheGivenSize) {
  for (int bytes : {2, 3, 4}) {
    // Three pixels a row, two rows; pixel k of row r has every byte 10 r + k.
    std::vector<uint8_t> picture;
    for (int r = 0; r < 2; ++r) {
      for (int k = 0; k < 3; ++k) picture.insert(picture.end(), bytes, static_cast<uint8_t>(10 * r + k));
    }
    // Works in place. Row 1 holds 10, 11, 12 and must become 12, 11, 10, while the rows stay in
    // their order; with an odd width the middle pixel keeps its place.
    VideoRenderer::MirrorRows(picture.data(), 3, 2, bytes);
    std::vector<uint8_t> expected;
    for (int r = 0; r < 2; ++r) {
      for (int k = 2; k >= 0; --k) expected.insert(expected.end(), bytes, static_cast<uint8_t>(10 * r + k));
    }
    EXPECT_EQ(picture, expected) << bytes << " bytes a pixel";
  }
}

// --- Probe ------------------------------------------------------------------

TEST_F(VideoRendererTest, ProbePlacesItsSurfaceInSystemMemoryTheSecondTime) {
  EXPECT_EQ(m_renderer.ProbeDisplay(), 1);
  EXPECT_EQ(m_renderer.ProbeSurfaceCaps(), 0x10004040u);
  EXPECT_EQ(m_renderer.DisplayFormat(), kDisplayFormatRgb32);
  // The probe alone settles the mode; no window has been bound in this test.
  EXPECT_EQ(m_renderer.RenderMode(), kRenderModeDirectDraw);
  // Nothing about the display has changed, yet the second probe reports other caps: the renderer's
  // state carries over from one probe to the next.
  EXPECT_EQ(m_renderer.ProbeDisplay(), 1);
  EXPECT_EQ(m_renderer.ProbeSurfaceCaps(), 0x840u);
}

TEST_F(VideoRendererTest, ProbeRetriesInSystemMemoryWhenVideoMemoryIsFull) {
  TolbexHost_SetDisplayVideoMemory(0);
  // A full video memory does not make the probe fail. The very first probe then reports the caps
  // that otherwise appear only on the second.
  EXPECT_EQ(m_renderer.ProbeDisplay(), 1);
  EXPECT_EQ(m_renderer.ProbeSurfaceCaps(), 0x840u);
}

TEST_F(VideoRendererTest, ProbeUnbindsAndFailsWithoutADisplayDevice) {
  TOLBEX_HWND window = MakeWindow(10, 10, 180, 148);
  ASSERT_EQ(m_renderer.Init(window, 176, 144), 1);
  // The device disappears only after the window was bound. The failing probe drops that binding
  // and does not bring it back.
  ASSERT_EQ(TolbexHost_SetDisplayOptions(1, 32, 0), 1);
  EXPECT_EQ(m_renderer.ProbeDisplay(), 0);
  auto picture = SolidUyvy(176, 144, 200);
  EXPECT_EQ(m_renderer.Draw(picture.data(), picture.size(), 1, 0, 1), 0) << "the probe left it unbound";
}

TEST_F(VideoRendererTest, SystemSupportIsReportedWithAndWithoutADisplayDevice) {
  EXPECT_EQ(Tolbex_IsSystemSupport(), 1);
  ASSERT_EQ(TolbexHost_SetDisplayOptions(1, 32, 0), 1);
  // A result of 1 does not promise that drawing will work: with the same options Init returns 0.
  EXPECT_EQ(Tolbex_IsSystemSupport(), 1);
}

// --- Snapshot of a window -----------------------------------------------------

TEST_F(VideoRendererTest, WindowIsSavedAsAPngOfItsSize) {
  TOLBEX_HWND window = MakeWindow(10, 10, 180, 148);
  ASSERT_EQ(m_renderer.Init(window, 176, 144), 1);
  auto picture = SolidUyvy(176, 144, 200, 60, 200);
  FillUyvy(&picture, 176, 0, 0, 88, 72, 100, 200, 60);
  ASSERT_EQ(m_renderer.Draw(picture.data(), picture.size(), 1, 0, 1), 1);
  const tolbex::testsupport::ScratchFolder scratch("tolbex_display");
  const std::string path = scratch.Path() + "/display_window.png";
  ASSERT_EQ(TolbexHost_SavePng(window, path.c_str()), 1);
  std::ifstream file(path, std::ios::binary);
  // The extra parentheses keep this from being read as a function declaration.
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // A PNG starts with 8 signature bytes and a 25-byte IHDR chunk: length 4, type 4, data 13,
  // checksum 4. Asserting 33 bytes also keeps the fixed offsets below inside the vector.
  ASSERT_GE(bytes.size(), 33u);
  const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  EXPECT_TRUE(std::equal(signature, signature + 8, bytes.begin()));
  EXPECT_EQ(std::string(bytes.begin() + 12, bytes.begin() + 16), "IHDR");
  auto be32 = [&](size_t at) {
    return static_cast<uint32_t>(bytes[at] << 24 | bytes[at + 1] << 16 | bytes[at + 2] << 8 | bytes[at + 3]);
  };
  // Width and height are big-endian at offsets 16 and 20, right after the chunk type. They are
  // those of the client area with its border, 180 x 148, not of the 176 x 144 picture.
  EXPECT_EQ(be32(16), 180u);
  EXPECT_EQ(be32(20), 148u);
  std::remove(path.c_str());
}

}  // namespace
}  // namespace tolbex::display
