/*
 * Builds UYVY test pictures, predicts the RGB a display makes of them and reads windows back for
 * comparison. The fixture sets the same display options and video memory before and after a test;
 * windows made through MakeWindow are destroyed before those options are put back.
 */
#include "display/display_support.h"

#include <algorithm>

namespace tolbex::display::testing {

std::vector<uint8_t> SolidUyvy(int width, int height, uint8_t y, uint8_t u, uint8_t v) {
  std::vector<uint8_t> picture(static_cast<size_t>(width) * height * 2);
  FillUyvy(&picture, width, 0, 0, width, height, y, u, v);
  return picture;
}

void FillUyvy(std::vector<uint8_t>* picture, int pictureWidth, int x, int y, int w, int h, uint8_t luma, uint8_t u,
              uint8_t v) {
  for (int row = y; row < y + h; ++row) {
    for (int col = x; col < x + w; ++col) {
      uint8_t* p = picture->data() + (static_cast<size_t>(row) * pictureWidth + col) * 2;
      // Even columns carry U and odd ones V, so two neighbouring pixels share their chroma.
      p[0] = (col & 1) ? v : u;
      p[1] = luma;
    }
  }
}

uint32_t Bt601(int y, int u, int v) {
  auto clamp = [](int c) { return static_cast<uint32_t>(std::clamp(c, 0, 255)); };
  // The 128 rounds the shift by 8. With neutral chroma, y = 235 gives 298 * 219 + 128 = 65390, and
  // >> 8 makes 255; y = 16 gives 0.
  const int c = 298 * (y - 16) + 128, d = u - 128, e = v - 128;
  return clamp((c + 409 * e) >> 8) << 16 | clamp((c - 100 * d - 208 * e) >> 8) << 8 | clamp((c + 516 * d) >> 8);
}

bool Snapshot::All(int x0, int y0, int x1, int y1, uint32_t colour) const {
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      if (At(x, y) != colour) return false;
    }
  }
  return true;
}

Snapshot Shoot(TOLBEX_HWND window) {
  Snapshot shot;
  // The first call has no buffer and only asks for the size, so the vector can be sized before the
  // pixels are read.
  TolbexHost_ReadPixels(window, nullptr, 0, &shot.width, &shot.height);
  shot.pixels.resize(static_cast<size_t>(shot.width) * shot.height);
  EXPECT_EQ(TolbexHost_ReadPixels(window, shot.pixels.data(), static_cast<int32_t>(shot.pixels.size()), &shot.width,
                                  &shot.height),
            1);
  return shot;
}

void DisplayTest::SetUp() {
  ASSERT_EQ(TolbexHost_SetScreenSize(1920, 1080), 1);
  ASSERT_EQ(TolbexHost_SetDisplayOptions(1, 32, 1), 1);
  TolbexHost_SetDisplayVideoMemory(65536);
}

void DisplayTest::TearDown() {
  for (TOLBEX_HWND w : m_windows) TolbexHost_DestroyWindow(w);
  TolbexHost_SetDisplayOptions(1, 32, 1);
  TolbexHost_SetDisplayVideoMemory(65536);
}

TOLBEX_HWND DisplayTest::MakeWindow(int x, int y, int width, int height) {
  TOLBEX_HWND w = TolbexHost_CreateWindow(x, y, width, height);
  EXPECT_NE(w, nullptr);
  m_windows.push_back(w);
  return w;
}

}  // namespace tolbex::display::testing
