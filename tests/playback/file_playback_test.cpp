/*
 * Plays a generated 4-second recording through the file calls and checks which pictures appear,
 * when they appear and what the window is told. The fixture opens the player and registers a frame
 * callback and a play-info message before playing starts; pictures then gather in ShownPictures
 * from the player's threads while messages wait in the window's queue for the test to fetch. Pace
 * is measured in real time, whereas stepping and pausing run on a test clock that the test moves
 * itself, with the clock switched on before the player opens and off after it closes. The opening
 * tests need no fixture and check file types, time ranges, headers and refusals.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <tuple>
#include <thread>
#include <vector>

#include "sample_card.h"
#include "scratch_folder.h"
#include "tolbex.h"
#include "tolbex_host.h"

namespace {

constexpr uint32_t kInfoMessage = 0x0464;
constexpr uint32_t kKeyKind = 0x63643000;    // "?0dc" with the channel byte cleared
constexpr uint32_t kDeltaKind = 0x63643100;  // "?1dc"

using Clock = std::chrono::steady_clock;

std::string TempFolder() {
  // Static, so every test in the program shares one folder and the recording made in it stays
  // valid from test to test.
  static const tolbex::testsupport::ScratchFolder folder("tolbex_playback");
  return folder.Path();
}

// A 4-second recording of channel 1 (key picture every second, 25 a second),
// made once per test program.
const std::string& Recording() {
  // The lambda runs on the first call only. A failed write leaves an empty path, which later calls
  // return too, and the fixture's SetUp reports it.
  static const std::string path = [] {
    samplecard::RecordingOptions options;
    options.seconds = 4;
    options.width = 176;
    options.height = 144;
    std::string p = TempFolder() + "/F10000000N100.asf";
    return samplecard::WriteRecording(p, options) ? p : std::string();
  }();
  return path;
}

struct Shown {
  double at;          // seconds since the recorder started playing
  int64_t pictureMs;  // the picture's time within the recording
  uint32_t kind;
};

// Collects the pictures a file player shows, through the frame callback.
struct ShownPictures {
  // Guards both the list and start, as the callback runs on the player's threads while a test
  // reads or clears.
  std::mutex mutex;
  std::vector<Shown> pictures;
  Clock::time_point start = Clock::now();

  static void TOLBEX_CALL Callback(TOLBEX_USER user, const void* time, const char*, int32_t, uint32_t kind) {
    // Private data frames report their times too; only pictures count here.
    if (kind != kKeyKind && kind != kDeltaKind) return;
    auto* self = reinterpret_cast<ShownPictures*>(user);
    const auto* t = static_cast<const TOLBEX_TIME*>(time);
    // Gives the time within the day in milliseconds: 1 s and 960000 microseconds make 1960, the
    // last picture of the second second.
    int64_t ms = ((t->hour * 60 + t->minute) * 60 + t->second) * 1000 + t->subSecond / 1000;
    std::lock_guard<std::mutex> guard(self->mutex);
    // Taken inside the lock because Clear may be moving start at the same moment.
    double at = std::chrono::duration<double>(Clock::now() - self->start).count();
    self->pictures.push_back(Shown{at, ms, kind});
  }

  std::vector<Shown> Snapshot() {
    std::lock_guard<std::mutex> guard(mutex);
    return pictures;
  }

  // Empties the list and restarts the clock together, so times after it count from here and an
  // index from an earlier snapshot no longer fits.
  void Clear() {
    std::lock_guard<std::mutex> guard(mutex);
    pictures.clear();
    start = Clock::now();
  }

  // Waits until at least count pictures were shown (or the timeout passes).
  std::vector<Shown> WaitFor(size_t count, double timeoutSeconds) {
    auto deadline = Clock::now() + std::chrono::duration<double>(timeoutSeconds);
    // Polls in real time, even when the player runs on the test clock. It may return more than
    // count pictures, or fewer once the time is up, so callers check the size before they index.
    while (Clock::now() < deadline) {
      auto seen = Snapshot();
      if (seen.size() >= count) return seen;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return Snapshot();
  }
};

// Base of the playing tests. The player is open but not started when a test body begins, so a test
// can still change settings before its first picture.
class FilePlayback : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(Recording().empty()) << "the fixture recording could not be written";
    m_window = TolbexHost_CreateWindow(0, 0, 176, 144);
    m_player = Tolbex_OpenFileDecoderEx(Recording().c_str());
    ASSERT_NE(m_player, nullptr);
    // Both registrations come before any start, so the first picture and the two opening messages
    // are not missed. m_shown is a member and outlives the player, which TearDown closes.
    Tolbex_SetFrameCallBack(m_player, reinterpret_cast<TOLBEX_USER>(&m_shown), &ShownPictures::Callback);
    Tolbex_RegistFilePlayInfoMsg(m_player, m_window, kInfoMessage, 0);
  }
  void TearDown() override {
    if (m_player) {
      EXPECT_EQ(Tolbex_CloseFileDecoder(m_player), 1);
    }
    TolbexHost_DestroyWindow(m_window);
  }

  // Clears first, so that the recorded times count from the start of playing and not from the
  // opening.
  void Start() {
    m_shown.Clear();
    ASSERT_EQ(Tolbex_FileStartPlayEx(m_player, m_window), 1);
  }

  // Empties the whole queue and keeps the play-info messages; anything else waiting there is
  // dropped.
  std::vector<TOLBEX_HOST_MESSAGE> Messages() {
    std::vector<TOLBEX_HOST_MESSAGE> messages;
    TOLBEX_HOST_MESSAGE m;
    while (TolbexHost_PeekMessage(m_window, &m, 1)) {
      if (m.message == kInfoMessage) messages.push_back(m);
    }
    return messages;
  }

  // Waits for the end-of-file message; the messages seen so far are kept.
  bool WaitForEnd(double timeoutSeconds, std::vector<TOLBEX_HOST_MESSAGE>* seen) {
    auto deadline = Clock::now() + std::chrono::duration<double>(timeoutSeconds);
    while (Clock::now() < deadline) {
      TOLBEX_HOST_MESSAGE m;
      // Waits at most 20 ms at a time so that the deadline is looked at again even when no message
      // comes.
      if (TolbexHost_WaitMessage(m_window, &m, 20) && m.message == kInfoMessage) {
        seen->push_back(m);
        // wParam is unsigned, so it is turned into a signed value before being compared with -1.
        if (static_cast<intptr_t>(m.wParam) == -1 && m.lParam == -1) return true;
      }
    }
    return false;
  }

  TOLBEX_HWND m_window = nullptr;
  TOLBEX_HANDLE m_player = nullptr;
  ShownPictures m_shown;
};

TEST_F(FilePlayback, PlaysEveryPictureAtItsPaceAndReportsTheEndOnceInOrder) {
  Start();
  std::vector<TOLBEX_HOST_MESSAGE> messages;
  ASSERT_TRUE(WaitForEnd(15, &messages));
  auto shown = m_shown.Snapshot();
  // The full count is 4 * 25 = 100; the bound leaves room for five.
  ASSERT_GE(shown.size(), 95u) << "a 4-second recording of 25 pictures a second";
  // Picture times rise 40 ms at a time, and the pictures come about 40 ms apart.
  for (size_t i = 1; i < shown.size(); ++i) EXPECT_EQ(shown[i].pictureMs - shown[i - 1].pictureMs, 40) << i;
  double span = shown.back().at - shown.front().at;
  // The average gap, since single ones vary with the load on the machine: 100 pictures have 99
  // gaps, and 3.96 s over 99 gives 0.040.
  EXPECT_NEAR(span / static_cast<double>(shown.size() - 1), 0.040, 0.012);
  // (duration, -2), (duration, 0), then (duration, second) rising, then (-1, -1) once.
  ASSERT_GE(messages.size(), 4u);
  EXPECT_EQ(messages[0].wParam, 4u);
  EXPECT_EQ(messages[0].lParam, -2);
  EXPECT_EQ(messages[1].wParam, 4u);
  EXPECT_EQ(messages[1].lParam, 0);
  intptr_t last = 0;
  // From the third message up to the one before the end, where the position may repeat but never
  // fall.
  for (size_t i = 2; i + 1 < messages.size(); ++i) {
    EXPECT_EQ(messages[i].wParam, 4u);
    EXPECT_GE(messages[i].lParam, last);
    last = messages[i].lParam;
  }
  EXPECT_EQ(static_cast<intptr_t>(messages.back().wParam), -1);
  // Leaves time for a second end message to arrive, which would otherwise go unnoticed.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (const auto& m : Messages()) {
    EXPECT_FALSE(static_cast<intptr_t>(m.wParam) == -1 && m.lParam == -1) << "the end is reported once";
  }
  // The window shows the recording's last picture: not black.
  std::vector<uint32_t> pixels(176 * 144);
  int32_t w, h;
  ASSERT_EQ(TolbexHost_ReadPixels(m_window, pixels.data(), static_cast<int32_t>(pixels.size()), &w, &h), 1);
  size_t lit = 0;
  // The mask looks at the colour bits only, so a pixel whose top byte alone is set still counts as
  // black. More than 12672 of the 25344 pixels have to be lit.
  for (uint32_t p : pixels) lit += (p & 0xFFFFFF) != 0;
  EXPECT_GT(lit, pixels.size() / 2);
}

// Speed changes in the same direction go on from the picture on the screen:
// every picture follows the one before by 40 ms, across each change.
TEST_F(FilePlayback, SpeedTwoShowsAPictureEveryQuarterSecondAndSpeedZeroResumes) {
  Start();
  m_shown.WaitFor(5, 5);
  ASSERT_EQ(Tolbex_SetPlayRate(m_player, 4), 1);
  // The count at the change marks the first new picture. That picture's gap began under the old
  // speed, so measuring starts one later, at atFour + 1.
  const size_t atFour = m_shown.Snapshot().size();
  auto faster = m_shown.WaitFor(atFour + 6, 6);
  ASSERT_GE(faster.size(), atFour + 6);
  const double fourSpan = faster.back().at - faster[atFour + 1].at;
  // The gaps from atFour + 1 to the last picture number size - atFour - 2. With exactly atFour + 6
  // pictures that makes 4 gaps, about 0.25 s in all.
  EXPECT_NEAR(fourSpan / static_cast<double>(faster.size() - atFour - 2), 0.0625, 0.03) << "a picture every 62.5 ms";
  ASSERT_EQ(Tolbex_SetPlayRate(m_player, 2), 1);
  const size_t atTwo = m_shown.Snapshot().size();
  EXPECT_EQ(Tolbex_SetPlayRate(m_player, 2), 0) << "the same level again";
  auto fast = m_shown.WaitFor(atTwo + 6, 6);
  ASSERT_GE(fast.size(), atTwo + 6);
  // Starts at atTwo + 2 so that both pictures of the first gap came after the change.
  for (size_t i = atTwo + 2; i < fast.size(); ++i) EXPECT_NEAR(fast[i].at - fast[i - 1].at, 0.250, 0.06) << i;
  ASSERT_EQ(Tolbex_SetPlayRate(m_player, 0), 1);
  const size_t atZero = m_shown.Snapshot().size();
  auto normal = m_shown.WaitFor(atZero + 10, 5);
  ASSERT_GE(normal.size(), atZero + 10);
  double span = normal.back().at - normal[atZero + 1].at;
  // An upper bound only: it is enough that the pictures come clearly faster than the 0.250 s apart
  // they had at level 2.
  EXPECT_LT(span / static_cast<double>(normal.size() - atZero - 2), 0.125) << "back to the pictures' own pace";
  // Covers the whole run from picture 0, as nothing was cleared since the start, and so crosses
  // all three speed changes.
  for (size_t i = 1; i < normal.size(); ++i) {
    EXPECT_EQ(normal[i].pictureMs - normal[i - 1].pictureMs, 40) << "consecutive pictures, nothing skipped, " << i;
  }
  EXPECT_EQ(Tolbex_SetPlayRate(m_player, 5), 0) << "levels outside -4..4 are refused";
}

TEST_F(FilePlayback, SpeedTwoFromTheStartShowsEveryPictureFromTheFirst) {
  Start();
  ASSERT_EQ(Tolbex_SetPlayRate(m_player, 2), 1);
  auto fast = m_shown.WaitFor(6, 6);
  ASSERT_GE(fast.size(), 6u);
  EXPECT_EQ(fast.front().pictureMs, 0);
  for (size_t i = 1; i < fast.size(); ++i) EXPECT_EQ(fast[i].pictureMs - fast[i - 1].pictureMs, 40) << i;
  // Starts at 2 because the first picture can be out before the new speed is set, which would
  // leave the first gap at the old pace.
  for (size_t i = 2; i < fast.size(); ++i) EXPECT_NEAR(fast[i].at - fast[i - 1].at, 0.250, 0.06) << i;
}

// Back from reading backwards, playing goes on after the key picture shown.
TEST_F(FilePlayback, ForwardAgainAfterBackwardGoesOnFromTheShownKeyPicture) {
  Start();
  // Forty pictures reach 39 * 40 = 1560 ms, so there are key pictures at 1000 and 0 ms to go back
  // to.
  m_shown.WaitFor(40, 5);
  ASSERT_EQ(Tolbex_SetPlayRate(m_player, -4), 1);
  const size_t atBack = m_shown.Snapshot().size();
  auto back = m_shown.WaitFor(atBack + 2, 5);
  ASSERT_GE(back.size(), atBack + 2);
  ASSERT_EQ(Tolbex_SetPlayRate(m_player, 0), 1);
  const size_t atForward = m_shown.Snapshot().size();
  // Indexing with the count taken just before picks the last backward picture even if a forward
  // one has arrived in between.
  const int64_t key = m_shown.Snapshot()[atForward - 1].pictureMs;
  EXPECT_EQ(key % 1000, 0) << "backward shows key pictures";
  auto forward = m_shown.WaitFor(atForward + 5, 5);
  ASSERT_GE(forward.size(), atForward + 5);
  // The first picture forward is the one right after the key picture shown: after 1000 comes 1040,
  // neither the key picture again nor a jump ahead.
  EXPECT_EQ(forward[atForward].pictureMs, key + 40);
  for (size_t i = atForward + 1; i < forward.size(); ++i) {
    EXPECT_EQ(forward[i].pictureMs - forward[i - 1].pictureMs, 40) << i;
  }
}

// The player on the test clock: pictures come only as far as the clock is
// moved, so "nothing more" is a fact of the clock, not of a pause long enough.
class SteppedPlayback : public FilePlayback {
 protected:
  void SetUp() override {
    // Has to come before the base SetUp, which opens the player, so that the player lives on this
    // clock from its beginning.
    ASSERT_EQ(TolbexHost_UseTestClock(1), 1);
    FilePlayback::SetUp();
  }
  void TearDown() override {
    FilePlayback::TearDown();
    // The clock goes back only after the base has closed the player that was paced by it.
    TolbexHost_UseTestClock(0);
  }
  // The file player's pacing thread is the one thread on the clock.
  void Advance(uint32_t ms) { ASSERT_EQ(TolbexHost_AdvanceClock(ms, 1), 1); }
};

TEST_F(SteppedPlayback, StepForwardShowsTheNextPictureAndStepBackThePreviousKeyPicture) {
  Start();
  // Two seconds at 25 a second make about 50 pictures. With at least 40 shown the last is at 1560
  // ms or later, which leaves key pictures for both steps back.
  Advance(2000);
  ASSERT_GE(m_shown.Snapshot().size(), 40u);
  ASSERT_EQ(Tolbex_FilePlayOneByOne(m_player), 1);
  // The first step pauses a player that was running. Moving the clock a little lets that settle
  // before the count is taken as the base for the next step.
  Advance(100);
  auto afterPause = m_shown.Snapshot();
  size_t count = afterPause.size();
  ASSERT_EQ(Tolbex_FilePlayOneByOne(m_player), 1);
  // The clock is not moved here: a step has to show its picture by itself. The wait only gives it
  // real time to do so.
  auto stepped = m_shown.WaitFor(count + 1, 2);
  ASSERT_EQ(stepped.size(), count + 1) << "one step shows one picture";
  EXPECT_EQ(stepped.back().pictureMs - afterPause.back().pictureMs, 40);
  // A second on the clock would bring some 25 pictures if the player were still running.
  Advance(1000);
  EXPECT_EQ(m_shown.Snapshot().size(), count + 1) << "paused: nothing more is shown";

  const int64_t before = stepped.back().pictureMs;
  ASSERT_EQ(Tolbex_FilePlayOneByOneBack(m_player), 1);
  auto back = m_shown.WaitFor(count + 2, 2);
  ASSERT_EQ(back.size(), count + 2);
  EXPECT_EQ(back.back().kind, kKeyKind) << "a key picture";
  EXPECT_LE(back.back().pictureMs, before);
  EXPECT_EQ(back.back().pictureMs % 1000, 0) << "key pictures start each second";
  ASSERT_EQ(Tolbex_FilePlayOneByOneBack(m_player), 1);
  auto further = m_shown.WaitFor(count + 3, 2);
  ASSERT_EQ(further.size(), count + 3);
  EXPECT_EQ(further.back().pictureMs, back.back().pictureMs - 1000) << "the key picture before that";
}

// Covers both ways to seek, the targets that are refused, and position calls that a recording does
// not take and that must not disturb playing.
TEST_F(FilePlayback, SeeksBySecondsAndByTimeLandAtTheKeyPictureBeforeTheTarget) {
  Start();
  m_shown.WaitFor(3, 5);
  ASSERT_EQ(Tolbex_SetFileTime(m_player, 3), 1);
  // Cleared after the seek has returned, since a picture from the old position would otherwise
  // come first in the list.
  m_shown.Clear();
  auto seen = m_shown.WaitFor(2, 3);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front().pictureMs, 3000) << "the key picture at 3 s (times count from 2000-01-01 00:00:00)";

  TOLBEX_TIME start{}, end{};
  int32_t fps = 0;
  ASSERT_EQ(Tolbex_GetFileTimeRange(m_player, &start, &end, &fps), 1);
  EXPECT_EQ(start.year, 2000);
  EXPECT_EQ(end.second - start.second, 4);
  EXPECT_EQ(fps, 25);
  TOLBEX_TIME target = start;
  // Adding to the seconds alone is enough because the recording starts at 00:00:00; neither + 1
  // nor + 9 runs over into the minutes.
  target.second += 1;
  ASSERT_EQ(Tolbex_SetFilePlayTimePos(m_player, &target), 1);
  m_shown.Clear();
  seen = m_shown.WaitFor(2, 3);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front().pictureMs, 1000);
  TOLBEX_TIME late = start;
  late.second += 9;
  EXPECT_EQ(Tolbex_SetFilePlayTimePos(m_player, &late), 0) << "after the end of the recording";
  // The recording lasts 4 seconds, so 5 lies past its end.
  for (int32_t refused : {-1, 5, 100}) EXPECT_EQ(Tolbex_SetFileTime(m_player, refused), 0) << refused;

  // Byte and key-chunk positions mean nothing in an ASF recording: refused,
  // and the pictures go on one after the other.
  m_shown.Clear();
  // Makes sure that the player is showing pictures before the refused calls are made. These
  // pictures stay in the list, so the 40 ms check below spans the calls.
  ASSERT_GE(m_shown.WaitFor(1, 3).size(), 1u);
  EXPECT_EQ(Tolbex_SetFilePlayPos(m_player, 0), 0);
  EXPECT_EQ(Tolbex_SetFilePlayPos(m_player, 1 << 30), 0);
  EXPECT_EQ(Tolbex_SetFileFramePos(m_player, 0), 0);
  seen = m_shown.WaitFor(8, 3);
  ASSERT_GE(seen.size(), 8u);
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_EQ(seen[i].pictureMs - seen[i - 1].pictureMs, 40) << i;
}

TEST(FileOpening, EveryRecorderTypeOpensWithItsFileTypeAndDeviceKind) {
  std::vector<std::string> files;
  ASSERT_TRUE(samplecard::WriteRecorderFiles(TempFolder(), samplecard::Clock{}, 2, &files));
  // The files are written with 2 seconds each. Key chunks at seconds 0 and 1 make the end 1; only
  // the .sgf row gives 2.
  struct Expected {
    const char* ending;
    int32_t fileType;
    int32_t deviceKind;
    int32_t endSecond;  // the last key chunk's time, or the header's end time
  } expected[] = {{".stm", 1, 1, 1}, {".atm", 2, 6, 1}, {".mad", 3, 3, 1},
                  {".car", 3, 3, 1}, {".m65", 1, 2, 1}, {".sgf", 5, 10, 2}};
  for (const Expected& e : expected) {
    std::string path;
    for (const std::string& f : files) {
      // The length is tested first because size() - 4 is unsigned and would wrap round for a
      // shorter name.
      if (f.size() > 4 && f.compare(f.size() - 4, 4, e.ending) == 0) path = f;
    }
    ASSERT_FALSE(path.empty()) << e.ending;
    TOLBEX_HANDLE player = Tolbex_OpenFileDecoder(path.c_str(), 0);
    ASSERT_NE(player, nullptr) << path;
    int32_t fileType = -1, deviceKind = -1;
    EXPECT_EQ(Tolbex_GetFileType(player, &fileType, &deviceKind), 1);
    EXPECT_EQ(fileType, e.fileType) << path;
    EXPECT_EQ(deviceKind, e.deviceKind) << path;
    TOLBEX_TIME start{}, end{};
    // The frame rate output is optional; null is accepted.
    ASSERT_EQ(Tolbex_GetFileTimeRange(player, &start, &end, nullptr), 1) << path;
    EXPECT_EQ(std::make_tuple(start.day, start.hour, start.minute, start.second), std::make_tuple(1, 10, 0, 0)) << path;
    EXPECT_EQ(std::make_tuple(end.day, end.hour, end.minute, end.second), std::make_tuple(1, 10, 0, e.endSecond)) << path;
    std::vector<uint8_t> header(512), first(512);
    EXPECT_EQ(Tolbex_GetFileHeadInfo(player, header.data()), 1);
    std::ifstream(path, std::ios::binary).read(reinterpret_cast<char*>(first.data()), 512);
    EXPECT_EQ(header, first) << "the header the file was identified by";
    EXPECT_EQ(Tolbex_CloseFileDecoder(player), 1);
  }
  TOLBEX_HANDLE asf = Tolbex_OpenFileDecoderEx(Recording().c_str());
  ASSERT_NE(asf, nullptr);
  int32_t fileType = -1, deviceKind = -1;
  EXPECT_EQ(Tolbex_GetFileType(asf, &fileType, &deviceKind), 1);
  EXPECT_EQ(fileType, 6);
  EXPECT_EQ(deviceKind, 10);
  // Filled with 0xAA beforehand, so the zeros found afterwards must have been written by the call.
  std::vector<uint8_t> header(512, 0xAA);
  EXPECT_EQ(Tolbex_GetFileHeadInfo(asf, header.data()), 1);
  EXPECT_EQ(header, std::vector<uint8_t>(512, 0)) << "a recording opened without header identification";
  EXPECT_EQ(Tolbex_CloseDecoder(asf), 1) << "any playback handle closes with Tolbex_CloseDecoder";
}

// Four kinds of bad file are each tried with both open calls, as the two must refuse them alike.
TEST(FileOpening, MissingEmptyTruncatedAndForeignFilesAreRefused) {
  const std::string folder = TempFolder();
  std::string empty = folder + "/empty.asf";
  std::ofstream(empty).close();
  std::string foreign = folder + "/foreign.asf";
  std::ofstream(foreign) << "this is not a recording at all, just some text that goes on for a while";
  std::string truncated = folder + "/truncated.asf";
  {
    std::ifstream in(Recording(), std::ios::binary);
    std::vector<char> bytes(300);  // inside the header: nothing can be read
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Writes as many bytes as were really read, so a short read adds no zeros of its own.
    std::ofstream(truncated, std::ios::binary).write(bytes.data(), in.gcount());
  }
  for (const std::string& path : {folder + "/missing.asf", empty, foreign, truncated}) {
    EXPECT_EQ(Tolbex_OpenFileDecoderEx(path.c_str()), nullptr) << path;
    EXPECT_EQ(Tolbex_OpenFileDecoder(path.c_str(), 0), nullptr) << path;
  }
  EXPECT_EQ(Tolbex_OpenFileDecoderEx(nullptr), nullptr);
  EXPECT_EQ(Tolbex_OpenFileDecoder(Recording().c_str(), 4), nullptr) << "channel index outside 0..3";
  // A valid address that was never handed out as a handle.
  int dummy = 0;
  EXPECT_EQ(Tolbex_FileStartPlayEx(&dummy, nullptr), 0) << "not a handle";
  EXPECT_EQ(Tolbex_FileStartPlayEx(nullptr, nullptr), 0);
}

TEST(FileOpening, NameAnalysisGivesTimesAndInterval) {
  TOLBEX_TIME start{}, end{};
  int32_t interval = 0;
  // The start hour comes from 100000 and the end time from 235959, so 10 and 23:59 are expected. A
  // name without such fields, like the one tried last, gives 0.
  std::string name = "/rec/xxxxx110301xxxxxx100000x235959x5x2xx.stm";
  ASSERT_EQ(Tolbex_AnalyFileRate(name.c_str(), &start, &end, &interval), 1);
  EXPECT_EQ(interval, 133);
  EXPECT_EQ(start.hour, 10);
  EXPECT_EQ(end.hour, 23);
  EXPECT_EQ(end.minute, 59);
  EXPECT_EQ(Tolbex_AnalyFileRate("/rec/only.m65", &start, &end, &interval), 0);
}

}  // namespace

namespace {

// Gives an empty list when the window cannot be read. Two failed reads would compare equal, so the
// caller first checks that its reference picture is not empty.
std::vector<uint32_t> WindowPixels(TOLBEX_HWND window) {
  std::vector<uint32_t> pixels(176 * 144);
  int32_t w = 0, h = 0;
  if (TolbexHost_ReadPixels(window, pixels.data(), static_cast<int32_t>(pixels.size()), &w, &h) != 1) pixels.clear();
  return pixels;
}

template <class Pred>
bool WaitUntil(Pred pred, double seconds) {
  const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
  // The condition is tested before the deadline on every pass, so it runs at least once and again
  // after the last sleep.
  while (!pred()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

class PausedPicture : public SteppedPlayback, public ::testing::WithParamInterface<int> {};

// Paused, the picture stands; it is back once the window lost it, and on
// the surface path (which draws text over the picture) a new text is drawn
// over it. On the surface path and the GDI path.
TEST_P(PausedPicture, StandsAndIsDrawnAgainWhenTheWindowLosesIt) {
  const int fourcc = GetParam();
  // The parameter picks the drawing path: 1 for the surface, 0 for GDI. It is set before the
  // start, so every picture of the test is drawn that way.
  TolbexHost_SetDisplayOptions(fourcc, 32, 1);
  // Paused before it starts, so only the five steps below bring pictures and the last of them
  // stays put for comparison.
  ASSERT_EQ(Tolbex_PausePlay(m_player, 1), 1);
  Start();
  for (int k = 0; k < 5; ++k) ASSERT_EQ(Tolbex_FilePlayOneByOne(m_player), 1);
  const std::vector<uint32_t> shown = WindowPixels(m_window);
  ASSERT_FALSE(shown.empty());
  // Thirty passes of the pacing thread.
  Advance(300);
  EXPECT_EQ(WindowPixels(m_window), shown);

  // The pacing thread draws again: the clock moves while the test waits.
  const auto drawnAgain = [&](auto done) {
    // Every poll moves the clock by 10 ms and then looks at the window, so the pacing thread gets
    // a pass before each check. A failed advance counts as not done.
    return WaitUntil([&] { return TolbexHost_AdvanceClock(10, 1) == 1 && done(); }, 5);
  };
  ASSERT_EQ(TolbexHost_InvalidateWindow(m_window, 1), 1);
  EXPECT_TRUE(drawnAgain([&] { return WindowPixels(m_window) == shown; })) << "drawn again once the window lost it";

  // Text is drawn over the picture on the surface path only, so on GDI there would be no change to
  // wait for.
  if (fourcc) {
    ASSERT_EQ(Tolbex_SetOsd(m_player, 0, "PAUSED", 0, 0, 1), 1);
    EXPECT_TRUE(drawnAgain([&] { return WindowPixels(m_window) != shown; })) << "the new text is drawn";
  }
  // The option takes neither window nor player, so it would carry over to later tests; this puts
  // the surface path back.
  TolbexHost_SetDisplayOptions(1, 32, 1);
}

INSTANTIATE_TEST_SUITE_P(Paths, PausedPicture, ::testing::Values(1, 0),
                         [](const ::testing::TestParamInfo<int>& info) { return info.param ? "Surface" : "Gdi"; });

}  // namespace
