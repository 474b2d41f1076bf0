// Exact mode: steps back show the picture just before the one on the screen,
// seeks by time the picture of that time, instead of key pictures. The
// pictures are held against those that stepping forward shows.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "playback_support.h"
#include "sample_card.h"
#include "tolbex.h"
#include "tolbex_host.h"

namespace {

using namespace playback_test;

constexpr int kWidth = 176;
constexpr int kHeight = 144;
constexpr int kPictures = 100;  // 4 seconds at 25 a second
constexpr int kFrameMs = 40;

// 4 seconds in two groups of 50 pictures (a key picture every 2 seconds), so
// that a seek to a whole second differs from the key picture before it.
const std::string& LongGroupRecording() {
  static const std::string path = [] {
    samplecard::RecordingOptions options;
    options.seconds = 4;
    options.width = kWidth;
    options.height = kHeight;
    options.keyInterval = 50;
    std::string p = ScratchFolder() + "/F10000000N100_groups.asf";
    return samplecard::WriteRecording(p, options) ? p : std::string();
  }();
  return path;
}

uint64_t WindowHash(TOLBEX_HWND window) {
  std::vector<uint32_t> pixels(static_cast<size_t>(kWidth) * kHeight);
  int32_t w = 0, h = 0;
  if (TolbexHost_ReadPixels(window, pixels.data(), static_cast<int32_t>(pixels.size()), &w, &h) != 1) return 0;
  uint64_t hash = 1469598103934665603ull;
  for (uint32_t p : pixels) hash = (hash ^ p) * 1099511628211ull;
  return hash;
}

class ExactMode : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(LongGroupRecording().empty());
    m_window = TolbexHost_CreateWindow(0, 0, kWidth, kHeight);
    m_player = Tolbex_OpenFileDecoderEx(LongGroupRecording().c_str());
    ASSERT_NE(m_player, nullptr);
    Tolbex_SetFrameCallBack(m_player, reinterpret_cast<TOLBEX_USER>(&m_log), &ShownPictures::Callback);
    ASSERT_EQ(Tolbex_RegistFilePlayInfoMsg(m_player, m_window, kInfoMessage, 0), 1);
  }
  void TearDown() override {
    if (m_player) {
      EXPECT_EQ(Tolbex_CloseFileDecoder(m_player), 1);
    }
    TolbexHost_DestroyWindow(m_window);
  }

  // Starts paused at the start of the file, nothing shown yet.
  void StartPaused() {
    ASSERT_EQ(Tolbex_FileStartPlayEx(m_player, m_window), 1);
    ASSERT_EQ(Tolbex_PausePlay(m_player, 1), 1);
    ASSERT_EQ(Tolbex_SetFileTime(m_player, 0), 1);
  }

  // The window of every picture, stepping forward from the first without
  // exact mode.
  std::vector<uint64_t> StepForwardThroughTheFile() {
    std::vector<uint64_t> hashes;
    for (int i = 0; i < kPictures; ++i) {
      EXPECT_EQ(Tolbex_FilePlayOneByOne(m_player), 1);
      EXPECT_EQ(m_log.LastMilliseconds(), i * kFrameMs) << "forward step " << i;
      hashes.push_back(WindowHash(m_window));
      // The pattern moves: neighbouring pictures differ, so a wrong picture shows.
      if (i > 0) {
        EXPECT_NE(hashes[static_cast<size_t>(i)], hashes[static_cast<size_t>(i) - 1]) << i;
      }
    }
    return hashes;
  }

  TOLBEX_HWND m_window = nullptr;
  TOLBEX_HANDLE m_player = nullptr;
  ShownPictures m_log;
};

TEST_F(ExactMode, SteppingBackOverTheWholeFileShowsEveryPictureInReverse) {
  StartPaused();
  const std::vector<uint64_t> forward = StepForwardThroughTheFile();
  ASSERT_EQ(Tolbex_SetFrameExactMode(m_player, 1), 1);
  for (int i = kPictures - 2; i >= 0; --i) {
    ASSERT_EQ(Tolbex_FilePlayOneByOneBack(m_player), 1);
    EXPECT_EQ(m_log.LastMilliseconds(), i * kFrameMs) << "back to picture " << i;
    EXPECT_EQ(WindowHash(m_window), forward[static_cast<size_t>(i)]) << "picture " << i;
  }
  // Before the first picture there is none: it stays, and the step says so.
  const size_t shown = m_log.Times().size();
  EXPECT_EQ(Tolbex_FilePlayOneByOneBack(m_player), 0);
  EXPECT_EQ(m_log.Times().size(), shown);
  EXPECT_EQ(WindowHash(m_window), forward[0]);
  // Forward again from there, within exact mode, across the group's end.
  for (int i = 1; i < 60; ++i) {
    ASSERT_EQ(Tolbex_FilePlayOneByOne(m_player), 1);
    EXPECT_EQ(m_log.LastMilliseconds(), i * kFrameMs);
    EXPECT_EQ(WindowHash(m_window), forward[static_cast<size_t>(i)]) << "picture " << i;
  }
}

TEST_F(ExactMode, SeeksByTimeShowThePictureOfThatTime) {
  StartPaused();
  const std::vector<uint64_t> forward = StepForwardThroughTheFile();

  // Without exact mode a seek lands on the key picture before the time.
  ASSERT_EQ(Tolbex_SetFileTime(m_player, 1), 1);
  ASSERT_EQ(Tolbex_FilePlayOneByOne(m_player), 1);
  EXPECT_EQ(m_log.LastMilliseconds(), 0);

  ASSERT_EQ(Tolbex_SetFrameExactMode(m_player, 1), 1);
  for (int second : {3, 1, 2, 0}) {
    ASSERT_EQ(Tolbex_SetFileTime(m_player, second), 1);
    EXPECT_EQ(m_log.LastMilliseconds(), second * 1000) << "second " << second;
    EXPECT_EQ(WindowHash(m_window), forward[static_cast<size_t>(second * 25)]) << "second " << second;
  }
  TOLBEX_TIME time{2000, 1, 1, 0, 0, 3, 0};
  ASSERT_EQ(Tolbex_SetFilePlayTimePos(m_player, &time), 1);
  EXPECT_EQ(m_log.LastMilliseconds(), 3000);
  EXPECT_EQ(WindowHash(m_window), forward[75]);
  // Steps go on from the picture of the seek, both ways.
  ASSERT_EQ(Tolbex_FilePlayOneByOne(m_player), 1);
  EXPECT_EQ(WindowHash(m_window), forward[76]);
  ASSERT_EQ(Tolbex_FilePlayOneByOneBack(m_player), 1);
  ASSERT_EQ(Tolbex_FilePlayOneByOneBack(m_player), 1);
  EXPECT_EQ(m_log.LastMilliseconds(), 74 * kFrameMs);
  EXPECT_EQ(WindowHash(m_window), forward[74]);
}

TEST_F(ExactMode, PlayingGoesOnFromTheExactPictureWithTheModeSwitchedOnAndOff) {
  ASSERT_EQ(Tolbex_FileStartPlayEx(m_player, m_window), 1);
  ASSERT_TRUE(WaitUntil([&] { return m_log.Times().size() >= 5; }, 10));
  ASSERT_EQ(Tolbex_SetFrameExactMode(m_player, 1), 1);
  const size_t before = m_log.Times().size();
  ASSERT_EQ(Tolbex_SetFileTime(m_player, 1), 1);
  ASSERT_TRUE(WaitUntil([&] { return m_log.Times().size() >= before + 10; }, 10));
  ASSERT_EQ(Tolbex_SetFrameExactMode(m_player, 0), 1);
  std::vector<InfoPair> messages;
  ASSERT_TRUE(CollectUntilEnd(m_window, kInfoMessage, 20, &messages));

  const std::vector<int64_t> shown = m_log.Times();
  size_t from = before;
  while (from < shown.size() && shown[from] != 1000) ++from;
  ASSERT_LT(from, shown.size()) << "the picture of the seek";
  // From the seek's picture on every picture follows, to the last.
  for (size_t i = from + 1; i < shown.size(); ++i) EXPECT_EQ(shown[i] - shown[i - 1], kFrameMs) << i;
  EXPECT_EQ(shown.back(), (kPictures - 1) * kFrameMs);
}

TEST_F(ExactMode, OnlyPlayersOfThreadPacedFilesTakeTheMode) {
  EXPECT_EQ(Tolbex_SetFrameExactMode(m_player, 1), 1);
  EXPECT_EQ(Tolbex_SetFrameExactMode(m_player, 0), 1);
  TOLBEX_HANDLE timerFed = Tolbex_OpenFileDecoder(RecorderFile(".mad").c_str(), 0);
  ASSERT_NE(timerFed, nullptr);
  EXPECT_EQ(Tolbex_SetFrameExactMode(timerFed, 1), 0);
  EXPECT_EQ(Tolbex_CloseFileDecoder(timerFed), 1);
  TOLBEX_HANDLE stream = Tolbex_OpenDecoder(6, 0);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(Tolbex_SetFrameExactMode(stream, 1), 0);
  EXPECT_EQ(Tolbex_CloseDecoder(stream), 1);
  EXPECT_EQ(Tolbex_SetFrameExactMode(nullptr, 1), 0);
}

}  // namespace
