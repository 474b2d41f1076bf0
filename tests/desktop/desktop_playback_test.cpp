// Recordings played through the C interface into X windows.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <chrono>
#include <cstdlib>

#include "desktop_support.h"
#include "stream_fixtures.h"
#include "tolbex.h"
#include "x11/host_window_support.h"

namespace desktop_test {
namespace {

using x11_test::HostDisplay;
using x11_test::Pixels;

constexpr uint32_t kInfoMessage = 0x0465;

// An X window is known by an integer id, while the interface takes a pointer type. The id is
// widened through uintptr_t, and the result must never be used as a memory address.
TOLBEX_HWND Hwnd(Window window) { return reinterpret_cast<TOLBEX_HWND>(static_cast<uintptr_t>(window)); }

// Right and bottom are exclusive: a window of width w has its full area end at w.
struct Area {
  int left, top, right, bottom;
};

// Polls the window until the area shows one of ffmpeg's pictures (PSNR over
// the threshold) or ten seconds pass; the best PSNR seen.
double WaitForPicture(HostDisplay& host, Window window, Area area, const std::vector<std::vector<uint32_t>>& pictures,
                      double threshold) {
  // The steady clock keeps the limit at ten seconds even when the system time is changed
  // meanwhile.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  double best = 0;
  while (best < threshold && std::chrono::steady_clock::now() < deadline) {
    const Pixels shown = host.Read(window);
    // After a resize the server may still report the old size. Such a reading is skipped, as
    // comparing it would go past the end of the pixels, and the loop tries again until the
    // deadline.
    if (shown.width < area.right || shown.height < area.bottom) continue;
    best = std::max(best, BestPsnr(shown.xrgb, shown.width, area.left, area.top, area.right, area.bottom, pictures));
  }
  // On a timeout this is below the threshold, and the failed expectation then prints how close the
  // drawing came.
  return best;
}

// Both drawing paths: UYVY surfaces put by the display device, and RGB565
// pictures stretched through the window's device context.
class DesktopPlaybackTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_host.Ok());
    ASSERT_FALSE(Recording().empty());
    // Set before the test body opens a player, so that the choice of drawing path is in place when
    // playing starts. TearDown removes it again, because the environment belongs to the whole
    // process.
    setenv("TOLBEX_X11_FOURCC", GetParam() ? "1" : "0", 1);
    m_pictures = DecodedPictures(Recording(), 75);
    ASSERT_EQ(m_pictures.size(), 75u);
  }
  void TearDown() override { unsetenv("TOLBEX_X11_FOURCC"); }

  // RGB565 keeps five or six bits of each component, so that path is held
  // to a lower PSNR.
  double Threshold() const { return GetParam() ? 30 : 27; }

  // The part of the window the picture fills: the path that blits leaves a
  // border of two pixels.
  Area PictureArea(int width, int height) const {
    // A window of 100 x 80 gives 2, 2, 98, 78 on the path with the border and 0, 0, 100, 80 on the
    // other.
    return GetParam() ? Area{2, 2, width - 2, height - 2} : Area{0, 0, width, height};
  }

  HostDisplay m_host;
  std::vector<std::vector<uint32_t>> m_pictures;
};

TEST_P(DesktopPlaybackTest, PicturesAndPlayInfoMessagesReachTheHostsWindow) {
  const Window window = m_host.MakeWindow(10, 10, kWidth, kHeight);
  TOLBEX_HANDLE player = Tolbex_OpenFileDecoderEx(Recording().c_str());
  ASSERT_NE(player, nullptr);
  // Registered before playing starts, so that the first message cannot be missed.
  ASSERT_EQ(Tolbex_RegistFilePlayInfoMsg(player, Hwnd(window), kInfoMessage, 0), 1);
  ASSERT_EQ(Tolbex_FileStartPlayEx(player, Hwnd(window)), 1);
  XEvent event;
  ASSERT_TRUE(m_host.WaitEvent(ClientMessage, &event, 10)) << "play-info messages arrive as client messages";
  EXPECT_EQ(event.xclient.message_type, m_host.MessageAtom());
  EXPECT_EQ(event.xclient.data.l[0], static_cast<long>(kInfoMessage));
  EXPECT_EQ(event.xclient.data.l[1], 3) << "the duration in seconds";
  EXPECT_GT(WaitForPicture(m_host, window, PictureArea(kWidth, kHeight), m_pictures, Threshold()), Threshold());
  EXPECT_EQ(Tolbex_FileStopPlayEx(player), 1);
  EXPECT_EQ(Tolbex_CloseFileDecoder(player), 1);
  // The window is destroyed only after stop and close, when nothing draws into it any more.
  m_host.Destroy(window);
}

TEST_P(DesktopPlaybackTest, AResizedWindowIsFilledAndADestroyedOneEndsNothing) {
  const Window window = m_host.MakeWindow(0, 0, kWidth, kHeight);
  TOLBEX_HANDLE player = Tolbex_OpenFileDecoderEx(Recording().c_str());
  ASSERT_NE(player, nullptr);
  ASSERT_EQ(Tolbex_FileStartPlayEx(player, Hwnd(window)), 1);
  ASSERT_GT(WaitForPicture(m_host, window, PictureArea(kWidth, kHeight), m_pictures, Threshold()), Threshold());
  m_host.Resize(window, 2 * kWidth, 2 * kHeight);
  // Stretching to twice the size costs some accuracy, so the limit drops by 2, to 28 or 25.
  EXPECT_GT(WaitForPicture(m_host, window, PictureArea(2 * kWidth, 2 * kHeight), m_pictures, Threshold() - 2),
            Threshold() - 2)
      << "the picture is stretched over the new size";
  m_host.Destroy(window);
  // Playing goes on into nothing until the host stops it.
  TOLBEX_TIME start{}, end{};
  // The player must still answer while its window is gone, and the stop and close below must
  // succeed as usual.
  EXPECT_EQ(Tolbex_GetFileTimeRange(player, &start, &end, nullptr), 1);
  EXPECT_EQ(Tolbex_FileStopPlayEx(player), 1);
  EXPECT_EQ(Tolbex_CloseFileDecoder(player), 1);
}

TEST_P(DesktopPlaybackTest, APushedStreamIsDrawnIntoTheHostsWindow) {
  const std::vector<tolbex::test::EncodedPicture> encoded = tolbex::test::EncodeH264(kWidth, kHeight, 20, 10);
  ASSERT_EQ(encoded.size(), 20u);
  // ffmpeg's pictures of the same H.264 pictures.
  const std::string elementary = Scratch() + "/pushed.h264";
  {
    FILE* file = std::fopen(elementary.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    // Written one after another, the encoded pictures form a plain elementary stream, which can be
    // decoded from a file to get the expected pictures.
    for (const auto& picture : encoded) std::fwrite(picture.data.data(), 1, picture.data.size(), file);
    std::fclose(file);
  }
  const std::vector<std::vector<uint32_t>> pictures = DecodedPictures(elementary, 20);
  ASSERT_EQ(pictures.size(), 20u);
  std::vector<uint8_t> stream = tolbex::test::BuildType6Stream(encoded, 70000, 80);
  // One more frame repeats the last picture's data with the next time in the series, 70000 + 80 x
  // 20 = 71600.
  tolbex::test::AppendType6Frame(&stream, "01dc", 70000 + 80 * 20, encoded.back().data);

  // The four extra pixels make up for the border of two on each side, so on that path the picture
  // area is exactly kWidth x kHeight. The other path stretches the picture slightly.
  const Window window = m_host.MakeWindow(0, 0, kWidth + 4, kHeight + 4);
  TOLBEX_HANDLE decoder = Tolbex_OpenDecoder(6, 0);
  ASSERT_NE(decoder, nullptr);
  ASSERT_EQ(Tolbex_StartDecode(decoder, 0, Hwnd(window), 0, 0), 1);
  // The whole stream goes in at once, so the decoder has to split it into frames and pace them
  // itself.
  ASSERT_EQ(Tolbex_InputDataToDecodeBuffer(decoder, stream.data(), static_cast<int32_t>(stream.size())), 1);
  EXPECT_GT(WaitForPicture(m_host, window, PictureArea(kWidth + 4, kHeight + 4), pictures, Threshold()), Threshold());
  EXPECT_EQ(Tolbex_CloseDecoder(decoder), 1);
}

TEST_P(DesktopPlaybackTest, MultiFilePlayerDrawsACardsFourChannelsIntoFourWindows) {
  ASSERT_FALSE(Card().empty());
  std::vector<std::vector<std::vector<uint32_t>>> pictures;
  for (int channel = 1; channel <= 4; ++channel) {
    // Channels count from 1 but the list from 0, so pictures[k] belongs to channel k + 1 and to
    // window k.
    pictures.push_back(DecodedPictures(CardRecording(channel), 75));
    ASSERT_EQ(pictures.back().size(), 75u) << "channel " << channel;
  }
  Window windows[4];
  TOLBEX_HWND handles[4];
  for (int k = 0; k < 4; ++k) {
    // The windows form a 2 x 2 grid with gaps, so none covers another: window 3 lies at kWidth +
    // 8, kHeight + 8.
    windows[k] = m_host.MakeWindow((k % 2) * (kWidth + 8), (k / 2) * (kHeight + 8), kWidth, kHeight);
    handles[k] = Hwnd(windows[k]);
  }
  TOLBEX_HANDLE player = Tolbex_OpenMulFileDecoderEx(Card().c_str(), "", 1, 1);
  ASSERT_NE(player, nullptr);
  ASSERT_EQ(Tolbex_MulFileStartPlay(player, handles, 0), 1);
  const Area area = PictureArea(kWidth, kHeight);
  for (int k = 0; k < 4; ++k) {
    // Window k shows slot k's channel, better than any other channel's pictures.
    double own = 0, other = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Early readings may be blank or between pictures, so the window is read again until its own
    // channel is both over the threshold and the best match.
    while (!(own > Threshold() && own > other) && std::chrono::steady_clock::now() < deadline) {
      const Pixels shown = m_host.Read(windows[k]);
      if (shown.width != kWidth || shown.height != kHeight) continue;
      own = BestPsnr(shown.xrgb, kWidth, area.left, area.top, area.right, area.bottom, pictures[k]);
      // Both scores must come from the same reading, so the rival score starts again from 0 each
      // time.
      other = 0;
      for (int j = 0; j < 4; ++j) {
        if (j != k)
          other =
              std::max(other, BestPsnr(shown.xrgb, kWidth, area.left, area.top, area.right, area.bottom, pictures[j]));
      }
    }
    EXPECT_GT(own, Threshold()) << "window " << k;
    // The threshold alone would pass if channels with similar pictures were swapped; this
    // comparison catches that.
    EXPECT_GT(own, other) << "window " << k;
  }
  EXPECT_EQ(Tolbex_MulFileStopPlay(player), 1);
  EXPECT_EQ(Tolbex_CloseFileDecoder(player), 1);
  for (Window window : windows) m_host.Destroy(window);
}

INSTANTIATE_TEST_SUITE_P(Paths, DesktopPlaybackTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Fourcc" : "Rgb565"; });

}  // namespace
}  // namespace desktop_test
