// BMP and JPEG files, the snapshot colour conversion, split-picture parts and
// numbered snapshot names, checked with outside decoders where files are
// written.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "capture/bmp_writer.h"
#include "capture/jpeg_writer.h"
#include "capture/picture_part.h"
#include "capture/snapshot_colour.h"
#include "capture_support.h"

namespace tolbex::capture {
namespace {

using testing::DecodeBgr24;
using testing::DecodeJpeg;
using testing::Psnr;
using testing::ReadFile;
using testing::ScratchFolder;

// Reads a little-endian number; at + 3 must lie inside the vector. The top byte is widened to
// unsigned before its shift, since a value of 128 or more shifted by 24 does not fit a signed int.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// The count includes "." and "..", and the descriptor opendir itself holds. These extras are the
// same in each call, so only the difference between two counts means something.
int OpenDescriptors() {
  int n = 0;
  DIR* dir = opendir("/proc/self/fd");
  while (readdir(dir)) ++n;
  closedir(dir);
  return n;
}

// Each channel has its own slope along x and y, so swapped channels, rows or columns change the
// bytes. With three components the pixel right of the origin is 1, 2, 3 and the one below it is 3,
// 2, 1.
std::vector<uint8_t> Pattern(int width, int height, int components) {
  std::vector<uint8_t> p(static_cast<size_t>(width) * height * components);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < components; ++c)
        p[(static_cast<size_t>(y) * width + x) * components + c] = static_cast<uint8_t>((x * (c + 1) + y * (3 - c)) % 256);
  return p;
}

// Smooth colours, as camera pictures are, so that JPEG keeps them well.
std::vector<uint8_t> Gradient(int width, int height) {
  std::vector<uint8_t> p(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint8_t* px = &p[(static_cast<size_t>(y) * width + x) * 3];
      px[0] = static_cast<uint8_t>(255 * x / width);
      px[1] = static_cast<uint8_t>(255 * y / height);
      // Squares of 64 pixels alternate between 128 and 228, which puts a few hard edges into the
      // otherwise smooth picture.
      px[2] = static_cast<uint8_t>(128 + 100 * ((x / 64 + y / 64) % 2));
    }
  return p;
}

TEST(BmpWriter, RowsArePaddedToFourBytesAndReadBackPixelForPixel) {
  // The row lengths are 12, 9, 6, 15 and 3 bytes, so the padding is 0, 3, 2, 1 and 1 bytes and
  // each possible amount occurs.
  for (int width : {4, 3, 2, 5, 1}) {
    SCOPED_TRACE(width);
    const int height = 3;
    const std::string path = ScratchFolder() + "/w" + std::to_string(width) + ".bmp";
    const std::vector<uint8_t> data = Pattern(width, height, 3);
    ASSERT_EQ(BmpWriter(path.c_str(), data.data(), static_cast<int64_t>(data.size()), width, height), 1);
    const std::vector<uint8_t> file = ReadFile(path);
    // Rounds the row up to a multiple of 4: width 3 gives (9 + 3) / 4 * 4 = 12, width 5 gives (15
    // + 3) / 4 * 4 = 16.
    const size_t stride = (static_cast<size_t>(width) * 3 + 3) / 4 * 4;
    ASSERT_EQ(file.size(), 54 + stride * height);
    EXPECT_EQ(file[0], 'B');
    EXPECT_EQ(file[1], 'M');
    EXPECT_EQ(Le32(file, 2), file.size());
    EXPECT_EQ(Le32(file, 10), 54u);
    EXPECT_EQ(Le32(file, 14), 40u);
    EXPECT_EQ(Le32(file, 18), static_cast<uint32_t>(width));
    // A positive height marks the rows as stored bottom-up, which is why the decoded picture is
    // compared with the rows in reverse further down.
    EXPECT_EQ(Le32(file, 22), static_cast<uint32_t>(height));
    EXPECT_EQ(file[26] | file[27] << 8, 1);
    EXPECT_EQ(file[28] | file[29] << 8, 24);
    EXPECT_EQ(Le32(file, 34), stride * height);
    // Only width 4 gets here. The other widths have padding between their rows, so the file cannot
    // equal the data byte for byte.
    if (stride == static_cast<size_t>(width) * 3) {
      EXPECT_TRUE(std::equal(data.begin(), data.end(), file.begin() + 54)) << "aligned rows are written as given";
    }
    // The rows are bottom-up: the decoder's first row is the data's last.
    std::vector<uint8_t> expected;
    for (int row = height - 1; row >= 0; --row) {
      expected.insert(expected.end(), data.begin() + row * width * 3, data.begin() + (row + 1) * width * 3);
    }
    EXPECT_EQ(DecodeBgr24(path, width, height), expected);
  }
}

TEST(BmpWriter, BadInputWritesNothing) {
  // 192 bytes are exactly one 8 x 8 picture, so each case below spoils one thing only and 191 is a
  // single byte short. In the "huge" case width x height x 3 is beyond a signed 64-bit number, so
  // a product that wrapped round could pass the length check.
  const std::vector<uint8_t> data(64 * 3, 7);
  const std::string folder = ScratchFolder();
  const std::string good = folder + "/bad.bmp";
  struct Case {
    const char* what;
    const char* name;
    const uint8_t* data;
    int64_t length;
    int32_t width, height;
  } cases[] = {
      {"null name", nullptr, data.data(), 192, 8, 8},
      {"empty name", "", data.data(), 192, 8, 8},
      {"no data", good.c_str(), nullptr, 192, 8, 8},
      {"zero width", good.c_str(), data.data(), 192, 0, 8},
      {"negative height", good.c_str(), data.data(), 192, 8, -8},
      {"short data", good.c_str(), data.data(), 191, 8, 8},
      {"huge", good.c_str(), data.data(), 192, 0x7FFFFFFF, 0x7FFFFFFF},
      {"unwritable folder", "/proc/no/such/folder/x.bmp", data.data(), 192, 8, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(BmpWriter(c.name, c.data, c.length, c.width, c.height), 0);
    // Checked after each case, so a file created before its arguments were refused is traced to
    // the case that left it.
    EXPECT_FALSE(std::filesystem::exists(good));
  }
}

TEST(JpegWriter, ColourPicturesDecodeToTheirSizeAndColours) {
  const int width = 352, height = 288;
  const std::vector<uint8_t> rgb = Gradient(width, height);
  const std::string path = ScratchFolder() + "/colour.jpg";
  ASSERT_EQ(JpegWriter(path.c_str(), rgb.data(), width, height, 1, 90), 1);
  testing::Picture decoded = DecodeJpeg(path);
  ASSERT_EQ(decoded.components, 3);
  EXPECT_EQ(decoded.width, width);
  EXPECT_EQ(decoded.height, height);
  // 35 dB allows a mean squared error of about 20.6, roughly 4.5 levels per byte. Psnr gives 0 for
  // unequal sizes, so this also checks the number of pixels.
  EXPECT_GE(Psnr(decoded.pixels, rgb), 35.0);

  // Lower quality, smaller file.
  const std::string low = ScratchFolder() + "/low.jpg";
  ASSERT_EQ(JpegWriter(low.c_str(), rgb.data(), width, height, 1, 20), 1);
  EXPECT_LT(ReadFile(low).size(), ReadFile(path).size());
}

TEST(JpegWriter, GreyPictureOfPureRedIsGrey76) {
  // Red weighs 0.299 in the usual luma sum: 255 x 0.299 = 76.2, which becomes 76.
  EXPECT_EQ(GreyOf(255, 0, 0), 76);
  EXPECT_EQ(GreyOf(255, 255, 255), 255);
  std::vector<uint8_t> red(64 * 48 * 3);
  for (size_t k = 0; k < red.size(); k += 3) red[k] = 255;
  const std::string path = ScratchFolder() + "/grey.jpg";
  ASSERT_EQ(JpegWriter(path.c_str(), red.data(), 64, 48, 0, 90), 1);
  testing::Picture decoded = DecodeJpeg(path);
  ASSERT_EQ(decoded.components, 1);
  ASSERT_EQ(decoded.pixels.size(), 64u * 48u);
  // Exact equality is possible because the picture is flat: each block holds nothing but its mean,
  // and at quality 90 that is kept finely enough to round back to 76.
  for (uint8_t grey : decoded.pixels) ASSERT_EQ(grey, 76);
}

TEST(JpegWriter, BadInputIsRefusedAndLeavesNoFileOpen) {
  const std::vector<uint8_t> rgb(16 * 16 * 3, 100);
  const std::string good = ScratchFolder() + "/refused.jpg";
  // Taken before the first refused call and compared after the last one, so a file handle kept by
  // any refusal in between shows up as a higher count.
  const int descriptors = OpenDescriptors();
  EXPECT_EQ(JpegWriter(nullptr, rgb.data(), 16, 16, 1, 80), 0);
  EXPECT_EQ(JpegWriter("", rgb.data(), 16, 16, 1, 80), 0);
  EXPECT_EQ(JpegWriter(good.c_str(), nullptr, 16, 16, 1, 80), 0);
  EXPECT_EQ(JpegWriter(good.c_str(), rgb.data(), 0, 16, 1, 80), 0);
  EXPECT_EQ(JpegWriter(good.c_str(), rgb.data(), 16, -1, 0, 80), 0);
  // JPEG stores each side in 16 bits, so 70000 cannot be written. The buffer holds only 768 bytes,
  // so the refusal has to come before a row is read.
  EXPECT_EQ(JpegWriter(good.c_str(), rgb.data(), 70000, 1, 1, 80), 0);
  EXPECT_FALSE(std::filesystem::exists(good));
  EXPECT_EQ(JpegWriter("/proc/no/such/folder/x.jpg", rgb.data(), 16, 16, 1, 80), 0);
  EXPECT_EQ(OpenDescriptors(), descriptors);
  // Out-of-range qualities are the library's to clamp.
  EXPECT_EQ(JpegWriter(good.c_str(), rgb.data(), 16, 16, 1, 500), 1);
  EXPECT_EQ(DecodeJpeg(good).width, 16);
}

TEST(SnapshotColour, UyvyPairsBecomeClampedBgrPixels) {
  struct Case {
    uint8_t y, u, v;
    // Results are cut, not rounded, and then held within 0 to 255. For luma 100 with chroma 0 and
    // 128, blue is about 100 - 261 and becomes 0, green is about 100 + 50.7 and becomes 150, and
    // red stays at 100.
    uint8_t b, g, r;
  } cases[] = {
      {255, 128, 128, 254, 254, 254},  // 0.9999695 x 255 rounds down
      {0, 128, 128, 0, 0, 0},          {16, 128, 128, 15, 15, 15},
      {128, 128, 255, 127, 54, 255},   {100, 0, 128, 0, 150, 100},
      {200, 60, 200, 61, 185, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << int{c.y} << " " << int{c.u} << " " << int{c.v});
    // Two pixels share the chroma; the second has luma 0.
    const uint8_t uyvy[4] = {c.u, c.y, c.v, 0};
    uint8_t bgr[6] = {};
    SnapshotColour(uyvy, bgr, 2);
    EXPECT_EQ(bgr[0], c.b);
    EXPECT_EQ(bgr[1], c.g);
    EXPECT_EQ(bgr[2], c.r);
    uint8_t rgb[6] = {};
    SnapshotColour(uyvy, rgb, 2, PixelOrder::kRgb);
    EXPECT_EQ(rgb[0], c.r);
    EXPECT_EQ(rgb[1], c.g);
    EXPECT_EQ(rgb[2], c.b);
    // The second pixel's red is the first of its bytes in RGB order and the last in BGR order,
    // hence offsets 3 and 5.
    EXPECT_EQ(0, std::memcmp(rgb + 3, bgr + 5, 1));
  }
}

TEST(FlipRows, RowsOfAnyWidthChangePlaces) {
  // The rows are 3, 2163 and 5760 bytes long, so both tiny rows and lengths that are no multiple
  // of 4 are covered. With five rows, 0 and 4 change places, 1 and 3 too, and row 2 must stay as
  // it is.
  for (int width : {1, 721, 1920}) {
    const int height = 5;
    std::vector<uint8_t> p = Pattern(width, height, 3);
    const std::vector<uint8_t> before = p;
    FlipRows(p.data(), static_cast<size_t>(width) * 3, height);
    for (int row = 0; row < height; ++row) {
      EXPECT_TRUE(std::equal(p.begin() + row * width * 3, p.begin() + (row + 1) * width * 3,
                             before.begin() + (height - 1 - row) * width * 3));
    }
  }
}

TEST(PictureParts, PartMaskSubtypeAndIndexGiveTheRectangle) {
  struct Case {
    // Only the low four mask bits count as parts, so 0x10 means an undivided picture. With two
    // parts, the half follows from the rank of the index among the set bits: in 0x6 index 2 is the
    // second part and starts at 352. With three or four parts the index itself names the quarter,
    // so 0x7 answers for index 3 although that bit is clear.
    int32_t mask, subtype, index;
    bool found;
    PartRect rect;
  } cases[] = {
      {0x0, 5, 0, false, {}},
      {0x10, 5, 2, true, {0, 0, 704, 576}},       // a single picture
      {0x4, 5, 2, true, {0, 0, 704, 576}},        // one part, present
      {0x4, 5, 1, false, {}},                     // one part, another asked
      {0x5, 5, 0, true, {0, 0, 704, 288}},        // two parts stacked
      {0x5, 5, 2, true, {0, 288, 704, 288}},      // the second one
      {0x6, 7, 2, true, {352, 0, 352, 576}},      // side by side
      {0x6, 7, 0, false, {}},
      {0x7, 5, 3, true, {352, 288, 352, 288}},    // three parts: quarters, any index
      {0xF, 5, 1, true, {352, 0, 352, 288}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "mask " << c.mask << " index " << c.index);
    PartRect rect;
    ASSERT_EQ(LocatePart(c.mask, c.subtype, c.index, 704, 576, &rect), c.found);
    if (!c.found) continue;
    EXPECT_EQ(rect.left, c.rect.left);
    EXPECT_EQ(rect.top, c.rect.top);
    EXPECT_EQ(rect.width, c.rect.width);
    EXPECT_EQ(rect.height, c.rect.height);
  }
  // Copies are bounded by the picture and by the destination.
  std::vector<uint8_t> picture = Pattern(8, 4, 3), out(4 * 2 * 3);
  // The rectangle ends exactly on the right and bottom edges, 4 + 4 = 8 and 2 + 2 = 4, and fills
  // the 24 bytes of the destination completely.
  EXPECT_TRUE(CopyPart(picture.data(), 8, 4, PartRect{4, 2, 4, 2}, out.data(), static_cast<int64_t>(out.size())));
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 12, picture.begin() + (2 * 8 + 4) * 3));
  // One column further right ends at 9 in a picture 8 wide. The call after it keeps the good
  // rectangle but offers 23 bytes where 24 are needed.
  EXPECT_FALSE(CopyPart(picture.data(), 8, 4, PartRect{5, 2, 4, 2}, out.data(), static_cast<int64_t>(out.size())));
  EXPECT_FALSE(CopyPart(picture.data(), 8, 4, PartRect{4, 2, 4, 2}, out.data(), 23));
}

TEST(SnapshotNames, ChannelsOfTheMaskAreWrittenUnderNumberedNames) {
  // A folder of its own, because the whole listing is compared below and files of other tests
  // would appear in it.
  const std::string folder = ScratchFolder() + "/multi";
  std::filesystem::create_directories(folder);
  const std::vector<uint8_t> rgb(32 * 16 * 3, 90);
  const auto write = [&](int32_t, const std::string& name) {
    return JpegWriter(name.c_str(), rgb.data(), 32, 16, 1, 80);
  };
  const auto fourSlots = [](int32_t) { return true; };
  const std::string shot = folder + "/shot.jpg";
  // Bits 0 and 2 are set, and names count from 1, so the files end in _1 and _3.
  EXPECT_EQ(CaptureNumbered(shot.c_str(), 0b0101, false, fourSlots, write), 1);
  std::vector<std::string> written;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) written.push_back(entry.path().filename());
  std::sort(written.begin(), written.end());
  EXPECT_EQ(written, (std::vector<std::string>{"shot_1.jpg", "shot_3.jpg"}));
  EXPECT_EQ(DecodeJpeg(folder + "/shot_3.jpg").width, 32);

  // A single-channel player gives slot 0 as "_1" whatever the mask; a name
  // without "." is refused.
  std::vector<std::pair<int32_t, std::string>> asked;
  const auto record = [&](int32_t slot, const std::string& name) {
    asked.emplace_back(slot, name);
    return 1;
  };
  // The number goes before the last dot, so "a.b.jpg" becomes "a.b_1.jpg". The mask names slot 1
  // only, yet the writer is called four times, each time for slot 0 and the same name.
  EXPECT_EQ(CaptureNumbered("a.b.jpg", 0b0010, true, [](int32_t slot) { return slot == 0; }, record), 1);
  ASSERT_EQ(asked.size(), 4u);
  for (const auto& a : asked) EXPECT_EQ(a, (std::pair<int32_t, std::string>{0, "a.b_1.jpg"}));
  EXPECT_EQ(CaptureNumbered("shot", 0b1111, false, fourSlots, record), 0);
  // Still four entries: the name without a dot was refused before the writer was called.
  EXPECT_EQ(asked.size(), 4u);
}

TEST(SnapshotNames, NumberedNamesStayWithinTheirField) {
  const std::string fits = std::string(505, 'a') + ".jpg";  // 509 + "_1" = 511
  EXPECT_EQ(NumberedName(fits.c_str(), 1).size(), 511u);
  // With "_1" this would be 513 characters, past the 511 that still fit. The result is an empty
  // name, not a shortened one, which could hit another file.
  const std::string longest = std::string(507, 'a') + ".jpg";  // 511 characters
  EXPECT_EQ(NumberedName(longest.c_str(), 1), "");
  // The writer here would report success, so the 0 can only come from the name being refused.
  EXPECT_EQ(CaptureNumbered(longest.c_str(), 1, false, [](int32_t) { return true; },
                            [](int32_t, const std::string&) { return 1; }),
            0);
  EXPECT_EQ(NumberedName(nullptr, 1), "");
}

}  // namespace
}  // namespace tolbex::capture
