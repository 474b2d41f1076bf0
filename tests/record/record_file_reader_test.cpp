// RecordFileReader: frame records, counted and backward reads, audio
// gathering, seeks, raw chunk scanning, stream descriptors, bad files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>

#include "base/record_tag.h"
#include "platform/file_position.h"
#include "record/record_file_reader.h"
#include "record/record_support.h"
#include "tolbex_host.h"

namespace tolbex::record {
namespace {

using base::TimeRecord;
using recordtest::PlannedFrame;
using recordtest::ChunkRecording;
using recordtest::ScratchPath;

// One MiB, far more than any record in these tests needs, so a record is dropped for lack of room
// only where a test passes a smaller size.
constexpr uint32_t kBufferSize = 1 << 20;

struct Record {
  std::string tag;
  uint32_t nLength = 0;  // the length word: payload + 8
  int64_t nTimestampUs = 0;
  std::vector<uint8_t> payload;
  // Compares tag, length word, time and payload together, so a single EXPECT_EQ checks a whole
  // record.
  bool operator==(const Record&) const = default;
};

// Reads a little-endian word byte by byte, whatever the alignment. The cast matters for a top byte
// of 0x80 or more, which would not fit a signed int after the shift.
uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// Splits a block of records; fails the test when the block is not a whole
// number of well-formed records.
std::vector<Record> ParseRecords(const uint8_t* data, uint32_t length) {
  std::vector<Record> records;
  uint32_t at = 0;
  while (at < length) {
    // The expectation records the failure and the break after it stops the loop, so a malformed
    // block fails the test without a read past its end.
    EXPECT_GE(length - at, 16u);
    if (length - at < 16) break;
    Record r;
    r.tag.assign(reinterpret_cast<const char*>(data + at), 4);
    // A record is a 4-byte tag, a 4-byte length, an 8-byte time and the payload. The length counts
    // the time as well: a 44-byte payload gives a length word of 52 and a record of 60 bytes.
    r.nLength = Le32(data + at + 4);
    r.nTimestampUs = static_cast<int64_t>(Le32(data + at + 8) | static_cast<uint64_t>(Le32(data + at + 12)) << 32);
    EXPECT_GE(r.nLength, 8u);
    EXPECT_LE(r.nLength - 8, length - at - 16);
    // The test for less than 8 must come first, since the unsigned subtraction would wrap around
    // for a smaller length.
    if (r.nLength < 8 || r.nLength - 8 > length - at - 16) break;
    r.payload.assign(data + at + 16, data + at + 16 + (r.nLength - 8));
    at += 16 + (r.nLength - 8);
    records.push_back(std::move(r));
  }
  return records;
}

class ReaderTest : public ::testing::Test {
 protected:
  ReaderTest() : m_buffer(kBufferSize) {}

  // One ReadRecord: the record, or nothing when the call returned 0 or
  // delivered nothing (m_nResult tells which).
  std::optional<Record> Next(RecordFileReader& reader) {
    // A value no read here should leave behind: a call that returns 1 without setting the length
    // then fails in Parsed and does not pass for an empty read.
    m_nLength = 0xDEAD;
    m_nResult = reader.ReadRecord(m_buffer.data(), kBufferSize, &m_nLength);
    return Parsed();
  }

  std::optional<Record> Parsed() {
    // A result of 1 with length 0 means that a frame was consumed but not delivered, so it must
    // not be taken for the end of the file.
    if (m_nResult != 1 || m_nLength == 0) return std::nullopt;
    auto records = ParseRecords(m_buffer.data(), m_nLength);
    EXPECT_EQ(records.size(), 1u);
    if (records.size() != 1) return std::nullopt;
    return records.front();
  }

  std::vector<Record> ReadAll(RecordFileReader& reader) {
    std::vector<Record> all;
    // Reads until the result is 0. The bound ends the loop if a reader never reports the end.
    for (int guard = 0; guard < 100000; ++guard) {
      auto r = Next(reader);
      if (m_nResult == 0) break;
      if (r) all.push_back(*r);
    }
    return all;
  }

  std::vector<uint8_t> m_buffer;
  uint32_t m_nLength = 0;
  int m_nResult = 0;
};

// The tests rely on the rhythm of PacedFrames: a video frame each 40 ms, a key frame at each full
// second and a 44-byte audio frame each 20 ms. EXPECT is used because ASSERT cannot return from a
// function with a result.
std::string PacedAsf(const std::string& name, int seconds) {
  const std::string path = ScratchPath(name);
  EXPECT_TRUE(recordtest::WriteAsf(path, recordtest::PacedFrames(seconds)));
  return path;
}

TEST_F(ReaderTest, OpenWithDurationMakesRelativeTimes) {
  const std::string path = PacedAsf("paced4.asf", 4);
  RecordFileReader reader;
  const TOLBEX_HWND window = TolbexHost_CreateWindow(0, 0, 64, 48);
  ASSERT_NE(window, nullptr);
  // Must be set before the open, because the message checked further down is posted while the file
  // is being opened.
  reader.SetNotifyWindow(window, 0x0501);
  // Starts at a value the file does not have, so the 1 checked below must come from the call.
  int32_t channels = 3;
  int32_t relative = 0;
  ASSERT_TRUE(reader.OpenWithDuration(path.c_str(), &channels, &relative));
  EXPECT_EQ(reader.IsOpen(), 1);
  EXPECT_EQ(channels, 1);
  EXPECT_EQ(relative, 1);
  EXPECT_EQ(reader.FileType(), 6);
  EXPECT_EQ(reader.DeviceKind(), 10);
  EXPECT_EQ(reader.Duration(), 4);
  EXPECT_EQ(reader.IsZeroDuration(), 0);
  EXPECT_EQ(reader.FileSize(), static_cast<int32_t>(std::filesystem::file_size(path)));
  TimeRecord start, end;
  int32_t fps = 0;
  ASSERT_EQ(reader.GetTimeRange(&start, &end, &fps), 1);
  // An ASF file opened this way has no recorded date, so its times count from 2000-01-01 00:00:00
  // and the end lies 4 seconds later.
  EXPECT_EQ(start.year, 2000);
  EXPECT_EQ(start.month, 1);
  EXPECT_EQ(start.day, 1);
  EXPECT_EQ(start.hour + start.minute + start.second, 0);
  EXPECT_EQ(end.year, 2000);
  EXPECT_EQ(end.hour * 3600 + end.minute * 60 + end.second, 4);
  EXPECT_EQ(fps, 25);

  TOLBEX_HOST_MESSAGE message{};
  ASSERT_EQ(TolbexHost_PeekMessage(window, &message, 1), 1);
  EXPECT_EQ(message.message, 0x0501u);
  // The message carries the file size in wParam, and lParam stays 0.
  EXPECT_EQ(message.wParam, static_cast<uintptr_t>(reader.FileSize()));
  EXPECT_EQ(message.lParam, 0);

  // A second open is refused until Close. The first Close returns 1, and one with nothing open
  // returns 0.
  EXPECT_FALSE(reader.OpenWithDuration(path.c_str(), nullptr, nullptr)) << "already open";
  EXPECT_EQ(reader.Close(), 1);
  EXPECT_EQ(reader.IsOpen(), 0);
  EXPECT_EQ(reader.Close(), 0);
  TolbexHost_DestroyWindow(window);
}

TEST_F(ReaderTest, RecordsCarryTagLengthMicrosecondsAndPayload) {
  const std::string path = PacedAsf("paced2.asf", 2);
  RecordFileReader reader;
  ASSERT_TRUE(reader.OpenWithDuration(path.c_str(), nullptr, nullptr));
  const std::vector<Record> records = ReadAll(reader);
  const std::vector<PlannedFrame> frames = recordtest::PacedFrames(2);
  ASSERT_EQ(records.size(), frames.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    const PlannedFrame& f = frames[i];
    // Audio is 01wb, a key picture 00dc and any other picture 01dc. The planned times are in
    // milliseconds and the records in microseconds, so 40 becomes 40000.
    const char* tag = f.stream == PlannedFrame::kAudio ? "01wb" : (f.bKey ? "00dc" : "01dc");
    EXPECT_EQ(records[i], (Record{tag, static_cast<uint32_t>(f.payload.size() + 8), f.nTimestamp * 1000, f.payload}));
  }
  // The end: at end set, the current second jumps to the duration, and later
  // reads return at once.
  EXPECT_EQ(m_nResult, 0);
  EXPECT_EQ(m_nLength, 0u);
  EXPECT_EQ(reader.IsAtEnd(), 1);
  EXPECT_EQ(reader.CurrentSecond(), reader.Duration());
  TimeRecord start;
  reader.GetTimeRange(&start, nullptr, nullptr);
  // At this point subSecond of the start time holds the same number as CurrentSecond.
  EXPECT_EQ(start.subSecond, reader.Duration());
  EXPECT_FALSE(Next(reader));
  EXPECT_EQ(m_nResult, 0);

  // A seek does not clear at end; the owner does.
  ASSERT_EQ(reader.SeekSecond(0), 1);
  EXPECT_FALSE(Next(reader));
  // The seek has already moved the position, so clearing the flag is enough for the next read to
  // deliver the frame at 0.
  reader.SetAtEnd(0);
  auto first = Next(reader);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->tag, "00dc");
  EXPECT_EQ(first->nTimestampUs, 0);
}

TEST_F(ReaderTest, AuxiliaryFramesCanBeDropped) {
  const std::string path = ScratchPath("aux_first.asf");
  ASSERT_TRUE(recordtest::WriteAsf(path, {{PlannedFrame::kAuxiliary, 0, false, std::vector<uint8_t>(24, 9)},
                                          {PlannedFrame::kVideo, 0, true, std::vector<uint8_t>(100, 1)},
                                          {PlannedFrame::kAudio, 0, false, std::vector<uint8_t>(44, 2)},
                                          {PlannedFrame::kVideo, 40, false, std::vector<uint8_t>(90, 3)}}));
  {
    RecordFileReader reader;
    ASSERT_TRUE(reader.OpenWithDuration(path.c_str(), nullptr, nullptr));
    auto aux = Next(reader);
    ASSERT_TRUE(aux);
    EXPECT_EQ(aux->tag, "99dc");
    EXPECT_EQ(aux->payload, std::vector<uint8_t>(24, 9));
  }
  RecordFileReader reader;
  ASSERT_TRUE(reader.OpenWithDuration(path.c_str(), nullptr, nullptr));
  reader.SetAuxiliaryDelivery(0);
  // The pattern shows whether a dropped frame touches the caller's buffer.
  std::memset(m_buffer.data(), 0xEE, 64);
  EXPECT_FALSE(Next(reader));
  EXPECT_EQ(m_nResult, 1) << "dropped, not the end";
  EXPECT_EQ(m_nLength, 0u);
  EXPECT_EQ(m_buffer[0], 0xEE) << "nothing written";
  // The dropped frame was consumed, so this read goes on to the key frame behind it.
  auto key = Next(reader);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->tag, "00dc");
}

TEST_F(ReaderTest, RecordsThatDoNotFitAreDroppedWithoutWriting) {
  const std::string path = PacedAsf("paced2_fit.asf", 2);
  RecordFileReader reader;
  ASSERT_TRUE(reader.OpenWithDuration(path.c_str(), nullptr, nullptr));
  std::memset(m_buffer.data(), 0xEE, 400);
  uint32_t length = 7;
  // The first frame (a 300-byte key frame) needs 316 bytes.
  EXPECT_EQ(reader.ReadRecord(m_buffer.data(), 315, &length), 1);
  EXPECT_EQ(length, 0u);
  for (int i = 0; i < 400; ++i) ASSERT_EQ(m_buffer[i], 0xEE) << i;
  EXPECT_EQ(reader.ReadRecord(m_buffer.data(), 60, &length), 1);
  EXPECT_EQ(length, 60u) << "the 44-byte audio frame after it fits exactly";
  EXPECT_EQ(std::string(reinterpret_cast<char*>(m_buffer.data()), 4), "01wb");
  EXPECT_EQ(m_buffer[60], 0xEE);

  // Video: the counted frame that does not fit is consumed, nothing written.
  length = 7;
  EXPECT_EQ(reader.ReadVideoRecord(m_buffer.data() + 100, 100, &length, 1), 1);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(m_buffer[100], 0xEE);
  // The clock moved to the dropped frame at 40 ms, although nothing was delivered.
  EXPECT_EQ(reader.CurrentMilliseconds(), 40);
}

TEST_F(ReaderTest, ReadVideoRecordDeliversTheNthCountedFrame) {
  const std::string path = ScratchPath("counting.asf");
  ASSERT_TRUE(recordtest::WriteAsf(path, {{PlannedFrame::kVideo, 0, true, std::vector<uint8_t>(50, 1)},
                                          {PlannedFrame::kAudio, 10, false, std::vector<uint8_t>(20, 2)},
                                          {PlannedFrame::kVideo, 40, false, std::vector<uint8_t>(50, 3)},
                                          {PlannedFrame::kAuxiliary, 60, false, std::vector<uint8_t>(20, 4)},
                                          {PlannedFrame::kVideo, 1080, false, std::vector<uint8_t>(50, 5)},
                                          {PlannedFrame::kVideo, 1120, false, std::vector<uint8_t>(50, 6)}}));
  RecordFileReader reader;
  ASSERT_TRUE(reader.OpenWithDuration(path.c_str(), nullptr, nullptr));
  m_nLength = 1234;
  EXPECT_EQ(reader.ReadVideoRecord(m_buffer.data(), kBufferSize, &m_nLength, 0), 1);
  EXPECT_EQ(m_nLength, 1234u) << "n = 0 leaves the length alone";

  // Video frames alone are counted: 0, 40 and 1080 ms. The audio frame at 10 and the auxiliary
  // frame at 60 are passed over. The length word is 50 + 8.
  m_nResult = reader.ReadVideoRecord(m_buffer.data(), kBufferSize, &m_nLength, 3);
  auto third = Parsed();
  ASSERT_TRUE(third);
  EXPECT_EQ(*third, (Record{"01dc", 58, 1080000, std::vector<uint8_t>(50, 5)}));
  EXPECT_EQ(reader.CurrentSecond(), 1);
  EXPECT_EQ(reader.CurrentMilliseconds(), 1080);

  // Two frames are asked for and only the one at 1120 ms is left. The call consumes it, delivers
  // nothing and sets at end.
  m_nResult = reader.ReadVideoRecord(m_buffer.data(), kBufferSize, &m_nLength, 2);
  EXPECT_EQ(m_nResult, 0) << "only one video frame is left";
  EXPECT_EQ(m_nLength, 0u);
  EXPECT_EQ(reader.IsAtEnd(), 1);
  EXPECT_EQ(reader.CurrentSecond(), reader.Duration());
}

TEST_F(ReaderTest, ReadPreviousKeyRecordWalksBackToTheStart) {
  const std::string path = PacedAsf("paced4_back.asf", 4);
  RecordFileReader reader;
  ASSERT_TRUE(reader.OpenWithDuration(path.c_str(), nullptr, nullptr));
  while (reader.CurrentMilliseconds() < 3200) ASSERT_EQ(reader.ReadRecord(m_buffer.data(), kBufferSize, &m_nLength), 1);

  // Starting from 3200 ms or later, single steps must visit the key frames at 3, 2, 1 and 0
  // seconds before the call returns 0.
  std::vector<int64_t> times;
  for (;;) {
    m_nResult = reader.ReadPreviousKeyRecord(m_buffer.data(), kBufferSize, &m_nLength, 1);
    if (!m_nResult) break;
    auto key = Parsed();
    ASSERT_TRUE(key);
    EXPECT_EQ(key->tag, "00dc");
    EXPECT_EQ(reader.CurrentSecond(), key->nTimestampUs / 1000000);
    times.push_back(key->nTimestampUs);
    // Stops the test if the reader keeps returning the same key frame.
    ASSERT_LT(times.size(), 10u);
  }
  EXPECT_EQ(times, (std::vector<int64_t>{3000000, 2000000, 1000000, 0}));
  EXPECT_EQ(m_nLength, 0u);
  // The forward end sets the current second to the duration, but this end leaves it at 0. Both set
  // at end, so the flag alone does not tell which end was reached.
  EXPECT_EQ(reader.CurrentSecond(), 0) << "backward reading ends at second 0";
  EXPECT_EQ(reader.IsAtEnd(), 1);
  EXPECT_EQ(reader.ReadPreviousKeyRecord(m_buffer.data(), kBufferSize, &m_nLength, 1), 0);
  EXPECT_EQ(reader.CurrentSecond(), 0);

  // Two steps at once skip a key frame.
  RecordFileReader other;
  ASSERT_TRUE(other.OpenWithDuration(path.c_str(), nullptr, nullptr));
  while (other.CurrentMilliseconds() < 3200) ASSERT_EQ(other.ReadRecord(m_buffer.data(), kBufferSize, &m_nLength), 1);
  // From 3200 ms the first step back is the key frame at 3000 and the second the one at 2000,
  // which is delivered.
  m_nResult = other.ReadPreviousKeyRecord(m_buffer.data(), kBufferSize, &m_nLength, 2);
  auto key = Parsed();
  ASSERT_TRUE(key);
  EXPECT_EQ(key->nTimestampUs, 2000000);
}

TEST_F(ReaderTest, ReadAudioRecordsGathersAfterAJump) {
  const std::string path = PacedAsf("paced4_audio.asf", 4);
  RecordFileReader reader;
  ASSERT_TRUE(reader.OpenWithDuration(path.c_str(), nullptr, nullptr));
  // jump 0: the next audio frame only.
  ASSERT_EQ(reader.ReadAudioRecords(m_buffer.data(), kBufferSize, &m_nLength, 0), 1);
  auto records = ParseRecords(m_buffer.data(), m_nLength);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].tag, "01wb");

  while (reader.CurrentMilliseconds() < 3000) ASSERT_EQ(reader.ReadRecord(m_buffer.data(), kBufferSize, &m_nLength), 1);
  // 2000 ms back from 3000: the key frame at 1000 ms, then 50 audio frames.
  ASSERT_EQ(reader.ReadAudioRecords(m_buffer.data(), kBufferSize, &m_nLength, -1), 1);
  records = ParseRecords(m_buffer.data(), m_nLength);
  ASSERT_EQ(records.size(), 50u);
  // Each record takes 44 + 16 = 60 bytes, 3000 in all. At 20 ms apart the 50 frames run from 1000
  // to 1980 ms, one second of sound.
  EXPECT_EQ(m_nLength, 50u * (44 + 16));
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].tag, "01wb");
    EXPECT_EQ(records[i].nTimestampUs, static_cast<int64_t>(1000 + 20 * i) * 1000) << i;
  }
  // The position after gathering is that of the last audio frame, not the 3000 ms from which the
  // jump began.
  EXPECT_EQ(reader.CurrentMilliseconds(), 1980);
  EXPECT_EQ(reader.CurrentSecond(), 1);

  // Room for two and a half records: two are gathered, never more.
  std::memset(m_buffer.data(), 0xEE, 200);
  // 150 / 60 leaves room for two whole records, 120 bytes. The half that would fit is not started,
  // so byte 120 keeps its pattern.
  ASSERT_EQ(reader.ReadAudioRecords(m_buffer.data(), 150, &m_nLength, 1), 1);
  EXPECT_EQ(m_nLength, 120u);
  EXPECT_EQ(ParseRecords(m_buffer.data(), m_nLength).size(), 2u);
  EXPECT_EQ(m_buffer[120], 0xEE);

  // Back before the start of the file: refused, at end, second 0.
  RecordFileReader early;
  ASSERT_TRUE(early.OpenWithDuration(path.c_str(), nullptr, nullptr));
  // Nothing has been read yet, so the clock is at 0 and a jump back of 2000 ms has nowhere to
  // land.
  EXPECT_EQ(early.ReadAudioRecords(m_buffer.data(), kBufferSize, &m_nLength, -1), 0);
  EXPECT_EQ(m_nLength, 0u);
  EXPECT_EQ(early.IsAtEnd(), 1);
  EXPECT_EQ(early.CurrentSecond(), 0);
}

TEST_F(ReaderTest, SeeksStayWithinTheDuration) {
  const std::string path = PacedAsf("paced4_seek.asf", 4);
  RecordFileReader reader;
  EXPECT_EQ(reader.SeekMilliseconds(0), 0) << "nothing open";
  ASSERT_TRUE(reader.OpenWithDuration(path.c_str(), nullptr, nullptr));
  // The duration itself is the last second accepted: with 4 seconds SeekSecond(4) works and
  // SeekSecond(5) does not.
  EXPECT_EQ(reader.SeekSecond(reader.Duration()), 1);
  EXPECT_EQ(reader.SeekSecond(reader.Duration() + 1), 0);
  EXPECT_EQ(reader.SeekSecond(-1), 0);
  EXPECT_EQ(reader.SeekMilliseconds(-1), 0);

  ASSERT_EQ(reader.SeekSecond(2), 1);
  auto key = Next(reader);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->tag, "00dc");
  EXPECT_EQ(key->nTimestampUs, 2000000);

  TimeRecord start, end;
  reader.GetTimeRange(&start, &end, nullptr);
  // SeekTime takes a time of day, so the target is built from the start the reader reports.
  // Setting its second to 3 means 3000 ms into the file.
  TimeRecord target = start;
  target.second = 3;
  ASSERT_EQ(reader.SeekTime(target), 1);
  key = Next(reader);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->nTimestampUs, 3000000);
  target = start;
  target.year = 1999;
  target.month = 12;
  target.day = 31;
  EXPECT_EQ(reader.SeekTime(target), 0) << "before the start";
  target = end;
  target.second += 1;
  EXPECT_EQ(reader.SeekTime(target), 0) << "after the end";
  // The end itself is a valid target, one second more is not, as with SeekSecond.
  EXPECT_EQ(reader.SeekTime(end), 1);

  ASSERT_EQ(reader.SeekEnd(), 1);
  EXPECT_EQ(reader.CurrentMilliseconds(), 4000);
}

TEST_F(ReaderTest, ZeroDurationFilesStartAndEndAtTheSameTime) {
  const std::string path = ScratchPath("short.asf");
  ASSERT_TRUE(recordtest::WriteAsf(path, {{PlannedFrame::kVideo, 0, true, std::vector<uint8_t>(50, 1)},
                                          {PlannedFrame::kVideo, 40, false, std::vector<uint8_t>(50, 2)}}));
  RecordFileReader reader;
  ASSERT_TRUE(reader.OpenWithDuration(path.c_str(), nullptr, nullptr));
  // The last frame is at 40 ms and durations are whole seconds, so the file counts as 0 seconds
  // long and both ends of its range are equal.
  EXPECT_EQ(reader.Duration(), 0);
  EXPECT_EQ(reader.IsZeroDuration(), 1);
  TimeRecord start, end;
  ASSERT_EQ(reader.GetTimeRange(&start, &end, nullptr), 1);
  for (const TimeRecord& t : {start, end}) {
    EXPECT_EQ(t.year, 2000);
    EXPECT_EQ(t.month, 1);
    EXPECT_EQ(t.day, 1);
    EXPECT_EQ(t.hour, 0);
    EXPECT_EQ(t.minute, 0);
    EXPECT_EQ(t.second, 0);
  }
  // With a duration of 0 there is no end to go to, but second 0 stays a valid target.
  EXPECT_EQ(reader.SeekEnd(), 0);
  EXPECT_EQ(reader.SeekSecond(0), 1);
}

TEST_F(ReaderTest, FfmpegAsfFilesPlayThrough) {
#if defined(_WIN32)
  // GTEST_SKIP returns from the test, so nothing after it runs on Windows.
  GTEST_SKIP() << "the ffmpeg command that writes the file runs on Linux only";
#endif
  const std::string path = recordtest::FfmpegAsf("ffmpeg3.asf", 3);
  ASSERT_FALSE(path.empty()) << "ffmpeg could not write the file";
  RecordFileReader reader;
  int32_t channels = 0;
  ASSERT_TRUE(reader.OpenWithDuration(path.c_str(), &channels, nullptr));
  EXPECT_EQ(channels, 1);
  // Durations are whole seconds, and the last frame starts a little before 3 seconds, so both 2
  // and 3 are accepted.
  EXPECT_GE(reader.Duration(), 2);
  EXPECT_LE(reader.Duration(), 3);
  const std::vector<Record> records = ReadAll(reader);
  std::vector<Record> video;
  size_t audio = 0;
  for (const Record& r : records) {
    if (r.tag == "01wb") ++audio;
    if (r.tag == "00dc" || r.tag == "01dc") video.push_back(r);
  }
  // 75 pictures in 3 seconds are 25 a second, with key pictures at 0 and 25. The audio count may
  // vary by 3 around 150.
  ASSERT_EQ(video.size(), 75u);
  EXPECT_EQ(video[0].tag, "00dc");
  EXPECT_EQ(video[25].tag, "00dc");
  EXPECT_EQ(video[1].tag, "01dc");
  EXPECT_NEAR(static_cast<double>(audio), 150, 3);
  EXPECT_EQ(reader.CurrentSecond(), reader.Duration());

  // Counting reads give the same frames as the plain pass.
  RecordFileReader counting;
  ASSERT_TRUE(counting.OpenWithDuration(path.c_str(), nullptr, nullptr));
  m_nResult = counting.ReadVideoRecord(m_buffer.data(), kBufferSize, &m_nLength, 3);
  auto third = Parsed();
  ASSERT_TRUE(third);
  EXPECT_EQ(*third, video[2]);
  // The first call consumed pictures 0 to 2, so the 30 counted here are 3 to 32 and the last of
  // them is delivered.
  m_nResult = counting.ReadVideoRecord(m_buffer.data(), kBufferSize, &m_nLength, 30);
  auto later = Parsed();
  ASSERT_TRUE(later);
  EXPECT_EQ(*later, video[32]);
  // Going back from picture 32, the nearest key picture is 25.
  m_nResult = counting.ReadPreviousKeyRecord(m_buffer.data(), kBufferSize, &m_nLength, 1);
  auto key = Parsed();
  ASSERT_TRUE(key);
  EXPECT_EQ(*key, video[25]);
}

// Chunk-stream recordings through the header open and the raw scanner.
class ChunkReaderTest : public ReaderTest {
 protected:
  // The year is written as 11 in these recordings, unlike the four-digit years that ASF files
  // report.
  static TimeRecord Time(int h, int m, int s) { return TimeRecord{11, 5, 23, h, m, s, 0}; }
};

TEST_F(ChunkReaderTest, ChunkFramesBecomeRecords) {
  const std::string path = ScratchPath("frames.rec");
  ChunkRecording r;
  r.FirstLayout(0x0200, "KTA4100_1_N", 1, '0')
      .Chunk("00dc", ChunkRecording::KeyPayload(Time(8, 30, 5), 40))
      .Chunk("01wb", ChunkRecording::Filler(1, 20))
      .Chunk("01dc", ChunkRecording::Filler(2, 30))
      .Chunk("09dc", ChunkRecording::Filler(3, 10));
  r.Save(path);
  RecordFileReader reader;
  ASSERT_TRUE(reader.OpenWithHeader(path.c_str(), 0));
  EXPECT_EQ(reader.FrameInterval(), 80);
  const std::vector<Record> records = ReadAll(reader);
  // Time advances with the pictures, by the 80 ms interval: the first is at 0 and the second at
  // 80000 microseconds. The audio and auxiliary chunks take the time of the picture before them.
  // The 09dc chunk is delivered as 99dc.
  const std::vector<Record> expected = {
      {"00dc", 48, 0, ChunkRecording::KeyPayload(Time(8, 30, 5), 40)},
      {"01wb", 28, 0, ChunkRecording::Filler(1, 20)},
      {"01dc", 38, 80000, ChunkRecording::Filler(2, 30)},
      {"99dc", 18, 80000, ChunkRecording::Filler(3, 10)},
  };
  EXPECT_EQ(records, expected);
}

TEST_F(ChunkReaderTest, StreamDescriptorsComeFromTheChannelEntries) {
  const std::string path = ScratchPath("entries.rec");
  ChunkRecording r;
  r.FirstLayout(0x0200, "KTA4100_1_N", 0, '0')
      .StreamEntry(1, {0xAB, 0x11, 0x22, 0x33, 0x44})
      .StreamEntry(2, {0xAA, 0x11, 0x22, 0x33, 0x44})
      .Chunk("00dc", ChunkRecording::KeyPayload(Time(8, 30, 5)));
  r.Save(path);
  RecordFileReader reader;
  StreamDescriptor d;
  EXPECT_EQ(reader.GetStreamInfo(1, &d), 0) << "nothing open";
  ASSERT_TRUE(reader.OpenWithHeader(path.c_str(), 0));
  // GetStreamInfo has to leave the raw position alone, so that a caller can ask for a descriptor
  // in the middle of a scan.
  const int32_t before = reader.RawPosition();
  ASSERT_EQ(reader.GetStreamInfo(1, &d), 1);
  // After the 0xAB marker the entry 11 22 33 44 is spread over the descriptor: 11 at byte 12, the
  // middle pair swapped to 33 22 at bytes 15 and 16, and 44 at byte 19.
  const uint8_t expected[24] = {'1', '9', 'd', 'c', 16, 0, 0, 0, 2, 0, 0, 0, 0x11, 0, 0, 0x33, 0x22, 0, 0, 0x44, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(d.bytes, expected, 24), 0);
  EXPECT_EQ(reader.RawPosition(), before);

  // Filled with 0xFF, so that the zero bytes checked below must have been written by the refused
  // call.
  std::memset(d.bytes, 0xFF, sizeof d.bytes);
  EXPECT_EQ(reader.GetStreamInfo(2, &d), 0) << "no 0xAB marker";
  EXPECT_EQ(d.bytes[0] | d.bytes[12] | d.bytes[23], 0) << "the descriptor is zeroed";
  EXPECT_EQ(reader.GetStreamInfo(4, &d), 0);
  EXPECT_EQ(reader.GetStreamInfo(-1, &d), 0);
}

TEST_F(ChunkReaderTest, ScanChunkTagsSkipsOverOtherChunks) {
  ChunkRecording r;
  std::vector<uint8_t> audio(12, 0);
  std::memcpy(audio.data() + 4, "00dc", 4);  // a key tag inside an audio payload
  r.Chunk("01wb", audio).Chunk("01dc", ChunkRecording::Filler(7, 16)).Chunk("00dc", ChunkRecording::Filler(7, 16));
  // Leaves out the 512-byte header, so offsets in the block count from the first chunk.
  const std::vector<uint8_t> block(r.Bytes().begin() + 512, r.Bytes().end());
  const int32_t n = static_cast<int32_t>(block.size());
  uint32_t tag = 0;
  int32_t position = -1;
  // With 1 as the last argument only a key picture ends the scan; with 0 the 01dc chunk does so as
  // well.
  ASSERT_EQ(RecordFileReader::ScanChunkTags(block.data(), n, &tag, &position, 1), 1);
  EXPECT_EQ(tag, base::kTagKeyVideo);
  // The audio chunk takes 8 + 12 bytes and the delta chunk 8 + 16, so the key tag starts at 44.
  // The position returned lies just behind the tag, at 48. A scan that looked into the audio
  // payload would have stopped at 16.
  EXPECT_EQ(position, 20 + 24 + 4);
  ASSERT_EQ(RecordFileReader::ScanChunkTags(block.data(), n, &tag, &position, 0), 1);
  EXPECT_EQ(tag, base::kTagDeltaVideo);
  EXPECT_EQ(position, 24);

  // A chunk whose length reaches past the block ends the scan.
  std::vector<uint8_t> runaway = block;
  // The length of the first chunk becomes 65535, far beyond the block. The scan then reports the
  // block size as its position.
  runaway[4] = 0xFF;
  runaway[5] = 0xFF;
  EXPECT_EQ(RecordFileReader::ScanChunkTags(runaway.data(), n, &tag, &position, 1), 0);
  EXPECT_EQ(position, n);
  const std::vector<uint8_t> nothing(100, 0x30);
  EXPECT_EQ(RecordFileReader::ScanChunkTags(nothing.data(), 100, &tag, &position, 0), 0);
  EXPECT_EQ(position, 100);
  // An alarm tag needs a channel byte 0x30-0x3F to be skipped as a chunk.
  std::vector<uint8_t> alarm = {'0', '8', 'd', 'c', 8, 0, 0, 0, '0', '0', 'd', 'c', 0, 0, 0, 0, 'Z', '0', 'd', 'c'};
  // The alarm chunk fills bytes 0 to 15, so the scan goes on at 16 and finds the tag Z0dc, which
  // ends at 20. Entering the payload would have found 00dc first and returned 12.
  ASSERT_EQ(RecordFileReader::ScanChunkTags(alarm.data(), 20, &tag, &position, 1), 1);
  EXPECT_EQ(position, 20) << "the key tag inside the alarm payload is skipped";
}

// Many 1000-byte chunks, a key chunk every fifth: several 4096-byte blocks.
class RawScanTest : public ChunkReaderTest {
 protected:
  // Writes 60 chunks of 8 + 992 bytes behind the 512-byte header, so the keys lie at 512, 5512 and
  // on to 55512 and the file has 60512 bytes. Each key holds its chunk number as the second, from
  // 9:00:00 to 9:00:55.
  void SetUp() override {
    m_path = ScratchPath("raw_scan.rec");
    ChunkRecording r;
    r.FirstLayout(0x0200, "KTA4100_1_N", 0, '0');
    for (int i = 0; i < 60; ++i) {
      if (i % 5 == 0) {
        // Taken before the chunk is added, so it is the offset of the tag and not of the end of
        // the chunk.
        m_keys.push_back(r.Size());
        r.Chunk("00dc", ChunkRecording::KeyPayload(Time(9, i / 60, i % 60), 992));
      } else {
        r.Chunk(i % 5 == 2 ? "01wb" : "01dc", ChunkRecording::Filler(0x11, 992));
      }
    }
    r.Save(m_path);
    m_nSize = r.Size();
    ASSERT_TRUE(m_reader.OpenWithHeader(m_path.c_str(), 0));
  }

  // The first key chunk from position p on.
  std::optional<int32_t> KeyFrom(int32_t p) const {
    for (int32_t k : m_keys) {
      if (k >= p && k + 4 <= m_nSize) return k;
    }
    return std::nullopt;
  }

  std::string m_path;
  std::vector<int32_t> m_keys;
  int32_t m_nSize = 0;
  RecordFileReader m_reader;
};

TEST_F(RawScanTest, FindKeyChunkForwardAndBackward) {
  int32_t length = 0;
  ASSERT_EQ(m_reader.RawPosition(), 512);
  ASSERT_EQ(m_reader.FindKeyChunk(&length, 0), 1);
  EXPECT_EQ(m_reader.RawPosition(), m_keys[0]);
  EXPECT_EQ(length, 992);
  // A forward search includes the chunk at the current position, so a caller that wants the next
  // key must first move past this one.
  EXPECT_EQ(m_reader.FindKeyChunk(&length, 0), 1) << "standing on a key chunk finds it again";
  EXPECT_EQ(m_reader.RawPosition(), m_keys[0]);

  // None of these positions is the start of a chunk. From 516 the next key is at 5512, from 7000
  // at 10512, from 20000 at 20512 and from 33000 at 35512.
  for (int32_t from : {m_keys[0] + 4, 7000, 20000, 33000}) {
    SCOPED_TRACE(from);
    ASSERT_EQ(m_reader.SetRawPosition(from), 1);
    const auto expected = KeyFrom(from);
    ASSERT_EQ(m_reader.FindKeyChunk(&length, 0), expected ? 1 : 0);
    EXPECT_EQ(m_reader.RawPosition(), expected ? *expected : from);
  }

  // The file size is a valid position although nothing can be read there, and it is where a
  // backward search for the last key begins. Unlike the forward search, the backward one leaves
  // out a key at the current position.
  ASSERT_EQ(m_reader.SetRawPosition(m_nSize), 1);
  ASSERT_EQ(m_reader.FindKeyChunk(&length, 1), 1);
  EXPECT_EQ(m_reader.RawPosition(), m_keys.back());
  ASSERT_EQ(m_reader.FindKeyChunk(&length, 1), 1);
  EXPECT_EQ(m_reader.RawPosition(), m_keys[m_keys.size() - 2]) << "backward from a chunk finds the one before";
  ASSERT_EQ(m_reader.SetRawPosition(m_keys[0]), 1);
  EXPECT_EQ(m_reader.FindKeyChunk(&length, 1), 0);
  EXPECT_EQ(m_reader.RawPosition(), m_keys[0]) << "a miss keeps the position";

  EXPECT_EQ(m_reader.SetRawPosition(m_nSize + 1), 0);
  EXPECT_EQ(m_reader.SetRawPosition(-1), 0);
}

TEST_F(RawScanTest, SkipKeyChunksStepsBlockByBlock) {
  std::vector<int32_t> expected;
  // Models the skip: each step starts 4096 bytes after the last key found. From 512 that is 4608,
  // which leads to 5512. Keys less than 4096 bytes apart would not all be counted.
  for (std::optional<int32_t> at = KeyFrom(0); at; at = KeyFrom(*at + 4096)) {
    expected.push_back(*at);
    if (*at + 4096 > m_nSize) break;
  }
  ASSERT_GT(expected.size(), 5u);
  for (size_t n = 0; n < expected.size(); ++n) {
    SCOPED_TRACE(n);
    // The count starts at the beginning of the file and not at the position the call before left,
    // so n gives the same key each time.
    ASSERT_EQ(m_reader.SkipKeyChunks(static_cast<int32_t>(n)), 1);
    EXPECT_EQ(m_reader.RawPosition(), expected[n]);
  }
  // A position that matches no chunk, so a failed skip that moved the reader would show.
  ASSERT_EQ(m_reader.SetRawPosition(777), 1);
  EXPECT_EQ(m_reader.SkipKeyChunks(static_cast<int32_t>(expected.size()) + 3), 0);
  EXPECT_EQ(m_reader.RawPosition(), 777);
  EXPECT_EQ(m_reader.SkipKeyChunks(-1), 0);
}

TEST_F(RawScanTest, HeaderOpenTakesTimesFromFirstAndLastKeyChunk) {
  TimeRecord start, end;
  ASSERT_EQ(m_reader.GetTimeRange(&start, &end, nullptr), 1);
  EXPECT_EQ(start.hour * 3600 + start.minute * 60 + start.second, 9 * 3600);
  // The last key is chunk 55, hence 55 seconds. The four chunks after it carry no time and do not
  // move the end.
  EXPECT_EQ(end.hour * 3600 + end.minute * 60 + end.second, 9 * 3600 + 55);
}

// Keys at 10:00:01, :02, :08 and :09, the first with its tag d bytes after
// the edge of the first block read from the header on, the last d bytes after
// the edge of the last block read back from the end of the file.
TEST_F(ChunkReaderTest, KeyTagsAtEveryOffsetAroundABlockEdgeAreFound) {
  // With blocks of 4096 bytes the first edge is at 4608.
  constexpr int32_t kEdge = 512 + RecordFileReader::kChunkBlockSize;
  // At -5 the tag ends one byte before the edge and at -4 exactly on it. From -3 to -1 it is split
  // between two blocks, at 0 it opens the next block and at 1 it starts one byte inside.
  for (int32_t d = -5; d <= 1; ++d) {
    SCOPED_TRACE(d);
    ChunkRecording r;
    // The audio chunk is sized to end at kEdge + d, where the first key then starts. For d = -3
    // that is 4605, with three bytes of the tag before the edge and one after.
    r.FirstLayout(0x0200, "KTA4100_1_N", 0, '0').Chunk("01wb", ChunkRecording::Filler(0x11, kEdge + d - 512 - 8));
    const int32_t firstKey = r.Size();
    for (int second : {1, 2, 8, 9}) {
      r.Chunk("00dc", ChunkRecording::KeyPayload(Time(10, 0, second)));
      if (second != 9) {
        // A key and 24 other pictures make 25, one second of video. The last key gets none, so the
        // padding can follow it directly.
        for (int i = 0; i < 24; ++i) r.Chunk("01dc", ChunkRecording::Filler(0x22, 40));
      }
    }
    // The last chunk added is the key at second 9, with an 8-byte chunk head and a 64-byte
    // payload.
    const int32_t lastKey = r.Size() - 8 - 64;
    // Padding that puts the end of the file 4096 - d bytes after the last key's tag.
    r.Chunk("01wb", ChunkRecording::Filler(0x11, static_cast<size_t>(RecordFileReader::kChunkBlockSize - d - 72 - 8)));
    ASSERT_EQ(r.Size() - RecordFileReader::kChunkBlockSize + d, lastKey);
    const std::string path = ScratchPath("edge.rec");
    r.Save(path);

    RecordFileReader reader;
    ASSERT_TRUE(reader.OpenWithHeader(path.c_str(), 0));
    TimeRecord start, end;
    ASSERT_EQ(reader.GetTimeRange(&start, &end, nullptr), 1);
    EXPECT_EQ(start.second, 1) << "the first key picture's time";
    EXPECT_EQ(end.second, 9) << "the last key picture's time";
    int32_t length = 0;
    ASSERT_EQ(reader.SetRawPosition(512), 1);
    ASSERT_EQ(reader.FindKeyChunk(&length, 0), 1);
    EXPECT_EQ(reader.RawPosition(), firstKey);
    EXPECT_EQ(length, 64);
    ASSERT_EQ(reader.SetRawPosition(r.Size()), 1);
    ASSERT_EQ(reader.FindKeyChunk(&length, 1), 1);
    EXPECT_EQ(reader.RawPosition(), lastKey);
    EXPECT_EQ(length, 64);
  }
}

// A recording of more than 2 GiB, sparse on disk: one second of pictures,
// then large alarm chunks, then a second that lies past 2 GiB.
TEST_F(ChunkReaderTest, RecordingsOfMoreThan2GiBOpenAndReadPastThatMark) {
  const std::string path = ScratchPath("large.rec");
  ChunkRecording head;
  head.FirstLayout(0x0200, "KTA4100_1_N", 0, '0').Chunk("00dc", ChunkRecording::KeyPayload(Time(10, 0, 0)));
  for (int i = 0; i < 24; ++i) head.Chunk("01dc", ChunkRecording::Filler(0x22, 40));
  head.Save(path);
  // The chunk head has three bytes of length set to 0xFF here, so one chunk spans 16777223 bytes.
  constexpr int64_t kLargestChunk = 8 + 0xFFFFFF;
  int64_t at = head.Size();
  {
    std::FILE* file = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(file, nullptr);
    const uint8_t alarm[8] = {'0', '8', 'd', 'c', 0xFF, 0xFF, 0xFF, 0};
    // Writes just the 8-byte heads and seeks over the payloads, which keeps the file sparse. The
    // first part ends at 1736, so 128 heads are written and the loop leaves at = 2147486280, the
    // first chunk position past 2 GiB.
    for (; at <= (int64_t{1} << 31); at += kLargestChunk) {
      ASSERT_TRUE(tolbex::platform::SeekFile(file, at, SEEK_SET));
      ASSERT_EQ(std::fwrite(alarm, 1, 8, file), 8u);
    }
    ChunkRecording tail;
    // A new ChunkRecording already holds a header, which must not appear in the middle of the
    // file.
    tail.Bytes().clear();
    tail.Chunk("00dc", ChunkRecording::KeyPayload(Time(10, 0, 1)));
    for (int i = 0; i < 24; ++i) tail.Chunk("01dc", ChunkRecording::Filler(0x22, 40));
    ASSERT_TRUE(tolbex::platform::SeekFile(file, at, SEEK_SET));
    ASSERT_EQ(std::fwrite(tail.Bytes().data(), 1, tail.Bytes().size(), file), tail.Bytes().size());
    std::fclose(file);
  }
  const int64_t tailKey = at;

  // The readers close before the file is removed: Windows removes no open file.
  {
    RecordFileReader reader;
    ASSERT_TRUE(reader.OpenWithHeader(path.c_str(), 0));
    EXPECT_EQ(reader.FileSize(), static_cast<int64_t>(std::filesystem::file_size(path)));
    // The real size does not fit 32 bits, so this call gives the largest value that does, while
    // FileSize gives the exact number.
    EXPECT_EQ(reader.ReportedFileSize(), INT32_MAX);
    TimeRecord start, end;
    ASSERT_EQ(reader.GetTimeRange(&start, &end, nullptr), 1);
    EXPECT_EQ(end.second, 1) << "from the key chunk past 2 GiB";
    int32_t length = 0;
    ASSERT_EQ(reader.SetRawPosition(reader.FileSize()), 1);
    ASSERT_EQ(reader.FindKeyChunk(&length, 1), 1);
    EXPECT_EQ(reader.RawPosition(), tailKey);
    // Must come all the way back from past 2 GiB, since the count starts at the beginning of the
    // file.
    ASSERT_EQ(reader.SkipKeyChunks(0), 1);
    EXPECT_EQ(reader.RawPosition(), 512);

    // The library reader goes there too: the second key picture is frame 25.
    ASSERT_EQ(reader.SeekMilliseconds(25 * 40), 1);
    std::vector<uint8_t> buffer(kBufferSize);
    uint32_t got = 0;
    ASSERT_EQ(reader.ReadRecord(buffer.data(), kBufferSize, &got), 1);
    const std::vector<Record> records = ParseRecords(buffer.data(), got);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].tag, "00dc");
    EXPECT_EQ(records[0].payload, ChunkRecording::KeyPayload(Time(10, 0, 1)));
    EXPECT_EQ(records[0].nTimestampUs, 25 * 40000);

    // Opened while the first reader still holds the file, so the two must be able to share it.
    RecordFileReader byDuration;
    EXPECT_TRUE(byDuration.OpenWithDuration(path.c_str(), nullptr, nullptr));
  }
  std::filesystem::remove(path);
}

TEST_F(ReaderTest, BadFilesDoNotOpen) {
  const std::string missing = ScratchPath("missing.asf");
  const std::string empty = ScratchPath("empty.asf");
  recordtest::WriteFileBytes(empty, {});
  const std::string text = ScratchPath("text.asf");
  const std::string words = "not a recording, only words\n";
  std::vector<uint8_t> textBytes;
  // Gives 5600 bytes of text, longer than the 512-byte recorder header, so the file has to be
  // refused for its content and not for its size.
  for (int i = 0; i < 200; ++i) textBytes.insert(textBytes.end(), words.begin(), words.end());
  recordtest::WriteFileBytes(text, textBytes);
  const std::string paced = PacedAsf("paced2_cut.asf", 2);
  std::vector<uint8_t> asfBytes = recordtest::ReadFileBytes(paced);
  const std::string truncatedAsf = ScratchPath("truncated.asf");
  recordtest::WriteFileBytes(truncatedAsf, std::vector<uint8_t>(asfBytes.begin(), asfBytes.begin() + 200));
  const std::string truncatedChunks = ScratchPath("truncated.stm");
  ChunkRecording r;
  r.FirstLayout(0x0200, "KTA4100_1_N", 0, '0').Chunk("00dc", ChunkRecording::KeyPayload(TimeRecord{11, 5, 23, 8, 0, 0, 0}));
  // Cuts the file inside the 512-byte header, before any chunk.
  recordtest::WriteFileBytes(truncatedChunks, std::vector<uint8_t>(r.Bytes().begin(), r.Bytes().begin() + 300));
  const std::string overlong = "/" + std::string(600, 'a') + ".asf";

  for (const std::string& path : {missing, empty, text, truncatedAsf, truncatedChunks, overlong, std::string("ab")}) {
    SCOPED_TRACE(path);
    // The same reader goes through both failed opens, a read, a close and then a good open, so
    // anything a failure left behind would show in the last step.
    RecordFileReader reader;
    EXPECT_FALSE(reader.OpenWithHeader(path.c_str(), 0));
    EXPECT_EQ(reader.IsOpen(), 0);
    EXPECT_FALSE(reader.OpenWithDuration(path.c_str(), nullptr, nullptr));
    EXPECT_EQ(reader.IsOpen(), 0);
    // A read with nothing open returns 0, the same result as at the end of a file.
    EXPECT_EQ(reader.ReadRecord(m_buffer.data(), kBufferSize, &m_nLength), 0);
    EXPECT_EQ(reader.Close(), 0);
    // The failed opens leave nothing behind: a good file opens after them.
    EXPECT_TRUE(reader.OpenWithDuration(paced.c_str(), nullptr, nullptr));
  }
  RecordFileReader reader;
  EXPECT_FALSE(reader.OpenWithHeader(nullptr, 0));
  EXPECT_FALSE(reader.OpenWithDuration(nullptr, nullptr, nullptr));
  // A real ASF file has no recorder header: the header open refuses it and
  // leaves the reader closed.
  EXPECT_FALSE(reader.OpenWithHeader(paced.c_str(), 0));
  EXPECT_EQ(reader.IsOpen(), 0);
  EXPECT_EQ(reader.Close(), 0);
}

}  // namespace
}  // namespace tolbex::record
