// The overlays of the DirectDraw path: on-screen glyphs in the picture, the
// host's draw callback and the corner text on the screen; none of them on
// the GDI path.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "display/display_support.h"
#include "display/osd.h"
#include "display/video_renderer.h"
#include "platform/window.h"
#include "tolbex_host.h"

namespace tolbex::display {
namespace {

using testing::Bt601;
using testing::Shoot;
using testing::Snapshot;
using testing::SolidUyvy;

constexpr int kWidth = 352;
constexpr int kHeight = 288;
constexpr uint32_t kYellow = 0xFFFF00;

TEST(OsdText, SetChecksItsArgumentsAndKeepsThePreviousTextOnRefusal) {
  OsdText osd;
  ASSERT_EQ(osd.Set("CAM 1", 1, 7, 1), 1);
  EXPECT_TRUE(osd.Enabled());
  EXPECT_EQ(osd.Length(), 5);
  EXPECT_EQ(osd.Value(), 7);
  struct Case {
    const char* what;
    const char* text;
    int32_t corner, value;
  } refused[] = {
      {"17 characters", "ABCDEFGHIJKLMNOPQ", 0, 0}, {"no text", nullptr, 0, 0}, {"corner 4", "A", 4, 0},
      {"corner -1", "A", -1, 0},                    {"value 256", "A", 0, 256}, {"value -1", "A", 0, -1},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(osd.Set(c.text, c.corner, c.value, 1), 0);
    EXPECT_EQ(osd.Length(), 5);
    EXPECT_EQ(osd.Corner(), 1);
  }
  EXPECT_EQ(osd.Set("ABCDEFGHIJKLMNOP", 0, 255, 1), 1);
  EXPECT_EQ(osd.Length(), 16);
  // Off, without a text: accepted, and the glyphs are gone.
  EXPECT_EQ(osd.Set(nullptr, 9, 999, 0), 1);
  EXPECT_FALSE(osd.Enabled());
  EXPECT_EQ(osd.Glyph(0).bitmap[8], 0);
}

TEST(OsdText, GlyphsAreRasterisedIntoTheirBitmaps) {
  OsdText osd;
  ASSERT_EQ(osd.Set("I-", 0, 0, 1), 1);
  // An I has ink in its middle rows, a dash only about half way down; a
  // narrow glyph uses the first 16 bitmap bytes.
  const OsdGlyph& i = osd.Glyph(0);
  EXPECT_EQ(i.wide, 0);
  int inkedRows = 0;
  for (int row = 0; row < 16; ++row) inkedRows += i.bitmap[row] != 0;
  EXPECT_GE(inkedRows, 8);
  for (int byte = 16; byte < 32; ++byte) EXPECT_EQ(i.bitmap[byte], 0);
  const OsdGlyph& dash = osd.Glyph(1);
  EXPECT_EQ(dash.bitmap[0], 0);
  EXPECT_EQ(dash.bitmap[15], 0);
  int dashRows = 0;
  for (int row = 6; row < 12; ++row) dashRows += dash.bitmap[row] != 0;
  EXPECT_GE(dashRows, 1);
  // A wide character takes a 16-pixel cell.
  ASSERT_EQ(osd.Set("\xe4\xb8\xad" "A", 0, 0, 1), 1);
  EXPECT_EQ(osd.Length(), 2);
  EXPECT_NE(osd.Glyph(0).wide, 0);
  EXPECT_EQ(osd.Glyph(1).wide, 0);
}

TEST(OsdText, PositionsFollowTheCornerTable) {
  OsdText osd;
  struct Case {
    int32_t corner, x, y;
  } cases[] = {{0, 5, 5}, {1, 622, 5}, {2, 5, 268}, {3, 622, 268}};
  for (const Case& c : cases) {
    ASSERT_EQ(osd.Set("0123456789", c.corner, 0, 1), 1);
    int32_t x = 0, y = 0;
    osd.Position(704, 576, &x, &y);
    EXPECT_EQ(x, c.x) << c.corner;
    EXPECT_EQ(y, c.y) << c.corner;
  }
}

TEST(OsdText, ColourFollowsTheBackgroundWithHysteresis) {
  struct Case {
    uint16_t sample, colour, chosen;
  } cases[] = {
      {0x9000, 0, kOsdDark},          {0x9000, kOsdBright, kOsdBright}, {0xB000, kOsdBright, kOsdDark},
      {0xA081, kOsdBright, kOsdDark}, {0x8080, 0, kOsdBright},          {0x7000, kOsdDark, kOsdDark},
      {0x5000, kOsdDark, kOsdBright}, {0x6080, kOsdDark, kOsdDark},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OsdText::ContrastColour(c.sample, c.colour), c.chosen) << std::hex << c.sample << " " << c.colour;
  }
}

class OverlayTest : public testing::DisplayTest {
 protected:
  // A window the picture fills 1:1 inside the renderer's 2-pixel border.
  TOLBEX_HWND Bind(int x = 100, int y = 100) {
    TOLBEX_HWND window = MakeWindow(x, y, kWidth + 4, kHeight + 4);
    EXPECT_EQ(m_renderer.Init(window, kWidth, kHeight), 1);
    return window;
  }
  void Show(uint8_t luma) {
    auto picture = SolidUyvy(kWidth, kHeight, luma);
    ASSERT_EQ(m_renderer.Draw(picture.data(), picture.size(), 1, 0, 1), 1);
  }
  VideoRenderer m_renderer;
};

TEST_F(OverlayTest, GlyphsAppearInTheContrastingColourAtTheirPlace) {
  TOLBEX_HWND window = Bind();
  ASSERT_EQ(m_renderer.SetOsdText("H8", 0, 0, 1), 1);
  OsdText expected;
  ASSERT_EQ(expected.Set("H8", 0, 0, 1), 1);
  struct Background {
    uint8_t luma;
    uint8_t glyphLuma;
  } backgrounds[] = {{235, 0x10}, {16, 0xF0}, {235, 0x10}};
  for (const Background& b : backgrounds) {
    SCOPED_TRACE(int{b.luma});
    Show(b.luma);
    Snapshot shot = Shoot(window);
    const uint32_t ink = Bt601(b.glyphLuma, 128, 128), paper = Bt601(b.luma, 128, 128);
    // Glyph k's row r, column c: picture pixel (5 + 8k + c, 2 x (5 + r)),
    // 2 pixels into the window; the rows between stay the picture.
    for (int k = 0; k < 2; ++k) {
      for (int r = 0; r < 16; ++r) {
        for (int c = 0; c < 8; ++c) {
          const bool set = expected.Glyph(k).bitmap[r] & (0x80 >> c);
          const int x = 2 + 5 + 8 * k + c, y = 2 + 2 * (5 + r);
          ASSERT_EQ(shot.At(x, y), set ? ink : paper) << k << " " << r << " " << c;
          ASSERT_EQ(shot.At(x, y + 1), paper);
        }
      }
    }
    EXPECT_TRUE(shot.All(2, 2 + 2 * 21, 2 + kWidth, 2 + kHeight, paper)) << "nothing below the glyphs";
  }
  // Bottom right: the glyphs end at the picture's right edge, their first
  // row at field row 288 / 2 - 20.
  ASSERT_EQ(m_renderer.SetOsdText("88", 3, 0, 1), 1);
  Show(16);
  Snapshot shot = Shoot(window);
  const uint32_t bright = Bt601(0xF0, 128, 128);
  int inkRight = 0, inkElsewhere = 0;
  for (int y = 0; y < shot.height; ++y)
    for (int x = 0; x < shot.width; ++x) {
      if (shot.At(x, y) != bright) continue;
      const bool inBox = x >= 2 + 335 && x < 2 + 351 && y >= 2 + 2 * 124 && y < 2 + 2 * 140;
      (inBox ? inkRight : inkElsewhere)++;
    }
  EXPECT_GT(inkRight, 20);
  EXPECT_EQ(inkElsewhere, 0);
  // Off: the picture alone.
  ASSERT_EQ(m_renderer.SetOsdText(nullptr, 0, 0, 0), 1);
  Show(16);
  EXPECT_TRUE(Shoot(window).All(2, 2, 2 + kWidth, 2 + kHeight, Bt601(16, 128, 128)));
}

struct CallbackLog {
  int calls = 0;
  TOLBEX_HWND window = nullptr;
};

void TOLBEX_CALL DrawMark(void* deviceContext, intptr_t value) {
  auto* log = reinterpret_cast<CallbackLog*>(value);
  ++log->calls;
  auto* context = static_cast<platform::DeviceContext*>(deviceContext);
  // The screen's context: the window's client area starts at (100, 100).
  context->SetBackgroundMode(platform::kBackgroundOpaque);
  context->TextOut(100 + 40, 100 + 40, "M", 1);
}

TEST_F(OverlayTest, DrawCallbackAndCornerTextComeWithEachNewPicture) {
  TOLBEX_HWND window = Bind();
  CallbackLog log;
  m_renderer.SetDrawCallback(&DrawMark, reinterpret_cast<intptr_t>(&log));
  ASSERT_EQ(m_renderer.SetCornerText("2026-12-18 20:00"), 1);
  Show(16);
  Show(16);
  EXPECT_EQ(log.calls, 2);
  // A redraw of the same picture calls nothing.
  ASSERT_EQ(m_renderer.Draw(nullptr, 0, 1, 0, 0), 1);
  EXPECT_EQ(log.calls, 2);
  Show(16);
  EXPECT_EQ(log.calls, 3);

  Snapshot shot = Shoot(window);
  // The callback's opaque cell is white around black ink at (40, 40).
  int white = 0;
  for (int y = 40; y < 56; ++y)
    for (int x = 40; x < 48; ++x) white += shot.At(x, y) == 0xFFFFFF;
  EXPECT_GT(white, 20);
  // The corner text: yellow in the bottom rows, from the picture's left edge.
  const int lineTop = 2 + kHeight - 27;
  int yellowLine = 0, yellowElsewhere = 0;
  for (int y = 0; y < shot.height; ++y)
    for (int x = 0; x < shot.width; ++x) {
      if (shot.At(x, y) != kYellow) continue;
      (y >= lineTop && y < 2 + kHeight && x >= 2 ? yellowLine : yellowElsewhere)++;
    }
  EXPECT_GT(yellowLine, 100);
  EXPECT_EQ(yellowElsewhere, 0);

  EXPECT_EQ(m_renderer.SetCornerText(std::string(1024, 'x').c_str()), 0);
  EXPECT_EQ(m_renderer.SetCornerText(std::string(1023, 'x').c_str()), 1);
  EXPECT_EQ(m_renderer.SetCornerText(nullptr), 0);
  // A line longer than the window is cut to what fits in it.
  Show(16);
  Snapshot full = Shoot(TolbexHost_GetDesktopWindow());
  int outside = 0;
  for (int y = 100 + lineTop; y < 100 + 2 + kHeight; ++y)
    for (int x = 100 + kWidth + 4; x < 100 + kWidth + 200; ++x) outside += full.At(x, y) == kYellow;
  EXPECT_EQ(outside, 0);
}

TEST_F(OverlayTest, TallPicturesKeepTheCornerTextHigherInsideTheWindow) {
  TOLBEX_HWND window = MakeWindow(100, 100, 704 + 4, 576 + 4);
  ASSERT_EQ(m_renderer.Init(window, 704, 576), 1);
  ASSERT_EQ(m_renderer.SetCornerText("WWWW"), 1);
  auto picture = SolidUyvy(704, 576, 16);
  ASSERT_EQ(m_renderer.Draw(picture.data(), picture.size(), 1, 0, 1), 1);
  Snapshot shot = Shoot(window);
  // Line height 27 x 3 / 2 + 3 = 43: the text's cells span rows 535 to 561.
  int inLine = 0, below = 0;
  for (int y = 0; y < shot.height; ++y)
    for (int x = 0; x < 200; ++x) {
      if (shot.At(x, y) != kYellow) continue;
      (y >= 2 + 576 - 43 && y < 2 + 576 - 43 + 27 ? inLine : below)++;
    }
  EXPECT_GT(inLine, 50);
  EXPECT_EQ(below, 0);
}

TEST_F(OverlayTest, TheGdiPathShowsNoneOfTheThree) {
  ASSERT_EQ(TolbexHost_SetDisplayOptions(0, 32, 1), 1);
  TOLBEX_HWND window = Bind();
  ASSERT_NE(m_renderer.RenderMode(), kRenderModeDirectDraw);
  CallbackLog log;
  m_renderer.SetDrawCallback(&DrawMark, reinterpret_cast<intptr_t>(&log));
  ASSERT_EQ(m_renderer.SetCornerText("TEXT"), 1);
  ASSERT_EQ(m_renderer.SetOsdText("OSD", 0, 0, 1), 1);
  // A mid-grey RGB565 picture.
  std::vector<uint16_t> picture(static_cast<size_t>(kWidth) * kHeight, 0x8410);
  ASSERT_EQ(m_renderer.Draw(picture.data(), picture.size() * 2, 1, 0, 1), 1);
  EXPECT_EQ(log.calls, 0);
  Snapshot shot = Shoot(window);
  EXPECT_TRUE(shot.All(0, 0, shot.width, shot.height, shot.At(0, 0)));
}

}  // namespace
}  // namespace tolbex::display
