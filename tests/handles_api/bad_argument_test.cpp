// Each export family given values that are no live handle (null, foreign
// memory, small and huge numbers, a closed handle, a handle of another kind)
// and live handles given extreme numbers: the refusals come back as 0 (or the
// family's own failure codes), nothing is written outside the host's buffers,
// and the live handles still close.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "handles_support.h"
#include "tolbex.h"
#include "tolbex_host.h"

namespace handles_test {
namespace {

using Call = std::function<int32_t(TOLBEX_HANDLE, int32_t)>;
// One row of a family's table. The call receives the handle under test and one extreme number,
// which it may pass on, mask, cap or ignore. The name goes into failure messages and also decides
// whether RunOnLive uses the row.
struct Export {
  const char* name;
  Call call;
};

const int32_t kExtremes[] = {0, -1, INT32_MIN, INT32_MAX};

// Host memory that must stay as it was: a buffer with guard bytes after it.
class Guarded {
 public:
  explicit Guarded(size_t size) : m_size(size), m_bytes(size + kGuard, kFill) {}
  uint8_t* data() { return m_bytes.data(); }
  char* chars() { return reinterpret_cast<char*>(m_bytes.data()); }
  // For calls that may fill the buffer: only the 64 bytes after it must still hold the fill value.
  bool GuardIntact() const {
    return std::all_of(m_bytes.begin() + static_cast<std::ptrdiff_t>(m_size), m_bytes.end(),
                       [](uint8_t b) { return b == kFill; });
  }
  // For calls that must write nothing: the buffer and its guard are both compared. A write of the
  // fill value 0xA5 itself would not show.
  bool Untouched() const {
    return std::all_of(m_bytes.begin(), m_bytes.end(), [](uint8_t b) { return b == kFill; });
  }

 private:
  static constexpr size_t kGuard = 64;
  static constexpr uint8_t kFill = 0xA5;
  size_t m_size;
  std::vector<uint8_t> m_bytes;
};

// Every export of the table with every extreme on every value that is no
// live handle of its family: 0 each time. Gives the number of cases.
int ExpectRefused(const std::vector<Export>& exports, const std::vector<TOLBEX_HANDLE>& extra) {
  // A real, readable address that no open returned, so a refusal cannot depend on the memory being
  // unmapped.
  static int foreign = 0;
  std::vector<TOLBEX_HANDLE> values = {nullptr, &foreign, reinterpret_cast<TOLBEX_HANDLE>(1),
                                       reinterpret_cast<TOLBEX_HANDLE>(UINTPTR_MAX),
                                       reinterpret_cast<TOLBEX_HANDLE>(static_cast<uintptr_t>(UINT32_MAX))};
  // The callers add a closed handle of the family and a live handle of another kind. That makes
  // seven values, so a table of 16 exports gives 16 * 7 * 4 = 448 cases.
  values.insert(values.end(), extra.begin(), extra.end());
  int cases = 0;
  for (const Export& e : exports) {
    for (TOLBEX_HANDLE h : values) {
      for (int32_t v : kExtremes) {
        // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function that
        // returns void. The loops therefore go on after a failure.
        EXPECT_EQ(e.call(h, v), 0) << e.name << " on " << h << " with " << v;
        ++cases;
      }
    }
  }
  return cases;
}

// Every export of the table but the closes with every extreme on a live
// handle: whatever the results, the handle is still live afterwards. Gives
// the number of cases.
int RunOnLive(const std::vector<Export>& exports, TOLBEX_HANDLE live) {
  int cases = 0;
  for (const Export& e : exports) {
    // The first five letters of the table name decide, so the name given to a row settles whether
    // it runs on a live handle. A close run here would leave the remaining rows working on a dead
    // handle.
    if (std::strncmp(e.name, "Close", 5) == 0) continue;
    for (int32_t v : kExtremes) {
      // The result is dropped on purpose, since some extremes are legal values for some exports.
      // The caller shows that the handle survived when its own close returns 1 afterwards.
      e.call(live, v);
      ++cases;
    }
  }
  return cases;
}

// A closed handle of the kind open() makes.
TOLBEX_HANDLE Closed(const std::function<TOLBEX_HANDLE()>& open, int32_t(TOLBEX_CALL* close)(TOLBEX_HANDLE)) {
  TOLBEX_HANDLE h = open();
  EXPECT_NE(h, nullptr);
  // The close must succeed, or the value handed back would still be live and the refusal checks
  // would test the wrong thing. After this the value may only be passed to calls expected to
  // refuse it.
  EXPECT_EQ(close(h), 1);
  return h;
}

// Packs paths into the fixed-width fields the opens and job starts read: path i begins at i *
// TOLBEX_JOB_PATH_SIZE. An empty list still gives one zeroed field, so data() points at real
// memory. Copying at most one character less than the field keeps the final zero, and a longer
// path is cut.
std::vector<char> PathFields(const std::vector<std::string>& paths) {
  std::vector<char> fields(TOLBEX_JOB_PATH_SIZE * std::max<size_t>(paths.size(), 1), 0);
  for (size_t i = 0; i < paths.size(); ++i) {
    std::strncpy(&fields[i * TOLBEX_JOB_PATH_SIZE], paths[i].c_str(), TOLBEX_JOB_PATH_SIZE - 1);
  }
  return fields;
}

// Lives outside the fixture because GoogleTest builds a new fixture object for each test, while
// this sum runs across the suite. A test that stops at an ASSERT before reaching Count adds
// nothing to it.
int g_nTotal = 0;

class BadArguments : public ::testing::Test {
 protected:
  static void TearDownTestSuite() { std::printf("bad-argument cases in all: %d\n", g_nTotal); }
  void Count(const char* family, int cases) {
    std::printf("%s: %d bad-argument cases\n", family, cases);
    g_nTotal += cases;
  }
};

TEST_F(BadArguments, MultiFileExports) {
  ASSERT_FALSE(Card().recordings.empty());
  // Static, like the shared buffers in the other tests, so that lambdas without captures can use
  // it.
  static float meter[64];
  // Masks such as v & 3 and v & 31 turn the four extremes into 0 or the highest index (3 or 31).
  // The live run thus pairs an in-range selector with an extreme value, and the selectors outside
  // the range are tried separately further down.
  const std::vector<Export> exports = {
      {"OpenMulFile", [](TOLBEX_HANDLE h, int32_t) { return Tolbex_OpenMulFile(h); }},
      {"MulFileStartPlay", [](TOLBEX_HANDLE h, int32_t v) { return Tolbex_MulFileStartPlay(h, nullptr, v); }},
      {"MulFileStopPlay", [](TOLBEX_HANDLE h, int32_t) { return Tolbex_MulFileStopPlay(h); }},
      {"SetMulFileSpeed", [](TOLBEX_HANDLE h, int32_t v) { return Tolbex_SetMulFileSpeed(h, v); }},
      {"PreFile", [](TOLBEX_HANDLE h, int32_t v) { return Tolbex_PreFile(h, v); }},
      {"NextFile", [](TOLBEX_HANDLE h, int32_t v) { return Tolbex_NextFile(h, v); }},
      {"SetFolderTime", [](TOLBEX_HANDLE h, int32_t v) { return Tolbex_SetFolderTime(h, v); }},
      {"GetChildCount", [](TOLBEX_HANDLE h, int32_t) { return Tolbex_GetChildCount(h); }},
      {"SetPicUpturn", [](TOLBEX_HANDLE h, int32_t v) { return Tolbex_SetPicUpturn(h, v & 3, v); }},
      {"SetEQValue", [](TOLBEX_HANDLE h, int32_t v) { return Tolbex_SetEQValue(h, static_cast<float>(v), v & 31); }},
      {"GetEQLevelMeter", [](TOLBEX_HANDLE h, int32_t v) { return Tolbex_GetEQLevelMeter(h, meter, 31, v & 3, v); }},
      {"SetbDecodeVideo", [](TOLBEX_HANDLE h, int32_t v) { return Tolbex_SetbDecodeVideo(h, v); }},
      {"ShowIndexList", [](TOLBEX_HANDLE h, int32_t v) { return Tolbex_ShowIndexList(h, v, v, nullptr); }},
      {"SetSelectIndexItem", [](TOLBEX_HANDLE h, int32_t v) { return Tolbex_SetSelectIndexItem(h, v, v); }},
      {"SetDrawWindowMode", [](TOLBEX_HANDLE h, int32_t v) { return Tolbex_SetDrawWindowMode(h, v); }},
      {"RegistFolderPlayInfoMsg",
       [](TOLBEX_HANDLE h, int32_t v) { return Tolbex_RegistFolderPlayInfoMsg(h, nullptr, static_cast<uint32_t>(v), v); }},
  };
  // The open lambda refers to this buffer, so it has to stay alive until the last call of open.
  std::vector<char> one = PathFields({Card().recordings[0]});
  auto open = [&] {
    int32_t channels = 0;
    return Tolbex_OpenMulFileDecoder(one.data(), 1, &channels);
  };
  // Opened before the closed player is made. No open then falls between that close and the refusal
  // checks, so the closed value cannot have been handed out again as a live handle.
  TOLBEX_HANDLE converter = Tolbex_OpenAviHandle();
  int cases = ExpectRefused(exports, {Closed(open, Tolbex_CloseFileDecoder), converter});

  // The opens refuse counts outside 0-4 and missing names.
  int32_t channels = -7;
  for (int32_t count : {-1, 5, INT32_MIN, INT32_MAX}) {
    EXPECT_EQ(Tolbex_OpenMulFileDecoder(one.data(), count, &channels), nullptr) << count;
    ++cases;
  }
  EXPECT_EQ(Tolbex_OpenMulFileDecoder(nullptr, 1, &channels), nullptr);
  EXPECT_EQ(Tolbex_OpenMulFileDecoderEx(nullptr, nullptr, 0, 1), nullptr);
  EXPECT_EQ(Tolbex_InitMulFileDecoder(nullptr, nullptr, 1, 1, 0), nullptr);
  const std::string missing = ScratchPath("no-such-card");
  // The missing folder alone must cause the refusal, whatever the two trailing numbers are.
  for (int32_t folderList : kExtremes) {
    EXPECT_EQ(Tolbex_OpenMulFileDecoderEx(missing.c_str(), "", folderList, folderList), nullptr) << folderList;
    ++cases;
  }
  // Counts the three opens with null names above; the loops count their own.
  cases += 3;

  // A live player: the range checks refuse, the rest is safe, and it closes.
  TOLBEX_HANDLE live = open();
  ASSERT_NE(live, nullptr);
  cases += RunOnLive(exports, live);
  for (int32_t v : {-5, 5, INT32_MIN, INT32_MAX}) {
    EXPECT_EQ(Tolbex_SetMulFileSpeed(live, v), 0) << v;
    EXPECT_EQ(Tolbex_SetPicUpturn(live, v, 1), 0) << v;
    // The value 5 lies inside v & 31, so that round uses 32 instead, one above what the mask can
    // give. The meter's count does the same, and its slot uses 4, one above v & 3. The negative
    // values and INT32_MAX go in unchanged.
    EXPECT_EQ(Tolbex_SetEQValue(live, 1.0f, v == 5 ? 32 : v), 0) << v;
    EXPECT_EQ(Tolbex_GetEQLevelMeter(live, meter, v == 5 ? 32 : v, 0, 0), 0) << v;
    EXPECT_EQ(Tolbex_GetEQLevelMeter(live, meter, 10, v == 5 ? 4 : v, 0), 0) << v;
    cases += 5;
  }
  // A slot without a file reads no meter; the values are left alone.
  Guarded values(31 * sizeof(float));
  // Only one file was opened, so slot 3 is a valid number with nothing behind it. This differs
  // from slot 4 above, which is refused for its range.
  EXPECT_EQ(Tolbex_GetEQLevelMeter(live, reinterpret_cast<float*>(values.data()), 31, 3, 0), 0);
  EXPECT_TRUE(values.Untouched());
  // A result of 1 shows that none of the extreme calls closed or damaged the player.
  EXPECT_EQ(Tolbex_CloseFileDecoder(live), 1);
  EXPECT_EQ(Tolbex_CloseAviHandle(converter), 1);
  Count("multi-file", cases + 1);
}

TEST_F(BadArguments, StreamExports) {
  static int32_t a = 0, b = 0;
  static uint8_t data[64];
  static TOLBEX_BMP_ITEM item{};
  const std::vector<Export> exports = {
      {"StartDecode", [](TOLBEX_HANDLE h, int32_t v) { return Tolbex_StartDecode(h, v, nullptr, v, v); }},
      {"StopDecode", [](TOLBEX_HANDLE h, int32_t v) { return Tolbex_StopDecode(h, v); }},
      {"InputDataToDecodeBuffer",
       [](TOLBEX_HANDLE h, int32_t v) {
         // The length is capped at the 64 bytes that really exist, because a live handle may read
         // them: INT32_MAX becomes 64, while 0 and the negative values pass unchanged. Without the
         // cap the test itself would tell the library about memory it does not own.
         return Tolbex_InputDataToDecodeBuffer(h, data, std::clamp<int32_t>(v, INT32_MIN, sizeof data));
       }},
      {"InputFrameToDecodeBuffer",
       [](TOLBEX_HANDLE h, int32_t v) {
         // The same cap applies here. The first number stays extreme, as it does not describe the
         // size of the buffer.
         return Tolbex_InputFrameToDecodeBuffer(h, static_cast<uint32_t>(v), data,
                                                std::clamp<int32_t>(v, INT32_MIN, sizeof data));
       }},
      {"VOD_GetBufferFrameNum", [](TOLBEX_HANDLE h, int32_t) { return Tolbex_VOD_GetBufferFrameNum(h); }},
      {"GetVideoSize", [](TOLBEX_HANDLE h, int32_t v) { return Tolbex_GetVideoSize(h, &a, &b, v); }},
      {"OpenStreamSound", [](TOLBEX_HANDLE h, int32_t v) { return Tolbex_OpenStreamSound(h, v); }},
      {"CloseStreamSound", [](TOLBEX_HANDLE h, int32_t v) { return Tolbex_CloseStreamSound(h, v); }},
      {"SetStreamVolume", [](TOLBEX_HANDLE h, int32_t v) { return Tolbex_SetStreamVolume(h, v, v); }},
      {"SetVodPlayRate", [](TOLBEX_HANDLE h, int32_t v) { return Tolbex_SetVodPlayRate(h, v); }},
      {"SetDecoderDeviceInfo", [](TOLBEX_HANDLE h, int32_t v) { return Tolbex_SetDecoderDeviceInfo(h, nullptr, v, v); }},
      {"SetStreamMode", [](TOLBEX_HANDLE h, int32_t v) { return Tolbex_SetStreamMode(h, v); }},
      {"SetStreamBufferLen", [](TOLBEX_HANDLE h, int32_t v) { return Tolbex_SetStreamBufferLen(h, v); }},
      {"GetSourceBufferRemain", [](TOLBEX_HANDLE h, int32_t) { return Tolbex_GetSourceBufferRemain(h); }},
      {"SetSourceBufCallBack",
       [](TOLBEX_HANDLE h, int32_t v) { return Tolbex_SetSourceBufCallBack(h, v, nullptr, v, v); }},
      {"ResetSourceBufFlag", [](TOLBEX_HANDLE h, int32_t) { return Tolbex_ResetSourceBufFlag(h); }},
      {"ResetSourceBuffer", [](TOLBEX_HANDLE h, int32_t) { return Tolbex_ResetSourceBuffer(h); }},
      {"SetH246DecoderType", [](TOLBEX_HANDLE h, int32_t v) { return Tolbex_SetH246DecoderType(h, v, v); }},
      {"GetExceptionCount", [](TOLBEX_HANDLE h, int32_t v) { return Tolbex_GetExceptionCount(h, v, &a); }},
      {"DrawBMPInfo", [](TOLBEX_HANDLE h, int32_t v) { return Tolbex_DrawBMPInfo(h, v, &item, std::min(v, 1)); }},
      {"SetStreamLatency", [](TOLBEX_HANDLE h, int32_t v) { return Tolbex_SetStreamLatency(h, v); }},
      {"CloseDecoder", [](TOLBEX_HANDLE h, int32_t) { return Tolbex_CloseDecoder(h); }},
  };
  TOLBEX_HANDLE converter = Tolbex_OpenAviHandle();
  int cases = ExpectRefused(exports, {Closed([] { return Tolbex_OpenDecoder(6, 0); }, Tolbex_CloseDecoder), converter});
  // The two without a result return quietly.
  static int foreign = 0;
  // The casts give the braced list a single element type; null, an int pointer and a handle could
  // not be deduced together. With no result to compare, the check is that each call comes back.
  for (TOLBEX_HANDLE h : {static_cast<TOLBEX_HANDLE>(nullptr), static_cast<TOLBEX_HANDLE>(&foreign), converter}) {
    Tolbex_SetFrameCallBack(h, 1, nullptr);
    Tolbex_SetBFrameCallBack(h, 1, nullptr);
    cases += 2;
  }
  // None of the four extremes lies in 1-6, the types opened below.
  for (int32_t type : kExtremes) {
    EXPECT_EQ(Tolbex_OpenDecoder(type, type), nullptr) << type;
    ++cases;
  }

  // A subtype each type accepts.
  const int32_t subtypes[] = {0, 1, 5, 3, 0, 10, 0};
  for (int32_t type = 1; type <= 6; ++type) {
    // Adds the type to every failure in this round, which matters for the checks below that print
    // no value.
    SCOPED_TRACE(type);
    TOLBEX_HANDLE live = Tolbex_OpenDecoder(type, subtypes[type]);
    ASSERT_NE(live, nullptr);
    cases += RunOnLive(exports, live);
    for (int32_t v : {-1, 2, INT32_MIN, INT32_MAX}) EXPECT_EQ(Tolbex_SetStreamMode(live, v), 0) << v;
    for (int32_t v : {51199, 102400001, -1, INT32_MIN, INT32_MAX}) EXPECT_EQ(Tolbex_SetStreamBufferLen(live, v), 0);
    for (int32_t v : {-1, 4, INT32_MIN, INT32_MAX}) {
      EXPECT_EQ(Tolbex_SetH246DecoderType(live, v, 0), 0) << v;
      EXPECT_EQ(Tolbex_GetExceptionCount(live, v, &a), 0) << v;
      EXPECT_EQ(Tolbex_DrawBMPInfo(live, v, &item, 1), 0) << v;
    }
    // A null pointer with a believable length, so the pointer alone must cause the refusal.
    EXPECT_EQ(Tolbex_InputDataToDecodeBuffer(live, nullptr, 16), 0);
    EXPECT_EQ(Tolbex_GetVideoSize(live, &a, &b, 0), 1) << "a stream handle answers without a running channel";
    // Four stream modes, five buffer lengths, three exports with four values each, and the two
    // single checks above.
    cases += 4 + 5 + 12 + 2;
    Tolbex_SetFrameCallBack(live, 1, nullptr);
    Tolbex_SetBFrameCallBack(live, 1, nullptr);
    // The wrong close must come first and leave the handle alive, since the right close on the
    // next line has to return 1.
    EXPECT_EQ(Tolbex_CloseFileDecoder(live), 0) << "a stream handle is closed by Tolbex_CloseDecoder";
    EXPECT_EQ(Tolbex_CloseDecoder(live), 1);
    cases += 3;
  }
  // The refusal table tried CloseDecoder on this converter too. That it still closes with 1 shows
  // the refused calls left a handle of another kind alone.
  EXPECT_EQ(Tolbex_CloseAviHandle(converter), 1);
  Count("pushed stream", cases);
}

TEST_F(BadArguments, OsdExports) {
  static TOLBEX_BMP_ITEM item{};
  // The masks leave 0 or 15 for v & 15 and 0 or 255 for v & 255, so a live channel gets selectors
  // at both ends of those ranges. The loop further down goes past them with 17 and 256.
  const std::vector<Export> exports = {
      {"SetOsd", [](TOLBEX_HANDLE h, int32_t v) { return Tolbex_SetOsd(h, v & 15, "text", v, v & 255, v); }},
      {"SetOSDString", [](TOLBEX_HANDLE h, int32_t) { return Tolbex_SetOSDString(h, "text"); }},
      {"SetDrawCallBack", [](TOLBEX_HANDLE h, int32_t v) { return Tolbex_SetDrawCallBack(h, v, nullptr, v); }},
      {"DrawBMPInfo", [](TOLBEX_HANDLE h, int32_t v) { return Tolbex_DrawBMPInfo(h, v & 3, &item, 1); }},
  };
  TOLBEX_HANDLE converter = Tolbex_OpenAviHandle();
  int cases = ExpectRefused(exports, {Closed([] { return Tolbex_OpenDecoder(5, 10); }, Tolbex_CloseDecoder), converter});
  // A running channel takes the extremes.
  TOLBEX_HWND window = TolbexHost_CreateWindow(0, 0, 64, 64);
  TOLBEX_HANDLE live = Tolbex_OpenDecoder(5, 10);
  ASSERT_NE(live, nullptr);
  // Starting channel 0 on a real window makes the text and overlay calls below act on a running
  // channel, where the pushed-stream test opens its handles without starting one itself.
  ASSERT_EQ(Tolbex_StartDecode(live, 0, window, 0, 0), 1);
  cases += RunOnLive(exports, live);
  for (int32_t v : {-1, 17, INT32_MIN, INT32_MAX}) {
    EXPECT_EQ(Tolbex_SetOsd(live, v, "x", 0, 1, 1), 0) << v;
    // Here 17 would fall inside 0-255, so that round uses 256 instead. The other argument is held
    // at 0, which leaves one possible cause for the refusal.
    EXPECT_EQ(Tolbex_SetOsd(live, 0, "x", 0, v == 17 ? 256 : v, 1), 0) << v;
    cases += 2;
  }
  EXPECT_EQ(Tolbex_SetOSDString(live, nullptr), 0);
  // A line longer than any the library draws is cut, not overrun.
  const std::string huge(1 << 16, 'y');
  // The text is 65536 characters long. The result is left open, and the close below shows that the
  // handle is still sound.
  Tolbex_SetOSDString(live, huge.c_str());
  // An overlay item whose name fills its field without a terminator.
  TOLBEX_BMP_ITEM unterminated;
  unterminated.flag = 1;
  // Fills the whole field, leaving no zero byte in it, so a reader has to stop at the size of the
  // field and not at a terminator.
  std::memset(unterminated.name, 'z', sizeof unterminated.name);
  Tolbex_DrawBMPInfo(live, 0, &unterminated, 1);
  EXPECT_EQ(Tolbex_CloseDecoder(live), 1);
  // The window goes only after the decoder that was started on it has been closed.
  TolbexHost_DestroyWindow(window);
  EXPECT_EQ(Tolbex_CloseAviHandle(converter), 1);
  Count("on-screen text", cases + 3);
}

TEST_F(BadArguments, CaptureAndSnapshotExports) {
  static uint8_t buffer[64];
  // The static height is named h, which is why the lambdas in this table call their first
  // parameter handle.
  static int32_t size = 0, w = 0, h = 0;
  // Not static, so the lambda that needs it takes its own copy.
  const std::string jpeg = ScratchPath("bad.jpg");
  const std::vector<Export> exports = {
      {"CaptureImage",
       [jpeg](TOLBEX_HANDLE handle, int32_t v) { return Tolbex_CaptureImage(handle, v, jpeg.c_str(), v, v, nullptr); }},
      {"CaptureVideoImage",
       [](TOLBEX_HANDLE handle, int32_t v) {
         // The size is passed by pointer and the call may change it, so it is set again to the
         // real 64 bytes before each use.
         size = sizeof buffer;
         return Tolbex_CaptureVideoImage(handle, v, buffer, &size, &w, &h, v);
       }},
      {"DecoderIFrameToRBG",
       [](TOLBEX_HANDLE handle, int32_t v) {
         // Input and output lengths are both capped at the real 64 bytes, and negative lengths
         // pass through as they are.
         return Tolbex_DecoderIFrameToRBG(handle, buffer, std::min<int32_t>(v, sizeof buffer), buffer,
                                          std::min<int32_t>(v, sizeof buffer), &w, &h);
       }},
  };
  TOLBEX_HANDLE converter = Tolbex_OpenAviHandle();
  int cases = ExpectRefused(exports, {Closed([] { return Tolbex_OpenDecoder(5, 10); }, Tolbex_CloseDecoder), converter});

  // A stream with no picture yet: nothing is written into the host's buffer.
  TOLBEX_HANDLE live = Tolbex_OpenDecoder(5, 10);
  ASSERT_NE(live, nullptr);
  for (int32_t v : kExtremes) {
    Guarded picture(64);
    // The -1 values show that the call itself sets width and height to 0 on failure, while the
    // picture bytes must stay as they were.
    int32_t capacity = 64, width = -1, height = -1;
    EXPECT_EQ(Tolbex_CaptureVideoImage(live, v, picture.data(), &capacity, &width, &height, v), 0) << v;
    EXPECT_EQ(width, 0);
    EXPECT_EQ(height, 0);
    EXPECT_TRUE(picture.Untouched());
    EXPECT_EQ(Tolbex_CaptureImage(live, v, jpeg.c_str(), v, v, nullptr), 0) << "no picture to save";
    cases += 2;
  }
  int32_t capacity = 64, width = 0, height = 0;
  EXPECT_EQ(Tolbex_CaptureVideoImage(live, 0, nullptr, &capacity, &width, &height, 0), 0);
  EXPECT_EQ(Tolbex_CaptureVideoImage(live, 0, buffer, nullptr, &width, &height, 0), 0);
  EXPECT_EQ(Tolbex_CaptureImage(live, 0, nullptr, 80, 1, nullptr), 0);
  EXPECT_EQ(Tolbex_CloseDecoder(live), 1);
  cases += 3;

  // BMP files: sizes that do not fit the data, or overflow, write nothing.
  const std::string bmp = ScratchPath("bad.bmp");
  // Each row breaks one way of checking the size. At three bytes a pixel, 2 x 2 needs 12, so 11 is
  // one short. For -2 x -2 the product is 4, the same as for 2 x 2, so the signs have to be
  // checked on their own. The product 65536 x 65536 is 2^32, which wraps to 0 in 32 bits. The rows
  // with a huge length also have to be refused before the data is read, because the buffer holds
  // only 64 bytes.
  struct Case {
    int32_t length, width, height;
  } sizes[] = {{11, 2, 2}, {0, 0, 0},          {12, -2, -2},          {12, INT32_MAX, 1},
               {12, 1, INT32_MAX}, {INT32_MAX, 65536, 65536}, {INT32_MAX, INT32_MAX, INT32_MAX}, {-1, 1, 1}};
  for (const Case& c : sizes) {
    // Removes what an earlier round or run may have left, so the existence check below speaks only
    // of this call.
    std::remove(bmp.c_str());
    EXPECT_EQ(Tolbex_Save2BMPFile(bmp.c_str(), buffer, c.length, c.width, c.height), 0)
        << c.length << " " << c.width << "x" << c.height;
    EXPECT_FALSE(std::filesystem::exists(bmp)) << "no file is left";
    ++cases;
  }
  // Length 12 fits 2 x 2, so the null argument is the only reason to refuse in this call and the
  // next.
  EXPECT_EQ(Tolbex_Save2BMPFile(nullptr, buffer, 12, 2, 2), 0);
  EXPECT_EQ(Tolbex_Save2BMPFile(bmp.c_str(), nullptr, 12, 2, 2), 0);
  cases += 2;

  // Key-picture captures take any numbers, and refuse blocks and outputs
  // that cannot hold a picture without writing.
  for (int32_t v : kExtremes) {
    // Creation accepts even the extremes, so a refusal can only come from the decode calls that
    // follow.
    TOLBEX_HANDLE capture = Tolbex_CreateCapture(v, v);
    ASSERT_NE(capture, nullptr) << v;
    Guarded out(64);
    int32_t ow = -1, oh = -1;
    EXPECT_EQ(Tolbex_DecoderIFrameToRBG(capture, buffer, std::min<int32_t>(v, sizeof buffer), out.data(),
                                        std::min<int32_t>(v, 64), &ow, &oh),
              0);
    EXPECT_TRUE(out.Untouched());
    // The first decode uses up the capture even though it fails. A second call on the same handle
    // must therefore give 0, and the loop has nothing to close.
    EXPECT_EQ(Tolbex_DecoderIFrameToRBG(capture, buffer, 0, out.data(), 64, &ow, &oh), 0) << "consumed";
    cases += 3;
  }
  EXPECT_EQ(Tolbex_CloseAviHandle(converter), 1);
  Count("capture and snapshot", cases);
}

TEST_F(BadArguments, AviConverterExports) {
  ASSERT_FALSE(Card().recordings.empty());
  static int32_t channels = 0;
  static const std::string source = Card().recordings[0];
  static const std::string folder = ScratchPath("");
  const std::vector<Export> exports = {
      {"StartChangeAvi",
       [](TOLBEX_HANDLE h, int32_t v) {
         // Masking with 1 leaves mode 0 or 1, so the handle and not the mode is what these calls
         // are refused for.
         return Tolbex_StartChangeAvi(h, source.c_str(), &channels, folder.c_str(), nullptr, 0, v & 1);
       }},
      {"StopChangeAvi", [](TOLBEX_HANDLE h, int32_t) { return Tolbex_StopChangeAvi(h); }},
      {"CloseAviHandle", [](TOLBEX_HANDLE h, int32_t) { return Tolbex_CloseAviHandle(h); }},
  };
  TOLBEX_HANDLE player = Tolbex_OpenDecoder(6, 0);
  int cases = ExpectRefused(exports, {Closed(Tolbex_OpenAviHandle, Tolbex_CloseAviHandle), player});
  TOLBEX_HANDLE live = Tolbex_OpenAviHandle();
  ASSERT_NE(live, nullptr);
  const std::string missing = ScratchPath("no-such-recording.asf");
  for (int32_t mode : kExtremes) {
    channels = -7;
    // Mode 0 is the one extreme not refused for its own sake. With a good source and folder it
    // could start a job, and the stop check after the loop relies on none running.
    if (mode != 0) {
      EXPECT_EQ(Tolbex_StartChangeAvi(live, source.c_str(), &channels, folder.c_str(), nullptr, 0, mode), 0) << mode;
    }
    // From here each call has one bad source or folder, tried under every mode including 0, so an
    // accepted mode must not hide it.
    EXPECT_EQ(Tolbex_StartChangeAvi(live, nullptr, &channels, folder.c_str(), nullptr, 0, mode), 0);
    EXPECT_EQ(Tolbex_StartChangeAvi(live, source.c_str(), &channels, nullptr, nullptr, 0, mode), 0);
    EXPECT_EQ(Tolbex_StartChangeAvi(live, missing.c_str(), &channels, folder.c_str(), nullptr, 0, mode), 0);
    EXPECT_EQ(Tolbex_StartChangeAvi(live, "recording.txt", &channels, folder.c_str(), nullptr, 0, mode), 0);
    cases += 5;
  }
  EXPECT_EQ(Tolbex_StopChangeAvi(live), 0) << "no job runs";
  EXPECT_EQ(Tolbex_CloseAviHandle(live), 1);
  // StopChangeAvi and CloseAviHandle were both tried on this player in the refusal table, and it
  // must still close normally.
  EXPECT_EQ(Tolbex_CloseDecoder(player), 1);
  Count("AVI conversion", cases + 2);
}

TEST_F(BadArguments, IndexExports) {
  ASSERT_FALSE(Card().indexPath.empty());
  static const std::string out = ScratchPath("bad-job.idx");
  // Stopping a job also ends its handle, so this one export is both the entry under test and the
  // close that Closed uses.
  const std::vector<Export> exports = {
      {"StopCreateFileIndex", [](TOLBEX_HANDLE h, int32_t) { return Tolbex_StopCreateFileIndex(h); }},
  };
  TOLBEX_HANDLE player = Tolbex_OpenDecoder(6, 0);
  // A null source list with count 0 is accepted as an empty job, which gives Closed a real handle
  // without indexing anything. The same null with count 1 is refused below.
  int cases = ExpectRefused(
      exports, {Closed([] { return Tolbex_StartCreateFileIndex(nullptr, 0, out.c_str(), nullptr, 0); },
                       Tolbex_StopCreateFileIndex),
                player});
  EXPECT_EQ(Tolbex_CloseDecoder(player), 1);

  // Job starts: counts outside 0-10, missing paths and unreadable sources.
  std::vector<char> fields = PathFields(Card().keyStreams);
  // The buffer holds one field per key stream, far fewer than INT32_MAX, so the count has to be
  // refused before the fields are walked.
  for (int32_t count : {-1, 11, INT32_MIN, INT32_MAX}) {
    EXPECT_EQ(Tolbex_StartCreateFileIndex(fields.data(), count, out.c_str(), nullptr, 0), nullptr) << count;
    ++cases;
  }
  EXPECT_EQ(Tolbex_StartCreateFileIndex(nullptr, 1, out.c_str(), nullptr, 0), nullptr);
  EXPECT_EQ(Tolbex_StartCreateFileIndex(fields.data(), 0, nullptr, nullptr, 0), nullptr);
  // Exactly one field with no zero in it, and the vector ends where the field ends. Looking for a
  // terminator beyond the field would leave the allocation.
  std::vector<char> unterminated(TOLBEX_JOB_PATH_SIZE, 'p');
  EXPECT_EQ(Tolbex_StartCreateFileIndex(unterminated.data(), 1, out.c_str(), nullptr, 0), nullptr);
  std::vector<char> missing = PathFields({ScratchPath("no-such-stream.264")});
  EXPECT_EQ(Tolbex_StartCreateFileIndex(missing.data(), 1, out.c_str(), nullptr, 0), nullptr);
  cases += 4;

  // Sorting a card: missing arguments, and a root whose index path cannot
  // fit the host's 260 characters, leave the host's buffer alone.
  Guarded path(TOLBEX_INDEX_PATH_SIZE);
  EXPECT_EQ(Tolbex_CreateIndexFileBySort(nullptr, path.chars()), 0);
  EXPECT_EQ(Tolbex_CreateIndexFileBySort(CardRoot().c_str(), nullptr), 0);
  // The 300 added characters exceed the limit by themselves, whatever the length of the card root.
  const std::string deep = CardRoot() + "/" + std::string(300, 'd');
  EXPECT_EQ(Tolbex_CreateIndexFileBySort(deep.c_str(), path.chars()), 0);
  // Has to come before the successful sort on the next line, which fills the buffer; after that
  // only the guard can be compared.
  EXPECT_TRUE(path.Untouched());
  EXPECT_EQ(Tolbex_CreateIndexFileBySort(CardRoot().c_str(), path.chars()), 1);
  EXPECT_TRUE(path.GuardIntact());
  cases += 4;

  // Finding a recording: any channel, kind and time is answered within the
  // host's 512 characters.
  Guarded found(TOLBEX_RECORDING_PATH_SIZE);
  TOLBEX_TIME start{}, end{};
  const std::string root = CardRoot();
  EXPECT_EQ(Tolbex_FindIndexRecording(nullptr, root.c_str(), nullptr, 0, 0, 0, found.chars(), &start, &end), 0);
  EXPECT_EQ(Tolbex_FindIndexRecording(Card().indexPath.c_str(), nullptr, nullptr, 0, 0, 0, found.chars(), &start,
                                      &end),
            0);
  EXPECT_EQ(Tolbex_FindIndexRecording(Card().indexPath.c_str(), root.c_str(), nullptr, 0, 0, 0, nullptr, &start, &end),
            0);
  EXPECT_TRUE(found.Untouched());
  cases += 3;
  for (int32_t v : kExtremes) {
    // Puts the same extreme into all seven fields, giving a time that no calendar has. The two
    // results are not compared, because a match or a miss is equally acceptable; what counts is
    // that the path stays within its buffer.
    TOLBEX_TIME at{v, v, v, v, v, v, v};
    Tolbex_FindIndexRecording(Card().indexPath.c_str(), root.c_str(), &at, v, v, v, found.chars(), &start, &end);
    // Leaves out the wanted time and both time outputs, so null has to be accepted for all three.
    Tolbex_FindIndexRecording(Card().indexPath.c_str(), root.c_str(), nullptr, v, v, v, found.chars(), nullptr,
                              nullptr);
    EXPECT_TRUE(found.GuardIntact()) << v;
    cases += 2;
  }
  EXPECT_EQ(Tolbex_FindIndexRecording(Card().indexPath.c_str(), root.c_str(), nullptr, 5, 0, 0, found.chars(), &start,
                                      &end),
            0)
      << "channels are 1-4";
  // Differs from the call above only in the channel, 1 instead of 5, which shows that the other
  // arguments were good and the channel caused that refusal.
  EXPECT_EQ(Tolbex_FindIndexRecording(Card().indexPath.c_str(), root.c_str(), nullptr, 1, 0, 0, found.chars(), &start,
                                      &end),
            1);
  EXPECT_TRUE(found.GuardIntact());
  Count("index", cases + 2);
}

TEST_F(BadArguments, VoiceCodecAndAudioCaptureExports) {
  int cases = 0;
  // The codec keeps its state in memory the host supplies, so there is no handle to refuse, and
  // errors come back as distinct codes instead of 0.
  alignas(8) uint8_t state[HI_VOICE_STATE_SIZE] = {};
  int16_t samples[HI_VOICE_MAX_SAMPLES] = {};
  // Nulls come back as their codes.
  EXPECT_EQ(HI_VOICE_EncReset(nullptr, HI_VOICE_MODE_G726_16K), HI_VOICE_ERR_NULL_STATE);
  EXPECT_EQ(HI_VOICE_DecReset(nullptr, HI_VOICE_MODE_G726_16K), HI_VOICE_ERR_NULL_STATE);
  // Room for a 4-byte header and two bytes for each of the most samples a frame may carry.
  uint8_t frame[4 + 2 * HI_VOICE_MAX_SAMPLES] = {};
  int16_t count = 0;
  EXPECT_EQ(HI_VOICE_EncodeFrame(nullptr, samples, frame, 80), HI_VOICE_ERR_NULL_STATE);
  EXPECT_EQ(HI_VOICE_DecodeFrame(nullptr, frame, samples, &count), HI_VOICE_ERR_NULL_STATE);
  cases += 4;
  for (int16_t mode : std::initializer_list<int16_t>{0, -1, 8, 34, 40, INT16_MIN, INT16_MAX}) {
    EXPECT_EQ(HI_VOICE_EncReset(state, mode), HI_VOICE_ERR_ENC_MODE) << mode;
    EXPECT_EQ(HI_VOICE_DecReset(state, mode), HI_VOICE_ERR_DEC_MODE) << mode;
    cases += 2;
  }
  // The reset has to succeed first, so that the errors below come from the arguments and not from
  // a state without a mode.
  ASSERT_EQ(HI_VOICE_EncReset(state, HI_VOICE_MODE_G726_40K), HI_VOICE_OK);
  EXPECT_EQ(HI_VOICE_EncodeFrame(state, nullptr, frame, 80), HI_VOICE_ERR_NULL_INPUT);
  EXPECT_EQ(HI_VOICE_EncodeFrame(state, samples, nullptr, 80), HI_VOICE_ERR_NULL_OUTPUT);
  cases += 2;
  for (int16_t n : std::initializer_list<int16_t>{0, -1, 482, INT16_MIN, INT16_MAX}) {
    Guarded out(sizeof frame);
    EXPECT_EQ(HI_VOICE_EncodeFrame(state, samples, out.data(), n), HI_VOICE_ERR_ENC_COUNT) << n;
    EXPECT_TRUE(out.Untouched());
    ++cases;
  }
  // Frames whose header claims more than a frame can hold decode nothing.
  for (const int mode : {HI_VOICE_MODE_G711_ULAW, HI_VOICE_MODE_ADPCM_IMA, HI_VOICE_MODE_G726_40K}) {
    ASSERT_EQ(HI_VOICE_DecReset(state, static_cast<int16_t>(mode)), HI_VOICE_OK);
    for (const uint8_t words : {uint8_t{0}, uint8_t{0xFF}}) {
      // Backed for the most 16-bit words one byte can state: 4 + 2 * 255 = 514 bytes. Reading as
      // far as that byte claims stays inside the block, and the guarded output shows whether
      // anything was decoded.
      std::vector<uint8_t> claim(4 + 2 * 255, 0x33);
      claim[0] = 0;
      claim[1] = 1;
      claim[2] = words;
      claim[3] = 0xFF;
      Guarded out(HI_VOICE_MAX_SAMPLES * sizeof(int16_t));
      // Starting from -1 shows that the decoder sets the count to 0 itself when it refuses a
      // frame.
      count = -1;
      EXPECT_NE(HI_VOICE_DecodeFrame(state, claim.data(), reinterpret_cast<int16_t*>(out.data()), &count),
                HI_VOICE_OK)
          << mode << " " << int{words};
      EXPECT_EQ(count, 0);
      EXPECT_TRUE(out.Untouched());
      ++cases;
    }
  }

  // Talkback capture handles.
  static uint8_t audio[960];
  static int32_t length = 0;
  const std::vector<Export> exports = {
      {"ReadAudioBuffer", [](TOLBEX_HANDLE h, int32_t) { return Tolbex_ReadAudioBuffer(h, audio, &length); }},
      {"CloseAudioCapture", [](TOLBEX_HANDLE h, int32_t) { return Tolbex_CloseAudioCapture(h); }},
  };
  TOLBEX_HANDLE converter = Tolbex_OpenAviHandle();
  cases += ExpectRefused(exports, {Closed(Tolbex_OpenAudioCapture, Tolbex_CloseAudioCapture), converter});
  TOLBEX_HANDLE live = Tolbex_OpenAudioCapture();
  ASSERT_NE(live, nullptr);
  EXPECT_EQ(Tolbex_ReadAudioBuffer(live, nullptr, &length), 0);
  EXPECT_EQ(Tolbex_ReadAudioBuffer(live, audio, nullptr), 0);
  // The two refused reads must leave the capture open, so this close still returns 1.
  EXPECT_EQ(Tolbex_CloseAudioCapture(live), 1);
  EXPECT_EQ(Tolbex_CloseAviHandle(converter), 1);
  Count("voice codec and audio capture", cases + 2);
}

}  // namespace
}  // namespace handles_test
