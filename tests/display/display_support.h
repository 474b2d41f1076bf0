// Helpers of the display tests: pictures, window snapshots, a clean virtual
// display for every test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tolbex_host.h"

namespace tolbex::display::testing {

// Packed UYVY picture of one colour.
std::vector<uint8_t> SolidUyvy(int width, int height, uint8_t y, uint8_t u = 128, uint8_t v = 128);
// Fills the w x h rectangle at (x, y) of a UYVY picture of pictureWidth.
void FillUyvy(std::vector<uint8_t>* picture, int pictureWidth, int x, int y, int w, int h, uint8_t luma,
              uint8_t u = 128, uint8_t v = 128);
// What the display shows of a UYVY colour on a 32-bit display (BT.601,
// limited range, the device's 8-bit fixed point).
uint32_t Bt601(int y, int u, int v);

// The client area of a window as XRGB pixels.
struct Snapshot {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint32_t> pixels;
  uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
  // True when every pixel of the rectangle [x0, x1) x [y0, y1) has the colour.
  bool All(int x0, int y0, int x1, int y1, uint32_t colour) const;
};
Snapshot Shoot(TOLBEX_HWND window);

// Every test starts on a clear 1920 x 1080 screen with the default display
// (FOURCC blits, 32 bits, present, default video memory) and destroys the
// windows it made.
class DisplayTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  TOLBEX_HWND MakeWindow(int x, int y, int width, int height);

 private:
  std::vector<TOLBEX_HWND> m_windows;
};

}  // namespace tolbex::display::testing
