// Snapshots of what a stream shows, pictures read back into host buffers and
// BMP files of them, and key pictures decoded to RGB, all through the C
// interface and checked with outside decoders.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "capture_support.h"
#include "h264_encoder.h"
#include "stream_fixtures.h"
#include "tolbex.h"
#include "tolbex_host.h"

namespace {

using tolbex::capture::testing::DecodeBgr24;
using tolbex::capture::testing::DecodeJpeg;
using tolbex::capture::testing::Psnr;
using tolbex::capture::testing::ReadFile;
using tolbex::capture::testing::Run;
using tolbex::capture::testing::ScratchFolder;

// Polls every 5 ms, so the condition may run many times and must bear being repeated. The last
// call after the deadline catches a condition that came true during the final sleep, and tests it
// once even with a timeout of 0.
bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
  const double end = tolbex::test::NowMs() + timeoutMs;
  while (tolbex::test::NowMs() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

// Smooth colours, as cameras see them: reddish on the left, bluish on the
// right, brighter downwards; 4:2:0 planes.
struct SourcePicture {
  int width = 0, height = 0;
  std::vector<uint8_t> y, u, v;
  // Width and height must be even, since each chroma plane holds a quarter of the pixels: 176 x
  // 144 gives 25344 luma bytes and 6336 in each of the others.
  explicit SourcePicture(int w, int h) : width(w), height(h), y(w * h), u(w * h / 4), v(w * h / 4) {
    for (int row = 0; row < h; ++row)
      for (int x = 0; x < w; ++x) {
        // Luma runs from 80 in the top row to 179 in the last. Below, U rises from 90 to 165 and V
        // falls from 200 to 112 across the width, and one chroma sample is written for each 2 x 2
        // pixels.
        y[row * w + x] = static_cast<uint8_t>(80 + 100 * row / h);
        if (row % 2 == 0 && x % 2 == 0) {
          u[(row / 2) * (w / 2) + x / 2] = static_cast<uint8_t>(90 + 76 * x / w);
          v[(row / 2) * (w / 2) + x / 2] = static_cast<uint8_t>(200 - 90 * x / w);
        }
      }
  }
  // The snapshot's colours: R, G, B bytes, rows top-down.
  std::vector<uint8_t> Rgb() const {
    std::vector<uint8_t> out(static_cast<size_t>(width) * height * 3);
    for (int row = 0; row < height; ++row)
      for (int x = 0; x < width; ++x) {
        // At the top left Y is 80, U is 90 - 128 = -38 and V is 200 - 128 = 72. That gives about
        // 161.8, 53.4 and 2.3, cut to red 161, green 53 and blue 2.
        const double Y = y[row * width + x];
        const double U = u[(row / 2) * (width / 2) + x / 2] - 128.0, V = v[(row / 2) * (width / 2) + x / 2] - 128.0;
        const auto clamp = [](double c) { return static_cast<uint8_t>(std::clamp(std::floor(c), 0.0, 255.0)); };
        uint8_t* px = &out[(static_cast<size_t>(row) * width + x) * 3];
        px[0] = clamp(0.9999695 * Y - 0.0009508 * U + 1.1359061 * V);
        px[1] = clamp(0.9999695 * Y - 0.3959609 * U - 0.5782955 * V);
        px[2] = clamp(0.9999695 * Y + 2.04112 * U - 0.0016314 * V);
      }
    return out;
  }
};

// A type-5 stream of the same picture ten times, 40 ms apart.
std::vector<uint8_t> PictureStream(const SourcePicture& source) {
  samplecard::H264Encoder encoder(source.width, source.height, 25, 10);
  std::vector<samplecard::EncodedFrame> frames;
  for (int k = 0; k < 10; ++k) {
    for (int plane = 0; plane < 3; ++plane) {
      const std::vector<uint8_t>& in = plane == 0 ? source.y : plane == 1 ? source.u : source.v;
      const int w = plane == 0 ? source.width : source.width / 2, h = plane == 0 ? source.height : source.height / 2;
      for (int row = 0; row < h; ++row) {
        // Copied row by row because the encoder's rows may be longer in memory than the picture is
        // wide; one copy of the whole plane would shear it.
        std::copy_n(&in[row * w], w, encoder.Plane(plane) + row * encoder.Stride(plane));
      }
    }
    encoder.Encode(&frames);
  }
  // Finish adds frames to the same list, so the stream is built only after it; otherwise pictures
  // the encoder still held would be lost.
  encoder.Finish(&frames);
  std::vector<tolbex::test::EncodedPicture> pictures;
  for (const auto& f : frames) pictures.push_back({f.data, f.key});
  return tolbex::test::BuildType6Stream(pictures, 1000, 40);
}

class StreamCapture : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    m_width = GetParam();
    // The window is 4 pixels larger than the picture in each direction.
    m_window = TolbexHost_CreateWindow(20, 20, m_width + 4, kHeight + 4);
    m_handle = Tolbex_OpenDecoder(5, 10);
    ASSERT_NE(m_handle, nullptr);
  }
  void TearDown() override {
    // The decoder was given the window to show its pictures in, so it is closed before the window
    // goes away.
    Tolbex_CloseDecoder(m_handle);
    TolbexHost_DestroyWindow(m_window);
  }
  // Starts the stream and waits until its picture can be read back.
  void Play(const SourcePicture& source) {
    // Decoding has to be started before data is put in. Both results are asserted, so a failure is
    // reported here and not as a ten-second wait for a picture that cannot come.
    ASSERT_EQ(Tolbex_StartDecode(m_handle, 0, m_window, 0, 0), 1);
    const std::vector<uint8_t> stream = PictureStream(source);
    ASSERT_EQ(Tolbex_InputDataToDecodeBuffer(m_handle, stream.data(), static_cast<int32_t>(stream.size())), 1);
    std::vector<uint8_t> buffer(static_cast<size_t>(m_width) * kHeight * 3);
    ASSERT_TRUE(WaitFor(
        [&] {
          // The size is both input and output: the call reads the room in the buffer from it and
          // sets it to 0 while there is no picture. It must therefore be set again for each try,
          // or later tries would offer an empty buffer.
          int32_t size = static_cast<int32_t>(buffer.size()), w = 0, h = 0;
          return Tolbex_CaptureVideoImage(m_handle, 0, buffer.data(), &size, &w, &h, 0) == 1;
        },
        10000));
  }

  static constexpr int kHeight = 144;
  int m_width = 0;
  TOLBEX_HWND m_window = nullptr;
  TOLBEX_HANDLE m_handle = nullptr;
};

TEST_P(StreamCapture, JpegSnapshotIsThePictureTheChannelShows) {
  const SourcePicture source(m_width, kHeight);
  const std::string path = ScratchFolder() + "/snapshot" + std::to_string(m_width) + ".jpg";
  // Nothing decoded yet: no snapshot.
  EXPECT_EQ(Tolbex_CaptureImage(m_handle, 0, path.c_str(), 90, 0, nullptr), 0);
  Play(source);
  ASSERT_EQ(Tolbex_CaptureImage(m_handle, 0, path.c_str(), 90, 0, nullptr), 1);
  const auto decoded = DecodeJpeg(path);
  ASSERT_EQ(decoded.components, 3);
  EXPECT_EQ(decoded.width, m_width);
  EXPECT_EQ(decoded.height, kHeight);
  // The expected colours are computed from the source planes, so the bound has to leave room for
  // the losses of both H.264 and JPEG.
  EXPECT_GE(Psnr(decoded.pixels, source.Rgb()), 35.0);

  // From here on a picture is available, so each refusal is due to the one bad argument: a name of
  // 512 characters, an empty or null name, a folder that does not exist, or a null handle.
  const std::string tooLong(512, 'x');
  EXPECT_EQ(Tolbex_CaptureImage(m_handle, 0, tooLong.c_str(), 90, 0, nullptr), 0);
  EXPECT_EQ(Tolbex_CaptureImage(m_handle, 0, "", 90, 0, nullptr), 0);
  EXPECT_EQ(Tolbex_CaptureImage(m_handle, 0, nullptr, 90, 0, nullptr), 0);
  EXPECT_EQ(Tolbex_CaptureImage(m_handle, 0, "/proc/no/such/folder/x.jpg", 90, 0, nullptr), 0);
  EXPECT_EQ(Tolbex_CaptureImage(nullptr, 0, path.c_str(), 90, 0, nullptr), 0);
}

TEST_P(StreamCapture, ReadBackPictureBecomesABmpThatReadsBackPixelForPixel) {
  const SourcePicture source(m_width, kHeight);
  Play(source);
  const size_t bytes = static_cast<size_t>(m_width) * kHeight * 3;
  std::vector<uint8_t> topDown(bytes), bottomUp(bytes);
  int32_t size = static_cast<int32_t>(bytes), width = 0, height = 0;
  ASSERT_EQ(Tolbex_CaptureVideoImage(m_handle, 0, topDown.data(), &size, &width, &height, 0), 1);
  EXPECT_EQ(size, static_cast<int32_t>(bytes));
  EXPECT_EQ(width, m_width);
  EXPECT_EQ(height, kHeight);
  // The shown picture's colours: red at the top left (bytes B, G, R).
  EXPECT_GT(topDown[2], 150);
  EXPECT_LT(topDown[1], 80);
  EXPECT_LT(topDown[0], 40);
  // Set again because the call before wrote its result into it.
  size = static_cast<int32_t>(bytes);
  ASSERT_EQ(Tolbex_CaptureVideoImage(m_handle, 0, bottomUp.data(), &size, &width, &height, 1), 1);
  for (int row = 0; row < kHeight; ++row) {
    // Both calls read the same still picture, so the rows must match exactly: row 0 of one is row
    // 143 of the other.
    ASSERT_TRUE(std::equal(topDown.begin() + row * m_width * 3, topDown.begin() + (row + 1) * m_width * 3,
                           bottomUp.begin() + (kHeight - 1 - row) * m_width * 3));
  }
  const std::string path = ScratchFolder() + "/picture" + std::to_string(m_width) + ".bmp";
  // The BMP file holds its rows bottom-up, so the bottom-up copy is what gets saved. ffmpeg
  // returns rows top-down, so the decoded file must equal the other copy.
  ASSERT_EQ(Tolbex_Save2BMPFile(path.c_str(), bottomUp.data(), size, width, height), 1);
  EXPECT_EQ(DecodeBgr24(path, width, height), topDown);

  // Too small a buffer: refused, the size left as it was.
  int32_t small = static_cast<int32_t>(bytes) - 1;
  // Set to -1 so that the zeros expected below can only have been written by the refused call.
  width = height = -1;
  EXPECT_EQ(Tolbex_CaptureVideoImage(m_handle, 0, topDown.data(), &small, &width, &height, 0), 0);
  EXPECT_EQ(small, static_cast<int32_t>(bytes) - 1);
  EXPECT_EQ(width, 0);
  EXPECT_EQ(height, 0);
  EXPECT_EQ(Tolbex_CaptureVideoImage(m_handle, 0, nullptr, &small, &width, &height, 0), 0);
}

// 176 x 3 bytes per row is a multiple of 4, 178 x 3 is not.
INSTANTIATE_TEST_SUITE_P(Widths, StreamCapture, ::testing::Values(176, 178));

TEST(CaptureVideoImage, OnlyTypeFiveStreamsWithAPictureAnswer) {
  // About a million bytes, while a 176 x 144 picture takes 76032, so neither refusal can be put
  // down to a small buffer.
  std::vector<uint8_t> buffer(1 << 20);
  TOLBEX_HANDLE type6 = Tolbex_OpenDecoder(6, 0);
  TOLBEX_HWND window = TolbexHost_CreateWindow(20, 300, 180, 148);
  ASSERT_EQ(Tolbex_StartDecode(type6, 0, window, 0, 0), 1);
  int32_t size = static_cast<int32_t>(buffer.size()), width = -1, height = -1;
  // A type 6 stream is refused, and the width goes from -1 to 0 even so.
  EXPECT_EQ(Tolbex_CaptureVideoImage(type6, 0, buffer.data(), &size, &width, &height, 1), 0);
  EXPECT_EQ(width, 0);
  // Both decoders use the same window, so the first is closed before the second starts on it.
  Tolbex_CloseDecoder(type6);
  TOLBEX_HANDLE type5 = Tolbex_OpenDecoder(5, 12);
  ASSERT_EQ(Tolbex_StartDecode(type5, 0, window, 0, 0), 1);
  // Set to the full buffer again, so that the 0 checked afterwards is known to come from this
  // call.
  size = static_cast<int32_t>(buffer.size());
  EXPECT_EQ(Tolbex_CaptureVideoImage(type5, 0, buffer.data(), &size, &width, &height, 0), 0);
  EXPECT_EQ(size, 0) << "no picture yet";
  Tolbex_CloseDecoder(type5);
  TolbexHost_DestroyWindow(window);
}

// --- Key pictures ------------------------------------------------------------

// An MPEG-4 key picture of the test pattern, made by ffmpeg.
std::vector<uint8_t> KeyPicture(int width, int height) {
  const std::string path = ScratchFolder() + "/key" + std::to_string(width) + "x" + std::to_string(height) + ".m4v";
  // The file name carries the size, so each size is encoded once and read back after that. If
  // ffmpeg fails, no file appears and the result is empty.
  if (!std::filesystem::exists(path)) {
    Run("ffmpeg -v error -y -f lavfi -i testsrc=size=" + std::to_string(width) + "x" + std::to_string(height) +
        ":rate=25 -frames:v 1 -c:v mpeg4 -q:v 2 -f m4v '" + path + "'");
  }
  return ReadFile(path);
}

// ffmpeg's own decode of the key picture, bytes B, G, R. The library's
// colour tables take luma at its full range, as JPEG does: so does this.
std::vector<uint8_t> ReferenceDecode(int width, int height) {
  // Called for the file it leaves in the folder; the returned bytes are not needed, as ffmpeg
  // reads the file itself.
  KeyPicture(width, height);
  const std::string path = ScratchFolder() + "/key" + std::to_string(width) + "x" + std::to_string(height) + ".m4v";
  return DecodeBgr24(path, width, height, "scale=in_range=full:out_range=full");
}

// A recorder data block around a picture.
std::vector<uint8_t> Block(const std::vector<uint8_t>& picture, const char* tag, uint8_t selector,
                           std::vector<uint8_t> region = {0, 0, 0, 0, 0}) {
  // The region's flag comes first, then the part selector, then the region's bounds in the order
  // x1, x2, y1, y2. The default region has flag 0.
  std::vector<uint8_t> block = {region[0], selector, region[1], region[2], region[3], region[4], 0x55, 0xAA};
  tolbex::test::PutTag(&block, tag);
  // The size must stay below 0x1000000, or its own top byte would mix with the 0x5A.
  tolbex::test::PutLe32(&block, static_cast<uint32_t>(picture.size()) | 0x5A000000u);  // high byte not read
  block.insert(block.end(), picture.begin(), picture.end());
  return block;
}

struct KeyResult {
  // Starts at -1, so a test can tell a size of 0 set by the call from one never written.
  int32_t result = 0, width = -1, height = -1;
  std::vector<uint8_t> output;
};

// Makes a new capture for each call, because one decode uses it up, whether it succeeds or fails.
KeyResult Decode(const std::vector<uint8_t>& block, int32_t standard = 0, int32_t outputSize = 720 * 576 * 3) {
  KeyResult r;
  // The buffer has its full length even when a smaller outputSize is announced. Bytes that are
  // still 0x11 were not touched, so writing past the announced size or past the picture can be
  // seen.
  r.output.assign(720 * 576 * 3, 0x11);
  TOLBEX_HANDLE capture = Tolbex_CreateCapture(standard, 0);
  EXPECT_NE(capture, nullptr);
  r.result = Tolbex_DecoderIFrameToRBG(capture, block.data(), static_cast<int32_t>(block.size()), r.output.data(),
                                       outputSize, &r.width, &r.height);
  // Consumed, whatever the result.
  int32_t w = 0, h = 0;
  // The same block is offered a second time and must be refused. Width and height go into separate
  // variables, so the first result stays as it was.
  EXPECT_EQ(Tolbex_DecoderIFrameToRBG(capture, block.data(), static_cast<int32_t>(block.size()), r.output.data(),
                                      outputSize, &w, &h),
            0);
  return r;
}

// Cuts a rectangle out of a packed 24-bit picture that is width pixels wide. The rectangle must
// lie inside the picture, as nothing here checks it.
std::vector<uint8_t> Rows(const std::vector<uint8_t>& picture, int width, int left, int top, int w, int h) {
  std::vector<uint8_t> out;
  for (int row = top; row < top + h; ++row) {
    const auto begin = picture.begin() + (static_cast<ptrdiff_t>(row) * width + left) * 3;
    out.insert(out.end(), begin, begin + w * 3);
  }
  return out;
}

TEST(KeyPicture, DecodesToBgrCloseToFfmpegsOwnDecodeUnderEitherTag) {
  const int w = 352, h = 288;
  const std::vector<uint8_t> reference = ReferenceDecode(w, h);
  // An empty reference means ffmpeg failed; stopping here keeps that apart from a bad decode by
  // the library.
  ASSERT_EQ(reference.size(), static_cast<size_t>(w) * h * 3);
  for (const char* tag : {"00dc", "01dc"}) {
    SCOPED_TRACE(tag);
    KeyResult r = Decode(Block(KeyPicture(w, h), tag, 0));
    ASSERT_EQ(r.result, 1);
    EXPECT_EQ(r.width, w);
    EXPECT_EQ(r.height, h);
    // The picture lies packed at the front of the 1244160-byte buffer. It is cut to 304128 bytes
    // because Psnr gives 0 for unequal lengths.
    r.output.resize(reference.size());
    EXPECT_GE(Psnr(r.output, reference), 30.0);
  }
}

TEST(KeyPicture, PartSelectorsCutThePicture) {
  const int w = 352, h = 288;
  // The parts are compared with the library's own full decode, not with ffmpeg's, so they can be
  // required to match byte for byte.
  KeyResult whole = Decode(Block(KeyPicture(w, h), "00dc", 0));
  ASSERT_EQ(whole.result, 1);
  whole.output.resize(static_cast<size_t>(w) * h * 3);
  struct Case {
    uint8_t selector;
    int left, top, width, height;
  } cases[] = {
      {1, 0, 0, w / 2, h / 2},         {2, w / 2, 0, w / 2, h / 2},     {3, 0, h / 2, w / 2, h / 2},
      {4, w / 2, h / 2, w / 2, h / 2}, {5, 0, 0, w, h / 2},             {6, 0, h / 2, w, h / 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.selector});
    KeyResult r = Decode(Block(KeyPicture(w, h), "00dc", c.selector));
    ASSERT_EQ(r.result, 1);
    EXPECT_EQ(r.width, c.width);
    EXPECT_EQ(r.height, c.height);
    // A part is written with its rows packed together, without gaps for the full width: a quarter
    // is 176 x 144 x 3 = 76032 bytes from the start of the buffer.
    const std::vector<uint8_t> expected = Rows(whole.output, w, c.left, c.top, c.width, c.height);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), r.output.begin()));
    EXPECT_EQ(r.output[expected.size()], 0x11) << "nothing written past the part";
  }
  // Above 6: the full size, nothing copied.
  KeyResult other = Decode(Block(KeyPicture(w, h), "00dc", 7));
  EXPECT_EQ(other.result, 1);
  EXPECT_EQ(other.width, w);
  EXPECT_TRUE(std::all_of(other.output.begin(), other.output.end(), [](uint8_t b) { return b == 0x11; }));
}

TEST(KeyPicture, TheRegionIsPaintedWhiteInBlocksOfTheStandard) {
  const int w = 352, h = 288;
  struct Case {
    // Standard 0 counts the region in blocks of 12 pixels and standard 1 in blocks of 6, so x from
    // 1 to 3 means 12 to 36 or 6 to 18. Right and bottom are exclusive. In the third case x2 is
    // 200 x 12 = 2400 and is held at 351, and y2 is 1200 and is held at 287. In the last, x1 is 40
    // x 12 = 480, beyond the width of 352.
    int32_t standard;
    std::vector<uint8_t> region;  // flag, x1, x2, y1, y2
    int left, right, top, bottom;
  } cases[] = {
      {0, {1, 1, 3, 1, 2}, 12, 36, 12, 24},
      {1, {1, 1, 3, 1, 2}, 6, 18, 6, 12},
      {0, {1, 2, 200, 20, 100}, 24, w - 1, 240, h - 1},  // clamped into the picture
      {0, {1, 40, 50, 1, 2}, 0, 0, 12, 24},              // left beyond the width: nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "standard " << c.standard << " x1 " << int{c.region[1]});
    KeyResult r = Decode(Block(KeyPicture(w, h), "00dc", 0, c.region), c.standard);
    ASSERT_EQ(r.result, 1);
    int outside = 0, inside = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint8_t* px = &r.output[(static_cast<size_t>(y) * w + x) * 3];
        const bool white = px[0] == 255 && px[1] == 255 && px[2] == 255;
        const bool in = x >= c.left && x < c.right && y >= c.top && y < c.bottom;
        // White pixels outside count only in a ring one pixel wide around the region. That is
        // enough to catch a rectangle painted a pixel too large, and in the clamped case it shows
        // that the last column and row stay unpainted.
        if (in) inside += white;
        // The test pattern has white of its own: only count it inside the region.
        if (!in && white && x >= c.left - 1 && x <= c.right && y >= c.top - 1 && y <= c.bottom) ++outside;
      }
    // Every pixel inside must be pure white: 24 x 12 = 288 in the first case, 327 x 47 = 15369 in
    // the clamped one and none in the last.
    EXPECT_EQ(inside, (c.right - c.left) * (c.bottom - c.top));
    EXPECT_EQ(outside, 0);
  }
}

TEST(KeyPicture, BadBlocksAndSmallOutputsAreRefusedAndTheCaptureIsConsumed) {
  const std::vector<uint8_t> picture = KeyPicture(352, 288);
  std::vector<uint8_t> noTag = Block(picture, "00xx", 0);
  std::vector<uint8_t> noStart = Block(picture, "00dc", 0);
  noStart[14] = 0x07;  // 00 00 01 B0 -> 00 00 07 B0
  std::vector<uint8_t> truncated = Block(picture, "00dc", 0);
  // The stored length still names the whole picture, so it points 100 bytes past the end of the
  // block. In the next block the length is right, but the picture itself stops after 200 bytes, so
  // that is left for the decoder to find.
  truncated.resize(truncated.size() - 100);
  std::vector<uint8_t> cutShort = Block(std::vector<uint8_t>(picture.begin(), picture.begin() + 200), "00dc", 0);
  std::vector<uint8_t> garbage = Block(std::vector<uint8_t>{0, 0, 1, 0xB0, 1, 2, 3, 4, 5, 6}, "00dc", 0);
  struct Case {
    const char* what;
    std::vector<uint8_t> block;
    // The narrow and wide pictures would fit this buffer, 736 x 288 x 3 being 635904 of 1244160
    // bytes, so they are refused for their dimensions and not for lack of room.
    int32_t outputSize;
  } cases[] = {
      {"no tag", noTag, 720 * 576 * 3},
      {"no start code", noStart, 720 * 576 * 3},
      {"length past the block", truncated, 720 * 576 * 3},
      {"truncated picture", cutShort, 720 * 576 * 3},
      {"not a picture", garbage, 720 * 576 * 3},
      {"header only", std::vector<uint8_t>(6, 0), 720 * 576 * 3},
      {"output one byte short", Block(picture, "00dc", 0), 352 * 288 * 3 - 1},
      {"no output", Block(picture, "00dc", 0), 0},
      {"narrow picture", Block(KeyPicture(296, 240), "00dc", 0), 720 * 576 * 3},
      {"wide picture", Block(KeyPicture(736, 288), "00dc", 0), 720 * 576 * 3},
      {"tall picture", Block(KeyPicture(704, 592), "00dc", 0), 720 * 576 * 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KeyResult r = Decode(c.block, 0, c.outputSize);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.width, 0);
    EXPECT_EQ(r.height, 0);
    // A refused block must leave the output untouched, even where the fault shows only once
    // decoding has begun.
    EXPECT_TRUE(std::all_of(r.output.begin(), r.output.end(), [](uint8_t b) { return b == 0x11; }));
  }
  int32_t w = 0, h = 0;
  uint8_t out[16];
  EXPECT_EQ(Tolbex_DecoderIFrameToRBG(nullptr, picture.data(), 16, out, 16, &w, &h), 0);
  TOLBEX_HANDLE capture = Tolbex_CreateCapture(0, 0);
  EXPECT_EQ(Tolbex_DecoderIFrameToRBG(capture, nullptr, 0, out, 16, &w, &h), 0);
  EXPECT_EQ(Tolbex_DecoderIFrameToRBG(capture, picture.data(), 16, out, 16, &w, &h), 0) << "already consumed";
}

TEST(KeyPicture, AConsumedCaptureStaysRefusedWhenANewCaptureTakesItsMemory) {
  const std::vector<uint8_t> block = Block(KeyPicture(352, 288), "00dc", 0);
  std::vector<uint8_t> out(720 * 576 * 3);
  int32_t w = 0, h = 0;
  TOLBEX_HANDLE consumed = Tolbex_CreateCapture(0, 0);
  ASSERT_NE(consumed, nullptr);
  // A call without any block is refused but still uses up the capture, which makes this handle a
  // stale one.
  ASSERT_EQ(Tolbex_DecoderIFrameToRBG(consumed, nullptr, 0, nullptr, 0, &w, &h), 0);
  for (int i = 0; i < 8; ++i) {
    TOLBEX_HANDLE live = Tolbex_CreateCapture(0, 0);
    ASSERT_NE(live, nullptr);
    // A new capture may be given the memory of a consumed one, so a handle that was just its
    // address could come back. The values have to differ even then.
    EXPECT_NE(live, consumed);
    EXPECT_EQ(Tolbex_DecoderIFrameToRBG(consumed, block.data(), static_cast<int32_t>(block.size()), out.data(),
                                        static_cast<int32_t>(out.size()), &w, &h),
              0);
    // The stale handle was tried first, with a good block. If it had reached the new capture, that
    // capture would be used up by now and this call would give 0.
    EXPECT_EQ(Tolbex_DecoderIFrameToRBG(live, block.data(), static_cast<int32_t>(block.size()), out.data(),
                                        static_cast<int32_t>(out.size()), &w, &h),
              1)
        << "the new capture was not taken by the old value";
    // This capture was used up by a successful decode, so later rounds test a stale handle of that
    // kind, while the first round tests one left by a refused call.
    consumed = live;
  }
}

}  // namespace
