// Card indexes and the index job as a host sees them: the index file written
// for a card, the entries and progress messages of the job, and bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sample_card.h"
#include "scratch_folder.h"
#include "tolbex.h"
#include "tolbex_host.h"

namespace {

namespace fs = std::filesystem;

// The job is given this number at its start, and the wait loop uses it to pick progress out of the
// window's other messages.
constexpr uint32_t kProgress = 0x0400 + 7;

// Removes whatever an earlier use of the name left and returns the path without creating it.
// Callers make a folder there, or a plain file, themselves; asking for the same name again wipes
// what was written under it.
std::string Scratch(const std::string& name) {
  static const tolbex::testsupport::ScratchFolder folder("run", TOLBEX_TEST_DATA_DIR);
  const fs::path dir = fs::path(folder.Path()) / name;
  fs::remove_all(dir);
  return dir.string();
}

// A file that cannot be opened reads as an empty vector, so callers check the size before they
// look at the bytes.
std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The single byte of content is no recording, so a file made this way can be judged by its path
// alone.
void Touch(const std::string& path) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << "x";
}

// Reads little-endian: 78 56 34 12 gives 0x12345678. The top byte is widened to unsigned before
// its shift, since a value of 0x80 or more would not fit a signed int.
int32_t Load32(const uint8_t* p) {
  return static_cast<int32_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24);
}

// The device paths of an index's records, in order.
std::vector<std::string> IndexedPaths(const std::string& index) {
  const std::vector<uint8_t> bytes = ReadBytes(index);
  std::vector<std::string> paths;
  // The header takes 100 bytes and a record 72, so a shorter file has no records to read.
  if (bytes.size() < 100) return paths;
  EXPECT_EQ((bytes.size() - 100) % 72, 0u);
  EXPECT_EQ(Load32(bytes.data()), 0x12345678);
  // The bound keeps a cut-off last record from being read past the end. A file of 244 bytes gives
  // records at 100 and 172.
  for (size_t at = 100; at + 72 <= bytes.size(); at += 72) {
    EXPECT_EQ(static_cast<uint32_t>(Load32(&bytes[at])), 0x87654321u);
    // Folder and file name are separate zero-terminated fields at offsets 17 and 48; the folder
    // field already carries the /sd/ prefix.
    paths.push_back(std::string(reinterpret_cast<const char*>(&bytes[at + 17])) + "/" +
                    reinterpret_cast<const char*>(&bytes[at + 48]));
  }
  return paths;
}

TEST(CardIndexTest, TheSampleCardsIndexListsItsRecordingsInOrder) {
  const std::string root = Scratch("sample_card");
  samplecard::CardOptions options;
  options.filesPerChannel = 2;
  options.secondsPerFile = 2;
  options.width = 176;
  options.height = 144;
  options.recorderFiles = false;
  samplecard::CardContents contents;
  ASSERT_TRUE(samplecard::WriteCard(root, options, &contents));
  EXPECT_EQ(contents.indexPath, root + "/index0.conf");
  std::vector<std::string> expected;
  for (const std::string& path : contents.recordings) {
    // The index holds paths as the device sees them, so just the date folder and file name of the
    // host path are kept, behind /sd/.
    expected.push_back("/sd/" + fs::path(path).parent_path().filename().string() + "/" +
                       fs::path(path).filename().string());
  }
  EXPECT_EQ(IndexedPaths(contents.indexPath), expected);
  const std::vector<uint8_t> bytes = ReadBytes(contents.indexPath);
  // Stops the test before the fifth record is read from a file too short to hold it: 100 + 72 * 5
  // = 460 bytes.
  ASSERT_GE(bytes.size(), 100u + 72 * 5);
  const uint8_t* fifth = &bytes[100 + 72 * 4];  // the first recording of 10:00:02, flagged
  // The date is three bytes, with the year counted within its century: 11, 3, 1 for 1 March 2011.
  EXPECT_EQ(fifth[5], 11);
  EXPECT_EQ(fifth[6], 3);
  EXPECT_EQ(fifth[7], 1);
  // Times of day are seconds since midnight, so 10:00:02 is 36002.
  EXPECT_EQ(Load32(fifth + 8), 10 * 3600 + 2);
  EXPECT_EQ(Load32(fifth + 12), 10 * 3600 + 2);
  EXPECT_EQ(fifth[16], 1);

  // The card plays from its index: the recording of channel 3 at 10:00:00.
  const TOLBEX_TIME asked{2011, 3, 1, 10, 0, 0, 0};
  char path[TOLBEX_RECORDING_PATH_SIZE];
  TOLBEX_TIME start{}, end{};
  ASSERT_EQ(Tolbex_FindIndexRecording(contents.indexPath.c_str(), root.c_str(), &asked, 3, 0, 0, path, &start, &end),
            1);
  EXPECT_EQ(fs::path(path).filename().string(), "F10000000N300.asf");
  EXPECT_EQ(start.second, 0);
  // Files last two seconds here, so the channel's following recording starts at 10:00:02 and that
  // start becomes the end.
  EXPECT_EQ(end.second, 2) << "the next recording of channel 3";
}

TEST(CardIndexTest, OnlyDateFoldersAndRecordingNamesAreIndexed) {
  const std::string root = Scratch("hand_made");
  // Recordings, in the order the index must list them.
  const std::vector<std::string> recordings = {
      "2011-02-28/F23595900N100.asf", "2011-03-01/F00000000N100.asf", "2011-03-01/F00000000N200.asf",
      "2011-03-01/F09300000A100.asf", "2011-03-01/F10000000N100.asf", "2011-03-10/F08000000N400.asf",
  };
  for (const std::string& r : recordings) Touch(root + "/" + r);
  // Names that are not date folders or recordings, hidden names, empty folders.
  for (const char* other : {"2011-3-01/F10000000N100.asf", "20110301xx/F10000000N100.asf",
                            ".2011-03-0/F10000000N100.asf", "2011-03-01/F100000N10.asf", "2011-03-01/G10000000N100.asf",
                            "2011-03-01/F10000000N100.asx", "2011-03-01/.F10000000N10.asf", "2011-03-01/F10000000N1000.asf",
                            "2011-03-01/notes.txt", "F10000000N100.asf"}) {
    Touch(root + "/" + other);
  }
  fs::create_directories(root + "/2011-03-05");
  fs::create_directories(root + "/2011-03-01/F10100000N100.asf");  // a folder with a recording's name
  Touch(root + "/2011-03-07");                                    // a file with a date folder's name
  // It lies where the new index goes, so the comparison below also fails if old content survives
  // or is appended to.
  std::ofstream(root + "/index0.conf") << "a stale index that is no index at all";

  char indexPath[TOLBEX_INDEX_PATH_SIZE];
  // The root is passed with a trailing slash, yet the path that comes back must have a single one
  // before index0.conf.
  ASSERT_EQ(Tolbex_CreateIndexFileBySort((root + "/").c_str(), indexPath), 1);
  EXPECT_EQ(std::string(indexPath), root + "/index0.conf");
  std::vector<std::string> expected;
  for (const std::string& r : recordings) expected.push_back("/sd/" + r);
  EXPECT_EQ(IndexedPaths(indexPath), expected);

  // An empty card gives a header alone.
  const std::string empty = Scratch("empty_card");
  // A date folder without recordings adds no record, so the file is exactly the 100 header bytes.
  fs::create_directories(empty + "/2011-03-01");
  ASSERT_EQ(Tolbex_CreateIndexFileBySort(empty.c_str(), indexPath), 1);
  EXPECT_EQ(ReadBytes(indexPath).size(), 100u);
}

TEST(CardIndexTest, BadRootsAreRefusedWithoutTouchingTheBuffer) {
  // Eight bytes more than the export may use: the check of the '#' fill at the end also catches a
  // write past the buffer's stated size.
  char indexPath[TOLBEX_INDEX_PATH_SIZE + 8];
  std::memset(indexPath, '#', sizeof indexPath);
  EXPECT_EQ(Tolbex_CreateIndexFileBySort(nullptr, indexPath), 0);
  EXPECT_EQ(Tolbex_CreateIndexFileBySort("/tmp", nullptr), 0);
  EXPECT_EQ(Tolbex_CreateIndexFileBySort("", indexPath), 0);
  EXPECT_EQ(Tolbex_CreateIndexFileBySort((Scratch("missing") + "/nowhere").c_str(), indexPath), 0);
  // Scratch() leaves nothing at this path, so Touch() can put a regular file where a root folder
  // is expected.
  const std::string file = Scratch("plain_file");
  Touch(file);
  EXPECT_EQ(Tolbex_CreateIndexFileBySort(file.c_str(), indexPath), 0);

  // A root whose index path does not fit in 260 characters.
  std::string deep = Scratch("deep");
  while (deep.size() < 255) deep += "/folder";
  // The folder itself exists, so length is the reason for the refusal: at least 255 characters
  // plus the 12 of /index0.conf make 267.
  fs::create_directories(deep);
  EXPECT_EQ(Tolbex_CreateIndexFileBySort(deep.c_str(), indexPath), 0);
  EXPECT_FALSE(fs::exists(deep + "/index0.conf"));
  // 512 characters without a terminator.
  std::vector<char> unterminated(512, 'a');
  EXPECT_EQ(Tolbex_CreateIndexFileBySort(unterminated.data(), indexPath), 0);
  for (char c : indexPath) ASSERT_EQ(c, '#');

  char path[TOLBEX_RECORDING_PATH_SIZE];
  EXPECT_EQ(Tolbex_FindIndexRecording(nullptr, "/tmp", nullptr, 0, 0, 0, path, nullptr, nullptr), 0);
  // The file holds one byte, too little for an index header.
  EXPECT_EQ(Tolbex_FindIndexRecording((file).c_str(), "/tmp", nullptr, 0, 0, 0, path, nullptr, nullptr), 0);
  EXPECT_EQ(Tolbex_FindIndexRecording((file).c_str(), "/tmp", nullptr, 0, 0, 0, nullptr, nullptr, nullptr), 0);
}

// Index job

struct JobEntry {
  int channel;
  TOLBEX_TIME time;
  int flagged;
};

// An index file read back. The flag starts false, so a file too short to parse counts as
// unterminated.
struct JobOutput {
  TOLBEX_TIME lastAdded, firstAdded;
  std::vector<JobEntry> entries;
  bool terminated = false;
};

// Takes six 32-bit values, 24 bytes in all, and sets the last member to 0 because the stored form
// is read without it.
TOLBEX_TIME LoadTime(const uint8_t* p) {
  return TOLBEX_TIME{Load32(p), Load32(p + 4), Load32(p + 8), Load32(p + 12), Load32(p + 16), Load32(p + 20), 0};
}

// The layout is 64 bytes of header, entries of 66 bytes and a 4-byte end mark, so an index without
// entries is 68 bytes long. Two entries make 200 bytes: (200 - 68) / 66 = 2.
JobOutput ReadJobOutput(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadBytes(path);
  JobOutput out;
  EXPECT_GE(bytes.size(), 68u);
  if (bytes.size() < 68) return out;
  EXPECT_EQ((bytes.size() - 68) % 66, 0u);
  out.lastAdded = LoadTime(bytes.data());
  // The second time starts at 32 although the first is read from 24 bytes; the 8 bytes between
  // them are skipped.
  out.firstAdded = LoadTime(bytes.data() + 32);
  // The end mark is left out of the range, or its bytes could be taken for part of an entry. With
  // 200 bytes the entries start at 64 and 130, and the second ends at 196.
  for (size_t at = 64; at + 66 <= bytes.size() - 4; at += 66) {
    const uint8_t* e = &bytes[at];
    EXPECT_EQ(e[0] | e[1] << 8, 0xEEEE);
    // The time starts at the odd offset 7, which is why values are put together from bytes and not
    // read through an int pointer.
    out.entries.push_back(JobEntry{e[6], LoadTime(e + 7), e[39]});
  }
  // Load32 gives a negative number for this mark, so it is compared as unsigned.
  out.terminated = static_cast<uint32_t>(Load32(&bytes[bytes.size() - 4])) == 0xEFFFFFFFu;
  return out;
}

// Lays the paths out as the job expects them: fixed-size fields back to back, with path i starting
// at i * TOLBEX_JOB_PATH_SIZE.
std::vector<char> PathFields(const std::vector<std::string>& paths) {
  std::vector<char> fields(paths.size() * TOLBEX_JOB_PATH_SIZE, 0);
  for (size_t i = 0; i < paths.size(); ++i) {
    // snprintf cuts a path that is too long and still ends it with a zero, so a field made here is
    // terminated.
    std::snprintf(&fields[i * TOLBEX_JOB_PATH_SIZE], TOLBEX_JOB_PATH_SIZE, "%s", paths[i].c_str());
  }
  return fields;
}

// The job's index stores the year within its century, so 2011 in the clock must match 11 in the
// entry.
bool SameClock(const TOLBEX_TIME& t, const samplecard::Clock& c) {
  return t.year == c.year % 100 && t.month == c.month && t.day == c.day && t.hour == c.hour && t.minute == c.minute &&
         t.second == c.second;
}

TEST(IndexJobTest, IndexesTheKeyFramesOfEverySourceWithProgress) {
  const std::string folder = Scratch("job");
  fs::create_directories(folder);
  samplecard::KeyStreamOptions first;
  first.start = samplecard::Clock{2011, 3, 1, 10, 0, 0};
  first.seconds = 12;
  samplecard::KeyStreamOptions second = first;
  // The second source starts where the 12 seconds of the first end, so the two do not overlap.
  second.start = samplecard::Clock{2011, 3, 1, 10, 0, 12};
  second.seconds = 16;
  second.damaged = true;
  second.flagged = true;
  std::vector<samplecard::Clock> firstKeys, secondKeys;
  const std::string a = folder + "/a.car", b = folder + "/b.car", out = folder + "/out.idx";
  // The writer reports the key frames that can be found, and those lists are what the index is
  // compared with below.
  ASSERT_TRUE(samplecard::WriteKeyHeaderStream(a, first, &firstKeys));
  ASSERT_TRUE(samplecard::WriteKeyHeaderStream(b, second, &secondKeys));
  ASSERT_LT(secondKeys.size(), 16u) << "the damage hides key frames";

  TOLBEX_HWND window = TolbexHost_CreateWindow(0, 0, 16, 16);
  const std::vector<char> fields = PathFields({a, b});
  TOLBEX_HANDLE job = Tolbex_StartCreateFileIndex(fields.data(), 2, out.c_str(), window, kProgress);
  ASSERT_NE(job, nullptr);
  // The refusal holds even with a different output path, as long as the first job has not been
  // stopped.
  EXPECT_EQ(Tolbex_StartCreateFileIndex(fields.data(), 2, (folder + "/other.idx").c_str(), window, kProgress),
            nullptr)
      << "one job at a time";
  // Progress until the time reached is the earliest start.
  std::vector<std::pair<intptr_t, intptr_t>> progress;
  TOLBEX_HOST_MESSAGE m;
  // Also ends when no message arrives in time; the comparison of the last progress value with the
  // span then fails the test.
  while (TolbexHost_WaitMessage(window, &m, 10000) == 1) {
    if (m.message != kProgress) continue;
    progress.emplace_back(static_cast<intptr_t>(m.wParam), m.lParam);
    // wParam carries the whole span and lParam how far the walk has come, so the job is through
    // once they meet.
    if (m.lParam >= static_cast<intptr_t>(m.wParam)) break;
  }
  // The output is read after the stop, not before, so that the job is no longer at work on it.
  EXPECT_EQ(Tolbex_StopCreateFileIndex(job), 1);
  EXPECT_EQ(Tolbex_StopCreateFileIndex(job), 0) << "a stopped job is gone";

  ASSERT_FALSE(progress.empty());
  for (size_t i = 0; i < progress.size(); ++i) {
    // The span must stay the same in all messages, while the position must rise strictly, without
    // repeats.
    EXPECT_EQ(progress[i].first, progress[0].first);
    if (i > 0) {
      EXPECT_GT(progress[i].second, progress[i - 1].second);
    }
  }
  // The span of sources timed from their lengths: the longer one, 15 or 16 s
  // of pictures once the damage is taken out.
  EXPECT_GE(progress[0].first, 15);
  EXPECT_LE(progress[0].first, 16);
  EXPECT_EQ(progress.back().second, progress[0].first);

  const JobOutput o = ReadJobOutput(out);
  EXPECT_TRUE(o.terminated);
  // An assertion, because the loops below index the entries by the sizes of both lists.
  ASSERT_EQ(o.entries.size(), firstKeys.size() + secondKeys.size());
  // Written from the entry added last: the second source ascending, then the first.
  for (size_t i = 0; i < secondKeys.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(SameClock(o.entries[i].time, secondKeys[i]));
    EXPECT_EQ(o.entries[i].channel, 1);
    EXPECT_EQ(o.entries[i].flagged, 1);
  }
  for (size_t i = 0; i < firstKeys.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(SameClock(o.entries[secondKeys.size() + i].time, firstKeys[i]));
    EXPECT_EQ(o.entries[secondKeys.size() + i].flagged, 0);
  }
  // Sources are walked in turn, each from its end.
  EXPECT_TRUE(SameClock(o.lastAdded, secondKeys.front()));
  EXPECT_TRUE(SameClock(o.firstAdded, firstKeys.back()));
}

TEST(IndexJobTest, AStopInTheMiddleWritesWhatWasFound) {
  const std::string folder = Scratch("job_stop");
  fs::create_directories(folder);
  samplecard::KeyStreamOptions o;
  o.seconds = 600;
  o.pictureBytes = 8000;  // about 15 MB: several blocks
  const std::string source = folder + "/long.car", out = folder + "/out.idx";
  std::vector<samplecard::Clock> keys;
  ASSERT_TRUE(samplecard::WriteKeyHeaderStream(source, o, &keys));
  const std::vector<char> fields = PathFields({source});
  TOLBEX_HWND window = TolbexHost_CreateWindow(0, 0, 16, 16);
  TOLBEX_HANDLE job = Tolbex_StartCreateFileIndex(fields.data(), 1, out.c_str(), window, kProgress);
  ASSERT_NE(job, nullptr);
  TOLBEX_HOST_MESSAGE m;
  ASSERT_EQ(TolbexHost_WaitMessage(window, &m, 10000), 1) << "the walk has begun";
  // Stops right after the first progress message, while much of the long source may still be
  // unread.
  ASSERT_EQ(Tolbex_StopCreateFileIndex(job), 1);
  const JobOutput r = ReadJobOutput(out);
  EXPECT_TRUE(r.terminated);
  ASSERT_FALSE(r.entries.empty());
  // Keeps the unsigned subtraction below from wrapping around.
  ASSERT_LE(r.entries.size(), keys.size());
  // The entries found are the last key frames, ascending.
  const size_t skipped = keys.size() - r.entries.size();
  for (size_t i = 0; i < r.entries.size(); ++i) ASSERT_TRUE(SameClock(r.entries[i].time, keys[skipped + i])) << i;
}

TEST(IndexJobTest, BadSourcesAreRefused) {
  const std::string folder = Scratch("job_bad");
  fs::create_directories(folder);
  samplecard::KeyStreamOptions o;
  o.seconds = 2;
  const std::string good = folder + "/good.car", out = folder + "/out.idx";
  ASSERT_TRUE(samplecard::WriteKeyHeaderStream(good, o, nullptr));
  // Eleven real fields back the counts of 11 and 10, so the count alone is the reason for those
  // refusals.
  const std::vector<char> eleven = PathFields(std::vector<std::string>(11, good));
  EXPECT_EQ(Tolbex_StartCreateFileIndex(eleven.data(), 11, out.c_str(), nullptr, 0), nullptr);
  EXPECT_EQ(Tolbex_StartCreateFileIndex(eleven.data(), 10, out.c_str(), nullptr, 0), nullptr) << "the job takes 9";
  EXPECT_EQ(Tolbex_StartCreateFileIndex(eleven.data(), -1, out.c_str(), nullptr, 0), nullptr);
  EXPECT_EQ(Tolbex_StartCreateFileIndex(nullptr, 1, out.c_str(), nullptr, 0), nullptr);
  const std::vector<char> one = PathFields({good});
  EXPECT_EQ(Tolbex_StartCreateFileIndex(one.data(), 1, nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(Tolbex_StartCreateFileIndex(one.data(), 1, (folder + "/no/such/folder/out").c_str(), nullptr, 0),
            nullptr);
  // One source that cannot be found refuses the whole job, even though the one before it is good.
  const std::vector<char> missing = PathFields({good, folder + "/missing.car"});
  EXPECT_EQ(Tolbex_StartCreateFileIndex(missing.data(), 2, out.c_str(), nullptr, 0), nullptr);
  std::vector<char> unterminated = one;
  // Overwrites the terminator and all the padding, so the field has no zero byte within its size.
  std::fill(unterminated.begin() + static_cast<long>(good.size()), unterminated.end(), 'x');
  EXPECT_EQ(Tolbex_StartCreateFileIndex(unterminated.data(), 1, out.c_str(), nullptr, 0), nullptr);
  // A refused start must not leave an output file behind, not even an empty one.
  EXPECT_FALSE(fs::exists(out));
  EXPECT_EQ(Tolbex_StopCreateFileIndex(nullptr), 0);
  // The address of a local is not null but was never given out as a job, so it must be refused as
  // well.
  int notAJob = 0;
  EXPECT_EQ(Tolbex_StopCreateFileIndex(&notAJob), 0);

  // Nine sources are taken; a job without sources writes an empty index.
  const std::vector<char> nine = PathFields(std::vector<std::string>(9, good));
  TOLBEX_HANDLE job = Tolbex_StartCreateFileIndex(nine.data(), 9, out.c_str(), nullptr, 0);
  ASSERT_NE(job, nullptr);
  // This job has to be stopped before the next start, since two cannot run together.
  EXPECT_EQ(Tolbex_StopCreateFileIndex(job), 1);
  job = Tolbex_StartCreateFileIndex(nullptr, 0, out.c_str(), nullptr, 0);
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(Tolbex_StopCreateFileIndex(job), 1);
  // Both jobs wrote to the same path, so finding no entries also shows that the second replaced
  // the output of the first.
  const JobOutput empty = ReadJobOutput(out);
  EXPECT_TRUE(empty.terminated);
  EXPECT_TRUE(empty.entries.empty());
}

}  // namespace
