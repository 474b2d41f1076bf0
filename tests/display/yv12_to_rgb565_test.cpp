/*
 * Runs the YV12 to RGB565 converter on synthetic pictures and compares the output with values
 * worked out one pixel at a time. Planes holds the input, Convert passes it through the converter
 * into an output prefilled with a marker, and Reference gives the pixel expected for one luma and
 * the chroma pair its 2 x 2 block shares. Two tests call the converter directly to choose their
 * own buffers and dimensions.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "display/video_renderer.h"

namespace tolbex::display {
namespace {

// Chroma sizes round down, so a 5 x 3 picture would get 2 x 1 samples per chroma plane. The
// constructor takes cu before cv, while the converter takes the V plane before the U plane.
struct Planes {
  std::vector<uint8_t> y, v, u;
  Planes(int width, int height, uint8_t luma, uint8_t cu, uint8_t cv)
      : y(static_cast<size_t>(width) * height, luma),
        v(static_cast<size_t>(width / 2) * (height / 2), cv),
        u(static_cast<size_t>(width / 2) * (height / 2), cu) {}
};

std::vector<uint16_t> Convert(const Planes& p, int width, int height) {
  std::vector<uint16_t> out(static_cast<size_t>(width) * height, 0x1234);
  VideoRenderer::Yv12ToRgb565(p.y.data(), p.v.data(), p.u.data(), out.data(), width, height);
  return out;
}

TEST(Yv12ToRgb565Test, BlackIsZeroAndWhiteIsAllOnes) {
  // Chroma 128 makes every chroma term zero, so red, green and blue all equal the luma, and 255
  // packs to 0xFFFF.
  for (auto [luma, pixel] : {std::pair<uint8_t, uint16_t>{0, 0x0000}, {255, 0xFFFF}}) {
    Planes p(64, 32, luma, 128, 128);
    auto out = Convert(p, 64, 32);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [expected = pixel](uint16_t v) { return v == expected; })) << int(luma);
  }
}

// The conversion written out directly: chroma terms truncated toward zero, each
// component clamped to 0..255 and cut to its bits.
uint16_t Reference(int y, int u, int v) {
  // Each term is cut on its own before the sum: with u = v = 127 the green terms 0.34 and 0.71
  // both become 0, where cutting their sum would give 1.
  auto term = [](double k, int s) { return static_cast<int>(k * (s - 128)); };
  const int r = y + term(1.4013377926421404, v);
  const int g = y + term(-0.34441087613293053, u) + term(-0.7136038186157518, v);
  const int b = y + term(1.7734138972809665, u);
  auto c = [](int x) { return std::clamp(x, 0, 255); };
  // Luma 200 with neutral chroma packs 25, 50 and 25 into 0xCE59.
  return static_cast<uint16_t>((c(r) >> 3) << 11 | (c(g) >> 2) << 5 | c(b) >> 3);
}

TEST(Yv12ToRgb565Test, EveryChromaPairMatchesTheTruncatedTermsWithClamping) {
  // 512 x 512: one 2 x 2 block for every (u, v) pair, with varied lumas that
  // reach both ends.
  const int width = 512, height = 512;
  Planes p(width, height, 0, 0, 0);
  for (int row = 0; row < height; ++row) {
    for (int x = 0; x < width; ++x) p.y[row * width + x] = static_cast<uint8_t>((x * 7 + row * 13 + (x ^ row)) & 255);
  }
  for (int row = 0; row < height / 2; ++row) {
    for (int x = 0; x < width / 2; ++x) {
      p.u[row * width / 2 + x] = static_cast<uint8_t>(x);
      p.v[row * width / 2 + x] = static_cast<uint8_t>(row);
    }
  }
  // Row 0 starts at luma 0 with u = v = 0, driving red to -179, and ends at luma 255 with u = 255,
  // driving blue past 255, so both clamps are exercised.
  for (int x : {0, 1, 510, 511}) p.y[x] = x < 2 ? 0 : 255;
  auto out = Convert(p, width, height);
  int mismatches = 0;
  for (int row = 0; row < height; ++row) {
    for (int x = 0; x < width; ++x) {
      const uint16_t want = Reference(p.y[row * width + x], x / 2, row / 2);
      if (out[row * width + x] != want && ++mismatches <= 5) {
        ADD_FAILURE() << "pixel " << x << ", " << row << ": " << out[row * width + x] << " != " << want;
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(Yv12ToRgb565Test, OddSizesRepeatTheLastColumnAndRowWithinThePlanes) {
  // Exactly sized planes: chroma rows of width / 2, so nothing outside them
  // may be read (the sanitizer build checks).
  const int width = 5, height = 3;
  std::vector<uint8_t> y(width * height), v(2 * 1, 128), u(2 * 1, 128);
  for (int i = 0; i < width * height; ++i) y[i] = static_cast<uint8_t>(i * 16);
  std::vector<uint16_t> out(width * height, 0x1234);
  VideoRenderer::Yv12ToRgb565(y.data(), v.data(), u.data(), out.data(), width, height);
  for (int row = 0; row < 2; ++row) {
    for (int x = 0; x < 4; ++x) EXPECT_EQ(out[row * width + x], Reference(y[row * width + x], 128, 128));
    // Pixel 4 of row 0 has luma 64 of its own, yet must come out like pixel 3 with luma 48.
    EXPECT_EQ(out[row * width + 4], out[row * width + 3]);
  }
  for (int x = 0; x < width; ++x) EXPECT_EQ(out[2 * width + x], out[width + x]);
}

TEST(Yv12ToRgb565Test, WidthsThatAreNoMultipleOfTheStepConvertEveryPixel) {
  // Each width leaves a remainder of two pixels when divided by 4.
  for (int width : {2, 6, 18, 30, 34, 66}) {
    const int height = 4;
    Planes p(width, height, 0, 0, 0);
    for (size_t i = 0; i < p.y.size(); ++i) p.y[i] = static_cast<uint8_t>(i * 37);
    for (size_t i = 0; i < p.u.size(); ++i) {
      p.u[i] = static_cast<uint8_t>(i * 91);
      p.v[i] = static_cast<uint8_t>(255 - i * 53);
    }
    auto out = Convert(p, width, height);
    for (int row = 0; row < height; ++row) {
      for (int x = 0; x < width; ++x) {
        // At width 6, pixel 5 of row 3 uses sample 1 * 3 + 2 = 5, the last one.
        const size_t c = static_cast<size_t>(row / 2) * (width / 2) + x / 2;
        ASSERT_EQ(out[row * width + x], Reference(p.y[row * width + x], p.u[c], p.v[c]))
            << "width " << width << " pixel " << x << ", " << row;
      }
    }
  }
}

TEST(Yv12ToRgb565Test, PicturesUnderTwoPixelsAreLeftAlone) {
  Planes p(2, 2, 255, 128, 128);
  std::vector<uint16_t> out(4, 0x1234);
  VideoRenderer::Yv12ToRgb565(p.y.data(), p.v.data(), p.u.data(), out.data(), 1, 2);
  VideoRenderer::Yv12ToRgb565(p.y.data(), p.v.data(), p.u.data(), out.data(), 2, 1);
  EXPECT_EQ(out, std::vector<uint16_t>(4, 0x1234));
}

}  // namespace
}  // namespace tolbex::display
