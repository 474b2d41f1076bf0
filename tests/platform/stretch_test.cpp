// Nearest-pixel row stretching: the stretch by runs gives the pixel-by-pixel
// stretch's pixels, and both give the pixel under each destination pixel.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/stretch.h"

namespace tolbex::platform {
namespace {

struct StretchCase {
  int32_t sourceWidth;
  int32_t destWidth;
  int32_t first;  // the first destination pixel drawn (clipped on the left)
  int32_t count;  // pixels drawn from it (clipped on the right)
};

const StretchCase kCases[] = {
    {704, 704, 0, 704},   {704, 700, 0, 700},  {704, 700, 3, 690},  {352, 704, 0, 704},  {352, 700, 1, 697},
    {176, 1920, 0, 1920}, {720, 352, 0, 352},  {704, 233, 0, 233},  {704, 100, 7, 80},   {7, 13, 0, 13},
    {13, 7, 0, 7},        {1, 9, 0, 9},        {9, 1, 0, 1},        {5, 5, 2, 3},        {8, 9, 1, 7},
    {9, 8, 0, 8},         {3, 1000, 499, 501}, {1001, 999, 0, 999}, {999, 1001, 5, 991}, {640, 1281, 0, 1281},
};

TEST(Stretch, EveryDestinationPixelTakesTheSourcePixelUnderIt) {
  for (const StretchCase& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.sourceWidth << " to " << c.destWidth << ", pixels " << c.first << " + "
                                    << c.count);
    // Exactly the row's pixels, so that a read past its end is caught by the
    // address checker; each pixel tells its column.
    std::vector<uint32_t> line(static_cast<size_t>(c.sourceWidth));
    for (int32_t x = 0; x < c.sourceWidth; ++x) line[x] = 0x9E3779B9u * static_cast<uint32_t>(x + 1);
    const NearestRow row(c.first, c.count, c.destWidth, c.sourceWidth);
    std::vector<uint32_t> expected(static_cast<size_t>(c.count));
    for (int32_t i = 0; i < c.count; ++i) {
      const int64_t column = static_cast<int64_t>(c.first + i) * c.sourceWidth / c.destWidth;
      ASSERT_EQ(row.Column(i), column) << "pixel " << i;
      expected[i] = line[static_cast<size_t>(column)];
    }
    // One pixel more than the row, which must stay as it was.
    std::vector<uint32_t> byPixel(static_cast<size_t>(c.count) + 1, 0xDEADu);
    row.StretchByPixel(line.data(), byPixel.data());
    EXPECT_EQ(byPixel.back(), 0xDEADu);
    byPixel.pop_back();
    EXPECT_EQ(byPixel, expected);
    std::vector<uint32_t> byRuns(static_cast<size_t>(c.count) + 1, 0xDEADu);
    row.Stretch(line.data(), byRuns.data());
    EXPECT_EQ(byRuns.back(), 0xDEADu);
    byRuns.pop_back();
    EXPECT_EQ(byRuns, byPixel);
  }
}

TEST(Stretch, AReusedRowStretchesAsANewOne) {
  NearestRow row(0, 700, 700, 352);
  row.Reset(3, 690, 700, 704);
  const NearestRow fresh(3, 690, 700, 704);
  std::vector<uint32_t> line(704);
  for (size_t x = 0; x < line.size(); ++x) line[x] = static_cast<uint32_t>(x * 7 + 1);
  std::vector<uint32_t> reused(690), made(690);
  row.Stretch(line.data(), reused.data());
  fresh.StretchByPixel(line.data(), made.data());
  EXPECT_EQ(reused, made);
}

}  // namespace
}  // namespace tolbex::platform
