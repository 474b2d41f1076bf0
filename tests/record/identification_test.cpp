// Recording identification: names, recorder models, frame intervals and the
// times inside key frames.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "record/record_file_reader.h"
#include "record/record_support.h"
#include "record/recording_identification.h"
#include "scratch_folder.h"

namespace tolbex::record {
namespace {

using base::TimeRecord;
using recordtest::Bcd;
using recordtest::ChunkRecording;
using recordtest::Put;
using recordtest::RecordingName;
using recordtest::ScratchPath;

// Stands for year, month and day in the rows whose path is too short to reach the date field. The
// times of day in those rows are still expected to be read.
constexpr int32_t kU = -1;  // a date field the name cannot give

// The six fields the tests compare. TimeRecord has a seventh, which is dropped here, so no
// expectation in this file depends on it.
struct Fields {
  int32_t year, month, day, hour, minute, second;
};

Fields Of(const TimeRecord& t) { return {t.year, t.month, t.day, t.hour, t.minute, t.second}; }

// Comparing raw bytes works because six int32_t members leave no padding. A member of another size
// could add padding bytes with undefined content and make equal values differ.
bool operator==(const Fields& a, const Fields& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// GoogleTest picks this up when an expectation fails, so the message shows a readable date instead
// of a byte dump. It has to stay in the same namespace as Fields to be found.
std::ostream& operator<<(std::ostream& os, const Fields& f) {
  return os << f.year << '-' << f.month << '-' << f.day << ' ' << f.hour << ':' << f.minute << ':' << f.second;
}

// One path and what the name analysis makes of it. The file type is checked even for refused
// names; start, end and nInterval count only when nResult is 1, which is why refused rows leave
// them empty.
struct NameCase {
  const char* label;
  std::string path;
  int nResult;
  int32_t nFileType;
  Fields start;
  Fields end;
  int32_t nInterval;
};

// ".stm": date at L-35, times at L-23 and L-16, standard L-9, rate L-7.
std::string StmName(size_t length, const std::string& standard, const std::string& rate,
                    const std::string& startTime = "083000", const std::string& endTime = "091500") {
  // Offsets count back from the end, so a folder in front does not move them. With length 50 the
  // date starts at index 15, the times at 27 and 34, the standard at 41, the rate at 43 and the
  // extension at 46. With length 33 there is no room for a date at 35.
  return RecordingName(length, {{35, "110523"}, {23, startTime}, {16, endTime}, {9, standard}, {7, rate}}, ".stm");
}

// A recorder's own path: "/STM" (any case) and the name fields at the end.
std::string RecorderPath(size_t length, const std::vector<std::pair<size_t, std::string>>& at,
                         const std::vector<std::pair<size_t, std::string>>& fromEnd, const std::string& ext) {
  // Two kinds of offset meet in one string: fromEnd counts back from the end, at counts from the
  // start. They must not overlap. In the ".mad" recorder path of length 50, the day at 14 ends at
  // index 15, and the first field from the end, at 28, starts at index 22.
  std::string path = RecordingName(length, fromEnd, ext);
  Put(path, 0, "/STM/");
  for (const auto& [pos, text] : at) Put(path, pos, text);
  return path;
}

// The rows go from plain names through recorder paths and names too short for a date to refused
// ones. An end time earlier than the start means the next day: 2011-12-31 23:30 to 01:15 ends on
// 2012-01-01. Without a date there is nothing to advance, so those fields stay kU. A ".car" name
// is recognised as type 4 but refused here, because its dates come from key frames and no file is
// open.
std::vector<NameCase> NameCases() {
  const std::string dir = "/data/rec/";
  // The interval depends on the standard and a rate level. Standard 0 gives 40, 80, 160 and 320 ms
  // for levels 0 to 3; other standards, a letter included, give 33, 67, 133, 267, 533 and 1067 for
  // levels 0 to 5. A rate of 9 is outside the table and falls back to 40. The ".mad" names hold
  // four rate digits and the first is used here: "1234" with standard 0 gives level 1, so 80.
  std::vector<NameCase> cases = {
      {"stm standard 5 rate 2", dir + StmName(50, "5", "2"), 1, 1, {11, 5, 23, 8, 30, 0}, {11, 5, 23, 9, 15, 0}, 133},
      {"stm standard 0 rate 2", dir + StmName(50, "0", "2"), 1, 1, {11, 5, 23, 8, 30, 0}, {11, 5, 23, 9, 15, 0}, 160},
      {"stm standard 0 rate 9", dir + StmName(50, "0", "9"), 1, 1, {11, 5, 23, 8, 30, 0}, {11, 5, 23, 9, 15, 0}, 40},
      {"stm in a backslash folder", "C:\\rec\\" + StmName(50, "1", "0"), 1, 1, {11, 5, 23, 8, 30, 0},
       {11, 5, 23, 9, 15, 0}, 33},
      {"mad over midnight and new year", dir + RecordingName(50, {{39, "111231"}, {28, "1234"}, {23, "233000"},
                                                                  {16, "011500"}, {9, "0"}},
                                                             ".mad"),
       1, 3, {11, 12, 31, 23, 30, 0}, {12, 1, 1, 1, 15, 0}, 80},
      {"mad standard that is no number", dir + RecordingName(50, {{39, "110228"}, {28, "3000"}, {23, "083000"},
                                                                  {16, "091500"}, {9, "P"}},
                                                             ".mad"),
       1, 3, {11, 2, 28, 8, 30, 0}, {11, 2, 28, 9, 15, 0}, 267},
      {"atm five digits", dir + RecordingName(60, {{52, "110523"}, {36, "083000"}, {29, "091500"}, {22, "01300"}},
                                              ".atm"),
       1, 2, {11, 5, 23, 8, 30, 0}, {11, 5, 23, 9, 15, 0}, 320},
      {"stm recorder path", RecorderPath(50, {{8, "11"}, {13, "07"}, {16, "04"}},
                                         {{23, "083000"}, {16, "091500"}, {9, "0"}, {7, "1"}}, ".stm"),
       1, 1, {11, 7, 4, 8, 30, 0}, {11, 7, 4, 9, 15, 0}, 80},
      {"mad recorder path", RecorderPath(50, {{8, "11"}, {11, "06"}, {14, "30"}},
                                         {{28, "5555"}, {23, "220000"}, {16, "010000"}, {9, "1"}}, ".mad"),
       1, 3, {11, 6, 30, 22, 0, 0}, {11, 7, 1, 1, 0, 0}, 1067},
      {"atm recorder path", RecorderPath(60, {{8, "11"}, {11, "09"}, {14, "01"}},
                                         {{36, "083000"}, {29, "091500"}, {22, "10400"}}, ".atm"),
       1, 2, {11, 9, 1, 8, 30, 0}, {11, 9, 1, 9, 15, 0}, 533},
      // ".car" is looked for before ".stm": its recorder rules read the
      // date at 6, 11 and 14 and leave the times alone.
      {"car in a folder name wins", RecorderPath(50, {{6, "11"}, {11, "07"}, {14, "04"}, {17, ".car/"}},
                                                 {{9, "5"}, {7, "1"}}, ".stm"),
       1, 4, {11, 7, 4, 0, 0, 0}, {11, 7, 4, 0, 0, 0}, 67},
      {"stm too short for the date", "/" + StmName(33, "0", "0"), 1, 1, {kU, kU, kU, 8, 30, 0},
       {kU, kU, kU, 9, 15, 0}, 40},
      {"stm too short, over midnight", "/" + StmName(33, "0", "0", "233000", "011500"), 1, 1,
       {kU, kU, kU, 23, 30, 0}, {kU, kU, kU, 1, 15, 0}, 40},
      {"mad too short for the date", "/" + RecordingName(35, {{28, "2222"}, {23, "083000"}, {16, "091500"},
                                                               {9, "0"}},
                                                          ".mad"),
       1, 3, {kU, kU, kU, 8, 30, 0}, {kU, kU, kU, 9, 15, 0}, 160},
      {"atm too short for the date", "/" + RecordingName(47, {{36, "083000"}, {29, "091500"}, {22, "00000"}},
                                                          ".atm"),
       1, 2, {kU, kU, kU, 8, 30, 0}, {kU, kU, kU, 9, 15, 0}, 40},
      {"stm below the minimum length", "/" + StmName(30, "0", "0"), 0, 1, {}, {}, 0},
      {"stm file name too short", "/data/recordings/of/the/cameras/" + StmName(31, "0", "0"), 0, 1, {}, {}, 0},
      {"stm without any folder", StmName(50, "0", "0"), 0, 1, {}, {}, 0},
      {"car without an open file", dir + RecordingName(50, {{9, "0"}, {7, "0"}}, ".car"), 0, 4, {}, {}, 0},
      {"m65 is not analysed", dir + RecordingName(50, {{16, "0"}, {14, "0"}}, ".m65"), 0, 0, {}, {}, 0},
      {"extensions are case-sensitive", dir + StmName(50, "0", "0").substr(0, 46) + ".STM", 0, 0, {}, {}, 0},
      {"no known extension", dir + RecordingName(50, {}, ".asf"), 0, 0, {}, {}, 0},
  };
  return cases;
}

// The analysis works on the text of the path alone, so none of these files has to exist.
TEST(RecordingNames, AnalyseNameReadsDatesTimesAndIntervals) {
  for (const NameCase& c : NameCases()) {
    SCOPED_TRACE(std::string(c.label) + ": " + c.path);
    // A fresh reader for each row, so that a type or interval found for one path cannot satisfy
    // the expectations of the next.
    RecordFileReader reader;
    TimeRecord start, end;
    int32_t interval = 0;
    ASSERT_EQ(reader.AnalyseName(c.path.c_str(), &start, &end, &interval), c.nResult);
    EXPECT_EQ(reader.FileType(), c.nFileType);
    EXPECT_EQ(reader.DeviceKind(), 10) << "the name analysis leaves the device kind alone";
    // A refused name promises nothing about the output values, so they are not looked at.
    if (!c.nResult) continue;
    EXPECT_EQ(Of(start), c.start);
    EXPECT_EQ(Of(end), c.end);
    EXPECT_EQ(interval, c.nInterval);
    EXPECT_EQ(reader.FrameInterval(), c.nInterval);
  }
}

TEST(RecordingNames, AnalyseNameRefusesMissingAndOverlongPaths) {
  RecordFileReader reader;
  TimeRecord start, end;
  int32_t interval = 0;
  EXPECT_EQ(reader.AnalyseName(nullptr, &start, &end, &interval), 0);
  // The path ends in a well-formed ".stm" name, which leaves its length as the reason for the
  // refusal.
  const std::string overlong = "/" + std::string(600, 'a') + StmName(50, "0", "0");
  EXPECT_EQ(reader.AnalyseName(overlong.c_str(), &start, &end, &interval), 0);
  // 6 is what a reader holds before any identification. The names refused for being too short do
  // get their type, so an overlong path is turned away earlier than those.
  EXPECT_EQ(reader.FileType(), 6) << "nothing was identified";
}

TEST(RecorderModels, NamesMatchOverTwelveBytes) {
  // Builds the fixed 12-byte name field, padded with zeros. n must not exceed 12, or the copy
  // would run past the buffer.
  auto name12 = [](const char* text, size_t n) {
    std::vector<uint8_t> b(12, 0);
    std::memcpy(b.data(), text, n);
    return b;
  };
  // The name has 11 characters, so the zero in the 12th byte takes part in the match. A comparison
  // that stopped at the 11 characters would also accept the name ending in X below.
  const RecorderModel* row4 = FindRecorderModel(0x0600, name12("KTA4400_1_N", 11).data());
  ASSERT_NE(row4, nullptr);
  EXPECT_EQ(row4->nFileType, 3u);
  EXPECT_EQ(row4->nDeviceKind, 3u);
  EXPECT_EQ(FindRecorderModel(0x0600, name12("KTA4400_1_NX", 12).data()), nullptr) << "12th byte differs";
  EXPECT_EQ(FindRecorderModel(0x0601, name12("KTA4400_1_N", 11).data()), nullptr) << "code of another row";

  // This name fills all 12 bytes and has no terminator, so the field cannot be treated as a C
  // string.
  const RecorderModel* row8 = FindRecorderModel(0x4400, name12("KTBQX7700_1_", 12).data());
  ASSERT_NE(row8, nullptr);
  EXPECT_EQ(row8->nFileType, 5u);
  EXPECT_EQ(row8->nDeviceKind, 10u);
  EXPECT_EQ(FindRecorderModel(0x4400, name12("KTBQX7700_1", 11).data()), nullptr) << "needs all 12 bytes";
  EXPECT_EQ(FindRecorderModel(0x4400, name12("KTBQX7700_19", 12).data()), nullptr);

  // Levels 0 to 5 have an entry; -1 and 6 lie just outside. The default is 40 even with the flag
  // false, where level 5 gives 1067 and so belongs to the column for standards other than 0.
  int32_t interval = 0;
  EXPECT_TRUE(LookUpFrameInterval(5, false, &interval));
  EXPECT_EQ(interval, 1067);
  EXPECT_FALSE(LookUpFrameInterval(6, true, &interval));
  EXPECT_FALSE(LookUpFrameInterval(-1, true, &interval));
  EXPECT_EQ(FrameIntervalOrDefault(6, false), 40);
}

TEST(KeyFrameTimes, BcdBytesAtTheirOffsets) {
  std::vector<uint8_t> chunk(40, 0);
  chunk[12] = 0x59;
  chunk[13] = 0x07;
  chunk[14] = 0x23;
  // Seven different start values make it visible which fields a decoder writes and which it leaves
  // alone.
  TimeRecord t{1, 2, 3, 4, 5, 6, 7};
  ASSERT_TRUE(DecodeHeaderKeyTime(chunk.data(), 15, &t));
  // Bytes 12, 13 and 14 are second, minute and hour in BCD, so 0x59 reads as 59. The date 1, 2, 3
  // survives, because this form of key time carries no date; that is why dates have to come from
  // elsewhere.
  EXPECT_EQ(Of(t), (Fields{1, 2, 3, 23, 7, 59}));
  // The last byte read is at offset 14, so 15 bytes are the least that will do.
  EXPECT_FALSE(DecodeHeaderKeyTime(chunk.data(), 14, &t));

  // Month (its high bit is not part of it), year, second, minute, hour, day.
  const uint8_t car[6] = {0x91, 0x11, 0x45, 0x30, 0x08, 0x23};
  // The six bytes occupy offsets 24 to 29, hence the minimum of 30 below. The month byte 0x91
  // without its high bit is 0x11, which is 11 in BCD.
  std::memcpy(chunk.data() + 24, car, 6);
  ASSERT_TRUE(DecodeCarKeyTime(chunk.data(), 30, &t));
  EXPECT_EQ(Of(t), (Fields{11, 11, 23, 8, 30, 45}));
  EXPECT_TRUE(IsValidKeyTime(t)) << "two-digit year 11 is 2011";
  EXPECT_FALSE(DecodeCarKeyTime(chunk.data(), 29, &t));

  // The highest value of each field passes. Each record after it has a single field just out of
  // range: month 13, day 0, hour 24.
  EXPECT_TRUE(IsValidKeyTime(TimeRecord{99, 12, 31, 23, 59, 59, 0}));
  EXPECT_FALSE(IsValidKeyTime(TimeRecord{11, 13, 1, 0, 0, 0, 0}));
  EXPECT_FALSE(IsValidKeyTime(TimeRecord{11, 1, 0, 0, 0, 0, 0}));
  EXPECT_FALSE(IsValidKeyTime(TimeRecord{11, 1, 1, 24, 0, 0, 0}));
}

// Header identification through OpenWithHeader on hand-made recordings.
class HeaderIdentification : public ::testing::Test {
 protected:
  static TimeRecord Time(int y, int mo, int d, int h, int mi, int s) { return TimeRecord{y, mo, d, h, mi, s, 0}; }

  // Key chunks at 08:30:05 and 08:31:10 around some other chunks.
  static ChunkRecording WithChunks(ChunkRecording r) {
    // The recording ends with a "01dc" chunk, so the end time can only be right if the reader
    // looks past the last chunk for the last key chunk.
    r.Chunk("00dc", ChunkRecording::KeyPayload(Time(11, 5, 23, 8, 30, 5)))
        .Chunk("01wb", ChunkRecording::Filler(1, 40))
        .Chunk("01dc", ChunkRecording::Filler(2, 80))
        .Chunk("00dc", ChunkRecording::KeyPayload(Time(11, 5, 23, 8, 31, 10)))
        .Chunk("01dc", ChunkRecording::Filler(3, 80));
    return r;
  }
};

TEST_F(HeaderIdentification, FirstLayoutGivesModelIntervalAndKeyTimes) {
  const std::string path = ScratchPath("first_layout.rec");
  // Code, name, rate level and standard of the first header layout. Level 3 with standard '1'
  // gives the 267 ms expected below. The ".rec" name carries no date, so everything is decided by
  // the header and the key chunks.
  WithChunks(ChunkRecording().FirstLayout(0x0500, "KTA4300_1_N", 3, '1')).Save(path);
  RecordFileReader reader;
  ASSERT_TRUE(reader.OpenWithHeader(path.c_str(), 0));
  EXPECT_EQ(reader.FileType(), 2);
  EXPECT_EQ(reader.DeviceKind(), 6);
  EXPECT_EQ(reader.FrameInterval(), 267);
  EXPECT_EQ(reader.TimesValid(), 1);
  TimeRecord start, end;
  int32_t fps = 0;
  ASSERT_EQ(reader.GetTimeRange(&start, &end, &fps), 1);
  // The date stays zero: the header's key time holds only the time of day, and neither the name
  // nor this layout supplies a date.
  EXPECT_EQ(Of(start), (Fields{0, 0, 0, 8, 30, 5}));
  EXPECT_EQ(Of(end), (Fields{0, 0, 0, 8, 31, 10})) << "the last key chunk, also within one block";
  EXPECT_EQ(fps, 3);
  // Reading the key times moves through the file, yet afterwards the position is back right behind
  // the 512-byte head, where reading the chunks begins.
  EXPECT_EQ(reader.RawPosition(), 512);
  uint8_t head[512];
  ASSERT_EQ(reader.GetHeadInfo(head), 1);
  EXPECT_EQ(std::memcmp(head, recordtest::ReadFileBytes(path).data(), 512), 0);
}

TEST_F(HeaderIdentification, ModelsThatDoNotMatchFail) {
  struct Case {
    const char* label;
    uint16_t code;
    std::string name;
    int8_t level;
  };
  // The first two rows have a known code with a name that is not an exact match. The last two use
  // a code and name that other tests open successfully, so there the rate level alone causes the
  // refusal.
  const Case cases[] = {
      {"row 4 code, 12th byte differs", 0x0600, std::string("KTA4400_1_N") + 'X', 0},
      {"row 8 short of its 12th byte", 0x4400, "KTBQX7700_1", 0},
      {"rate level 6 and no second layout", 0x0200, "KTA4100_1_N", 6},
      {"negative rate level", 0x0200, "KTA4100_1_N", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path = ScratchPath("bad_model.rec");
    WithChunks(ChunkRecording().FirstLayout(c.code, c.name, c.level, '0')).Save(path);
    RecordFileReader reader;
    EXPECT_FALSE(reader.OpenWithHeader(path.c_str(), 0));
    // A failed open must not leave the file open, so there is nothing left for Close to do and it
    // returns 0.
    EXPECT_EQ(reader.IsOpen(), 0);
    EXPECT_EQ(reader.Close(), 0);
  }
}

TEST_F(HeaderIdentification, RateLevelSixFallsToTheSecondLayout) {
  const std::string path = ScratchPath("second_layout.rec");
  // Level 6 has no interval, which sends the reader on to the second layout. That one holds
  // complete start and end times, and they win over the key chunks: the end is 11:30:15, not the
  // 08:31:10 of the last key.
  WithChunks(ChunkRecording()
                 .FirstLayout(0x0200, "KTA4100_1_N", 6, '0')
                 .SecondLayout(0x4400, "KTBQX7700_1_", Time(11, 6, 1, 10, 0, 0), Time(11, 6, 1, 11, 30, 15)))
      .Save(path);
  RecordFileReader reader;
  ASSERT_TRUE(reader.OpenWithHeader(path.c_str(), 0));
  EXPECT_EQ(reader.FileType(), 5);
  EXPECT_EQ(reader.DeviceKind(), 10);
  EXPECT_EQ(reader.TimesValid(), 1);
  TimeRecord start, end;
  // The frame rate output is optional and may be null.
  ASSERT_EQ(reader.GetTimeRange(&start, &end, nullptr), 1);
  EXPECT_EQ(Of(start), (Fields{11, 6, 1, 10, 0, 0}));
  EXPECT_EQ(Of(end), (Fields{11, 6, 1, 11, 30, 15}));

  // Only a row of file type 5 counts in the second layout.
  const std::string other = ScratchPath("second_layout_other.rec");
  WithChunks(ChunkRecording()
                 .FirstLayout(0x0200, "KTA4100_1_N", 6, '0')
                 .SecondLayout(0x0200, "KTA4100_1_N", Time(11, 6, 1, 10, 0, 0), Time(11, 6, 1, 11, 30, 15)))
      .Save(other);
  RecordFileReader refused;
  EXPECT_FALSE(refused.OpenWithHeader(other.c_str(), 0));
}

TEST_F(HeaderIdentification, MadNameGivesTheDateForChannelsZeroToThree) {
  const std::string name =
      RecordingName(50, {{39, "110815"}, {28, "0123"}, {23, "100000"}, {16, "103000"}, {9, "0"}}, ".mad");
  const std::string path = ScratchPath(name);
  WithChunks(ChunkRecording().FirstLayout(0x0602, "KTA4600_1_N", 2, '0')).Save(path);
  RecordFileReader reader;
  // Channel 3 picks the last digit of "0123", level 3, which with standard 0 would be 320 ms. The
  // header's level 2 gives 160, so the expectation below can tell the two sources apart.
  ASSERT_TRUE(reader.OpenWithHeader(path.c_str(), 3));
  EXPECT_EQ(reader.FileType(), 3);
  EXPECT_EQ(reader.DeviceKind(), 4);
  EXPECT_EQ(reader.FrameInterval(), 160) << "the header decides the interval";
  TimeRecord start, end;
  reader.GetTimeRange(&start, &end, nullptr);
  EXPECT_EQ(Of(start), (Fields{11, 8, 15, 8, 30, 5})) << "date from the name, time from the key chunk";

  // A channel index outside 0-3 does not pick a rate digit: the name is not
  // used, the header still opens the file.
  RecordFileReader outside;
  ASSERT_TRUE(outside.OpenWithHeader(path.c_str(), 4));
  outside.GetTimeRange(&start, &end, nullptr);
  EXPECT_EQ(Of(start), (Fields{0, 0, 0, 8, 30, 5}));
}

TEST_F(HeaderIdentification, CarFilesTakeDatesFromValidKeyFrames) {
  const std::string path = ScratchPath(RecordingName(40, {{9, "0"}, {7, "0"}}, ".car"));
  ChunkRecording r;
  // The valid key frames in the middle and the damaged ones at both ends separate two searches
  // with different rules. The date search skips frames that fail IsValidKeyTime; the time-of-day
  // search takes the first and last key chunk as they are.
  r.FirstLayout(0x0300, "KTA4200_1_N", 1, '1')
      .Chunk("00dc", ChunkRecording::KeyPayload(Time(11, 13, 23, 8, 0, 0)))  // month 13: passed over
      .Chunk("01dc", ChunkRecording::Filler(2, 80))
      .Chunk("00dc", ChunkRecording::KeyPayload(Time(11, 5, 23, 8, 30, 5)))
      .Chunk("01dc", ChunkRecording::Filler(2, 80))
      .Chunk("00dc", ChunkRecording::KeyPayload(Time(11, 5, 24, 0, 10, 0)))
      .Chunk("01wb", ChunkRecording::Filler(1, 40))
      .Chunk("00dc", ChunkRecording::KeyPayload(Time(11, 5, 24, 25, 0, 0)));  // hour 25: passed over
  r.Save(path);
  RecordFileReader reader;
  ASSERT_TRUE(reader.OpenWithHeader(path.c_str(), 0));
  EXPECT_EQ(reader.FileType(), 1) << "the header's model decides";
  EXPECT_EQ(reader.DeviceKind(), 2);
  EXPECT_EQ(reader.FrameInterval(), 67);
  TimeRecord start, end;
  reader.GetTimeRange(&start, &end, nullptr);
  // Dates from the ".car" search, times of day from the first and last key
  // chunk as the header rules read them.
  EXPECT_EQ(Of(start), (Fields{11, 5, 23, 8, 0, 0}));
  // Hour 25 is expected here: the date comes from the last valid key frame, the time from the last
  // key chunk, which is not checked for range.
  EXPECT_EQ(Of(end), (Fields{11, 5, 24, 25, 0, 0}));
  EXPECT_EQ(reader.RawPosition(), 512);
}

TEST_F(HeaderIdentification, MarkedCarFilesNeedNoLongName) {
  // A path shorter than 32 characters: only the "v6carfile" mark lets the
  // key frames give the dates.
  const testsupport::ScratchFolder scratch("tbx", "/tmp");
  const std::string path = scratch.Path() + "/a.car";
  // Guards the premise of the test: from a longer path the key frames could give the dates without
  // the mark, and the two rounds would no longer differ.
  ASSERT_LT(path.size(), 32u);
  ChunkRecording r;
  r.FirstLayout(0x0200, "KTA4100_1_N", 0, '0').Chunk("00dc", ChunkRecording::KeyPayload(Time(11, 5, 23, 8, 30, 5)));
  for (const bool marked : {true, false}) {
    SCOPED_TRACE(marked);
    // Overwrites the first nine bytes of the header in place. The model is still recognised in
    // both rounds, so the file opens either way and the mark decides only about the dates.
    std::memcpy(r.Bytes().data(), marked ? "v6carfile" : "v7carfile", 9);
    r.Save(path);
    RecordFileReader reader;
    ASSERT_TRUE(reader.OpenWithHeader(path.c_str(), 0));
    // Asked again on the open reader, because for ".car" files this step reads key frames from the
    // file.
    EXPECT_EQ(reader.IdentifyByName(), marked ? 1 : 0);
    TimeRecord start, end;
    reader.GetTimeRange(&start, &end, nullptr);
    EXPECT_EQ(Of(start), marked ? (Fields{11, 5, 23, 8, 30, 5}) : (Fields{0, 0, 0, 8, 30, 5}));
  }
  std::remove(path.c_str());
}

TEST_F(HeaderIdentification, CarEndBeforeStartLeavesTheDates) {
  const std::string path = ScratchPath(RecordingName(40, {{9, "0"}, {7, "0"}}, ".car"));
  ChunkRecording r;
  // The last key is a day earlier than the first. The header still opens the file, but the
  // identification by name reports failure. A single key frame, where start and end coincide, is
  // accepted in the test above.
  r.FirstLayout(0x0200, "KTA4100_1_N", 0, '0')
      .Chunk("00dc", ChunkRecording::KeyPayload(Time(11, 5, 23, 8, 30, 5)))
      .Chunk("00dc", ChunkRecording::KeyPayload(Time(11, 5, 22, 8, 30, 5)));
  r.Save(path);
  RecordFileReader reader;
  ASSERT_TRUE(reader.OpenWithHeader(path.c_str(), 0));
  EXPECT_EQ(reader.IdentifyByName(), 0);
}

}  // namespace
}  // namespace tolbex::record
