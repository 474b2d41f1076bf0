// Closed handles stay dead: a value is never handed out twice, so a host that
// keeps a closed handle cannot reach the object that took over its memory,
// and a handle of one kind is refused by the exports of the others.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "handles_support.h"
#include "tolbex.h"

namespace handles_test {
namespace {

struct Kind {
  const char* name;
  bool player;  // a playback handle, closed by Tolbex_CloseDecoder whatever its engine
  std::function<TOLBEX_HANDLE()> open;
  std::function<int32_t(TOLBEX_HANDLE)> close;
  // A call that gives 1 on a live handle of the kind; null when there is none.
  std::function<int32_t(TOLBEX_HANDLE)> use;
};

std::vector<Kind> Kinds() {
  static int32_t a = 0, b = 0;
  static std::vector<char> paths;
  const std::string recording = Card().recordings.empty() ? std::string() : Card().recordings[0];
  paths.assign(TOLBEX_JOB_PATH_SIZE, 0);
  std::strncpy(paths.data(), recording.c_str(), paths.size() - 1);
  static const std::string indexOut = ScratchPath("stale.idx");
  return {
      {"stream", true, [] { return Tolbex_OpenDecoder(6, 0); }, Tolbex_CloseDecoder,
       [](TOLBEX_HANDLE h) { return Tolbex_GetVideoSize(h, &a, &b, 0); }},
      {"file", true, [recording] { return Tolbex_OpenFileDecoderEx(recording.c_str()); }, Tolbex_CloseFileDecoder,
       [](TOLBEX_HANDLE h) { return Tolbex_GetFileType(h, &a, &b); }},
      {"multi-file", true, [] { return Tolbex_OpenMulFileDecoder(paths.data(), 1, &a); }, Tolbex_CloseFileDecoder,
       Tolbex_GetChildCount},
      {"converter", false, [] { return Tolbex_OpenAviHandle(); }, Tolbex_CloseAviHandle, nullptr},
      {"index job", false, [] { return Tolbex_StartCreateFileIndex(nullptr, 0, indexOut.c_str(), nullptr, 0); },
       Tolbex_StopCreateFileIndex, nullptr},
      {"audio capture", false, [] { return Tolbex_OpenAudioCapture(); }, Tolbex_CloseAudioCapture, nullptr},
  };
}

constexpr int kReopens = 12;

TEST(StaleHandles, AClosedHandleIsRefusedWhileItsSuccessorsLive) {
  ASSERT_FALSE(Card().recordings.empty());
  for (const Kind& kind : Kinds()) {
    SCOPED_TRACE(kind.name);
    TOLBEX_HANDLE closed = kind.open();
    ASSERT_NE(closed, nullptr);
    ASSERT_EQ(kind.close(closed), 1);
    std::set<TOLBEX_HANDLE> given{closed};
    for (int i = 0; i < kReopens; ++i) {
      // The object just freed is the likeliest to give its memory to the next.
      TOLBEX_HANDLE live = kind.open();
      ASSERT_NE(live, nullptr);
      EXPECT_TRUE(given.insert(live).second) << "a value handed out before";
      EXPECT_EQ(kind.close(closed), 0) << "a second close of a closed handle";
      if (kind.use) {
        EXPECT_EQ(kind.use(closed), 0);
        EXPECT_EQ(kind.use(live), 1) << "the live handle answers";
      }
      EXPECT_EQ(kind.close(live), 1) << "the live handle was left alone";
      closed = live;
    }
  }
}

TEST(StaleHandles, EachKindsClosesRefuseTheHandlesOfTheOtherKinds) {
  ASSERT_FALSE(Card().recordings.empty());
  const std::vector<Kind> kinds = Kinds();
  std::vector<TOLBEX_HANDLE> live;
  for (const Kind& kind : kinds) {
    live.push_back(kind.open());
    ASSERT_NE(live.back(), nullptr) << kind.name;
  }
  for (size_t i = 0; i < kinds.size(); ++i) {
    for (size_t j = 0; j < kinds.size(); ++j) {
      if (kinds[i].player == kinds[j].player) continue;
      EXPECT_EQ(kinds[j].close(live[i]), 0) << kinds[j].name << "'s close on a " << kinds[i].name << " handle";
    }
    EXPECT_EQ(Tolbex_DecoderIFrameToRBG(live[i], nullptr, 0, nullptr, 0, nullptr, nullptr), 0);
  }
  for (size_t i = 0; i < kinds.size(); ++i) {
    if (kinds[i].use) {
      EXPECT_EQ(kinds[i].use(live[i]), 1) << kinds[i].name;
    }
    EXPECT_EQ(kinds[i].close(live[i]), 1) << kinds[i].name << " stayed live";
  }
}

}  // namespace
}  // namespace handles_test
