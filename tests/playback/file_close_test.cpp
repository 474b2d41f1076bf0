// The ways a file handle ends: closed while playing, never started, stopped
// first; and the close export of file handles refusing a stream handle.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <vector>

#include "h264_encoder.h"
#include "playback_support.h"
#include "sample_card.h"

extern "C" {
#include <libavutil/log.h>
}

namespace playback_test {
namespace {

// The buffer has room for exactly one 176 by 144 picture, the size SetUp gives the window. A
// failed read marks the test as failed but does not end it, so the caller still gets a vector of
// full size to compare.
std::vector<uint32_t> Pixels(TOLBEX_HWND window) {
  std::vector<uint32_t> pixels(176 * 144);
  int32_t w = 0, h = 0;
  EXPECT_EQ(TolbexHost_ReadPixels(window, pixels.data(), static_cast<int32_t>(pixels.size()), &w, &h), 1);
  return pixels;
}

// The fixture owns the window and the log of shown pictures, but no player: each test closes the
// handles it opens, and does so before TearDown destroys the window they draw in and report to.
class FileClose : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(ShortRecording().empty());
    m_window = TolbexHost_CreateWindow(800, 0, 176, 144);
  }
  void TearDown() override { TolbexHost_DestroyWindow(m_window); }

  // The callback and the message window are registered before the start, so the first pictures are
  // counted too. The checks are EXPECTs because an ASSERT cannot be used in a function that
  // returns a value. The caller has to close the handle.
  TOLBEX_HANDLE OpenPlaying() {
    TOLBEX_HANDLE player = Tolbex_OpenFileDecoderEx(ShortRecording().c_str());
    EXPECT_NE(player, nullptr);
    Tolbex_SetFrameCallBack(player, reinterpret_cast<TOLBEX_USER>(&m_shown), &ShownPictures::Callback);
    Tolbex_RegistFilePlayInfoMsg(player, m_window, kInfoMessage, 0);
    EXPECT_EQ(Tolbex_FileStartPlayEx(player, m_window), 1);
    EXPECT_GE(m_shown.WaitFor(5, 4), 5u) << "playing";
    return player;
  }

  // Nothing is shown, drawn or reported any more.
  void ExpectStill() {
    // Reports posted before the close or stop may still be queued; they are dropped here so that
    // the last check sees only later ones.
    TakeMessages(m_window, kInfoMessage);
    const size_t shown = m_shown.Count();
    const std::vector<uint32_t> before = Pixels(m_window);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(m_shown.Count(), shown);
    EXPECT_TRUE(Pixels(m_window) == before) << "the window stopped changing";
    EXPECT_TRUE(TakeMessages(m_window, kInfoMessage).empty());
  }

  TOLBEX_HWND m_window = nullptr;
  ShownPictures m_shown;
};

TEST_F(FileClose, CloseDecoderEndsAPlayingFileHandleWhole) {
  TOLBEX_HANDLE player = OpenPlaying();
  ASSERT_EQ(Tolbex_OpenFileSoundEx(player, 0), 1);
  // Read after the sound was opened, the count is the number of the newest device. Read before, it
  // would need one added.
  const int32_t device = TolbexHost_GetSoundDeviceCount(0);
  // The player is neither stopped nor its sound closed first: this one call has to end the pacing,
  // the drawing and the sound together.
  ASSERT_EQ(Tolbex_CloseDecoder(player), 1);
  ExpectStill();
  TOLBEX_HOST_SOUND_INFO info{};
  ASSERT_EQ(TolbexHost_GetSoundDeviceInfo(0, device, &info), 1);
  EXPECT_EQ(info.open, 0) << "its sound device is closed";
  EXPECT_EQ(Tolbex_CloseDecoder(player), 0) << "closed already";
  EXPECT_EQ(Tolbex_CloseFileDecoder(player), 0);
  EXPECT_EQ(Tolbex_PausePlay(player, 1), 0) << "the value is no handle any more";
}

TEST_F(FileClose, CloseFileDecoderRefusesAStreamHandleWhichStaysUsable) {
  TOLBEX_HANDLE stream = Tolbex_OpenDecoder(6, 0);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(Tolbex_CloseFileDecoder(stream), 0);
  int32_t width = -1, height = -1;
  EXPECT_EQ(Tolbex_GetVideoSize(stream, &width, &height, 0), 1) << "still a live stream handle";
  EXPECT_EQ(Tolbex_StartDecode(stream, 0, m_window, 0, 0), 1);
  EXPECT_EQ(Tolbex_StopDecode(stream, 0), 1);
  EXPECT_EQ(Tolbex_CloseDecoder(stream), 1);
  // The same query that gave 1 above gives 0 once the stream is closed, so the earlier 1 did show
  // a live handle.
  EXPECT_EQ(Tolbex_GetVideoSize(stream, &width, &height, 0), 0);
}

TEST_F(FileClose, HandlesThatNeverStartedClose) {
  TOLBEX_HANDLE paced = Tolbex_OpenFileDecoderEx(ShortRecording().c_str());
  ASSERT_NE(paced, nullptr);
  const std::string stm = RecorderFile(".stm");
  ASSERT_FALSE(stm.empty());
  TOLBEX_HANDLE timerFed = Tolbex_OpenFileDecoder(stm.c_str(), 0);
  ASSERT_NE(timerFed, nullptr);
  Tolbex_RegistFilePlayInfoMsg(paced, m_window, kInfoMessage, 0);
  Tolbex_RegistFilePlayInfoMsg(timerFed, m_window, kInfoMessage, 0);
  // A player that began reading too early gets 150 ms to give itself away by a report.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_TRUE(TakeMessages(m_window, kInfoMessage).empty()) << "nothing is read before the start";
  EXPECT_EQ(Tolbex_CloseFileDecoder(paced), 1);
  // The two handles are closed through different exports, so both are tried on a file that never
  // started.
  EXPECT_EQ(Tolbex_CloseDecoder(timerFed), 1);
  EXPECT_EQ(Tolbex_CloseFileDecoder(paced), 0);
}

TEST_F(FileClose, StoppedPlayersStayStoppedUntilClosed) {
  TOLBEX_HANDLE player = OpenPlaying();
  ASSERT_EQ(Tolbex_FileStopPlayEx(player), 1);
  ExpectStill();
  EXPECT_EQ(Tolbex_FileStopPlayEx(player), 1) << "stopping again";
  EXPECT_EQ(Tolbex_FileStartPlayEx(player, m_window), 0) << "a stopped player does not start again";
  // The refused start must not have woken anything either.
  ExpectStill();
  EXPECT_EQ(Tolbex_CloseFileDecoder(player), 1);

  const std::string mad = RecorderFile(".mad");
  ASSERT_FALSE(mad.empty());
  TOLBEX_HANDLE timerFed = Tolbex_OpenFileDecoder(mad.c_str(), 0);
  ASSERT_NE(timerFed, nullptr);
  ASSERT_EQ(Tolbex_FileStartPlay(timerFed, m_window), 1);
  EXPECT_EQ(Tolbex_FileStopPlay(timerFed), 1);
  // The Ex stop also takes a timer-fed player, even one the plain stop has already ended.
  EXPECT_EQ(Tolbex_FileStopPlayEx(timerFed), 1);
  EXPECT_EQ(Tolbex_CloseFileDecoder(timerFed), 1);
}

TEST_F(FileClose, AStoppedTimerFedPlayerReadsNoFurther) {
  // 40 seconds of chunks: more than one feed reads, so the file is not read
  // whole at the start.
  std::vector<std::string> files;
  const std::string folder = ScratchFolder() + "/long";
  std::filesystem::create_directories(folder);
  ASSERT_TRUE(samplecard::WriteRecorderFiles(folder, samplecard::Clock{}, 40, &files));
  std::string stm;
  for (const std::string& f : files) {
    // The length test comes first because size() - 4 would wrap around for a shorter name. For
    // "a.stm", 5 long, the comparison starts at index 1 and matches.
    if (f.size() > 4 && f.compare(f.size() - 4, 4, ".stm") == 0) stm = f;
  }
  ASSERT_FALSE(stm.empty());
  TOLBEX_HANDLE player = Tolbex_OpenFileDecoder(stm.c_str(), 0);
  ASSERT_NE(player, nullptr);
  Tolbex_RegistFilePlayInfoMsg(player, m_window, kInfoMessage, 0);
  ASSERT_EQ(Tolbex_FileStartPlay(player, m_window), 1);
  // Each poll counts only the messages it takes itself, so at least two have to be waiting at the
  // same poll.
  ASSERT_TRUE(WaitUntil([&] { return TakeMessages(m_window, kInfoMessage).size() > 1; }, 3)) << "reading";
  ASSERT_EQ(Tolbex_FileStopPlay(player), 1);
  TakeMessages(m_window, kInfoMessage);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(TakeMessages(m_window, kInfoMessage).empty()) << "nothing is read or reported after the stop";
  EXPECT_EQ(Tolbex_CloseFileDecoder(player), 1);
}

// A host that uses FFmpeg itself goes on using it once the players that
// loaded the codec library are closed and the library is unloaded: FFmpeg's
// messages, the encoder's own among them, reach no unloaded code.
TEST_F(FileClose, TheHostsOwnFfmpegWorksOnAfterTheCodecLibraryIsUnloaded) {
  ASSERT_EQ(Tolbex_CloseFileDecoder(OpenPlaying()), 1);
  // av_log hands a message of any level to the installed callback, which does the filtering, so
  // even a debug line would run into a callback left behind by the unloaded library.
  av_log(nullptr, AV_LOG_DEBUG, "after the players\n");
  samplecard::H264Encoder encoder(176, 144, 25, 25);
  ASSERT_TRUE(encoder.IsOpen());
  std::vector<samplecard::EncodedFrame> frames;
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(encoder.Encode(&frames));
  // An encoder may hold pictures back until it is flushed, so the five are counted only after
  // Finish.
  ASSERT_TRUE(encoder.Finish(&frames));
  EXPECT_EQ(frames.size(), 5u);
  EXPECT_TRUE(frames.front().key);
}

}  // namespace
}  // namespace playback_test
