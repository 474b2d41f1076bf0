// The on-screen text exports through the shared library: glyphs, the corner
// text and the host's draw callback on a playing stream.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "stream_fixtures.h"
#include "tolbex.h"
#include "tolbex_host.h"

namespace {

constexpr int kWidth = 176;
constexpr int kHeight = 144;
// The window's place on the screen. It is away from the origin so that mixing up screen and window
// coordinates would put the mark in the wrong spot.
constexpr int kLeft = 600, kTop = 700;

// Atomic, since the test polls the count while the library may be calling Mark from a thread of
// its own.
struct Drawn {
  std::atomic<int> calls{0};
};

// Draws at (700, 710) on the screen, which is (100, 10) in the window, and counts the draws that
// succeed. The colour passed here has red in its low byte, while pixels read back have it in the
// high one, so the test looks for 0xFF0000.
void TOLBEX_CALL Mark(void* deviceContext, TOLBEX_USER value) {
  auto* drawn = reinterpret_cast<Drawn*>(value);
  // A host draws in screen coordinates of the screen's context.
  if (TolbexHost_DrawText(deviceContext, kLeft + 100, kTop + 10, "#", 0x0000FF) == 1) drawn->calls.fetch_add(1);
}

// Counts the pixels of exactly this colour in a rectangle that excludes x1 and y1. If the window
// can't be read the result is -1, which the callers' "greater than" checks treat as not found.
int CountColour(TOLBEX_HWND window, uint32_t colour, int x0, int y0, int x1, int y1) {
  std::vector<uint32_t> pixels(static_cast<size_t>(kWidth + 4) * (kHeight + 4));
  int32_t w = 0, h = 0;
  if (!TolbexHost_ReadPixels(window, pixels.data(), static_cast<int32_t>(pixels.size()), &w, &h)) return -1;
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) n += pixels[static_cast<size_t>(y) * w + x] == colour;
  return n;
}

// The first three calls fail because StartDecode has not yet made channel 0; the same "CAM" call
// succeeds right after it.
TEST(OsdExports, ChecksComeFirstAndAMissingChannelIsRefused) {
  TOLBEX_HANDLE handle = Tolbex_OpenDecoder(6, 0);
  ASSERT_NE(handle, nullptr);
  // No channel yet.
  EXPECT_EQ(Tolbex_SetOsd(handle, 0, "CAM", 0, 0, 1), 0);
  EXPECT_EQ(Tolbex_SetOSDString(handle, "text"), 0);
  EXPECT_EQ(Tolbex_SetDrawCallBack(handle, 0, &Mark, 0), 0);
  TOLBEX_HWND window = TolbexHost_CreateWindow(kLeft, kTop, kWidth + 4, kHeight + 4);
  ASSERT_EQ(Tolbex_StartDecode(handle, 0, window, 0, 0), 1);
  EXPECT_EQ(Tolbex_SetOsd(handle, 0, "CAM", 0, 0, 1), 1);
  // Seventeen characters are too many. The next line is refused for its position, 256.
  EXPECT_EQ(Tolbex_SetOsd(handle, 0, "ABCDEFGHIJKLMNOPQ", 0, 0, 1), 0);
  EXPECT_EQ(Tolbex_SetOsd(handle, 0, "A", 0, 256, 1), 0);
  EXPECT_EQ(Tolbex_SetOsd(handle, 17, "A", 0, 0, 1), 0);
  EXPECT_EQ(Tolbex_SetOsd(handle, -1, nullptr, 0, 0, 0), 0);
  // Index 16 is valid while 17 and -1 are not. A null text passes with a last argument of 0, but
  // the next line shows it refused with 1.
  EXPECT_EQ(Tolbex_SetOsd(handle, 16, nullptr, 0, 0, 0), 1);
  EXPECT_EQ(Tolbex_SetOsd(handle, 0, nullptr, 0, 0, 1), 0);
  EXPECT_EQ(Tolbex_SetOSDString(handle, nullptr), 0);
  EXPECT_EQ(Tolbex_SetOsd(nullptr, 0, "A", 0, 0, 1), 0);
  EXPECT_EQ(Tolbex_SetOSDString(nullptr, "A"), 0);
  EXPECT_EQ(Tolbex_SetDrawCallBack(nullptr, 0, &Mark, 0), 0);
  EXPECT_EQ(TolbexHost_DrawText(nullptr, 0, 0, "A", 0), 0);
  Tolbex_CloseDecoder(handle);
  TolbexHost_DestroyWindow(window);
}

TEST(OsdExports, TheStreamsPicturesCarryGlyphsCornerTextAndTheHostsDrawing) {
  const auto pictures = tolbex::test::EncodeH264(kWidth, kHeight, 12, 6);
  std::vector<uint8_t> stream = tolbex::test::BuildType6Stream(pictures, 5000, 40);
  TOLBEX_HANDLE handle = Tolbex_OpenDecoder(6, 0);
  TOLBEX_HWND window = TolbexHost_CreateWindow(kLeft, kTop, kWidth + 4, kHeight + 4);
  ASSERT_EQ(Tolbex_StartDecode(handle, 0, window, 0, 0), 1);
  // The callback receives this object's address, so it has to outlive the decoder, which is closed
  // at the end of the test.
  Drawn drawn;
  // Both texts and the callback are set before any data is pushed, so that the first picture can
  // already carry them.
  ASSERT_EQ(Tolbex_SetOsd(handle, 0, "CAM", 0, 0, 1), 1);
  ASSERT_EQ(Tolbex_SetOSDString(handle, "OK"), 1);
  ASSERT_EQ(Tolbex_SetDrawCallBack(handle, 0, &Mark, reinterpret_cast<TOLBEX_USER>(&drawn)), 1);
  ASSERT_EQ(Tolbex_InputDataToDecodeBuffer(handle, stream.data(), static_cast<int32_t>(stream.size())), 1);
  // Every picture brings the host's drawing; once the pictures have come,
  // the last one stands with its overlays: glyphs at the top left (dark or
  // bright), the host's red mark, the yellow line at the bottom.
  int glyphs = 0, mark = 0, line = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    // Ten of the twelve pictures are enough to start looking at the pixels.
    if (drawn.calls.load() >= 10) {
      glyphs = CountColour(window, 0x000000, 7, 12, 31, 44) + CountColour(window, 0xFFFFFF, 7, 12, 31, 44);
      mark = CountColour(window, 0xFF0000, 100, 10, 110, 26);
      // The bottom 27 rows of the picture, which begins 2 pixels inside the window: rows 119 to
      // 145.
      line = CountColour(window, 0xFFFF00, 2, kHeight + 2 - 27, 40, kHeight + 2);
      // Leaves as soon as all three are present in one pass; otherwise the last counts remain for
      // the checks below.
      if (glyphs > 0 && mark > 5 && line > 10) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_GE(drawn.calls.load(), 10);
  EXPECT_GT(glyphs, 0);
  EXPECT_GT(mark, 5);
  EXPECT_GT(line, 10);
  Tolbex_CloseDecoder(handle);
  TolbexHost_DestroyWindow(window);
}

}  // namespace
