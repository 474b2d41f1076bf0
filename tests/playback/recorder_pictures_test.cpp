// Recordings whose pictures are H.264 or MPEG-4 visual show them: the
// recorders' chunk-stream files (played as file types 1 and 3, which their
// headers name, and pushed as stream types 1, 3 and 4) and ASF files
// that the ffmpeg tool writes with MPEG-4 video. What the window shows is
// held against ffmpeg's own decode of the same pictures.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "playback_support.h"
#include "sample_card.h"
#include "tolbex.h"
#include "tolbex_host.h"

namespace {

using namespace playback_test;

using Picture = std::vector<uint32_t>;

// PSNR in dB of two XRGB pictures of the same size.
double Psnr(const Picture& a, const Picture& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    for (int shift = 0; shift < 24; shift += 8) {
      const double d = static_cast<double>((a[i] >> shift) & 0xFF) - static_cast<double>((b[i] >> shift) & 0xFF);
      sum += d * d;
    }
  }
  const double mse = sum / (3.0 * static_cast<double>(a.size()));
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// Every picture of a file as ffmpeg decodes it, XRGB of width x height.
std::vector<Picture> FfmpegPictures(const std::string& path, int width, int height) {
  std::vector<Picture> pictures;
  const std::string command = "ffmpeg -v error -i '" + path + "' -f rawvideo -pix_fmt rgb24 -";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return pictures;
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
  while (std::fread(rgb.data(), 1, rgb.size(), pipe) == rgb.size()) {
    Picture xrgb(static_cast<size_t>(width) * height);
    for (size_t i = 0; i < xrgb.size(); ++i) {
      xrgb[i] = static_cast<uint32_t>(rgb[3 * i]) << 16 | static_cast<uint32_t>(rgb[3 * i + 1]) << 8 | rgb[3 * i + 2];
    }
    pictures.push_back(std::move(xrgb));
  }
  pclose(pipe);
  return pictures;
}

// The mean colour of each of 16 x 16 blocks that tile the picture.
Picture Blocks(const Picture& picture, int width, int height) {
  constexpr int kSide = 16;
  Picture out;
  for (int by = 0; by < kSide; ++by) {
    for (int bx = 0; bx < kSide; ++bx) {
      uint64_t sum[3] = {};
      uint64_t count = 0;
      for (int y = by * height / kSide; y < (by + 1) * height / kSide; ++y) {
        for (int x = bx * width / kSide; x < (bx + 1) * width / kSide; ++x, ++count) {
          for (int k = 0; k < 3; ++k) sum[k] += (picture[static_cast<size_t>(y) * width + x] >> (8 * k)) & 0xFF;
        }
      }
      uint32_t mean = 0;
      for (int k = 0; k < 3; ++k) mean |= static_cast<uint32_t>(sum[k] / count) << (8 * k);
      out.push_back(mean);
    }
  }
  return out;
}

// What lies inside a one-pixel frame.
Picture Inner(const Picture& picture, int width, int height) {
  Picture out;
  for (int y = 1; y + 1 < height; ++y) {
    for (int x = 1; x + 1 < width; ++x) out.push_back(picture[static_cast<size_t>(y) * width + x]);
  }
  return out;
}

Picture WindowPixels(TOLBEX_HWND window, int width, int height) {
  Picture pixels(static_cast<size_t>(width) * height);
  int32_t w = 0, h = 0;
  if (TolbexHost_ReadPixels(window, pixels.data(), static_cast<int32_t>(pixels.size()), &w, &h) != 1 || w != width ||
      h != height) {
    return {};
  }
  return pixels;
}

// The pictures of the recorder files' channel 0 (they are written from the
// same code), as ffmpeg decodes their elementary stream.
const std::vector<Picture>& RecorderReference(samplecard::VideoCodec codec) {
  auto decode = [](samplecard::VideoCodec kind) {
    std::vector<std::vector<samplecard::EncodedFrame>> units;
    if (!samplecard::EncodeRecorderPictures(samplecard::Clock{}, 4, 1, &units, kind)) return std::vector<Picture>{};
    const bool mpeg4 = kind == samplecard::VideoCodec::kMpeg4;
    const std::string path = ScratchFolder() + (mpeg4 ? "/reference.m4v" : "/reference.h264");
    std::ofstream out(path, std::ios::binary);
    for (const samplecard::EncodedFrame& unit : units[0]) {
      out.write(reinterpret_cast<const char*>(unit.data.data()), static_cast<std::streamsize>(unit.data.size()));
    }
    out.close();
    return FfmpegPictures(path, samplecard::kRecorderWidth, samplecard::kRecorderHeight);
  };
  static const std::vector<Picture> h264 = decode(samplecard::VideoCodec::kH264);
  static const std::vector<Picture> mpeg4 = decode(samplecard::VideoCodec::kMpeg4);
  return codec == samplecard::VideoCodec::kMpeg4 ? mpeg4 : h264;
}

struct RecorderCase {
  const char* ending;
  int32_t streamType;  // the stream type a recorder of the kind sends
  int32_t subtype;
};

class RecorderFilePictures : public ::testing::TestWithParam<RecorderCase> {};
class RecorderStreamPictures : public ::testing::TestWithParam<RecorderCase> {};

TEST_P(RecorderFilePictures, TheLastPictureOfTheFileStaysInTheWindow) {
  const RecorderCase& c = GetParam();
  const std::string path = RecorderFile(c.ending);
  ASSERT_FALSE(path.empty());
  const samplecard::VideoCodec codec = samplecard::RecorderLayoutFor(c.ending)->codec;
  const std::vector<Picture>& reference = RecorderReference(codec);
  ASSERT_EQ(reference.size(), 100u);
  const int width = samplecard::kRecorderWidth;
  const int height = samplecard::kRecorderHeight;

  TOLBEX_HWND window = TolbexHost_CreateWindow(0, 0, width, height);
  TOLBEX_HANDLE player = Tolbex_OpenFileDecoder(path.c_str(), 0);
  ASSERT_NE(player, nullptr);
  ASSERT_EQ(Tolbex_RegistFilePlayInfoMsg(player, window, kInfoMessage, 0), 1);
  ASSERT_EQ(Tolbex_FileStartPlay(player, window), 1);
  std::vector<InfoPair> seen;
  EXPECT_TRUE(CollectUntilEnd(window, kInfoMessage, 30, &seen)) << path;

  const Picture shown = WindowPixels(window, width, height);
  ASSERT_FALSE(shown.empty());
  // One of the file's last pictures: the player frames its window with a
  // line of one pixel, so the two are compared block by block.
  double best = 0;
  for (size_t i = reference.size() - 5; i < reference.size(); ++i) {
    best = std::max(best,
                    Psnr(Blocks(Inner(shown, width, height), width - 2, height - 2), Blocks(reference[i], width, height)));
  }
  EXPECT_GT(best, 30.0) << path;
  EXPECT_EQ(Tolbex_CloseFileDecoder(player), 1);
  TolbexHost_DestroyWindow(window);
}

// The same chunk streams pushed by a host piece by piece (live view of a
// recorder of each type) show their pictures too.
TEST_P(RecorderStreamPictures, PushedAsAStreamOfItsTypeShowsItsPictures) {
  const RecorderCase& c = GetParam();
  const std::string path = RecorderFile(c.ending);
  ASSERT_FALSE(path.empty());
  const std::vector<Picture>& reference = RecorderReference(samplecard::RecorderLayoutFor(c.ending)->codec);
  ASSERT_FALSE(reference.empty());
  const int width = samplecard::kRecorderWidth;
  const int height = samplecard::kRecorderHeight;
  std::vector<Picture> blocks;
  for (const Picture& picture : reference) blocks.push_back(Blocks(picture, width, height));

  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), 512u);
  TOLBEX_HWND window = TolbexHost_CreateWindow(0, 0, width, height);
  TOLBEX_HANDLE decoder = Tolbex_OpenDecoder(c.streamType, c.subtype);
  ASSERT_NE(decoder, nullptr);
  ASSERT_EQ(Tolbex_StartDecode(decoder, 0, window, 0, 0), 1);
  constexpr size_t kPiece = 16384;
  for (size_t at = 512; at < bytes.size(); at += kPiece) {
    const size_t n = std::min(kPiece, bytes.size() - at);
    ASSERT_EQ(Tolbex_InputDataToDecodeBuffer(decoder, bytes.data() + at, static_cast<int32_t>(n)), 1);
  }
  // Pictures without timestamps are paced slowly: any of them will do.
  double best = 0;
  WaitUntil(
      [&] {
        const Picture shown = WindowPixels(window, width, height);
        if (shown.empty()) return false;
        const Picture shownBlocks = Blocks(shown, width, height);
        for (const Picture& expected : blocks) best = std::max(best, Psnr(shownBlocks, expected));
        return best > 30.0;
      },
      20);
  EXPECT_GT(best, 30.0) << path;
  EXPECT_EQ(Tolbex_CloseDecoder(decoder), 1);
  TolbexHost_DestroyWindow(window);
}

std::string CaseName(const ::testing::TestParamInfo<RecorderCase>& info) { return info.param.ending + 1; }

INSTANTIATE_TEST_SUITE_P(ChunkFiles, RecorderFilePictures,
                         ::testing::Values(RecorderCase{".stm", 1, 1}, RecorderCase{".mad", 3, 3},
                                           RecorderCase{".car", 4, 0}, RecorderCase{".m65", 4, 0}),
                         CaseName);
INSTANTIATE_TEST_SUITE_P(ChunkStreams, RecorderStreamPictures,
                         ::testing::Values(RecorderCase{".stm", 1, 1}, RecorderCase{".mad", 3, 3},
                                           RecorderCase{".car", 4, 0}, RecorderCase{".m65", 4, 0}),
                         CaseName);

TEST(ForeignMpeg4Recording, AnFfmpegAsfFileWithMpeg4VideoShowsItsPictures) {
  const std::string path = ScratchFolder() + "/ffmpeg_mpeg4.asf";
  const std::string command =
      "ffmpeg -v error -y -f lavfi -i smptebars=size=352x288:rate=25 -t 2 -c:v mpeg4 -qscale:v 3 -g 25 -bf 0 "
      "-f asf '" + path + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::vector<Picture> reference = FfmpegPictures(path, 352, 288);
  ASSERT_EQ(reference.size(), 50u);

  TOLBEX_HWND window = TolbexHost_CreateWindow(0, 0, 352, 288);
  TOLBEX_HANDLE player = Tolbex_OpenFileDecoderEx(path.c_str());
  ASSERT_NE(player, nullptr);
  ASSERT_EQ(Tolbex_RegistFilePlayInfoMsg(player, window, kInfoMessage, 0), 1);
  ASSERT_EQ(Tolbex_FileStartPlayEx(player, window), 1);
  std::vector<InfoPair> seen;
  EXPECT_TRUE(CollectUntilEnd(window, kInfoMessage, 30, &seen));
  const Picture shown = WindowPixels(window, 352, 288);
  ASSERT_FALSE(shown.empty());
  // This player frames its window with a line of one pixel and stretches the
  // picture into what is inside: the two are compared block by block.
  EXPECT_GT(Psnr(Blocks(Inner(shown, 352, 288), 350, 286), Blocks(reference.back(), 352, 288)), 30.0);
  EXPECT_EQ(Tolbex_CloseFileDecoder(player), 1);
  TolbexHost_DestroyWindow(window);
  std::remove(path.c_str());
}

}  // namespace
