// Text output on the virtual desktop's device contexts.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/font.h"
#include "platform/window.h"
#include "tolbex_host.h"

namespace tolbex::platform {
namespace {

constexpr uint32_t kYellow = 0xFFFF00;  // XRGB

struct Shot {
  int32_t width = 0, height = 0;
  std::vector<uint32_t> pixels;
  uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
  // Pixels of the colour inside [x0, x1) x [y0, y1).
  int Count(int x0, int y0, int x1, int y1, uint32_t colour) const {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) n += At(x, y) == colour;
    return n;
  }
};

Shot Take(TOLBEX_HWND window) {
  Shot shot;
  shot.pixels.resize(1 << 20);
  EXPECT_EQ(TolbexHost_ReadPixels(window, shot.pixels.data(), 1 << 20, &shot.width, &shot.height), 1);
  return shot;
}

class TextOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TolbexHost_SetScreenSize(640, 480);
    m_window = TolbexHost_CreateWindow(100, 50, 200, 100);
    ASSERT_NE(m_window, nullptr);
  }
  void TearDown() override { TolbexHost_DestroyWindow(m_window); }
  TOLBEX_HWND m_window = nullptr;
};

TEST_F(TextOutputTest, FontCellsHaveTheAskedHeightAndAMonospacedAdvance) {
  std::shared_ptr<FontCells> font = FontCells::ForHeight(16);
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(font->CellHeight(), 16);
  EXPECT_GE(font->CellWidth(), 7);
  EXPECT_LE(font->CellWidth(), 10);
  std::vector<uint8_t> cell;
  ASSERT_TRUE(font->Render('H', 8, 16, &cell));
  ASSERT_EQ(cell.size(), 8u * 16u);
  // An H has two full-height stems and an empty top row above its cap height.
  int inked = 0;
  for (uint8_t c : cell) inked += c >= 128;
  EXPECT_GT(inked, 12);
  for (int x = 0; x < 8; ++x) EXPECT_LT(cell[x], 128) << x;
  std::vector<uint8_t> space;
  font->Render(' ', 8, 16, &space);
  for (uint8_t c : space) EXPECT_EQ(c, 0);
  EXPECT_EQ(FontCells::ForHeight(0), nullptr);
  EXPECT_EQ(FontCells::ForHeight(16), font) << "one font object per height";
}

TEST_F(TextOutputTest, TransparentTextInkIsTheTextColourInsideItsCellsOnly) {
  std::unique_ptr<DeviceContext> dc = Windows().GetDC(m_window);
  ASSERT_NE(dc, nullptr);
  ASSERT_TRUE(dc->SelectFont(27));
  dc->SetTextCharacterExtra(1);
  dc->SetBackgroundMode(kBackgroundTransparent);
  dc->SetTextColour(0x00FFFF);  // 0x00BBGGRR: yellow
  Size size;
  ASSERT_TRUE(dc->MeasureText("HI", 2, &size));
  EXPECT_EQ(size.cy, 27);
  const int advance = FontCells::ForHeight(27)->CellWidth();
  EXPECT_EQ(size.cx, 2 * (advance + 1));
  ASSERT_TRUE(dc->TextOut(10, 20, "HI", 2));

  Shot shot = Take(m_window);
  EXPECT_GT(shot.Count(10, 20, 10 + advance, 47, kYellow), 10);
  EXPECT_GT(shot.Count(11 + advance, 20, 11 + 2 * advance, 47, kYellow), 5);
  // Nothing outside the two cells changed: the background stays black.
  int outside = 0;
  for (int y = 0; y < shot.height; ++y)
    for (int x = 0; x < shot.width; ++x)
      if (x < 10 || x >= 10 + size.cx || y < 20 || y >= 47) outside += shot.At(x, y) != 0;
  EXPECT_EQ(outside, 0);
}

TEST_F(TextOutputTest, OpaqueTextFillsItsCellsAndTextIsClippedToTheWindow) {
  std::unique_ptr<DeviceContext> dc = Windows().GetDC(m_window);
  ASSERT_NE(dc, nullptr);
  // Default font, opaque background, black text: the cells turn white round
  // the ink. The second character starts outside the window.
  const int advance = FontCells::ForHeight(kDefaultFontHeight)->CellWidth();
  ASSERT_TRUE(dc->TextOut(200 - advance, 100 - 8, "XX", 2));
  Shot shot = Take(m_window);
  EXPECT_GT(shot.Count(200 - advance, 92, 200, 100, 0xFFFFFF), 0);
  TOLBEX_HWND desktop = TolbexHost_GetDesktopWindow();
  Shot screen = Take(desktop);
  // Right of and below the window the screen stays black.
  EXPECT_EQ(screen.Count(300, 50, 300 + advance, 150, 0xFFFFFF), 0);
  EXPECT_EQ(screen.Count(100, 150, 300, 160, 0xFFFFFF), 0);
  EXPECT_FALSE(dc->TextOut(0, 0, nullptr, 1));
}

}  // namespace
}  // namespace tolbex::platform
