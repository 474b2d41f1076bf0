// A card played as one four-channel timeline, as a host sees it: the
// messages of the file changes and of the timeline, the pictures in each
// window, seeks, file steps, stops and closes, and bad input.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "played_sound.h"
#include "sample_card.h"
#include "scratch_folder.h"
#include "tolbex.h"
#include "tolbex_host.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Writes small cards of coloured, numbered channels to scratch folders, plays them through the
// library's host calls and checks what comes back by message, by window pixels, by frame callback
// and by sound device. A test usually makes the card, opens a handle, registers its windows and
// callback, starts, waits and closes. Playing goes on beside the test, so nearly all waits poll
// until a deadline and return the last value seen, which the test then compares. The three message
// numbers must differ, because the first window receives all three kinds in one queue.
constexpr uint32_t kPlayInfo = 0x0400 + 1;
constexpr uint32_t kFolderInfo = 0x0400 + 2;
constexpr uint32_t kStop = 0x0400 + 3;

// One posted message: a is wParam turned into a signed number, so that an end mark compares equal
// to -1, and b is lParam.
struct Pair {
  uint32_t message;
  intptr_t a, b;
};

// All tests of a run share one scratch folder, made on the first call. The named directory inside
// it is deleted and not made again, so a card never mixes with files left under the same name;
// each caller needs a name of its own.
std::string Scratch(const std::string& name) {
  static const tolbex::testsupport::ScratchFolder folder("run", TOLBEX_TEST_DATA_DIR);
  const fs::path dir = fs::path(folder.Path()) / name;
  fs::remove_all(dir);
  return dir.string();
}

// A card of files of a few seconds per channel at 176 x 144.
samplecard::CardContents MakeCard(const std::string& root, int channels = 4, int files = 2, int seconds = 2) {
  // By default two files of 2 seconds for each of four channels, which makes a timeline from
  // 10:00:00 to 10:00:04. Tests work out their expected seconds from files times seconds, so a
  // change of the defaults moves many of them.
  samplecard::CardOptions o;
  o.channels = channels;
  o.filesPerChannel = files;
  o.secondsPerFile = seconds;
  o.width = 176;
  o.height = 144;
  o.recorderFiles = false;
  samplecard::CardContents contents;
  // EXPECT and not ASSERT, because ASSERT returns without a value and this function must return
  // the contents.
  EXPECT_TRUE(samplecard::WriteCard(root, o, &contents));
  return contents;
}

// Four windows side by side and the messages of the first.
struct Host {
  TOLBEX_HWND windows[4];
  Host() {
    // A step of 180 for a width of 176 keeps the windows from overlapping. Cards with fewer
    // channels still get all four windows.
    for (int k = 0; k < 4; ++k) windows[k] = TolbexHost_CreateWindow(k * 180, 0, 176, 144);
  }
  ~Host() {
    for (TOLBEX_HWND w : windows) TolbexHost_DestroyWindow(w);
  }
  // Must run after the open and before the start, or the first messages of playing are missed. The
  // 0 that both calls return is no failure here: the tests go on to receive these messages.
  void Register(TOLBEX_HANDLE h) {
    EXPECT_EQ(Tolbex_RegistFilePlayInfoMsg(h, windows[0], kPlayInfo, kStop), 0) << "0 on a multi-file handle";
    EXPECT_EQ(Tolbex_RegistFolderPlayInfoMsg(h, windows[0], kFolderInfo, 7), 0);
  }
  // Messages until every channel finished (-1, -1 on the play-info message).
  std::vector<Pair> Collect(double seconds) {
    // Gathers from the first window only and in order of arrival. The finishing pair is stored
    // before the loop ends, so a caller tells a finished timeline from a timeout by looking at the
    // last play-info pair.
    std::vector<Pair> seen;
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
      TOLBEX_HOST_MESSAGE m;
      // Waits at most 50 ms at a time, so that the deadline is also looked at when no message
      // comes.
      if (TolbexHost_WaitMessage(windows[0], &m, 50) != 1) continue;
      seen.push_back(Pair{m.message, static_cast<intptr_t>(m.wParam), m.lParam});
      if (m.message == kPlayInfo && m.wParam == static_cast<uintptr_t>(-1) && m.lParam == -1) break;
    }
    return seen;
  }
};

// The channel whose colour fills most of a window (1 red, 2 blue, 3 green,
// 4 magenta), 0 for a dark window.
int ChannelColour(TOLBEX_HWND window) {
  // Room for exactly one window of 176 x 144. The result is -1 when the pixels cannot be read or
  // no colour stands out clearly.
  std::vector<uint32_t> pixels(176 * 144);
  int32_t w = 0, h = 0;
  if (TolbexHost_ReadPixels(window, pixels.data(), static_cast<int32_t>(pixels.size()), &w, &h) != 1) return -1;
  double r = 0, g = 0, b = 0;
  // Averages the lower half only, which leaves out the dark clock box at the top of the sample
  // pictures. For a full window that is 176 x 72 = 12672 pixels.
  for (int y = h / 2; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const uint32_t p = pixels[static_cast<size_t>(y) * w + x];
      r += (p >> 16) & 255;
      g += (p >> 8) & 255;
      b += p & 255;
    }
  }
  const double n = w * (h / 2.0);
  r /= n, g /= n, b /= n;
  // Comes before the ratios, which mean nothing near black: averages of 2, 1 and 1 would pass the
  // test for red, yet they sum to 4 and count as dark.
  if (r + g + b < 60) return 0;
  // Magenta has to be tried before red. Averages of 200, 50 and 100 pass both tests, as 200 is
  // also more than 1.3 x 100, and would otherwise be taken for channel 1.
  if (r > 1.3 * g && b > 1.3 * g) return 4;
  if (r > 1.3 * g && r > 1.3 * b) return 1;
  // Blue needs a smaller lead over green than over red: 40, 100 and 120 still count as blue, since
  // 120 is above 110, though not above 130.
  if (b > 1.3 * r && b > 1.1 * g) return 2;
  if (g > 1.3 * r && g > 1.3 * b) return 3;
  return -1;
}

// Waits until the window shows the channel's colour; the colour seen last.
int WaitForColour(TOLBEX_HWND window, int channel, double timeout) {
  const auto end = Clock::now() + std::chrono::duration<double>(timeout);
  // Reads once before the loop, so even a timeout of 0 gives a real reading.
  int colour = ChannelColour(window);
  while (colour != channel && Clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    colour = ChannelColour(window);
  }
  return colour;
}

// Keeps the order of arrival, which the tests rely on when they look at the last pair and the one
// before it.
std::vector<Pair> Only(const std::vector<Pair>& all, uint32_t message) {
  std::vector<Pair> out;
  for (const Pair& p : all) {
    if (p.message == message) out.push_back(p);
  }
  return out;
}

// The name becomes part of the test's name and of its scratch folder, so it must be unique and
// made of letters, digits or underscores. folderList goes unchanged to the open call.
struct ModeCase {
  const char* name;
  int folderList;
};

class CardTimeline : public ::testing::TestWithParam<ModeCase> {};

TEST_P(CardTimeline, PlaysEveryChannelAcrossTheFileChange) {
  const std::string root = Scratch(std::string("timeline_") + GetParam().name);
  MakeCard(root);
  TOLBEX_HANDLE h = Tolbex_OpenMulFileDecoderEx(root.c_str(), "", GetParam().folderList, 1);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(Tolbex_GetChildCount(h), 4);
  TOLBEX_TIME start{}, end{};
  ASSERT_EQ(Tolbex_GetFileTimeRange(h, &start, &end, nullptr), 1);
  EXPECT_EQ(start.hour, 10);
  EXPECT_EQ(start.second, 0);
  // Two files of 2 seconds from 10:00:00 end at 10:00:04.
  EXPECT_EQ(end.second, 4);
  // Before playing: mktime beside the library's threads would share the C
  // library's time zone state with them.
  std::tm tm{};
  // std::tm counts years from 1900 and months from 0, hence the two subtractions.
  tm.tm_year = start.year - 1900;
  tm.tm_mon = start.month - 1;
  tm.tm_mday = start.day;
  tm.tm_hour = start.hour;
  tm.tm_min = start.minute;
  tm.tm_sec = start.second;
  tm.tm_isdst = 0;
  // Local time in seconds, the same scale as the start times in the folder messages, so that the
  // difference of the two can be checked below.
  const intptr_t startSeconds = static_cast<intptr_t>(std::mktime(&tm));
  Host host;
  host.Register(h);
  ASSERT_EQ(Tolbex_MulFileStartPlay(h, host.windows, 0), 1);
  // Midway through the first file every window shows its own channel.
  std::vector<Pair> seen;
  // -1 marks a colour not read yet. Host::Collect cannot serve here, because the windows have to
  // be read while the first files are still playing.
  std::vector<int> colours(4, -1);
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < deadline) {
    TOLBEX_HOST_MESSAGE m;
    if (TolbexHost_WaitMessage(host.windows[0], &m, 50) == 1) {
      seen.push_back(Pair{m.message, static_cast<intptr_t>(m.wParam), m.lParam});
      // Second 1 lies in the middle of the first files, which last from 0 to 2. The windows are
      // read at the first such message, and again at a later one only if the first window gave no
      // clear colour.
      if (m.message == kPlayInfo && m.lParam == 1 && colours[0] < 0) {
        for (int k = 0; k < 4; ++k) colours[k] = ChannelColour(host.windows[k]);
      }
      // Ends the gathering for good, so the folder message for finished channels has to arrive
      // before this one to be seen at all.
      if (m.message == kPlayInfo && m.wParam == static_cast<uintptr_t>(-1)) break;
    }
  }
  EXPECT_EQ(colours, (std::vector<int>{1, 2, 3, 4}));
  // Folder info: a file change at the open and one at 10:00:02, progress,
  // the timeline's end, every channel finished.
  const std::vector<Pair> folder = Only(seen, kFolderInfo);
  ASSERT_GE(folder.size(), 4u);
  std::vector<intptr_t> changes;
  size_t endAt = 0, finishedAt = 0;
  for (size_t i = 0; i < folder.size(); ++i) {
    // Folder pairs are told apart by their values: (time, -1) is a file change, (seconds, -2) the
    // playable seconds, (-2, -2) the timeline's end and (-1, -1) the finish of every channel. The
    // test for a > 0 keeps the finish from counting as a change.
    if (folder[i].b == -1 && folder[i].a > 0) {
      // Guards the look at the pair before; at index 0 it would read outside the vector.
      ASSERT_GT(i, 0u);
      EXPECT_EQ(folder[i - 1].b, -2) << "playable seconds come first";
      changes.push_back(folder[i].a);
    }
    if (folder[i].a == -2 && folder[i].b == -2) endAt = i;
    if (folder[i].a == -1 && folder[i].b == -1) finishedAt = i;
  }
  // The change of the open comes before the host registered its windows.
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0] - startSeconds, 2) << "the second files start at 10:00:02";
  EXPECT_GT(endAt, 0u);
  EXPECT_GT(finishedAt, endAt);
  // No folder message may follow the finish.
  EXPECT_EQ(finishedAt, folder.size() - 1);
  // Play info: the timeline's seconds in order, then (4, 4), then (-1, -1).
  const std::vector<Pair> play = Only(seen, kPlayInfo);
  // Three pairs are the least that the checks below index: one of progress, the end and the
  // finish.
  ASSERT_GE(play.size(), 3u);
  EXPECT_EQ(play.back().a, -1);
  EXPECT_EQ(play[play.size() - 2].a, 4);
  EXPECT_EQ(play[play.size() - 2].b, 4);
  // Leaves out the last two pairs, since the finish carries -1 and would break the rising order.
  // With six pairs, i runs from 1 to 3. Writing i + 2 on the left avoids a subtraction from an
  // unsigned size.
  for (size_t i = 1; i + 2 < play.size(); ++i) EXPECT_GE(play[i].b, play[i - 1].b);

  EXPECT_EQ(Tolbex_MulFileStopPlay(h), 1);
  for (int k = 0; k < 4; ++k) {
    // Each window gets one stop message, although only the first was registered. Peeking does not
    // wait, so the messages must be in the queues by the time the stop returns.
    int stops = 0;
    TOLBEX_HOST_MESSAGE m;
    while (TolbexHost_PeekMessage(host.windows[k], &m, 1) == 1) stops += m.message == kStop ? 1 : 0;
    EXPECT_EQ(stops, 1) << "window " << k;
  }
  EXPECT_EQ(Tolbex_CloseFileDecoder(h), 1);
  EXPECT_EQ(Tolbex_GetChildCount(h), 0) << "a closed handle";
}

// The same card is played twice, once listed from its index and once from its folders, and must
// behave alike.
INSTANTIATE_TEST_SUITE_P(Lists, CardTimeline, ::testing::Values(ModeCase{"index", 0}, ModeCase{"folders", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MultiFileTest, PlaysOnOverMissingChannelsFilesAndDamage) {
  const std::string root = Scratch("damaged");
  // Recordings lie file by file with the channels side by side: entry = file x 3 + channel, both
  // from 0. So 3 + 1 is the second file of channel 2 and 3 + 2 that of channel 3.
  const samplecard::CardContents card = MakeCard(root, 3, 3);
  // Channel 2's second file is named in the index but gone; channel 3's
  // second file is garbage.
  fs::remove(card.recordings[3 + 1]);
  {
    // The block around the stream closes it, so the garbage is on disk before the card is opened.
    std::ofstream out(card.recordings[3 + 2], std::ios::binary | std::ios::trunc);
    out << std::string(5000, 'x');
  }
  TOLBEX_HANDLE h = Tolbex_OpenMulFileDecoderEx(root.c_str(), card.indexPath.c_str(), 0, 1);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(Tolbex_GetChildCount(h), 3) << "no fourth channel";
  Host host;
  host.Register(h);
  ASSERT_EQ(Tolbex_MulFileStartPlay(h, host.windows, 0), 1);
  // 30 seconds is only the limit for a timeline of 6; Collect returns as soon as the channels
  // finish.
  const std::vector<Pair> seen = host.Collect(30);
  const std::vector<Pair> play = Only(seen, kPlayInfo);
  ASSERT_FALSE(play.empty());
  EXPECT_EQ(play.back().a, -1) << "every channel finished";
  bool reachedEnd = false;
  // Three files of 2 seconds end in the pair (6, 6). It may stand anywhere in the list, so the
  // test does not depend on what else is reported near the end.
  for (const Pair& p : play) reachedEnd |= p.a == 6 && p.b == 6;
  EXPECT_TRUE(reachedEnd) << "the timeline played to its end";
  // The windows keep their last pictures after the finish, so the colours can still be read here.
  EXPECT_EQ(ChannelColour(host.windows[1]), 2);
  EXPECT_EQ(ChannelColour(host.windows[2]), 3);
  EXPECT_EQ(Tolbex_CloseFileDecoder(h), 1);
}

TEST(MultiFileTest, AnExplicitListPlaysEachFileOnce) {
  const std::string root = Scratch("explicit");
  const samplecard::CardContents card = MakeCard(root, 2, 1);
  // The call takes a table of four slots of 512 characters. Zero filling leaves slots 1 and 3 as
  // empty strings, and the paths go to slots 0 and 2 to show that gaps are allowed.
  std::vector<char> paths(4 * 512, 0);
  std::snprintf(&paths[0], 512, "%s", card.recordings[0].c_str());
  std::snprintf(&paths[2 * 512], 512, "%s", card.recordings[1].c_str());
  int32_t total = 0;
  TOLBEX_HANDLE h = Tolbex_OpenMulFileDecoder(paths.data(), 4, &total);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(total, 2);
  EXPECT_EQ(Tolbex_GetChildCount(h), 2);
  Host host;
  host.Register(h);
  // Atomic because the callback counts while the test's own thread reads.
  std::atomic<int> shown{0};
  Tolbex_SetFrameCallBack(h, reinterpret_cast<TOLBEX_USER>(&shown),
                          [](TOLBEX_USER user, const void*, const char*, int32_t, uint32_t) TOLBEX_CALL {
                            ++*reinterpret_cast<std::atomic<int>*>(user);
                          });
  ASSERT_EQ(Tolbex_MulFileStartPlay(h, host.windows, 0), 1);
  // With no messages to end it, Collect runs its full 4 seconds, twice the length of the files, so
  // a repeated play would show in the count.
  const std::vector<Pair> seen = host.Collect(4);
  EXPECT_TRUE(seen.empty()) << "a fixed set of files reports nothing";
  // The pictures are 40 ms apart, so 2 seconds hold about 50. Playing twice, or counting both
  // channels, would give about 100 and break the upper bound.
  EXPECT_GE(shown.load(), 40) << "the master's pictures";
  EXPECT_LE(shown.load(), 52) << "played once";
  EXPECT_EQ(ChannelColour(host.windows[0]), 1);
  // The window follows the slot while the colour follows the recorded channel: the second
  // recording sits in slot 2 and shows channel 2's blue.
  EXPECT_EQ(ChannelColour(host.windows[2]), 2);
  EXPECT_EQ(Tolbex_CloseFileDecoder(h), 1);
}

// Picture times the master shows, through the frame callback.
struct Times {
  // The callback adds times while the test's thread reads them, so both sides take this lock.
  std::mutex mutex;
  std::vector<TOLBEX_TIME> times;
  static void TOLBEX_CALL Callback(TOLBEX_USER user, const void* time, const char*, int32_t, uint32_t) {
    auto* self = reinterpret_cast<Times*>(user);
    std::lock_guard<std::mutex> guard(self->mutex);
    // Stores a copy of the time itself, not the pointer the callback was given.
    self->times.push_back(*static_cast<const TOLBEX_TIME*>(time));
  }
  // Gives an all-zero time while nothing has been shown; callers can tell it by its year of 0.
  TOLBEX_TIME Last() {
    std::lock_guard<std::mutex> guard(mutex);
    return times.empty() ? TOLBEX_TIME{} : times.back();
  }
  void Clear() {
    std::lock_guard<std::mutex> guard(mutex);
    times.clear();
  }
  // Waits until a picture of the second is shown.
  bool WaitForSecond(int second, double timeout) {
    const auto end = Clock::now() + std::chrono::duration<double>(timeout);
    while (Clock::now() < end) {
      // The year is checked because second 0 is a valid goal: without it, waiting for 0 would
      // succeed before any picture came.
      if (Last().year && Last().second == second) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};

TEST(MultiFileTest, SeeksAndFileStepsMoveTheTimeline) {
  const std::string root = Scratch("seeks");
  // Three files starting at 10:00:00, 10:00:02 and 10:00:04, 6 seconds in all.
  MakeCard(root, 2, 3);
  TOLBEX_HANDLE h = Tolbex_OpenMulFileDecoderEx(root.c_str(), "", 0, 1);
  ASSERT_NE(h, nullptr);
  Host host;
  host.Register(h);
  Times times;
  Tolbex_SetFrameCallBack(h, reinterpret_cast<TOLBEX_USER>(&times), &Times::Callback);
  ASSERT_EQ(Tolbex_MulFileStartPlay(h, host.windows, 0), 1);
  ASSERT_TRUE(times.WaitForSecond(0, 5));
  const TOLBEX_TIME before{2011, 3, 1, 9, 59, 0, 0}, after{2011, 3, 1, 10, 0, 30, 0};
  // Seeks outside the timeline are refused with 0, not moved to the nearest end; position 7 is
  // past the length of 6.
  EXPECT_EQ(Tolbex_SetFilePlayTimePos(h, &before), 0) << "before the timeline";
  EXPECT_EQ(Tolbex_SetFilePlayTimePos(h, &after), 0) << "after the timeline";
  EXPECT_EQ(Tolbex_SetFilePlayPos(h, 7), 0) << "beyond its length";
  // Into the third file, then back into the first.
  const TOLBEX_TIME third{2011, 3, 1, 10, 0, 4, 0};
  ASSERT_EQ(Tolbex_SetFilePlayTimePos(h, &third), 1);
  EXPECT_TRUE(times.WaitForSecond(4, 5)) << times.Last().second;
  // Positions are seconds from the start of the timeline, whereas the call above takes a time of
  // day.
  ASSERT_EQ(Tolbex_SetFilePlayPos(h, 0), 1);
  EXPECT_TRUE(times.WaitForSecond(0, 5)) << times.Last().second;
  // The callback reports the master channel only, so the second channel is checked by its window.
  EXPECT_EQ(WaitForColour(host.windows[1], 2, 3), 2);
  // The next file starts at 10:00:02.
  EXPECT_EQ(Tolbex_NextFile(h, 0), 1);
  EXPECT_TRUE(times.WaitForSecond(2, 5)) << times.Last().second;
  EXPECT_EQ(Tolbex_PreFile(h, 0), 1);
  EXPECT_TRUE(times.WaitForSecond(0, 5)) << times.Last().second;
  // Speed changes while the files change.
  EXPECT_EQ(Tolbex_SetMulFileSpeed(h, 2), 1);
  EXPECT_EQ(Tolbex_NextFile(h, 0), 1);
  EXPECT_EQ(Tolbex_SetMulFileSpeed(h, 0), 1);
  // Both 5 and -5 are refused, while 2 and 0 were accepted, also with a file change just
  // requested.
  EXPECT_EQ(Tolbex_SetMulFileSpeed(h, 5), 0);
  EXPECT_EQ(Tolbex_SetPlayRate(h, -5), 0);
  EXPECT_EQ(Tolbex_PausePlay(h, 1), 1);
  EXPECT_EQ(Tolbex_PausePlay(h, 0), 1);
  EXPECT_EQ(Tolbex_CloseFileDecoder(h), 1);
}

// Exact mode: stepping back from the first picture of a file shows the last
// picture of the file before it, and goes on back from there.
TEST(MultiFileTest, ExactStepsBackCrossIntoTheFileBefore) {
  const std::string root = Scratch("exact_back");
  // One channel with two files, so the only boundary lies at 10:00:02.
  MakeCard(root, 1, 2);
  TOLBEX_HANDLE h = Tolbex_OpenMulFileDecoderEx(root.c_str(), "", 0, 1);
  ASSERT_NE(h, nullptr);
  Host host;
  Times times;
  Tolbex_SetFrameCallBack(h, reinterpret_cast<TOLBEX_USER>(&times), &Times::Callback);
  // Exact mode is switched on before the start.
  ASSERT_EQ(Tolbex_SetFrameExactMode(h, 1), 1);
  ASSERT_EQ(Tolbex_MulFileStartPlay(h, host.windows, 0), 1);
  ASSERT_TRUE(times.WaitForSecond(0, 5));
  const TOLBEX_TIME second{2011, 3, 1, 10, 0, 2, 0};
  ASSERT_EQ(Tolbex_SetFilePlayTimePos(h, &second), 1);
  ASSERT_TRUE(times.WaitForSecond(2, 5)) << times.Last().second;
  ASSERT_EQ(Tolbex_PausePlay(h, 1), 1);
  // Back to the second file's first picture, then over its start.
  for (int i = 0; i < 60 && times.Last().second == 2; ++i) ASSERT_EQ(Tolbex_FilePlayOneByOneBack(h), 1);
  // Read without waiting: a step returns only after its picture has gone through the callback. The
  // loop's limit of 60 is above the 50 pictures of a file, so it ends even if the boundary is
  // never crossed.
  TOLBEX_TIME last = times.Last();
  // At 40 ms a picture, the 50th and last of the first file lies at 49 x 40 = 1960 ms, which is
  // second 1 and 960000 microseconds.
  EXPECT_EQ(std::make_tuple(last.minute, last.second, last.subSecond), std::make_tuple(0, 1, int64_t{960000}))
      << "the last picture of the first file";
  // One more step goes to the 49th picture, at 48 x 40 = 1920 ms.
  ASSERT_EQ(Tolbex_FilePlayOneByOneBack(h), 1);
  last = times.Last();
  EXPECT_EQ(std::make_tuple(last.second, last.subSecond), std::make_tuple(1, int64_t{920000}));
  EXPECT_EQ(Tolbex_CloseFileDecoder(h), 1);
}

TEST(MultiFileTest, PlaysBackwardAcrossAFileBoundary) {
  const std::string root = Scratch("backward");
  MakeCard(root, 2, 3);
  TOLBEX_HANDLE h = Tolbex_OpenMulFileDecoderEx(root.c_str(), "", 0, 1);
  ASSERT_NE(h, nullptr);
  Host host;
  host.Register(h);
  Times times;
  Tolbex_SetFrameCallBack(h, reinterpret_cast<TOLBEX_USER>(&times), &Times::Callback);
  ASSERT_EQ(Tolbex_MulFileStartPlay(h, host.windows, 0), 1);
  ASSERT_TRUE(times.WaitForSecond(0, 5));
  // 10:00:05 lies inside the third file, which covers seconds 4 and 5.
  const TOLBEX_TIME third{2011, 3, 1, 10, 0, 5, 0};
  ASSERT_EQ(Tolbex_SetFilePlayTimePos(h, &third), 1);
  ASSERT_TRUE(times.WaitForSecond(5, 5));
  // A negative speed plays backward. Reaching second 3 afterwards proves the crossing, since that
  // second belongs to the second file and forward play from 5 could not show it.
  ASSERT_EQ(Tolbex_SetMulFileSpeed(h, -1), 1);
  // Key pictures of the third file, then of the second one (a file that
  // starts within 3.6 s of the timeline's start ends backward play).
  EXPECT_TRUE(times.WaitForSecond(3, 10)) << times.Last().second;
  EXPECT_EQ(Tolbex_CloseFileDecoder(h), 1);
}

TEST(MultiFileTest, TheIndexListReportsEachStartOnce) {
  const std::string root = Scratch("index_list");
  const samplecard::CardContents card = MakeCard(root, 4, 2);
  // Makes the handle and its list but opens no recording; the order is list, select, open, and the
  // child count stays 0 until the last step.
  TOLBEX_HANDLE h = Tolbex_InitMulFileDecoder(root.c_str(), card.indexPath.c_str(), 0, 1, 5);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(Tolbex_GetChildCount(h), 0) << "nothing opened yet";
  // The callback captures nothing, so the starts are collected through the first user value. The
  // second must come back as the 9 that was passed.
  struct Seen {
    std::vector<int32_t> starts;
  } seen;
  ASSERT_EQ(Tolbex_ShowIndexList(h, reinterpret_cast<TOLBEX_USER>(&seen), 9,
                                 [](const TOLBEX_INDEX_ITEM* item, TOLBEX_USER user1, TOLBEX_USER user2) TOLBEX_CALL {
                                   EXPECT_EQ(user2, 9);
                                   EXPECT_EQ(item->record[0], 0x21);
                                   reinterpret_cast<Seen*>(user1)->starts.push_back(item->start);
                                 }),
            1);
  // Eight recordings, but only two start times, because the four channels of a file share one.
  // They are read right after the call, so the callbacks have run by then.
  ASSERT_EQ(seen.starts.size(), 2u);
  EXPECT_EQ(seen.starts[1] - seen.starts[0], 2);
  // Picks the later start, taken from the list itself, before the files are opened.
  EXPECT_EQ(Tolbex_SetSelectIndexItem(h, seen.starts[1], 1), 1);
  EXPECT_EQ(Tolbex_OpenMulFile(h), 1);
  EXPECT_EQ(Tolbex_GetChildCount(h), 4);
  EXPECT_EQ(Tolbex_CloseFileDecoder(h), 1);
}

TEST(MultiFileTest, BadInputIsRefused) {
  const std::string root = Scratch("bad");
  const samplecard::CardContents card = MakeCard(root, 1, 1);
  // An open that fails returns a null handle, so these cases leave nothing to close.
  EXPECT_EQ(Tolbex_OpenMulFileDecoderEx(nullptr, "", 0, 1), nullptr);
  EXPECT_EQ(Tolbex_OpenMulFileDecoderEx("", "", 0, 1), nullptr);
  EXPECT_EQ(Tolbex_OpenMulFileDecoderEx((root + "/nowhere").c_str(), "", 1, 1), nullptr);
  EXPECT_EQ(Tolbex_InitMulFileDecoder(nullptr, nullptr, 1, 1, 0), nullptr);
  // Five full slots without a single terminator: the count of 5 is one slot too many, and the
  // count of 1 tests a path that never ends within its 512 characters.
  std::vector<char> paths(5 * 512, 'a');
  EXPECT_EQ(Tolbex_OpenMulFileDecoder(paths.data(), 5, nullptr), nullptr);
  EXPECT_EQ(Tolbex_OpenMulFileDecoder(paths.data(), -1, nullptr), nullptr);
  EXPECT_EQ(Tolbex_OpenMulFileDecoder(paths.data(), 1, nullptr), nullptr) << "512 characters without a terminator";
  EXPECT_EQ(Tolbex_OpenMulFileDecoder(nullptr, 2, nullptr), nullptr);
  // Index files that are empty, truncated or damaged.
  const std::string index = root + "/other.conf";
  for (const std::string& bytes : {std::string(), std::string(60, '\0'), std::string(100 + 72 + 5, '\0'),
                                   std::string(100 + 72, '\x55')}) {
    // The unnamed stream closes at the end of the statement, so the bytes are on disk before the
    // next line opens the index.
    std::ofstream(index, std::ios::binary | std::ios::trunc) << bytes;
    EXPECT_EQ(Tolbex_OpenMulFileDecoderEx(root.c_str(), index.c_str(), 0, 1), nullptr) << bytes.size();
  }
  // Thousands of names that are not recordings.
  for (int i = 0; i < 2000; ++i) std::ofstream(root + "/2011-03-01/note" + std::to_string(i) + ".txt") << "x";
  // Lists the folders this time, so all 2000 text files are met and only the one recording may
  // count as a child.
  TOLBEX_HANDLE h = Tolbex_OpenMulFileDecoderEx(root.c_str(), "", 1, 1);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(Tolbex_GetChildCount(h), 1);
  // Slots run from 0 to 3, so 4 is outside.
  EXPECT_EQ(Tolbex_SetPicUpturn(h, 4, 1), 0);
  EXPECT_EQ(Tolbex_SetPicUpturn(h, 0, 1), 1);
  EXPECT_EQ(Tolbex_SetEQValue(h, 1.0f, 32), 0);
  EXPECT_EQ(Tolbex_SetEQValue(h, 1.0f, 3), 1);
  float meter[32];
  // The buffer does hold 32 values, so the refusal is about the count passed and not about the
  // memory behind it.
  EXPECT_EQ(Tolbex_GetEQLevelMeter(h, meter, 32, 0, 0), 0);
  EXPECT_EQ(Tolbex_GetEQLevelMeter(h, meter, 10, 4, 0), 0);
  EXPECT_EQ(Tolbex_GetEQLevelMeter(h, meter, 10, 1, 0), 0) << "slot 1 holds no file";
  EXPECT_EQ(Tolbex_SetMulFileSpeed(h, -5), 0);
  EXPECT_EQ(Tolbex_OpenFileSoundEx(h, 3), 0) << "slot 3 holds no file";
  EXPECT_EQ(Tolbex_SetFileVolumeEx(h, 0, 70000), 0);
  EXPECT_EQ(Tolbex_CloseFileDecoder(h), 1);
  // Handles of other kinds.
  TOLBEX_HANDLE file = Tolbex_OpenFileDecoderEx(card.recordings[0].c_str());
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(Tolbex_GetChildCount(file), 0);
  EXPECT_EQ(Tolbex_SetPicUpturn(file, 0, 1), 1) << "1 without effect";
  EXPECT_EQ(Tolbex_MulFileStartPlay(file, nullptr, 0), 0);
  EXPECT_EQ(Tolbex_CloseFileDecoder(file), 1);
  EXPECT_EQ(Tolbex_GetChildCount(nullptr), 0);
  EXPECT_EQ(Tolbex_SetPicUpturn(nullptr, 0, 1), 0);
}

TEST(MultiFileTest, HostsOpenPlaySeekAndCloseFromTwoThreads) {
  const std::string root = Scratch("stress");
  MakeCard(root, 2, 2);
  // Each thread has its own handle and window; only the card on disk is shared. The threads take
  // opposite lists in the same round, as (round + seed) % 2 differs between seeds 0 and 1.
  auto run = [&](int seed) {
    for (int round = 0; round < 4; ++round) {
      TOLBEX_HANDLE h = Tolbex_OpenMulFileDecoderEx(root.c_str(), "", (round + seed) % 2, 1);
      ASSERT_NE(h, nullptr);
      // Slots 1 to 3 get null windows, so the second channel plays without one.
      TOLBEX_HWND windows[4] = {};
      windows[0] = TolbexHost_CreateWindow(0, 200 + 150 * seed, 176, 144);
      ASSERT_EQ(Tolbex_MulFileStartPlay(h, windows, 0), 1);
      // Waits 100, 150, 200 and 250 ms, so the seek and the close meet the player at different
      // points.
      std::this_thread::sleep_for(std::chrono::milliseconds(100 + 50 * round));
      // Results of the seek, speed and step are left unchecked; this test is about surviving the
      // mix of calls.
      Tolbex_SetFilePlayPos(h, round % 3);
      Tolbex_SetMulFileSpeed(h, round % 2 ? 1 : 0);
      if (round % 2) Tolbex_NextFile(h, 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      // The first three rounds close a player that was never stopped; only the last stops it
      // first.
      if (round == 3) Tolbex_MulFileStopPlay(h);
      EXPECT_EQ(Tolbex_CloseFileDecoder(h), 1);
      TolbexHost_DestroyWindow(windows[0]);
    }
  };
  // The lambda refers to the local path, so both threads are joined before the test returns.
  std::thread a(run, 0), b(run, 1);
  a.join();
  b.join();
}

// Closes the handle however a test ends, so that no library thread outlives
// the test program (a second close is refused harmlessly).
struct Closing {
  TOLBEX_HANDLE h;
  ~Closing() { Tolbex_CloseFileDecoder(h); }
};

// Takes every message posted so far to the windows.
void Drain(const TOLBEX_HWND* windows) {
  for (int k = 0; k < 4; ++k) {
    // The last argument 1 takes each message off its queue; without that the loop would see the
    // same one for ever.
    TOLBEX_HOST_MESSAGE m;
    while (TolbexHost_PeekMessage(windows[k], &m, 1) == 1) {
    }
  }
}

// After a close nothing is left running: no message comes any more.
void ExpectNothingMore(const TOLBEX_HWND* windows) {
  // Messages posted before the close are allowed and removed first; only one that arrives during
  // the next half second counts as an error.
  Drain(windows);
  TOLBEX_HOST_MESSAGE m;
  EXPECT_EQ(TolbexHost_WaitMessage(windows[0], &m, 500), 0) << m.message;
}

TEST(MultiFileTest, AHostThreadClosesThePlayerOnAPostedMessage) {
  const std::string root = Scratch("close_from_messages");
  MakeCard(root, 4, 3);
  TOLBEX_HANDLE h = Tolbex_OpenMulFileDecoderEx(root.c_str(), "", 0, 1);
  ASSERT_NE(h, nullptr);
  Closing closing{h};
  Host host;
  host.Register(h);
  // The host's thread that takes the posted messages closes the player at
  // the first file change it is told of (the files of 10:00:02).
  std::atomic<int> closed{-1};
  std::thread handler([&] {
    const auto end = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < end) {
      TOLBEX_HOST_MESSAGE m;
      // An lParam of -2 marks the playable seconds, posted just ahead of the change itself, so the
      // close meets the change under way.
      if (TolbexHost_WaitMessage(host.windows[0], &m, 50) == 1 && m.message == kFolderInfo && m.lParam == -2) {
        closed = Tolbex_CloseFileDecoder(h);
        return;
      }
    }
  });
  ASSERT_EQ(Tolbex_MulFileStartPlay(h, host.windows, 0), 1);
  // Ends at the latest after the handler's 30 seconds; then closed still holds -1 and the next
  // check fails instead of hanging.
  handler.join();
  EXPECT_EQ(closed.load(), 1);
  EXPECT_EQ(Tolbex_GetChildCount(h), 0) << "closed";
  EXPECT_EQ(Tolbex_CloseFileDecoder(h), 0) << "closed once";
  ExpectNothingMore(host.windows);
}

TEST(MultiFileTest, StopAndCloseDuringAFileChange) {
  const std::string root = Scratch("stop_during_change");
  MakeCard(root, 4, 3);
  // Both lists; a stop before the close or the close alone; the stop a little
  // later each round, so that it meets the change at different points.
  for (int round = 0; round < 8; ++round) {
    // Names the round in any failure message, since all eight run the same lines.
    SCOPED_TRACE(round);
    const bool stopFirst = round % 2 == 0;
    // round / 2 changes the list every two rounds: 0 and 1 use the index, 2 and 3 the folders, and
    // so on. With the odd and even rounds each of the four combinations comes up twice.
    TOLBEX_HANDLE h = Tolbex_OpenMulFileDecoderEx(root.c_str(), "", (round / 2) % 2, 1);
    ASSERT_NE(h, nullptr);
    Closing closing{h};
    Host host;
    host.Register(h);
    Times times;
    Tolbex_SetFrameCallBack(h, reinterpret_cast<TOLBEX_USER>(&times), &Times::Callback);
    ASSERT_EQ(Tolbex_MulFileStartPlay(h, host.windows, 0), 1);
    ASSERT_TRUE(times.WaitForSecond(0, 10));
    EXPECT_EQ(Tolbex_NextFile(h, 0), 1);
    // From 0 ms in round 0 to 28 ms in round 7.
    std::this_thread::sleep_for(std::chrono::milliseconds(4 * round));
    if (stopFirst) {
      EXPECT_EQ(Tolbex_MulFileStopPlay(h), 1);
      // Watching begins after the stop has returned, so the pictures drawn before it are not
      // counted.
      for (TOLBEX_HWND w : host.windows) TolbexHost_WatchWindow(w, 1);
    } else {
      EXPECT_EQ(Tolbex_CloseFileDecoder(h), 1);
    }
    for (int k = 0; k < 4; ++k) {
      // The count must be one a window on both ways; a close without a stop also has to post it.
      int stops = 0;
      TOLBEX_HOST_MESSAGE m;
      while (TolbexHost_PeekMessage(host.windows[k], &m, 1) == 1) stops += m.message == kStop ? 1 : 0;
      EXPECT_EQ(stops, 1) << "window " << k;
    }
    if (stopFirst) {
      // A stopped player changes no file and draws no picture any more.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      for (TOLBEX_HWND w : host.windows) {
        EXPECT_EQ(TolbexHost_ReadWatchedPictures(w, nullptr, 0), 0);
        TolbexHost_WatchWindow(w, 0);
      }
      // A second stop returns 0, yet the files stay open: the child count is still 4 until the
      // close.
      EXPECT_EQ(Tolbex_MulFileStopPlay(h), 0) << "stopped already";
      EXPECT_EQ(Tolbex_GetChildCount(h), 4);
      EXPECT_EQ(Tolbex_CloseFileDecoder(h), 1);
    }
    ExpectNothingMore(host.windows);
  }
}

TEST(MultiFileTest, SpeedChangesDuringAFileChangePlayOnToTheEnd) {
  const std::string root = Scratch("speed_during_change");
  MakeCard(root, 2, 3);
  TOLBEX_HANDLE h = Tolbex_OpenMulFileDecoderEx(root.c_str(), "", 0, 1);
  ASSERT_NE(h, nullptr);
  Closing closing{h};
  Host host;
  host.Register(h);
  Times times;
  Tolbex_SetFrameCallBack(h, reinterpret_cast<TOLBEX_USER>(&times), &Times::Callback);
  ASSERT_EQ(Tolbex_MulFileStartPlay(h, host.windows, 0), 1);
  ASSERT_TRUE(times.WaitForSecond(0, 10));
  // Speed is set before the step, twice right after it and without waiting, so the changes fall
  // while the second files are being opened.
  EXPECT_EQ(Tolbex_SetMulFileSpeed(h, 2), 1);
  EXPECT_EQ(Tolbex_NextFile(h, 0), 1);
  EXPECT_EQ(Tolbex_SetMulFileSpeed(h, 4), 1);
  EXPECT_EQ(Tolbex_SetMulFileSpeed(h, 0), 1);
  // The second files (from 10:00:02) play, each channel in its window, and
  // the timeline goes on to its end.
  EXPECT_TRUE(times.WaitForSecond(3, 10)) << times.Last().second;
  EXPECT_EQ(WaitForColour(host.windows[0], 1, 3), 1);
  EXPECT_EQ(WaitForColour(host.windows[1], 2, 3), 2);
  // The queue has not been read since the start, so this holds the play-info pairs of the whole
  // run. Three files of 2 seconds end in (6, 6), followed by the finish.
  const std::vector<Pair> play = Only(host.Collect(20), kPlayInfo);
  ASSERT_GE(play.size(), 2u);
  EXPECT_EQ(play.back().a, -1) << "every channel finished";
  EXPECT_EQ(play[play.size() - 2].a, 6);
  EXPECT_EQ(play[play.size() - 2].b, 6);
  EXPECT_EQ(Tolbex_CloseFileDecoder(h), 1);
}

// Brightness (0..255) of a strip along the top of a window, from x0 to x1.
double TopStrip(TOLBEX_HWND window, int x0, int x1) {
  std::vector<uint32_t> pixels(176 * 144);
  int32_t w = 0, h = 0;
  if (TolbexHost_ReadPixels(window, pixels.data(), static_cast<int32_t>(pixels.size()), &w, &h) != 1) return -1;
  double sum = 0;
  int n = 0;
  // Three rows are enough to meet the clock box. The columns from 4 to 30 give 26 x 3 = 78 pixels;
  // a strip outside the window gives none and returns -1.
  for (int y = 0; y < 3; ++y) {
    for (int x = x0; x < x1 && x < w; ++x, ++n) {
      const uint32_t p = pixels[static_cast<size_t>(y) * w + x];
      sum += (((p >> 16) & 255) + ((p >> 8) & 255) + (p & 255)) / 3.0;
    }
  }
  return n ? sum / n : -1;
}

// Where the sample pictures' dark clock box shows: -1 top left (as
// recorded), 1 top right (turned), 0 neither.
int ClockSide(TOLBEX_HWND window) {
  // The strips mirror each other in a width of 176: 176 - 30 = 146 and 176 - 4 = 172.
  const double left = TopStrip(window, 4, 30), right = TopStrip(window, 146, 172);
  // One side must be dark and the other clearly brighter. A black window gives 0 on both sides and
  // so counts as neither, and the test for >= 0 keeps out the -1 of a failed reading.
  if (left >= 0 && left < 30 && right > 45) return -1;
  if (right >= 0 && right < 30 && left > 45) return 1;
  return 0;
}

// Polls because a turn shows only once a turned picture has been drawn.
int WaitForClockSide(TOLBEX_HWND window, int side, double timeout) {
  const auto end = Clock::now() + std::chrono::duration<double>(timeout);
  int seen = ClockSide(window);
  while (seen != side && Clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    seen = ClockSide(window);
  }
  return seen;
}

TEST(MultiFileTest, PicUpturnTurnsTheSlotsPictures) {
  const std::string root = Scratch("upturn");
  // Files of 8 seconds, so that pictures keep coming while the turns are changed.
  MakeCard(root, 2, 1, 8);
  TOLBEX_HANDLE h = Tolbex_OpenMulFileDecoderEx(root.c_str(), "", 0, 1);
  ASSERT_NE(h, nullptr);
  Closing closing{h};
  EXPECT_EQ(Tolbex_SetPicUpturn(h, 1, 1), 1) << "before playing";
  Host host;
  ASSERT_EQ(Tolbex_MulFileStartPlay(h, host.windows, 0), 1);
  // Only slot 1 was turned, so slot 0 must still show the picture as recorded.
  EXPECT_EQ(WaitForClockSide(host.windows[0], -1, 5), -1);
  EXPECT_EQ(WaitForClockSide(host.windows[1], 1, 5), 1);
  // Swaps the two slots while they play, which tests turning on and turning back at once.
  EXPECT_EQ(Tolbex_SetPicUpturn(h, 0, 1), 1) << "while playing";
  EXPECT_EQ(Tolbex_SetPicUpturn(h, 1, 0), 1);
  EXPECT_EQ(WaitForClockSide(host.windows[0], 1, 5), 1);
  EXPECT_EQ(WaitForClockSide(host.windows[1], -1, 5), -1);
  EXPECT_EQ(Tolbex_CloseFileDecoder(h), 1);
}

TEST(MultiFileTest, TheSelectedChannelIsHeard) {
  const std::string root = Scratch("sound");
  MakeCard(root, 4, 1, 8);
  TOLBEX_HANDLE h = Tolbex_OpenMulFileDecoderEx(root.c_str(), "", 0, 1);
  ASSERT_NE(h, nullptr);
  Closing closing{h};
  // Taken before the start so that sound devices from earlier tests do not enter the count.
  const int32_t devicesBefore = TolbexHost_GetSoundDeviceCount(0);
  Host host;
  ASSERT_EQ(Tolbex_MulFileStartPlay(h, host.windows, 0), 1);
  // Every channel starts with its sound on; the host keeps the third's only
  // (its sound opened last, so its device is the newest).
  for (int32_t k = 0; k < 4; ++k) EXPECT_EQ(Tolbex_CloseFileSoundEx(h, k), 1) << k;
  // Closing a sound that is closed already returns 0; after it, only the third channel is opened
  // again.
  EXPECT_EQ(Tolbex_CloseFileSoundEx(h, 2), 0) << "closed already";
  EXPECT_EQ(Tolbex_OpenFileSoundEx(h, 2), 1);
  // Half a second of voice; the device plays silence until the voice comes.
  std::vector<int16_t> loud;
  const auto end = Clock::now() + std::chrono::seconds(20);
  // 4000 samples are the half second at 8000 a second.
  while (loud.size() < 4000 && Clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    TOLBEX_HOST_SOUND_INFO newest{};
    if (TolbexHost_GetSoundDeviceInfo(0, 0, &newest) == 1) loud = played_sound::LoudSamples(0, newest.bytes);
  }
  ASSERT_GE(loud.size(), 4000u);
  const int32_t devicesAfter = TolbexHost_GetSoundDeviceCount(0);
  // Four devices opened at the start and one when slot 2 was opened again; a reopened sound gets a
  // new device and not its old one.
  EXPECT_EQ(devicesAfter - devicesBefore, 5) << "one device a channel, and the third's again";
  for (int32_t d = devicesBefore + 1; d < devicesAfter; ++d) {
    TOLBEX_HOST_SOUND_INFO info{};
    ASSERT_EQ(TolbexHost_GetSoundDeviceInfo(0, d, &info), 1);
    EXPECT_EQ(info.open, 0) << "device " << d;
  }
  // Channel c's voice is a tone of 400 + 100 c Hz.
  EXPECT_EQ(played_sound::DominantFrequency(loud), 700.0);
  // 600 and 800 Hz are the voices of channels 2 and 4. A lead of five times over both shows that
  // the neighbours are not mixed in.
  EXPECT_GT(played_sound::Magnitude(loud, 700), 5 * played_sound::Magnitude(loud, 600));
  EXPECT_GT(played_sound::Magnitude(loud, 700), 5 * played_sound::Magnitude(loud, 800));
  EXPECT_EQ(Tolbex_CloseFileDecoder(h), 1);
}

TEST(MultiFileTest, ASeekIntoAChannelsGapPlaysOn) {
  const std::string root = Scratch("gap");
  // With two channels, entry 2 + 1 is the second file of channel 2.
  const samplecard::CardContents card = MakeCard(root, 2, 3);
  // Channel 2 has nothing from 10:00:02 to 10:00:04.
  fs::remove(card.recordings[2 + 1]);
  TOLBEX_HANDLE h = Tolbex_OpenMulFileDecoderEx(root.c_str(), card.indexPath.c_str(), 0, 1);
  ASSERT_NE(h, nullptr);
  Closing closing{h};
  Host host;
  host.Register(h);
  Times times;
  Tolbex_SetFrameCallBack(h, reinterpret_cast<TOLBEX_USER>(&times), &Times::Callback);
  ASSERT_EQ(Tolbex_MulFileStartPlay(h, host.windows, 0), 1);
  // Past the gap, then back into it: the first channel plays from the time
  // again, the second waits for its file of 10:00:04, and both play on to the
  // timeline's end (every channel finished).
  ASSERT_TRUE(times.WaitForSecond(4, 10));
  // The exact start of the missing file, so the second channel has nothing to show at this time.
  const TOLBEX_TIME inGap{2011, 3, 1, 10, 0, 2, 0};
  ASSERT_EQ(Tolbex_SetFilePlayTimePos(h, &inGap), 1);
  // These times come from the first channel, which has all its files; it must not wait for the
  // second one to leave its gap.
  EXPECT_TRUE(times.WaitForSecond(2, 10)) << times.Last().second;
  EXPECT_TRUE(times.WaitForSecond(3, 10)) << times.Last().second;
  const std::vector<Pair> play = Only(host.Collect(20), kPlayInfo);
  ASSERT_GE(play.size(), 2u);
  EXPECT_EQ(play.back().a, -1) << "every channel finished";
  EXPECT_EQ(play[play.size() - 2].a, 6);
  EXPECT_EQ(play[play.size() - 2].b, 6);
  EXPECT_EQ(Tolbex_CloseFileDecoder(h), 1);
}

TEST(MultiFileTest, AStepsFrameCallbackMayWaitForAnotherHostCall) {
  const std::string root = Scratch("step_callback");
  MakeCard(root, 2, 2);
  TOLBEX_HANDLE h = Tolbex_OpenMulFileDecoderEx(root.c_str(), "", 0, 1);
  ASSERT_NE(h, nullptr);
  Closing closing{h};
  Host host;
  // On the stepping thread the host's callback waits for a call that another
  // of its threads makes on the same player.
  struct Step {
    // Shared by the stepping thread, the library's threads and the helper thread, hence the
    // atomics. -1 in the two results means no answer yet.
    TOLBEX_HANDLE h;
    std::thread::id stepper;
    std::atomic<bool> shown{false};
    std::atomic<int> other{-1};
    std::atomic<int> otherInCallback{-1};
  } step{h, std::this_thread::get_id()};
  Tolbex_SetFrameCallBack(h, reinterpret_cast<TOLBEX_USER>(&step),
                          [](TOLBEX_USER user, const void*, const char*, int32_t, uint32_t) TOLBEX_CALL {
                            auto* s = reinterpret_cast<Step*>(user);
                            // Pictures shown on other threads are ignored, and exchange lets only
                            // the first picture on the stepping thread go on, so the helper call
                            // is made once.
                            if (std::this_thread::get_id() != s->stepper || s->shown.exchange(true)) return;
                            // Detached and not joined: if the player could not serve the call
                            // during the callback, a join would hang, while the loop below gives
                            // up after 10 seconds.
                            std::thread([s] { s->other = Tolbex_PausePlay(s->h, 1); }).detach();
                            const auto end = Clock::now() + std::chrono::seconds(10);
                            while (s->other.load() < 0 && Clock::now() < end) {
                              std::this_thread::sleep_for(std::chrono::milliseconds(5));
                            }
                            // Kept apart from the other result, which may also arrive after the
                            // callback. A -1 here means that the call was served too late.
                            s->otherInCallback = s->other.load();
                          });
  ASSERT_EQ(Tolbex_MulFileStartPlay(h, host.windows, 0), 1);
  // Playing must have reached the window before the steps begin.
  ASSERT_EQ(WaitForColour(host.windows[0], 1, 10), 1);
  const auto end = Clock::now() + std::chrono::seconds(10);
  while (!step.shown.load() && Clock::now() < end) Tolbex_FilePlayOneByOne(h);
  ASSERT_TRUE(step.shown.load()) << "a step showed a picture";
  // 1 is the result of the pause, received before the step returned.
  EXPECT_EQ(step.otherInCallback.load(), 1) << "the other call was served while the callback ran";
  // The detached call has returned before the close.
  while (step.other.load() < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(Tolbex_CloseFileDecoder(h), 1);
}

}  // namespace
