// Nearest-pixel row stretching: the vector form gives the portable form's
// pixels, and both give the pixel under each destination pixel.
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
    std::vector<int32_t> columns(static_cast<size_t>(c.count));
    NearestColumns(c.first, c.count, c.destWidth, c.sourceWidth, columns.data());
    std::vector<uint32_t> expected(static_cast<size_t>(c.count));
    for (int32_t i = 0; i < c.count; ++i) {
      const int64_t column = static_cast<int64_t>(c.first + i) * c.sourceWidth / c.destWidth;
      ASSERT_EQ(columns[i], column) << "pixel " << i;
      expected[i] = line[static_cast<size_t>(column)];
    }
    std::vector<uint32_t> scalar(static_cast<size_t>(c.count), 0);
    GatherRowScalar(line.data(), columns.data(), c.count, scalar.data());
    EXPECT_EQ(scalar, expected);
    std::vector<uint32_t> chosen(static_cast<size_t>(c.count), 0);
    GatherRow(line.data(), c.sourceWidth, columns.data(), c.count, chosen.data());
    EXPECT_EQ(chosen, expected);
#if defined(__SSE2__)
    std::vector<uint32_t> vector(static_cast<size_t>(c.count), 0);
    GatherRowSse2(line.data(), c.sourceWidth, columns.data(), c.count, vector.data());
    EXPECT_EQ(vector, scalar);
#endif
  }
}

TEST(Stretch, ColumnsInAnyOrderAreGatheredAsGiven) {
  // A mirrored row and scattered columns take the slow lanes of the vector
  // form; the pixels must still be the ones asked for.
  std::vector<uint32_t> line(37);
  for (size_t x = 0; x < line.size(); ++x) line[x] = static_cast<uint32_t>(x * 7 + 1);
  const std::vector<int32_t> columns = {36, 35, 34, 33, 0, 9, 1, 36, 5, 5, 5, 5, 2, 3, 10, 4, 30, 31, 32, 36, 20};
  std::vector<uint32_t> expected;
  for (int32_t column : columns) expected.push_back(line[static_cast<size_t>(column)]);
  std::vector<uint32_t> out(columns.size(), 0);
  GatherRow(line.data(), static_cast<int32_t>(line.size()), columns.data(), static_cast<int32_t>(columns.size()),
            out.data());
  EXPECT_EQ(out, expected);
}

}  // namespace
}  // namespace tolbex::platform
