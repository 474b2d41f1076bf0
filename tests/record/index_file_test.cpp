// Storage-card index files: the search rules over hand-made cards, the quick
// search against the record-by-record walk, device paths that leave the card
// and damaged indexes.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "record/index_file.h"
#include "record/record_support.h"

namespace tolbex {
namespace {

namespace fs = std::filesystem;
using base::TimeRecord;
using record::IndexFile;

// One planned entry of a card, which Card turns into a file on disk and a record in the index.
// With seconds at -1 no file is written, so the index names a recording that is not there.
struct CardRecording {
  std::string folder;  // "2011-03-01"
  std::string name;    // "F100000..."
  int seconds;         // length of the recording; -1: named in the index only
  char status = 0;
  const char* device = nullptr;  // a device path written over the record's own
};

// An ASF recording of the given length: key pictures at its start and end.
void WriteLengthAsf(const std::string& path, int seconds) {
  std::vector<recordtest::PlannedFrame> frames;
  frames.push_back({recordtest::PlannedFrame::kVideo, 0, true, std::vector<uint8_t>(64, 1)});
  // The second picture starts 40 ms before the end, so a length of 60 puts it at 59960 ms. A
  // length of 0 gets the first picture alone.
  if (seconds > 0) {
    frames.push_back({recordtest::PlannedFrame::kVideo, seconds * 1000LL - 40, true, std::vector<uint8_t>(64, 2)});
  }
  ASSERT_TRUE(recordtest::WriteAsf(path, frames));
}

// A card under a fresh folder: the recordings (one ASF file per length,
// linked under every name of that length) and its index in the given order.
class Card {
 public:
  // Builds the card in three steps: the recordings, the index through IndexFile, then a patch of
  // the index bytes on disk. The patch has to come after Commit, because WriteRecord is given
  // nothing but a path and the status and device fields are set by hand. GoogleTest's ASSERT
  // macros contain a return and do not compile in a constructor, hence EXPECT.
  Card(const std::string& name, const std::vector<CardRecording>& recordings) {
    m_root = recordtest::ScratchPath(name);
    // Files left by an earlier run would make create_hard_link fail on a name that already exists.
    fs::remove_all(m_root);
    fs::create_directories(m_root);
    m_root += "/";
    // Maps a length in seconds to the first file written with it. Later recordings of that length
    // become hard links to that file, which keeps a card of 60 entries cheap.
    std::map<int, std::string> lengths;
    for (const CardRecording& r : recordings) {
      if (r.seconds < 0) continue;
      fs::create_directories(m_root + r.folder);
      const std::string path = m_root + r.folder + "/" + r.name;
      auto known = lengths.find(r.seconds);
      if (known == lengths.end()) {
        WriteLengthAsf(path, r.seconds);
        lengths[r.seconds] = path;
      } else {
        fs::create_hard_link(known->second, path);
      }
    }
    IndexFile index;
    m_index = m_root + "index0.conf";
    EXPECT_TRUE(index.Create(m_index.c_str()));
    EXPECT_TRUE(index.WriteHeader());
    for (const CardRecording& r : recordings) EXPECT_TRUE(index.WriteRecord(r.folder + "/" + r.name));
    EXPECT_TRUE(index.Commit());
    std::vector<uint8_t> bytes = recordtest::ReadFileBytes(m_index);
    for (size_t i = 0; i < recordings.size(); ++i) {
      // The index is a 100-byte header followed by 72-byte records, so the record at i = 2 starts
      // at byte 244. Within a record the status is byte 4, the device path takes bytes 17 to 47
      // and the name starts at byte 48.
      uint8_t* record = &bytes[100 + 72 * i];
      record[4] = static_cast<uint8_t>(recordings[i].status);
      // The limit of 31 keeps a long path, cut to 30 characters and a terminator, from running
      // into the name field.
      if (recordings[i].device) std::snprintf(reinterpret_cast<char*>(record + 17), 31, "%s", recordings[i].device);
    }
    recordtest::WriteFileBytes(m_index, bytes);
  }

  const std::string& Root() const { return m_root; }
  const std::string& Index() const { return m_index; }

 private:
  std::string m_root;
  std::string m_index;
};

// The date matches kDay, so a case has to give only the time of day.
TimeRecord At(int hour, int minute, int second, int day = 1) { return TimeRecord{2011, 3, day, hour, minute, second, 0}; }

struct Answer {
  int result = 0;
  std::string path;
  TimeRecord start, end;
};

// Runs one of the two searches with the same arguments and gathers what it returns, so that
// callers can compare the answers field by field.
Answer Find(IndexFile& index, const TimeRecord* time, int channel, int kind, bool forward, bool walk) {
  Answer a;
  // Zeroed, so that a search which writes no path yields an empty string and not stray stack
  // bytes.
  char path[IndexFile::kLocalPathSize] = {};
  a.result = walk ? index.FindRecordingByWalk(path, sizeof path, time, channel, kind, forward, &a.start, &a.end)
                  : index.FindRecording(path, sizeof path, time, channel, kind, forward, &a.start, &a.end);
  a.path = path;
  return a;
}

// Compares down to the second and leaves subSecond out.
bool SameTime(const TimeRecord& a, const TimeRecord& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour && a.minute == b.minute &&
         a.second == b.second;
}

// One row of the rules table. The text in what names both the scratch folder of the card and the
// test, so two rows must not share it.
struct SearchCase {
  const char* what;
  std::vector<CardRecording> card;
  bool hasTime;
  TimeRecord asked;
  int channel;
  // In the rows below 0 accepts both kinds, 1 the names with N and 2 the names with A.
  int kind;
  bool forward;
  const char* expectName;  // null: nothing found
  // Going forward this is the start of the next matching recording, or all zero when the answer is
  // the last one. Going backward it is the start of the one before; for the first recording on the
  // card it is that recording's own start.
  TimeRecord expectEnd;    // year 0: all zero
};

class IndexSearch : public ::testing::TestWithParam<SearchCase> {};

TEST_P(IndexSearch, ChoosesTheRecordingOfTheRules) {
  const SearchCase& c = GetParam();
  Card card(std::string("search_") + c.what, c.card);
  // Both searches must meet the same expectations. A fresh IndexFile for each pass keeps anything
  // the walk may have left in the object away from the quick search.
  for (bool walk : {true, false}) {
    IndexFile index;
    ASSERT_TRUE(index.Open(card.Index().c_str()));
    ASSERT_TRUE(index.SetRoot(card.Root().c_str()));
    const Answer a = Find(index, c.hasTime ? &c.asked : nullptr, c.channel, c.kind, c.forward, walk);
    SCOPED_TRACE(walk ? "walk" : "quick");
    if (!c.expectName) {
      EXPECT_EQ(a.result, 0);
      continue;
    }
    ASSERT_EQ(a.result, 1);
    EXPECT_EQ(fs::path(a.path).filename().string(), c.expectName);
    // rfind with position 0 is a prefix test: the path must begin with the root of this card.
    EXPECT_EQ(a.path.rfind(card.Root(), 0), 0u) << a.path;
    if (c.expectEnd.year == 0) {
      EXPECT_TRUE(SameTime(a.end, TimeRecord{})) << a.end.hour << ":" << a.end.minute;
    } else {
      EXPECT_TRUE(SameTime(a.end, c.expectEnd)) << a.end.hour << ":" << a.end.minute;
    }
  }
}

// Must stay above the two vectors, since globals of one source file are initialized in the order
// they are written.
const std::string kDay = "2011-03-01";
// The first recording ends at 10:30:00 exactly. Asked for that second, a forward search must
// already move on to 11:00, while a backward search still gives the 10:00 recording.
const std::vector<CardRecording> kHalfHour = {{kDay, "F10000000N100.asf", 1800}, {kDay, "F11000000N100.asf", 600}};
// Here the first recording ends at 10:20, which leaves a gap up to 11:00 for the times asked
// between them.
const std::vector<CardRecording> kTwenty = {{kDay, "F10000000N100.asf", 1200}, {kDay, "F11000000N100.asf", 600}};

INSTANTIATE_TEST_SUITE_P(
    Rules, IndexSearch,
    ::testing::Values(
        SearchCase{"covering", kHalfHour, true, At(10, 15, 0), 0, 0, true, "F10000000N100.asf", At(11, 0, 0)},
        SearchCase{"gap", kTwenty, true, At(10, 45, 0), 0, 0, true, "F11000000N100.asf", TimeRecord{}},
        SearchCase{"last second", kHalfHour, true, At(10, 30, 0), 0, 0, true, "F11000000N100.asf", TimeRecord{}},
        SearchCase{"backward", kHalfHour, true, At(10, 30, 0), 0, 0, false, "F10000000N100.asf", At(10, 0, 0)},
        SearchCase{"flagged only",
                   {{kDay, "F10000000N100.asf", 60}, {kDay, "F10100000A100.asf", 60}, {kDay, "F10200000N100.asf", 60}},
                   true, At(10, 0, 30), 0, 2, true, "F10100000A100.asf", TimeRecord{}},
        SearchCase{"normal only",
                   {{kDay, "F10000000A100.asf", 600}, {kDay, "F10100000N100.asf", 60}},
                   true, At(10, 0, 30), 0, 1, true, "F10100000N100.asf", TimeRecord{}},
        SearchCase{"channel",
                   {{kDay, "F10000000N100.asf", 60}, {kDay, "F10000000N200.asf", 60}, {kDay, "F10100000N200.asf", 60}},
                   true, At(10, 0, 30), 2, 0, true, "F10000000N200.asf", At(10, 10, 0)},
        SearchCase{"status Z",
                   {{kDay, "F10000000N100.asf", 600, 'Z'}, {kDay, "F10100000N100.asf", 60}},
                   true, At(10, 0, 30), 0, 0, true, "F10100000N100.asf", TimeRecord{}},
        SearchCase{"missing file",
                   {{kDay, "F10000000N100.asf", -1}, {kDay, "F10100000N100.asf", 60}},
                   true, At(10, 0, 30), 0, 0, true, "F10100000N100.asf", TimeRecord{}},
        SearchCase{"no time forward",
                   {{kDay, "F10000000N100.asf", 60}, {kDay, "F10100000N100.asf", 60}},
                   false, TimeRecord{}, 0, 0, true, "F10000000N100.asf", At(10, 10, 0)},
        SearchCase{"no time backward",
                   {{kDay, "F10000000N100.asf", 60}, {kDay, "F10100000N100.asf", 60}},
                   false, TimeRecord{}, 0, 0, false, "F10100000N100.asf", At(10, 0, 0)},
        SearchCase{"after the last", kTwenty, true, At(12, 0, 0), 0, 0, true, nullptr, TimeRecord{}},
        SearchCase{"before the first backward", kTwenty, true, At(9, 0, 0), 0, 0, false, nullptr, TimeRecord{}},
        SearchCase{"escaping path",
                   {{kDay, "F10000000N100.asf", 60}, {kDay, "F10100000N100.asf", 60, 0, "/sd/2011-03-01/../2011-03-01"}},
                   true, At(10, 5, 0), 0, 0, true, nullptr, TimeRecord{}}),
    [](const ::testing::TestParamInfo<SearchCase>& info) {
      std::string name = info.param.what;
      // GoogleTest accepts no spaces in test names, so "last second" becomes "last_second". The
      // cast keeps a negative char from reaching isalnum, where it would be undefined.
      for (char& ch : name) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name;
    });

TEST(IndexFileTest, RejectsAnIndexThatIsNotWholeRecords) {
  Card card("index_truncated", {{kDay, "F10000000N100.asf", 60}, {kDay, "F10100000N100.asf", 60},
                                {kDay, "F10200000N100.asf", 60}});
  std::vector<uint8_t> bytes = recordtest::ReadFileBytes(card.Index());
  ASSERT_EQ(bytes.size(), 100u + 72 * 3);
  // The file grows from 316 to 317 bytes, which leaves 217 after the header, one more than three
  // records. Open still succeeds, but no record may be used, not even the three whole ones.
  bytes.push_back(0);
  recordtest::WriteFileBytes(card.Index(), bytes);
  for (bool walk : {true, false}) {
    IndexFile index;
    ASSERT_TRUE(index.Open(card.Index().c_str())) << "the header is whole";
    index.SetRoot(card.Root().c_str());
    EXPECT_TRUE(index.Records().empty());
    EXPECT_EQ(Find(index, nullptr, 0, 0, true, walk).result, 0);
  }
  bytes.resize(60);
  recordtest::WriteFileBytes(card.Index(), bytes);
  IndexFile index;
  EXPECT_FALSE(index.Open(card.Index().c_str())) << "a short header";
  EXPECT_FALSE(index.Open(""));
  EXPECT_FALSE(index.Open(nullptr));
}

TEST(IndexFileTest, PassesOverRecordsWhoseFieldsAreNotTerminated) {
  Card card("index_unterminated", {{kDay, "F10000000N100.asf", 60}, {kDay, "F10100000N100.asf", 60}});
  std::vector<uint8_t> bytes = recordtest::ReadFileBytes(card.Index());
  // Fills bytes 148 to 171, the whole name field of the first record. An unbounded string read
  // would run on into the second record; the search must pass over the first and answer with the
  // second.
  std::fill(bytes.begin() + 100 + 48, bytes.begin() + 100 + 72, 'F');  // name field without its terminator
  recordtest::WriteFileBytes(card.Index(), bytes);
  IndexFile index;
  ASSERT_TRUE(index.Open(card.Index().c_str()));
  index.SetRoot(card.Root().c_str());
  const Answer a = Find(index, nullptr, 0, 0, true, false);
  ASSERT_EQ(a.result, 1);
  EXPECT_EQ(fs::path(a.path).filename().string(), "F10100000N100.asf");
}

TEST(IndexFileTest, LocalPathsStayUnderTheRoot) {
  IndexFile index;
  ASSERT_TRUE(index.SetRoot("/card/"));
  char out[IndexFile::kLocalPathSize];
  // A leading /sd/ or /ssd/ gives way to the root, and a relative path is put under it. A
  // component that is exactly ".." is refused with either slash, whereas "..hidden.asf" is an
  // ordinary name.
  struct {
    const char* device;
    const char* local;  // null: refused
  } cases[] = {
      {"/sd/2011-03-01/F10000000N100.asf", "/card/2011-03-01/F10000000N100.asf"},
      {"/ssd/2011-03-01/F10000000N100.asf", "/card/2011-03-01/F10000000N100.asf"},
      {"2011-03-01/F1.asf", "/card/2011-03-01/F1.asf"},
      {"/sd/../etc/passwd", nullptr},
      {"/sd/2011-03-01/../../x.asf", nullptr},
      {"/sd/2011-03-01\\..\\x.asf", nullptr},
      {"..", nullptr},
      {"/sd/2011-03-01/..hidden.asf", "/card/2011-03-01/..hidden.asf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device);
    const bool made = index.LocalPath(c.device, out, sizeof out);
    EXPECT_EQ(made, c.local != nullptr);
    // The buffer starts uninitialized and is read only after LocalPath reports success.
    if (made && c.local) {
      EXPECT_STREQ(out, c.local);
    }
  }
  // The result would be /card/2011-03-01/F1.asf, 23 characters and a terminator, against room for
  // 10.
  EXPECT_FALSE(index.LocalPath("/sd/2011-03-01/F1.asf", out, 10)) << "does not fit";
  const std::string longRoot(IndexFile::kRootSize, 'r');
  EXPECT_FALSE(index.SetRoot(longRoot.c_str()));
}

// The quick search gives the walk's answer on random cards: several days,
// four channels, both kinds, gaps, overlaps, missing files and passed-over
// entries.
TEST(IndexFileTest, QuickSearchAnswersAsTheWalk) {
  // The fixed seed repeats the same cards and questions on each run of a build. The generator runs
  // on across the rounds, so they get different cards.
  std::mt19937 random(20110301);
  for (int round = 0; round < 6; ++round) {
    std::vector<CardRecording> recordings;
    std::set<std::string> names;
    int second = 9 * 3600;
    int day = 1;
    // Starts are 0, 1 or 2 minutes apart, so lengths of 0 and 30 leave gaps and a length of 300
    // overlaps the recordings after it.
    const int lengths[] = {0, 30, 60, 120, 300};
    for (int i = 0; i < 60; ++i) {
      second += static_cast<int>(random() % 3) * 60;
      if (second >= 86400 - 600) {
        second = 0;
        ++day;
      }
      char folder[32], name[48];
      std::snprintf(folder, sizeof folder, "2011-03-%02d", day);
      std::snprintf(name, sizeof name, "F%02d%02d%02d00%c%d00.asf", second / 3600, second / 60 % 60, second % 60,
                    random() % 3 ? 'N' : 'A', static_cast<int>(1 + random() % 4));
      // Two entries with the same start, kind and channel would have the same path, and the second
      // could not be created on disk.
      if (!names.insert(std::string(folder) + name).second) continue;
      CardRecording r{folder, name, lengths[random() % 5]};
      if (random() % 10 == 0) r.seconds = -1;
      if (random() % 12 == 0) r.status = 'Z';
      recordings.push_back(r);
    }
    Card card("index_random" + std::to_string(round), recordings);
    IndexFile quick, walk;
    ASSERT_TRUE(quick.Open(card.Index().c_str()));
    ASSERT_TRUE(walk.Open(card.Index().c_str()));
    quick.SetRoot(card.Root().c_str());
    walk.SetRoot(card.Root().c_str());
    for (int q = 0; q < 200; ++q) {
      // Draws a time from ten minutes before 9:00 to just under ten minutes after the last start.
      // With a last start of 10:00:00 on the first day the range is 8:50:00 to 10:09:59.
      const int at = 9 * 3600 - 600 + static_cast<int>(random() % (second + 1200 - 9 * 3600 + 86400 * (day - 1)));
      const TimeRecord asked{2011, 3, 1 + at / 86400, at % 86400 / 3600, at % 3600 / 60, at % 60, 0};
      // About one question in eight asks without a time. Channel 0 and kind 0 are drawn too and
      // leave that condition open.
      const bool timed = random() % 8 != 0;
      const int channel = static_cast<int>(random() % 5);
      const int kind = static_cast<int>(random() % 3);
      const bool forward = random() % 2 == 0;
      const Answer a = Find(quick, timed ? &asked : nullptr, channel, kind, forward, false);
      const Answer b = Find(walk, timed ? &asked : nullptr, channel, kind, forward, true);
      SCOPED_TRACE(testing::Message() << "round " << round << " at " << at << " channel " << channel << " kind "
                                      << kind << (forward ? " forward" : " backward"));
      ASSERT_EQ(a.result, b.result);
      // When both searches find nothing there is no path or time to compare.
      if (!a.result) continue;
      EXPECT_EQ(a.path, b.path);
      EXPECT_TRUE(SameTime(a.start, b.start));
      EXPECT_TRUE(SameTime(a.end, b.end));
    }
  }
}

}  // namespace
}  // namespace tolbex
