#include "codec/decode_ahead.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/frame_queue.h"
#include "base/record_tag.h"
#include "codec/h264_decoder.h"
#include "codec_support.h"

namespace tolbex::codec {
namespace {

using test::Bytes;
using test::Planes;

constexpr int32_t kWidth = 176;
constexpr int32_t kHeight = 144;
constexpr int32_t kGop = 8;

uint32_t TagOf(size_t index) { return index % kGop == 0 ? base::kTagKeyVideo : base::kTagDeltaVideo; }

void PushUnits(base::FrameQueue& queue, const std::vector<Bytes>& units, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i) {
    queue.Push(units[i].data(), static_cast<uint32_t>(units[i].size()), TagOf(i),
               base::MediaTime::FromMilliseconds(static_cast<int64_t>(40 * i)));
  }
}

Bytes PlanesOf(const DecodeAhead::Picture& p) {
  Bytes out;
  for (int32_t row = 0; row < p.height; ++row) out.insert(out.end(), p.y + row * p.yStride, p.y + row * p.yStride + p.width);
  for (const uint8_t* plane : {p.v, p.u}) {
    for (int32_t row = 0; row < p.height / 2; ++row) {
      out.insert(out.end(), plane + row * p.chromaStride, plane + row * p.chromaStride + p.width / 2);
    }
  }
  return out;
}

// Asks until the picture is there: the decoding thread may not have looked
// at the access unit yet.
bool TakeWhenThere(DecodeAhead& ahead, uint64_t serial, uint64_t previous, DecodeAhead::Picture* picture) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!ahead.Take(serial, previous, picture)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(DecodeAhead, TellsIdrAccessUnits) {
  const std::vector<Bytes> units = test::EncodeH264(kWidth, kHeight, 3, 2);
  ASSERT_EQ(units.size(), 3u) << "libx264 encoder through libavcodec is required";
  EXPECT_TRUE(DecodeAhead::IsIdr(units[0].data(), static_cast<uint32_t>(units[0].size())));
  EXPECT_FALSE(DecodeAhead::IsIdr(units[1].data(), static_cast<uint32_t>(units[1].size())));
  EXPECT_TRUE(DecodeAhead::IsIdr(units[2].data(), static_cast<uint32_t>(units[2].size())));
  const uint8_t truncated[] = {0, 0, 1};
  EXPECT_FALSE(DecodeAhead::IsIdr(truncated, sizeof truncated));
  EXPECT_FALSE(DecodeAhead::IsIdr(nullptr, 0));
}

// The decoding threads follow the processors the caller may run on, not the
// machine's: bound to one processor, nothing is decoded ahead.
TEST(DecodeAhead, ThreadsFollowTheProcessorsTheCallerMayRunOn) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  int first = 0;
  while (!CPU_ISSET(first, &all)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  const int32_t bound = DecodeAhead::DefaultThreads();
  ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(bound, 0);
  const int32_t processors = CPU_COUNT(&all);
  EXPECT_EQ(DecodeAhead::DefaultThreads(), processors < 2 ? 0 : std::min(processors, DecodeAhead::kMaxThreads));
}

// The pictures of queued access units, decoded on threads, are libavcodec's;
// private data between them is passed over, the last ones come out when the
// input ends, and a picture is refused to a caller that did not decode what
// it follows.
TEST(DecodeAhead, GivesThePicturesOfTheQueuedAccessUnits) {
  const std::vector<Bytes> units = test::EncodeH264(kWidth, kHeight, 3 * kGop, kGop);
  ASSERT_EQ(units.size(), static_cast<size_t>(3 * kGop)) << "libx264 encoder through libavcodec is required";
  const std::vector<Planes> expected = test::DecodeWithLibavcodec("h264", units);
  ASSERT_EQ(expected.size(), units.size());

  base::FrameQueue queue;
  ASSERT_EQ(queue.Allocate(1 << 20), 1);
  PushUnits(queue, units, 0, 4);
  const uint8_t vehicle[16] = {};
  queue.Push(vehicle, sizeof vehicle, base::kTagPrivate, base::MediaTime::FromMilliseconds(160));
  PushUnits(queue, units, 4, units.size());
  DecodeAhead ahead(queue);
  ASSERT_TRUE(ahead.Start(3));

  uint64_t previous = 0;
  for (size_t i = 0; i < units.size(); ++i) {
    SCOPED_TRACE("picture " + std::to_string(i));
    const uint64_t serial = i < 4 ? i + 1 : i + 2;
    DecodeAhead::Picture picture;
    if (i == 6) {
      // Long enough for the decoding thread to have this picture ready.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      EXPECT_FALSE(ahead.Take(serial, previous - 1, &picture)) << "it follows another access unit";
    }
    ASSERT_TRUE(TakeWhenThere(ahead, serial, previous, &picture));
    ASSERT_EQ(picture.width, kWidth);
    ASSERT_EQ(picture.height, kHeight);
    EXPECT_EQ(picture.previous, previous);
    EXPECT_EQ(PlanesOf(picture), test::Yv12Of(expected[i]));
    previous = serial;
  }
}

// Consuming as a channel does (take the frame, then decode it), through
// seeks into the middle of a group of pictures and onto a key picture and a
// consumer that runs ahead of the decoding thread: every picture is the one
// the library decoding alone gives for the same access units.
TEST(DecodeAhead, DecoderGivesWhatDecodingAloneGives) {
  const std::vector<Bytes> units = test::EncodeH264(kWidth, kHeight, 6 * kGop, kGop);
  ASSERT_EQ(units.size(), static_cast<size_t>(6 * kGop)) << "libx264 encoder through libavcodec is required";
  DecodeAhead::OverrideThreads(3);
  base::FrameQueue queue;
  ASSERT_EQ(queue.Allocate(1 << 20), 1);
  H264Decoder withAhead;
  H264Decoder alone;
  ASSERT_EQ(withAhead.Open(0, 0), 1);
  ASSERT_EQ(alone.Open(0, 0), 1);
  withAhead.SetDecodeAhead(&queue);
  EXPECT_EQ(withAhead.FramesWanted(), 3 + DecodeAhead::kReadyPictures + 1);

  struct Span {
    size_t from, to;  // access units queued
    size_t taken;     // of them, taken and decoded
    bool paced;       // the consumer gives the decoding thread time
  };
  // Whole groups; a seek to the middle of one; a seek onto a key picture; a
  // consumer that takes everything at once.
  const Span spans[] = {{0, 20, 20, true}, {27, 40, 10, true}, {16, 48, 32, true}, {8, 24, 16, false}};
  std::vector<uint8_t> frame(1 << 16);
  Bytes withPlanes(static_cast<size_t>(kWidth) * kHeight * 3 / 2), alonePlanes(withPlanes.size());
  for (const Span& span : spans) {
    queue.Clear();
    PushUnits(queue, units, span.from, span.to);
    for (size_t k = 0; k < span.taken; ++k) {
      SCOPED_TRACE("access unit " + std::to_string(span.from + k));
      if (span.paced) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      uint32_t length = 0, tag = 0;
      base::MediaTime timestamp, next;
      ASSERT_EQ(queue.Take(frame.data(), static_cast<uint32_t>(frame.size()), &length, &tag, &timestamp, &next), 1);
      const int gotAhead = withAhead.DecodeTaken(queue.LastTakenSerial(), frame.data(), static_cast<int32_t>(length));
      const int gotAlone = alone.Decode(frame.data(), static_cast<int32_t>(length));
      ASSERT_EQ(gotAhead, gotAlone);
      if (!gotAlone) continue;
      withAhead.CopyPlanar(withPlanes.data());
      alone.CopyPlanar(alonePlanes.data());
      ASSERT_EQ(withPlanes, alonePlanes);
      ASSERT_EQ(0, std::memcmp(withAhead.PackedPicture(), alone.PackedPicture(), withPlanes.size() / 3 * 4));
    }
  }
  withAhead.SetDecodeAhead(nullptr);
  EXPECT_EQ(withAhead.FramesWanted(), 0);
  DecodeAhead::OverrideThreads(-1);
}

}  // namespace
}  // namespace tolbex::codec
