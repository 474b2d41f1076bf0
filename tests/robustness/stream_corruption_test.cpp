// Damaged pushed streams: valid type-6 and type-5 streams (H.264 pictures,
// voice frames, private data) with flipped bits, random length words, cut
// frames and garbage between frames, and pure noise, pushed in random piece
// sizes; random whole frames through the frame router of every stream type.
// The decoder must take what it is given, show what it can and close.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "robustness_support.h"
#include "sample_card.h"
#include "stream_fixtures.h"

namespace {

using robustness::Bytes;
using robustness::Rng;
using robustness::Watchdog;

constexpr int kWidth = 176;
constexpr int kHeight = 144;
constexpr int kStageTimeoutMs = 15000;

const std::vector<tolbex::test::EncodedPicture>& Pictures() {
  static const auto pictures = tolbex::test::EncodeH264(kWidth, kHeight, 12, 4);
  return pictures;
}

// A type-5/6 stream of the pictures 40 ms apart, with a voice frame after
// each picture and a private data frame after every fourth; frameStarts
// receives the offset of every frame.
Bytes BuildStream(std::vector<size_t>* frameStarts) {
  static const auto voice = samplecard::ToneVoiceFrames(6, 12, 500.0, 8000.0);
  Bytes stream;
  auto frame = [&](const char* tag, uint64_t ms, const Bytes& data) {
    if (frameStarts) frameStarts->push_back(stream.size());
    tolbex::test::AppendType6Frame(&stream, tag, ms, data);
  };
  for (size_t i = 0; i < Pictures().size(); ++i) {
    const uint64_t ms = 5000 + 40 * i;
    frame(Pictures()[i].key ? "00dc" : "01dc", ms, Pictures()[i].data);
    if (i < voice.size()) frame("01wb", ms, voice[i]);
    if (i % 4 == 0) frame("99dc", ms, Bytes(48, static_cast<uint8_t>(i)));
  }
  // A last frame, so that the last picture counts as complete.
  frame("01dc", 5000 + 40 * Pictures().size(), Pictures().back().data);
  return stream;
}

struct Variant {
  std::string name;
  Bytes bytes;
  bool expectPictures;  // damage that leaves most pictures whole
};

std::vector<Variant> MakeVariants(Rng& rng) {
  std::vector<size_t> starts;
  const Bytes valid = BuildStream(&starts);
  std::vector<Variant> v;
  v.push_back(Variant{"valid", valid, true});
  for (int i = 0; i < 4; ++i) {
    Bytes b = valid;
    robustness::FlipBits(&b, 0, b.size(), 4 << (2 * i), rng);
    v.push_back(Variant{"bits " + std::to_string(i), std::move(b), false});
  }
  for (int i = 0; i < 4; ++i) {
    Bytes b = valid;
    for (int k = 0; k < 3; ++k) {
      size_t at = starts[rng.Below(starts.size())] + 4;
      uint32_t word = i % 2 ? rng.Next() : static_cast<uint32_t>(rng.Below(2000));
      for (int j = 0; j < 4; ++j) b[at + static_cast<size_t>(j)] = static_cast<uint8_t>(word >> (8 * j));
    }
    v.push_back(Variant{"length words " + std::to_string(i), std::move(b), false});
  }
  {
    // Timestamps from the far past to the far future.
    Bytes b = valid;
    for (size_t k = 1; k < starts.size(); k += 3) {
      for (int j = 0; j < 8; ++j) b[starts[k] + 8 + static_cast<size_t>(j)] = static_cast<uint8_t>(rng.Next());
    }
    v.push_back(Variant{"timestamps", std::move(b), false});
  }
  {
    // Every third frame cut short: the next tag follows at once.
    Bytes b;
    for (size_t k = 0; k < starts.size(); ++k) {
      size_t end = k + 1 < starts.size() ? starts[k + 1] : valid.size();
      if (k % 3 == 1) end = starts[k] + 8 + rng.Below(end - starts[k] - 8);
      b.insert(b.end(), valid.begin() + static_cast<ptrdiff_t>(starts[k]), valid.begin() + static_cast<ptrdiff_t>(end));
    }
    v.push_back(Variant{"cut frames", std::move(b), false});
  }
  {
    // Noise between frames, free of whole tags.
    Bytes b;
    for (size_t k = 0; k < starts.size(); ++k) {
      size_t end = k + 1 < starts.size() ? starts[k + 1] : valid.size();
      b.insert(b.end(), valid.begin() + static_cast<ptrdiff_t>(starts[k]), valid.begin() + static_cast<ptrdiff_t>(end));
      Bytes junk = robustness::RandomBytes(rng.Below(300), rng);
      // Every tag begins with '0' or '9': without them no tag can form.
      for (uint8_t& c : junk) {
        if (c == '0' || c == '9') c = 'x';
      }
      b.insert(b.end(), junk.begin(), junk.end());
    }
    v.push_back(Variant{"garbage between frames", std::move(b), true});
  }
  {
    // Tags with random lengths and bodies between the frames.
    Bytes b;
    static const char* const kTags[] = {"00dc", "01dc", "01wb", "99dc"};
    for (size_t k = 0; k < starts.size(); ++k) {
      size_t end = k + 1 < starts.size() ? starts[k + 1] : valid.size();
      b.insert(b.end(), valid.begin() + static_cast<ptrdiff_t>(starts[k]), valid.begin() + static_cast<ptrdiff_t>(end));
      if (k % 4 != 2) continue;
      const char* tag = kTags[rng.Below(4)];
      b.insert(b.end(), tag, tag + 4);
      Bytes junk = robustness::RandomBytes(4 + rng.Below(60), rng);
      b.insert(b.end(), junk.begin(), junk.end());
    }
    v.push_back(Variant{"false tags", std::move(b), false});
  }
  v.push_back(Variant{"noise", robustness::RandomBytes(96 * 1024, rng), false});
  {
    // Noise made of tag characters, so that the parser finds tags everywhere.
    static const char kChars[] = {'0', '1', '9', 'd', 'c', 'w', 'b', 0, 0x7F, static_cast<char>(0xFF)};
    Bytes b(64 * 1024);
    for (uint8_t& c : b) c = static_cast<uint8_t>(kChars[rng.Below(sizeof kChars)]);
    v.push_back(Variant{"tag noise", std::move(b), false});
  }
  return v;
}

// Pushes bytes in pieces of random sizes (1 byte to a few kilobytes).
void PushInPieces(TOLBEX_HANDLE handle, const Bytes& bytes, Rng& rng) {
  size_t at = 0;
  while (at < bytes.size()) {
    size_t n = std::min(bytes.size() - at, rng.Below(4) == 0 ? 1 + rng.Below(16) : 1 + rng.Below(6000));
    EXPECT_EQ(Tolbex_InputDataToDecodeBuffer(handle, bytes.data() + at, static_cast<int32_t>(n)), 1);
    at += n;
  }
}

// Pictures drawn in a window within a time: distinct checksums seen.
size_t PicturesSeen(TOLBEX_HWND window, int durationMs, size_t enough) {
  return tolbex::test::WatchWindow(window, enough, durationMs).size();
}

TEST(StreamCorruption, DamagedType5And6StreamsPushedInPiecesDecodeWithoutFault) {
  ASSERT_GE(Pictures().size(), 12u);
  Rng rng(606);
  std::vector<Variant> variants = MakeVariants(rng);
  struct Opened {
    int32_t type, subtype;
  };
  const Opened kinds[] = {{6, 0}, {5, 10}};
  std::vector<std::pair<size_t, size_t>> jobs;  // (variant, kind)
  for (size_t i = 0; i < variants.size(); ++i) {
    for (size_t k = 0; k < 2; ++k) jobs.emplace_back(i, k);
  }
  std::vector<size_t> seen(jobs.size());
  std::vector<int> closed(jobs.size());
  robustness::RunParallel(jobs.size(), [&](size_t j) {
    const Variant& variant = variants[jobs[j].first];
    const Opened kind = kinds[jobs[j].second];
    Rng pieces(static_cast<uint32_t>(j + 1));
    SCOPED_TRACE(variant.name + " type " + std::to_string(kind.type) + " job " + std::to_string(j));
    TOLBEX_HANDLE handle = Tolbex_OpenDecoder(kind.type, kind.subtype);
    ASSERT_NE(handle, nullptr);
    TOLBEX_HWND window = robustness::CreateTestWindow(kWidth, kHeight);
    {
      Watchdog dog("push " + variant.name, kStageTimeoutMs);
      // Half the runs go through the source buffer and its drain thread.
      if (j % 4 >= 2) Tolbex_SetStreamMode(handle, 1);
      EXPECT_EQ(Tolbex_StartDecode(handle, 0, window, 0, 0), 1);
      Tolbex_OpenStreamSound(handle, 0);
      PushInPieces(handle, variant.bytes, pieces);
      seen[j] = PicturesSeen(window, variant.expectPictures ? 1500 : 150, 4);
      Tolbex_StopDecode(handle, 0);
    }
    {
      Watchdog dog("close " + variant.name, kStageTimeoutMs);
      closed[j] = Tolbex_CloseDecoder(handle);
    }
    TolbexHost_DestroyWindow(window);
  });
  for (size_t j = 0; j < jobs.size(); ++j) {
    const Variant& variant = variants[jobs[j].first];
    SCOPED_TRACE(variant.name + " type " + std::to_string(kinds[jobs[j].second].type));
    EXPECT_EQ(closed[j], 1);
    // The parser finds its way back to whole frames after damage between them.
    if (variant.expectPictures) {
      EXPECT_GE(seen[j], 4u);
    }
  }
}

TEST(StreamCorruption, RandomFramesThroughTheFrameRouterOfEveryStreamType) {
  struct Opened {
    int32_t type, subtype;
  };
  const Opened kinds[] = {{1, 1}, {1, 2}, {2, 5}, {3, 3}, {4, 0}, {4, 9}, {5, 10}, {5, 12}, {6, 0}};
  const char* const kTags[] = {"00dc", "01dc", "01wb", "09dc", "99dc", "08dc", "xxxx"};
  std::vector<int> closed(std::size(kinds));
  robustness::RunParallel(std::size(kinds), [&](size_t k) {
    Rng rng(static_cast<uint32_t>(7000 + k));
    TOLBEX_HANDLE handle = Tolbex_OpenDecoder(kinds[k].type, kinds[k].subtype);
    ASSERT_NE(handle, nullptr);
    TOLBEX_HWND window = robustness::CreateTestWindow(kWidth, kHeight);
    {
      Watchdog dog("frames of type " + std::to_string(kinds[k].type), kStageTimeoutMs);
      EXPECT_EQ(Tolbex_StartDecode(handle, 0, window, 0, 0), 1);
      Tolbex_OpenStreamSound(handle, 0);
      for (int i = 0; i < 150; ++i) {
        std::string tag = kTags[rng.Below(std::size(kTags))];
        tag[0] = static_cast<char>('0' + rng.Below(6));
        Bytes data;
        switch (rng.Below(4)) {
          case 0:
            data = robustness::RandomBytes(rng.Below(64), rng);
            break;
          case 1:
            data = robustness::RandomBytes(rng.Below(70000), rng);
            break;
          default: {
            // A real picture, damaged now and then.
            data = Pictures()[rng.Below(Pictures().size())].data;
            data.insert(data.begin(), 16, 0);
            if (rng.Below(2)) robustness::FlipBits(&data, 0, data.size(), 8, rng);
            if (rng.Below(3) == 0) data.resize(rng.Below(data.size()));
            break;
          }
        }
        Tolbex_InputFrameToDecodeBuffer(handle, tolbex::test::TagWord(tag.c_str()), data.data(),
                                        static_cast<int32_t>(data.size()));
      }
      // Refused arguments leave the decoder as it was.
      uint8_t byte = 0;
      Tolbex_InputFrameToDecodeBuffer(handle, tolbex::test::TagWord("00dc"), nullptr, 100);
      Tolbex_InputFrameToDecodeBuffer(handle, tolbex::test::TagWord("00dc"), &byte, -5);
      EXPECT_EQ(Tolbex_InputDataToDecodeBuffer(handle, nullptr, 10), 0);
      EXPECT_EQ(Tolbex_InputDataToDecodeBuffer(handle, &byte, -1), 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      Tolbex_StopDecode(handle, 0);
    }
    {
      Watchdog dog("close type " + std::to_string(kinds[k].type), kStageTimeoutMs);
      closed[k] = Tolbex_CloseDecoder(handle);
    }
    TolbexHost_DestroyWindow(window);
  });
  for (size_t k = 0; k < closed.size(); ++k) EXPECT_EQ(closed[k], 1) << "type " << kinds[k].type;
}

// Tagged type 1-4 streams made of real tags with random lengths and bodies.
TEST(StreamCorruption, TaggedStreamsOfRandomFramesParseWithoutFault) {
  struct Opened {
    int32_t type, subtype;
  };
  const Opened kinds[] = {{1, 1}, {2, 5}, {3, 3}, {4, 0}, {4, 9}};
  const char* const kTags[] = {"00dc", "01dc", "01wb", "09dc", "08dc", "99dc"};
  std::vector<int> closed(std::size(kinds));
  robustness::RunParallel(std::size(kinds), [&](size_t k) {
    Rng rng(static_cast<uint32_t>(8100 + k));
    Bytes stream;
    for (int i = 0; i < 300; ++i) {
      // Tags of these types start on 8-byte boundaries, mostly.
      if (rng.Below(8)) {
        while (stream.size() % 8) stream.push_back(0);
      }
      std::string tag = kTags[rng.Below(std::size(kTags))];
      tag[0] = static_cast<char>('0' + rng.Below(4));
      tolbex::test::PutTag(&stream, tag.c_str());
      const uint32_t length = rng.Below(8) == 0 ? rng.Next() : static_cast<uint32_t>(rng.Below(3000));
      tolbex::test::PutLe32(&stream, length);
      Bytes body = robustness::RandomBytes(std::min<size_t>(length & 0xFFFFFF, 3000 + rng.Below(200)), rng);
      stream.insert(stream.end(), body.begin(), body.end());
    }
    TOLBEX_HANDLE handle = Tolbex_OpenDecoder(kinds[k].type, kinds[k].subtype);
    ASSERT_NE(handle, nullptr);
    TOLBEX_HWND window = robustness::CreateTestWindow(kWidth, kHeight);
    {
      Watchdog dog("tagged type " + std::to_string(kinds[k].type), kStageTimeoutMs);
      EXPECT_EQ(Tolbex_StartDecode(handle, 0, window, 0, 0), 1);
      Tolbex_OpenStreamSound(handle, 0);
      PushInPieces(handle, stream, rng);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      Tolbex_StopDecode(handle, 0);
    }
    {
      Watchdog dog("close tagged type " + std::to_string(kinds[k].type), kStageTimeoutMs);
      closed[k] = Tolbex_CloseDecoder(handle);
    }
    TolbexHost_DestroyWindow(window);
  });
  for (size_t k = 0; k < closed.size(); ++k) EXPECT_EQ(closed[k], 1) << "type " << kinds[k].type;
}

// Timestamps at the ends of their 64 bits (as damage leaves them): the
// channel still paces the pictures and shows them all, and the sanitizer
// build sees no arithmetic overflow on the way.
TEST(StreamCorruption, ExtremeTimestampsArePacedAndShown) {
  const int64_t stamps[] = {INT64_MAX, INT64_MIN, INT64_MAX - 5, -1, INT64_MIN / 3, 0x7FFF0000FFFF0000,
                            1,         INT64_MAX, INT64_MIN,     -1000000, 0x4000000000000000, INT64_MAX - 40};
  Bytes stream;
  for (size_t i = 0; i < Pictures().size(); ++i) {
    tolbex::test::AppendType6Frame(&stream, Pictures()[i].key ? "00dc" : "01dc",
                                   static_cast<uint64_t>(stamps[i % std::size(stamps)]), Pictures()[i].data);
  }
  tolbex::test::AppendType6Frame(&stream, "01dc", static_cast<uint64_t>(INT64_MIN), Pictures()[0].data);
  for (const auto& kind : {std::pair<int32_t, int32_t>{6, 0}, {5, 10}}) {
    SCOPED_TRACE(kind.first);
    TOLBEX_HANDLE handle = Tolbex_OpenDecoder(kind.first, kind.second);
    ASSERT_NE(handle, nullptr);
    TOLBEX_HWND window = robustness::CreateTestWindow(kWidth, kHeight);
    {
      Watchdog dog("extreme timestamps", kStageTimeoutMs);
      ASSERT_EQ(Tolbex_StartDecode(handle, 0, window, 0, 0), 1);
      ASSERT_EQ(Tolbex_InputDataToDecodeBuffer(handle, stream.data(), static_cast<int32_t>(stream.size())), 1);
      // Every picture is distinct; most of them are seen while the queue
      // drains at the fallback pace.
      EXPECT_GE(PicturesSeen(window, 4000, Pictures().size() - 2), Pictures().size() - 2);
    }
    {
      Watchdog dog("close extreme timestamps", kStageTimeoutMs);
      EXPECT_EQ(Tolbex_CloseDecoder(handle), 1);
    }
    TolbexHost_DestroyWindow(window);
  }
}

// Private data frames of random lengths and contents between the pictures
// of a type-6 stream: each reaches the host as text it can read in full (or
// as nothing), and the pictures go on.
TEST(StreamCorruption, RandomPrivateDataFramesReachTheHostAsReadableText) {
  struct Seen {
    std::atomic<int> calls{0};
    std::atomic<int> bad{0};
    static void TOLBEX_CALL Callback(TOLBEX_USER user, const uint8_t* data, int32_t length, int32_t channel) {
      auto* self = reinterpret_cast<Seen*>(user);
      ++self->calls;
      if (length < 0 || (length > 0 && !data) || channel < 0 || channel > 9) ++self->bad;
      // Every byte of the text is read, so that the sanitizer build checks it.
      uint32_t sum = 0;
      for (int32_t i = 0; data && i < length; ++i) sum += data[i];
      if (sum == 0xFFFFFFFFu) ++self->bad;
    }
  } seen;
  Rng rng(2024);
  Bytes stream;
  const int kFrames = 20;
  for (int i = 0; i < kFrames; ++i) {
    const uint64_t ms = 2000 + 20 * static_cast<uint64_t>(i);
    const auto& picture = Pictures()[static_cast<size_t>(i) % Pictures().size()];
    tolbex::test::AppendType6Frame(&stream, i % 4 == 0 ? "00dc" : "01dc", ms,
                                   i % 4 == 0 ? Pictures()[0].data : picture.data);
    Bytes data = robustness::RandomBytes(rng.Below(3) == 0 ? rng.Below(8) : rng.Below(3000), rng);
    tolbex::test::AppendType6Frame(&stream, "99dc", ms + 1, data);
  }
  tolbex::test::AppendType6Frame(&stream, "01dc", 2000 + 20 * kFrames, Pictures()[1].data);
  TOLBEX_HANDLE handle = Tolbex_OpenDecoder(6, 0);
  ASSERT_NE(handle, nullptr);
  Tolbex_SetBFrameCallBack(handle, reinterpret_cast<TOLBEX_USER>(&seen), &Seen::Callback);
  TOLBEX_HWND window = robustness::CreateTestWindow(kWidth, kHeight);
  {
    Watchdog dog("private data", kStageTimeoutMs);
    ASSERT_EQ(Tolbex_StartDecode(handle, 0, window, 0, 0), 1);
    PushInPieces(handle, stream, rng);
    for (int wait = 0; wait < 1000 && seen.calls < kFrames; ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  {
    Watchdog dog("close private data", kStageTimeoutMs);
    EXPECT_EQ(Tolbex_CloseDecoder(handle), 1);
  }
  TolbexHost_DestroyWindow(window);
  EXPECT_EQ(seen.calls, kFrames);
  EXPECT_EQ(seen.bad, 0);
}

// A stream whose picture size changes from frame to frame: small, odd
// multiples of 16, wider and taller than the largest picture the library
// draws, and back; parameter sets of one size before pictures of another.
TEST(StreamCorruption, PicturesThatChangeSizeMidStreamAreDrawnWithinTheirBuffers) {
  const std::pair<int, int> sizes[] = {{176, 144}, {1280, 720}, {720, 576}, {96, 64}, {736, 592}, {16, 16},
                                       {352, 288}, {1920, 1088}, {178, 146}};
  std::vector<std::vector<tolbex::test::EncodedPicture>> runs;
  for (const auto& [w, h] : sizes) {
    runs.push_back(tolbex::test::EncodeH264(w, h, 3, 3));
    ASSERT_EQ(runs.back().size(), 3u) << w << " x " << h;
  }
  Bytes stream;
  uint64_t ms = 1000;
  for (const auto& run : runs) {
    for (const auto& picture : run) {
      tolbex::test::AppendType6Frame(&stream, picture.key ? "00dc" : "01dc", ms, picture.data);
      ms += 40;
    }
  }
  // Delta pictures of one size after the key picture of another.
  for (size_t r = 0; r + 1 < runs.size(); ++r) {
    tolbex::test::AppendType6Frame(&stream, "00dc", ms, runs[r][0].data);
    tolbex::test::AppendType6Frame(&stream, "01dc", ms + 40, runs[r + 1][1].data);
    ms += 80;
  }
  tolbex::test::AppendType6Frame(&stream, "01dc", ms, runs[0][1].data);

  // Both drawing paths (UYVY surfaces, the 16-bit GDI picture) and both
  // H.264 stream types; type 5 reports the decoder's picture size.
  for (int fourcc = 1; fourcc >= 0; --fourcc) {
    SCOPED_TRACE(fourcc);
    ASSERT_EQ(TolbexHost_SetDisplayOptions(fourcc, 32, 1), 1);
    TOLBEX_HANDLE handle = fourcc ? Tolbex_OpenDecoder(5, 10) : Tolbex_OpenDecoder(6, 0);
    ASSERT_NE(handle, nullptr);
    TOLBEX_HWND window = robustness::CreateTestWindow(kWidth, kHeight);
    {
      Watchdog dog("size changes", kStageTimeoutMs);
      ASSERT_EQ(Tolbex_StartDecode(handle, 0, window, 0, 0), 1);
      Rng rng(31 + fourcc);
      PushInPieces(handle, stream, rng);
      // Pictures keep coming after the sizes changed.
      EXPECT_GE(PicturesSeen(window, 3000, 8), 8u);
      int32_t width = 0, height = 0;
      EXPECT_EQ(Tolbex_GetVideoSize(handle, &width, &height, 0), 1);
      if (fourcc) {
        EXPECT_TRUE(width > 0 && width <= 1920 && height > 0 && height <= 1088) << width << " x " << height;
      }
    }
    {
      Watchdog dog("close size changes", kStageTimeoutMs);
      EXPECT_EQ(Tolbex_CloseDecoder(handle), 1);
    }
    TolbexHost_DestroyWindow(window);
  }
  TolbexHost_SetDisplayOptions(1, 32, 1);
}

// Type-2 streams carry 576-byte MPEG audio frames: frames with a header of
// one fixed stream (version, layer, sampling rate and channels, so that the
// decoder starts and keeps decoding) and random bit rates, padding, side
// information and main data.
TEST(StreamCorruption, RandomMpegAudioFramesOfEveryVersionAndLayer) {
  struct Stream {
    uint8_t version;  // header bits: 3 MPEG-1, 2 MPEG-2, 0 MPEG 2.5
    uint8_t layer;    // header bits: 3 Layer I, 2 Layer II, 1 Layer III
    uint8_t mode;     // 0 stereo, 1 joint stereo, 3 single channel
  };
  std::vector<Stream> streams;
  for (uint8_t version : {3, 2, 0}) {
    for (uint8_t layer : {3, 2, 1}) {
      for (uint8_t mode : {1, 3}) streams.push_back(Stream{version, layer, mode});
    }
  }
  // One stream at a time: the channel opens its sound device on its own
  // thread, and the frames must come once it is open.
  for (size_t k = 0; k < streams.size(); ++k) {
    const Stream s = streams[k];
    Rng rng(static_cast<uint32_t>(9300 + k));
    TOLBEX_HANDLE handle = Tolbex_OpenDecoder(2, 5);
    ASSERT_NE(handle, nullptr);
    TOLBEX_HWND window = robustness::CreateTestWindow(kWidth, kHeight);
    {
      Watchdog dog("mpeg audio " + std::to_string(k), kStageTimeoutMs);
      EXPECT_EQ(Tolbex_StartDecode(handle, 0, window, 0, 0), 1);
      const int32_t devices = TolbexHost_GetSoundDeviceCount(0);
      EXPECT_EQ(Tolbex_OpenStreamSound(handle, 0), 1);
      for (int wait = 0; wait < 200 && TolbexHost_GetSoundDeviceCount(0) == devices; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      EXPECT_GT(TolbexHost_GetSoundDeviceCount(0), devices);
      const uint32_t tag = tolbex::test::TagWord("01wb");
      const size_t sampling = k % 3;
      for (int i = 0; i < 200; ++i) {
        Bytes frame = robustness::RandomBytes(576, rng);
        frame[0] = 0xFF;
        frame[1] = static_cast<uint8_t>(0xE0 | s.version << 3 | s.layer << 1 | (frame[1] & 1));
        // Now and then a free-format or forbidden bit rate.
        const uint8_t rate = rng.Below(10) == 0 ? static_cast<uint8_t>(rng.Below(2) * 15) : 1 + rng.Below(14);
        frame[2] = static_cast<uint8_t>(rate << 4 | sampling << 2 | (frame[2] & 3));
        frame[3] = static_cast<uint8_t>(s.mode << 6 | (frame[3] & 0x3F));
        // Some frames come short: the router hands on what there is.
        size_t length = rng.Below(8) == 0 ? rng.Below(576) : 576;
        Tolbex_InputFrameToDecodeBuffer(handle, tag, frame.data(), static_cast<int32_t>(length));
      }
      Tolbex_StopDecode(handle, 0);
    }
    {
      Watchdog dog("close mpeg audio " + std::to_string(k), kStageTimeoutMs);
      EXPECT_EQ(Tolbex_CloseDecoder(handle), 1) << "stream " << k;
    }
    TolbexHost_DestroyWindow(window);
  }
}

}  // namespace
