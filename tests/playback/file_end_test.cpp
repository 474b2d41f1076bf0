// A thread-paced file after its end: the end is reported once, and a seek
// back plays the recording again.
#include <gtest/gtest.h>

#include <vector>

#include "playback_support.h"

namespace playback_test {
namespace {

TEST(FileEnd, ASeekAfterTheEndPlaysAgainWithoutASecondEndMessage) {
  ASSERT_FALSE(ShortRecording().empty());
  TOLBEX_HWND window = TolbexHost_CreateWindow(600, 0, 176, 144);
  TOLBEX_HANDLE player = Tolbex_OpenFileDecoderEx(ShortRecording().c_str());
  ASSERT_NE(player, nullptr);
  ShownPictures shown;
  Tolbex_SetFrameCallBack(player, reinterpret_cast<TOLBEX_USER>(&shown), &ShownPictures::Callback);
  ASSERT_EQ(Tolbex_RegistFilePlayInfoMsg(player, window, kInfoMessage, 0), 1);
  ASSERT_EQ(Tolbex_FileStartPlayEx(player, window), 1);
  ASSERT_GE(shown.WaitFor(1, 5), 1u);
  // The last second only, so that the end comes soon.
  ASSERT_EQ(Tolbex_SetFileTime(player, 2), 1);
  std::vector<InfoPair> seen;
  ASSERT_TRUE(CollectUntilEnd(window, kInfoMessage, 6, &seen));

  shown.Clear();
  ASSERT_EQ(Tolbex_SetFileTime(player, 1), 1);
  ASSERT_GE(shown.WaitFor(10, 5), 10u) << "playing resumes from the second asked for";
  EXPECT_GE(shown.LastMilliseconds(), 1000);
  seen.clear();
  EXPECT_FALSE(CollectUntilEnd(window, kInfoMessage, 2.5, &seen)) << "the end is reported once per player";
  bool progress = false;
  for (const InfoPair& p : seen) progress |= p.first == 3 && p.second >= 1;
  EXPECT_TRUE(progress) << "records are read again after the seek";
  EXPECT_GE(shown.Count(), 30u) << "about a second and a half of pictures at 25 a second";

  EXPECT_EQ(Tolbex_CloseFileDecoder(player), 1);
  TolbexHost_DestroyWindow(window);
}

}  // namespace
}  // namespace playback_test
