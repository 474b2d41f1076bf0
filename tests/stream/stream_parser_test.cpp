// The stream parsers, driven through a StreamDecoder whose channels run
// without a pacing thread, so that what was queued stays in the queues.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/record_tag.h"
#include "stream/library_callbacks.h"
#include "stream/stream_decoder.h"
#include "stream/stream_parser.h"
#include "stream_fixtures.h"

namespace tolbex::stream {
namespace {

using test::PutLe32;
using test::PutLe64;
using test::PutTag;
using test::TagWord;

struct Taken {
  uint32_t tag = 0;
  int64_t timestamp = 0;  // milliseconds, as pushed
  std::vector<uint8_t> data;
};

// Empties the channel's queue by calling Take until it returns false. Take writes into the same
// variables on each round, so the payload is copied out of the shared buffer before the next call
// overwrites it.
std::vector<Taken> TakeAll(StreamChannel* channel) {
  std::vector<Taken> out;
  std::vector<uint8_t> buffer(kFrameBufferSize);
  uint32_t length = 0;
  Taken frame;
  base::MediaTime time, next;
  while (channel->Queue().Take(buffer.data(), kFrameBufferSize, &length, &frame.tag, &time, &next)) {
    frame.timestamp = time.Milliseconds();
    frame.data.assign(buffer.begin(), buffer.begin() + length);
    out.push_back(frame);
  }
  return out;
}

// Fills with seed + 7k modulo 256, so Bytes(3, 1) is 1, 8, 15. A different seed shifts the
// pattern, which makes a misplaced or mixed-up payload show in a comparison.
std::vector<uint8_t> Bytes(size_t count, uint8_t seed) {
  std::vector<uint8_t> out(count);
  for (size_t k = 0; k < count; ++k) out[k] = static_cast<uint8_t>(seed + k * 7);
  return out;
}

// A frame of stream types 1-4: tag, length word, extra header bytes, payload,
// padded to the next 8-byte boundary.
void AppendTagged(std::vector<uint8_t>* out, const char* tag, const std::vector<uint8_t>& extraHeader,
                  const std::vector<uint8_t>& payload) {
  PutTag(out, tag);
  // The length word counts the payload alone, without extra header or padding. Padding is worked
  // out from the size of the whole vector, so what precedes a frame should be a multiple of 8
  // bytes long. A first frame of 4 + 4 + 8 + 100 = 116 bytes is padded to 120.
  PutLe32(out, static_cast<uint32_t>(payload.size()));
  out->insert(out->end(), extraHeader.begin(), extraHeader.end());
  out->insert(out->end(), payload.begin(), payload.end());
  while (out->size() % 8 != 0) out->push_back(0);
}

class ParserTest : public ::testing::Test {
 protected:
  // The type is set before the channels are started. ASSERT_EQ returns from Open alone, so a
  // failed start is recorded while the test body carries on.
  void Open(int32_t type, int32_t subtype, std::initializer_list<int32_t> channels = {0}, int threaded = 0) {
    m_decoder.SetType(type, subtype);
    for (int32_t channel : channels) ASSERT_EQ(m_decoder.Start(channel, nullptr, threaded, 0), 1);
  }
  int Push(const std::vector<uint8_t>& bytes) {
    return m_decoder.InputData(bytes.data(), static_cast<int32_t>(bytes.size()));
  }
  // The raw pointer is borrowed from the decoder and is null once the decoder has dropped the
  // channel, as a type 2 channel change makes it do.
  StreamChannel* Channel(int32_t slot) { return m_decoder.Channel(slot).get(); }

  StreamDecoder m_decoder;
};

TEST_F(ParserTest, TypeOneQueuesPayloadsAndStoresRawAudio) {
  Open(1, 1);
  std::vector<uint8_t> stream;
  AppendTagged(&stream, "00dc", Bytes(8, 1), Bytes(100, 2));
  // Raw audio: the tag, then 508 bytes (the length word is part of them).
  PutTag(&stream, "01wb");
  std::vector<uint8_t> audio = Bytes(508, 3);
  stream.insert(stream.end(), audio.begin(), audio.end());
  AppendTagged(&stream, "01dc", {}, Bytes(37, 4));
  ASSERT_EQ(Push(stream), 1);

  auto frames = TakeAll(Channel(0));
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].tag, TagWord("00dc"));
  EXPECT_EQ(frames[0].data, Bytes(100, 2));
  EXPECT_EQ(frames[0].timestamp, 0);
  EXPECT_EQ(frames[1].tag, TagWord("01dc"));
  EXPECT_EQ(frames[1].data, Bytes(37, 4));
  audio::AudioPipeline& pipeline = Channel(0)->Audio();
  // The used space in the pipeline equals the 508 audio bytes: the four tag bytes are not stored,
  // and the audio adds no entry to the frame queue checked above.
  EXPECT_EQ(pipeline.Capacity() - pipeline.FreeBytes(), 508);
}

TEST_F(ParserTest, TypeThreeRoutesByChannelCharacter) {
  Open(3, 3, {0, 2});
  std::vector<uint8_t> stream;
  AppendTagged(&stream, "20dc", Bytes(8, 0), Bytes(64, 5));
  AppendTagged(&stream, "61dc", {}, Bytes(24, 6));  // channel 6 mod 4 = 2
  AppendTagged(&stream, "00dc", Bytes(8, 0), Bytes(16, 7));
  AppendTagged(&stream, "30dc", Bytes(8, 0), Bytes(16, 8));  // channel 3 is not started: dropped
  ASSERT_EQ(Push(stream), 1);

  auto two = TakeAll(Channel(2));
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].data, Bytes(64, 5));
  EXPECT_EQ(two[1].data, Bytes(24, 6));
  auto zero = TakeAll(Channel(0));
  ASSERT_EQ(zero.size(), 1u);
  EXPECT_EQ(zero[0].data, Bytes(16, 7));
}

TEST_F(ParserTest, TypeFourQueuesWholeFramesWithTheirLongHeaders) {
  Open(4, 1, {0}, 1);
  std::vector<uint8_t> header(40, 0);  // bytes 8..47 of the key header
  // The vector leaves out the tag and length word, so frame byte 39 is index 31 here. Resizing to
  // 64 then brings the whole header to 8 + 64 = 72 bytes, the length this byte announces.
  header[39 - 8] = 0x30;               // 48 + 8 * 3 = 72-byte header
  header.resize(64);
  std::vector<uint8_t> stream;
  AppendTagged(&stream, "00dc", header, Bytes(50, 9));
  ASSERT_EQ(Push(stream), 1);
  ASSERT_EQ(m_decoder.GetBufferFrameNum(), 1);
  // Header and payload are kept together, 122 bytes, while the 6 bytes of padding that bring the
  // stream to 128 are left out.
  std::vector<uint8_t> frame(stream.begin(), stream.begin() + 72 + 50);
  auto frames = TakeAll(Channel(0));
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].data, frame);
}

TEST_F(ParserTest, TypeFiveKeepsTimestampsAndDropsThemFromTheData) {
  Open(5, 12);
  std::vector<uint8_t> stream;
  test::AppendType6Frame(&stream, "00dc", 1234567, Bytes(60, 1));
  test::AppendType6Frame(&stream, "99dc", 1234600, Bytes(45, 2));
  test::AppendType6Frame(&stream, "01dc", 1234607, Bytes(70, 3));
  ASSERT_EQ(Push(stream), 1);
  auto frames = TakeAll(Channel(0));
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].timestamp, 1234567);
  EXPECT_EQ(frames[0].data, Bytes(60, 1));
  EXPECT_EQ(frames[1].tag, base::kTagPrivate);
  EXPECT_EQ(frames[2].timestamp, 1234607);
}

// The same stream goes into one decoder in a single push and into another one byte at a time, so
// headers, payloads and garbage are cut at every possible place. Equal queues show that the result
// does not depend on how the input was split.
TEST_F(ParserTest, TypeSixPushedByteByByteQueuesTheSameFrames) {
  std::vector<uint8_t> stream;
  for (int k = 0; k < 12; ++k) {
    test::AppendType6Frame(&stream, k % 4 == 0 ? "00dc" : "01dc", 1000 + 40 * k, Bytes(30 + 97 * k, k));
    // The '0', '0', 'd' begins like a tag and is broken by 'y', so the bytewise parser meets a tag
    // start that never completes.
    if (k == 5) stream.insert(stream.end(), {'x', '0', '0', 'd', 'y'});  // garbage between frames
  }
  test::AppendType6Frame(&stream, "00dc", 2000, Bytes(60, 99));

  StreamDecoder whole;
  whole.SetType(6, 0);
  ASSERT_EQ(whole.Start(0, nullptr, 0, 0), 1);
  ASSERT_EQ(whole.InputData(stream.data(), static_cast<int32_t>(stream.size())), 1);
  Open(6, 0);
  for (uint8_t byte : stream) ASSERT_EQ(m_decoder.InputData(&byte, 1), 1);

  auto expected = TakeAll(whole.Channel(0).get());
  auto bytewise = TakeAll(Channel(0));
  ASSERT_EQ(expected.size(), 13u);
  ASSERT_EQ(bytewise.size(), expected.size());
  for (size_t k = 0; k < expected.size(); ++k) {
    EXPECT_EQ(bytewise[k].tag, expected[k].tag);
    EXPECT_EQ(bytewise[k].timestamp, expected[k].timestamp);
    EXPECT_EQ(bytewise[k].data, expected[k].data);
  }
}

TEST_F(ParserTest, ShortTypeSixFrameAtTheEndWaitsForMoreData) {
  Open(6, 0);
  std::vector<uint8_t> stream;
  test::AppendType6Frame(&stream, "00dc", 10, Bytes(100, 1));
  test::AppendType6Frame(&stream, "01dc", 50, Bytes(24, 2));  // 40 bytes in all
  ASSERT_EQ(Push(stream), 1);
  // Although all 40 bytes of the second frame have arrived, it is not queued until the next push
  // brings data behind it. Then it and the new frame both come through, which makes 3.
  EXPECT_EQ(m_decoder.GetBufferFrameNum(), 1);
  std::vector<uint8_t> more;
  test::AppendType6Frame(&more, "01dc", 90, Bytes(100, 3));
  ASSERT_EQ(Push(more), 1);
  EXPECT_EQ(m_decoder.GetBufferFrameNum(), 3);
}

TEST_F(ParserTest, PushLargerThanTheFreeParseBufferIsRefusedWhole) {
  Open(6, 0);
  std::vector<uint8_t> big(kParseBufferSize + 1, 0);
  // A refused push leaves nothing behind: the following one, a single byte smaller, fills the
  // whole buffer and would not fit if part of this one had been kept.
  EXPECT_EQ(Push(big), 0);
  big.pop_back();
  EXPECT_EQ(Push(big), 1);  // no tag anywhere: dropped
  std::vector<uint8_t> frame;
  test::AppendType6Frame(&frame, "00dc", 1, Bytes(80, 1));
  EXPECT_EQ(Push(frame), 1);
  EXPECT_EQ(m_decoder.GetBufferFrameNum(), 1);
  EXPECT_EQ(m_decoder.InputData(nullptr, 10), 0);
  EXPECT_EQ(m_decoder.InputData(frame.data(), -1), 0);
}

struct BadInputCase {
  const char* name;
  int32_t type;
  std::vector<uint8_t> bad;
  int32_t queuedBefore;  // frames of the bad input itself that reach the queue
};

std::vector<BadInputCase> BadInputCases() {
  std::vector<BadInputCase> cases;
  // Successive bytes differ by 7 modulo 256, whereas the tag endings "dc" and "wb" step down by 1
  // and 21, so this data cannot contain such a tag by chance.
  std::vector<uint8_t> garbage = Bytes(5000, 13);
  cases.push_back({"garbage6", 6, garbage, 0});
  cases.push_back({"garbage1", 1, garbage, 0});
  {
    std::vector<uint8_t> huge;
    PutTag(&huge, "00dc");
    PutLe32(&huge, 0xFFFFFFFF);  // 16 MB: never fits the parse buffer
    PutLe64(&huge, 7);
    huge.resize(80, 0);
    cases.push_back({"hugeLength6", 6, huge, 0});
  }
  {
    std::vector<uint8_t> huge;
    PutTag(&huge, "00dc");
    // Announces 16,777,200 bytes with 56 present. The parser has to give the frame up, since
    // waiting for the rest would also hold back the good frames pushed after it.
    PutLe32(&huge, 0x00FFFFF0);
    huge.resize(64, 0);
    cases.push_back({"hugeLength1", 1, huge, 0});
    cases.push_back({"hugeLength3", 3, huge, 0});
  }
  {
    std::vector<uint8_t> tiny;  // length < 8: no timestamp, skipped
    PutTag(&tiny, "01dc");
    PutLe32(&tiny, 4);
    tiny.resize(60, 0);
    cases.push_back({"noTimestamp6", 6, tiny, 0});
  }
  {
    std::vector<uint8_t> empty;  // type 1: an alarm tag takes the kept header length 0 and length 0
    PutTag(&empty, "08dc");
    PutLe32(&empty, 0);
    cases.push_back({"zeroKept1", 1, empty, 1});
  }
  return cases;
}

TEST_F(ParserTest, BadInputIsPassedOverAndTheNextFramesStillArrive) {
  for (const BadInputCase& c : BadInputCases()) {
    SCOPED_TRACE(c.name);
    StreamDecoder decoder;
    decoder.SetType(c.type, c.type == 1 ? 1 : 3);
    ASSERT_EQ(decoder.Start(0, nullptr, 0, 0), 1);
    ASSERT_EQ(decoder.InputData(c.bad.data(), static_cast<int32_t>(c.bad.size())), 1);
    std::vector<uint8_t> good;
    if (c.type == 6) {
      test::AppendType6Frame(&good, "00dc", 5, Bytes(120, 1));
      test::AppendType6Frame(&good, "01dc", 6, Bytes(60, 2));
    } else {
      AppendTagged(&good, "00dc", Bytes(8, 0), Bytes(120, 1));
      AppendTagged(&good, "01dc", {}, Bytes(60, 2));
    }
    // The good frames arrive truncated, then completed.
    size_t half = good.size() / 2;
    ASSERT_EQ(decoder.InputData(good.data(), static_cast<int32_t>(half)), 1);
    ASSERT_EQ(decoder.InputData(good.data() + half, static_cast<int32_t>(good.size() - half)), 1);

    auto frames = TakeAll(decoder.Channel(0).get());
    ASSERT_EQ(frames.size(), static_cast<size_t>(c.queuedBefore) + 2);
    EXPECT_EQ(frames[static_cast<size_t>(c.queuedBefore)].data, Bytes(120, 1));
    EXPECT_EQ(frames[static_cast<size_t>(c.queuedBefore) + 1].data, Bytes(60, 2));
  }
}

TEST_F(ParserTest, FrameLargerThanTheConsumerBufferIsSkippedByTheChannel) {
  Open(6, 0);
  std::vector<uint8_t> stream;
  test::AppendType6Frame(&stream, "00dc", 1, Bytes(kFrameBufferSize + 1000, 1));
  test::AppendType6Frame(&stream, "01dc", 2, Bytes(100, 2));
  test::AppendType6Frame(&stream, "01dc", 3, Bytes(100, 3));
  ASSERT_EQ(Push(stream), 1);
  // The oversized frame is queued like the others and counts here. Take later passes over it and
  // goes on to the next one; had it returned false instead, TakeAll would have stopped with
  // nothing.
  EXPECT_EQ(m_decoder.GetBufferFrameNum(), 3);
  auto frames = TakeAll(Channel(0));
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].timestamp, 2);
}

TEST(TagSearch, FindsOnlyCompleteRecognisedTags) {
  const uint8_t text[] = {'0', 'd', 'c', 'x', '1', '1', 'w', 'b'};
  int32_t start = -1;
  ASSERT_TRUE(StreamParser::FindTag(text, 0, 8, false, &start));
  EXPECT_EQ(start, 4);  // "11wb"; the leading "0dc" lacks its channel byte
  EXPECT_FALSE(StreamParser::FindTag(text, 0, 8, true, &start));
  // '?' is 0x3F and '@' below is 0x40, so these two cases mark the upper end of what may stand in
  // the channel byte.
  const uint8_t alarm[] = {'?', '8', 'd', 'c'};
  EXPECT_TRUE(StreamParser::FindTag(alarm, 0, 4, false, &start));
  const uint8_t notAlarm[] = {'@', '8', 'd', 'c'};
  EXPECT_FALSE(StreamParser::FindTag(notAlarm, 0, 4, false, &start));
}

std::vector<uint8_t> g_alarmRecord;
int g_alarmCalls = 0;
void TOLBEX_CDECL OnAlarm(TOLBEX_USER user, const uint8_t* record) {
  EXPECT_EQ(user, 77);
  ++g_alarmCalls;
  // The 68 bytes are the 52-byte alarm record followed by 16 bytes of device name. They are copied
  // because the test looks at them after the push has returned.
  g_alarmRecord.assign(record, record + 68);
}

int g_analysisCalls = 0;
TOLBEX_USER g_analysisValues[3] = {};
void TOLBEX_CALL OnAnalysis(TOLBEX_USER user, TOLBEX_USER a, TOLBEX_USER b) {
  ++g_analysisCalls;
  g_analysisValues[0] = user;
  g_analysisValues[1] = a;
  g_analysisValues[2] = b;
}

TEST_F(ParserTest, TypeTwoAlarmRecordsReachTheAlarmCallbackWithTheDeviceName) {
  SetAlarmCallback(&OnAlarm, 77);
  m_decoder.SetDecoderDeviceInfo("recorder-7 and more text", 1, 2);
  Open(2, 5);
  std::vector<uint8_t> stream;
  std::vector<uint8_t> record = Bytes(52, 21);
  AppendTagged(&stream, "38dc", {}, record);
  // The second alarm arrives in two pieces.
  std::vector<uint8_t> second;
  AppendTagged(&second, "08dc", {}, Bytes(52, 40));
  stream.insert(stream.end(), second.begin(), second.begin() + 30);
  g_alarmCalls = 0;
  ASSERT_EQ(Push(stream), 1);
  EXPECT_EQ(g_alarmCalls, 1);
  ASSERT_EQ(g_alarmRecord.size(), 68u);
  EXPECT_TRUE(std::equal(record.begin(), record.end(), g_alarmRecord.begin()));
  // The name field holds 15 characters and a terminating zero, so the longer name is cut after
  // "and ".
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(g_alarmRecord.data() + 52)), "recorder-7 and ");
  ASSERT_EQ(m_decoder.InputData(second.data() + 30, static_cast<int32_t>(second.size() - 30)), 1);
  EXPECT_EQ(g_alarmCalls, 2);
  EXPECT_EQ(g_alarmRecord[0], Bytes(52, 40)[0]);
  SetAlarmCallback(nullptr, 0);
}

// The alarm callback hands a frame to another thread that pushes it into the
// same decoder, and waits for that push.
StreamDecoder* g_reentered = nullptr;
std::vector<uint8_t> g_reentryFrame;
std::thread g_reentryThread;
std::promise<int> g_reentryPushed;
bool g_reentryDone = false;
// Holds up the decoder's callback until the other thread's InputData returns, which cannot happen
// if the decoder calls back while holding a lock that InputData needs. The 10-second limit turns
// such a deadlock into a failed check: the callback returns, the lock is freed and the thread can
// be joined. The order of the two conditions matters, because get() would block on a result that
// is not ready.
void TOLBEX_CDECL PushFromAnotherThread(TOLBEX_USER, const uint8_t*) {
  std::future<int> result = g_reentryPushed.get_future();
  g_reentryThread = std::thread([] {
    g_reentryPushed.set_value(
        g_reentered->InputData(g_reentryFrame.data(), static_cast<int32_t>(g_reentryFrame.size())));
  });
  g_reentryDone = result.wait_for(std::chrono::seconds(10)) == std::future_status::ready && result.get() == 1;
}

TEST_F(ParserTest, AnAlarmCallbackMayWaitForAnotherThreadPushingIntoTheSameDecoder) {
  SetAlarmCallback(&PushFromAnotherThread, 0);
  Open(2, 5);
  g_reentered = &m_decoder;
  g_reentryFrame.clear();
  AppendTagged(&g_reentryFrame, "10dc", Bytes(8, 0), Bytes(40, 9));
  std::vector<uint8_t> stream;
  AppendTagged(&stream, "18dc", {}, Bytes(52, 1));
  g_reentryDone = false;
  // A promise gives out its future once and takes one value, so a run needs a new one. The frame
  // pushed by the other thread is video and not an alarm, which keeps the callback from being
  // entered a second time.
  g_reentryPushed = std::promise<int>();
  EXPECT_EQ(Push(stream), 1);
  if (g_reentryThread.joinable()) g_reentryThread.join();
  SetAlarmCallback(nullptr, 0);
  EXPECT_TRUE(g_reentryDone);
  std::vector<Taken> queued = TakeAll(Channel(0));
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].data, Bytes(40, 9));
}

std::mutex g_pairMutex;
std::vector<std::pair<TOLBEX_USER, TOLBEX_USER>> g_pairs;
void TOLBEX_CALL OnAnalysisPair(TOLBEX_USER, TOLBEX_USER a, TOLBEX_USER b) {
  std::lock_guard<std::mutex> guard(g_pairMutex);
  g_pairs.emplace_back(a, b);
}

TEST(TypeTwo, TheAnalysisCallbackGetsTheDeviceValuesAsOneCallSetThem) {
  // The host keeps setting the device values from another thread while
  // channel changes fire the callback, once per decoder.
  SetAvAnalysisCallback(0, &OnAnalysisPair);
  g_pairs.clear();
  constexpr int kDecoders = 40;
  std::vector<std::unique_ptr<StreamDecoder>> decoders;
  for (int i = 0; i < kDecoders; ++i) {
    decoders.push_back(std::make_unique<StreamDecoder>());
    decoders.back()->SetType(2, 6);
    decoders.back()->SetDecoderDeviceInfo("dvr", 1, 1);
  }
  std::atomic<bool> done{false};
  std::thread setter([&] {
    // Both values are equal within a call, so an unequal pair in the callback would mean that it
    // read one value before and the other after a setter call.
    for (TOLBEX_USER k = 1; !done; ++k) {
      for (auto& decoder : decoders) decoder->SetDecoderDeviceInfo("dvr", k, k);
    }
  });
  std::vector<uint8_t> change;
  AppendTagged(&change, "10dc", Bytes(8, 0), Bytes(40, 1));
  // The first character going from 1 to 2 is the channel change that fires the callback. No
  // channel needs to be started for that, so 40 decoders give 40 pairs.
  AppendTagged(&change, "20dc", Bytes(8, 0), Bytes(40, 3));
  for (auto& decoder : decoders) {
    ASSERT_EQ(decoder->InputData(change.data(), static_cast<int32_t>(change.size())), 1);
  }
  done = true;
  setter.join();
  SetAvAnalysisCallback(0, nullptr);
  ASSERT_EQ(g_pairs.size(), static_cast<size_t>(kDecoders));
  for (const auto& [a, b] : g_pairs) EXPECT_EQ(a, b) << "values of two different calls";
}

TEST(TypeTwo, ChannelChangeStopsTheViewsAndFiresTheAnalysisCallbackOnce) {
  SetAvAnalysisCallback(5, &OnAnalysis);
  g_analysisCalls = 0;
  StreamDecoder decoder;
  decoder.SetType(2, 6);
  decoder.SetDecoderDeviceInfo("dvr", 111, 222);
  ASSERT_EQ(decoder.Start(0, nullptr, 1, 0), 1);
  std::vector<uint8_t> stream;
  AppendTagged(&stream, "10dc", Bytes(8, 0), Bytes(40, 1));
  AppendTagged(&stream, "11dc", {}, Bytes(40, 2));
  ASSERT_EQ(decoder.InputData(stream.data(), static_cast<int32_t>(stream.size())), 1);
  EXPECT_EQ(decoder.GetBufferFrameNum(), 2);

  std::vector<uint8_t> change;
  AppendTagged(&change, "20dc", Bytes(8, 0), Bytes(40, 3));
  // A second frame of the new channel must not fire the callback again. The change has stopped the
  // views, so the channel is gone and no frame is left in a buffer.
  AppendTagged(&change, "20dc", Bytes(8, 0), Bytes(40, 4));
  ASSERT_EQ(decoder.InputData(change.data(), static_cast<int32_t>(change.size())), 1);
  EXPECT_EQ(g_analysisCalls, 1);
  EXPECT_EQ(g_analysisValues[0], 5);
  EXPECT_EQ(g_analysisValues[1], 111);
  EXPECT_EQ(g_analysisValues[2], 222);
  EXPECT_EQ(decoder.Channel(0), nullptr);
  EXPECT_EQ(decoder.GetBufferFrameNum(), 0);

  // The callback fires once per decoder: after a restart, changing from 2 to 3 stops the channel
  // again but leaves the count at 1.
  ASSERT_EQ(decoder.Start(0, nullptr, 1, 0), 1);
  std::vector<uint8_t> again;
  AppendTagged(&again, "30dc", Bytes(8, 0), Bytes(40, 5));
  ASSERT_EQ(decoder.InputData(again.data(), static_cast<int32_t>(again.size())), 1);
  EXPECT_EQ(g_analysisCalls, 1);
  EXPECT_EQ(decoder.Channel(0), nullptr);
  SetAvAnalysisCallback(0, nullptr);
}

TEST_F(ParserTest, RouterQueuesWholeVideoFramesWithTheirBigEndianTimestamp) {
  Open(3, 4, {1});
  std::vector<uint8_t> frame = Bytes(40, 3);
  const uint8_t stamp[8] = {0, 0, 0, 1, 0, 0, 0, 2};
  // Bytes 8 to 15 of the frame hold the time with the high byte first: high word 1 and low word 2
  // give 2^32 + 2 = 4294967298.
  std::memcpy(frame.data() + 8, stamp, 8);
  // Channel character 5 goes to channel 5 mod 4 = 1, the one started above. The ending "xx" in the
  // next call is not recognised, so that frame is refused with 0 and not queued.
  EXPECT_EQ(m_decoder.InputFrame(TagWord("51dc"), frame.data(), static_cast<int32_t>(frame.size())), 1);
  EXPECT_EQ(m_decoder.InputFrame(TagWord("51xx"), frame.data(), static_cast<int32_t>(frame.size())), 0);
  auto frames = TakeAll(Channel(1));
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].timestamp, (int64_t{1} << 32) + 2);
  EXPECT_EQ(frames[0].data, frame);
}

}  // namespace
}  // namespace tolbex::stream
