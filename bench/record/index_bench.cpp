// A card of 25 days x 4 channels x 100 recordings (10,000 names; one
// 10-minute recording every 14 minutes per channel, every name a hard link to
// the same ASF file), made once in /tmp. The index searches answer the same
// random questions by the record-by-record walk, which measures every
// candidate on the way, and by the quick search; the card scan is timed
// against `find ROOT -name 'F*.asf' | sort`. Before timing, the quick search
// must give the walk's answer to every question, and the index the scan
// writes must list the recordings find | sort lists, in its order.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "asf_writer.h"
#include "bench_support.h"
#include "base/time_record.h"
#include "record/card_index.h"
#include "record/index_file.h"

namespace {

namespace fs = std::filesystem;
using tolbex::base::TimeRecord;
using tolbex::record::IndexFile;

// Names are appended straight to this, so it must end in a slash; kFindSort cuts that slash off.
// MakeCard deletes the whole folder before it builds a card.
const std::string kRoot = "/tmp/tolbex_index_bench_10000/";
constexpr int kDays = 25;
constexpr int kPerDay = 100;
// Seconds from one start to the next. The last recording of a day starts at 99 * 840 = 83,160 s,
// 23:06:00, and ends at 23:16:00, so none crosses midnight; the 240 s left between recordings let
// questions fall into gaps.
constexpr int kSpacing = 840;
constexpr int kLength = 600;

constexpr int kQuestions = 40;
// The quick search's rounds cycle through the questions this many times.
constexpr int kQuickTurns = 100;
const std::string kFindSort = "find " + kRoot.substr(0, kRoot.size() - 1) + " -name 'F*.asf' | LC_ALL=C sort";

// Two frames are enough to span the length: one at 0 ms and one at 600 * 1000 - 40 = 599,960 ms,
// whose 40 ms end at 600,000 ms.
bool WriteRecording(const std::string& path) {
  AsfWriter writer = nullptr;
  uint32_t video = 0;
  if (ASF_CreateWriter(&writer, path.c_str(), nullptr) != ASF_OK) return false;
  const uint8_t picture[64] = {};
  bool ok = ASF_AddVideoStream(writer, ASF_FOURCC('H', '2', '6', '4'), 352, 288, nullptr, 0, &video) == ASF_OK &&
            ASF_WriteFrame(writer, video, 0, 40, picture, sizeof picture, 1) == ASF_OK &&
            ASF_WriteFrame(writer, video, kLength * 1000 - 40, 40, picture, sizeof picture, 1) == ASF_OK;
  // The close stands first so that a failed write can't short-circuit it and leave the writer
  // open.
  return ASF_CloseWriter(writer) == ASF_OK && ok;
}

// The outcome is kept in made: -1 before the first call, 0 after a failure, 1 when the card
// stands. It drops to 0 before any work, so an early return is remembered and not retried. An
// index0.conf from an earlier run means the card is reused as it is; after a change to the card's
// constants the folder must be deleted.
bool MakeCard() {
  static int made = -1;
  if (made >= 0) return made == 1;
  made = 0;
  const std::string master = kRoot + "master.bin";
  if (!fs::exists(kRoot + "index0.conf")) {
    // Clears a half-made card, since create_hard_link throws on a name that already exists.
    fs::remove_all(kRoot);
    fs::create_directories(kRoot);
    if (!WriteRecording(master)) return false;
    for (int day = 1; day <= kDays; ++day) {
      char folder[32];
      std::snprintf(folder, sizeof folder, "2011-03-%02d", day);
      fs::create_directories(kRoot + folder);
      for (int i = 0; i < kPerDay; ++i) {
        const int s = i * kSpacing;
        for (int channel = 1; channel <= 4; ++channel) {
          char name[48];
          // For i = 7 and channel 2, s is 5,880, giving F01380000N200.asf: 01:38:00, N because 7
          // isn't a multiple of 5, then the channel.
          std::snprintf(name, sizeof name, "F%02d%02d%02d00%c%d00.asf", s / 3600, s / 60 % 60, s % 60,
                        i % 5 ? 'N' : 'A', channel);
          fs::create_hard_link(master, kRoot + folder + "/" + name);
        }
      }
    }
    char indexPath[IndexFile::kIndexPathSize];
    if (!tolbex::record::BuildCardIndex(kRoot.c_str(), indexPath, sizeof indexPath)) return false;
  }
  made = 1;
  return true;
}

struct Question {
  TimeRecord time;
  int channel;
  int kind;
  bool forward;
};

// The fixed seed gives the same questions in every run. The value at is a second within the card's
// 25 days: 100,000 becomes 2011-03-02 03:46:40. The braces evaluate their items left to right, so
// the order of the random draws is fixed too.
std::vector<Question> Questions(int count) {
  std::mt19937 random(42);
  std::vector<Question> questions;
  for (int i = 0; i < count; ++i) {
    const int at = static_cast<int>(random() % (kDays * 86400));
    questions.push_back(Question{TimeRecord{2011, 3, 1 + at / 86400, at % 86400 / 3600, at % 3600 / 60, at % 60, 0},
                                 static_cast<int>(random() % 5), static_cast<int>(random() % 3), random() % 2 == 0});
  }
  return questions;
}

const std::vector<Question>& TheQuestions() {
  static const std::vector<Question> questions = Questions(kQuestions);
  return questions;
}

struct Answer {
  int found = 0;
  std::string path;
  TimeRecord start{}, end{};
  // The times are compared byte by byte; both start zeroed, so times that neither search sets come
  // out equal.
  bool operator==(const Answer& o) const {
    return found == o.found && path == o.path && std::memcmp(&start, &o.start, sizeof start) == 0 &&
           std::memcmp(&end, &o.end, sizeof end) == 0;
  }
};

// The zeroed buffer makes the path an empty string if the search writes nothing.
Answer Ask(IndexFile* index, const Question& q, bool walk) {
  char path[IndexFile::kLocalPathSize] = {};
  Answer a;
  a.found = walk ? index->FindRecordingByWalk(path, sizeof path, &q.time, q.channel, q.kind, q.forward, &a.start, &a.end)
                 : index->FindRecording(path, sizeof path, &q.time, q.channel, q.kind, q.forward, &a.start, &a.end);
  a.path = path;
  return a;
}

// MakeCard must come first, as it puts the index there to open. The count, 25 * 100 * 4 = 10,000,
// turns away an index of a different size.
bool OpenIndex(IndexFile* index) {
  return MakeCard() && index->Open((kRoot + IndexFile::kFileName).c_str()) && index->SetRoot(kRoot.c_str()) &&
         index->Records().size() == static_cast<size_t>(kDays * kPerDay * 4);
}

// One search an iteration, the questions in turn.
void Search(benchmark::State& state, bool walk) {
  IndexFile index;
  if (!OpenIndex(&index)) {
    state.SkipWithError("cannot open the index");
    return;
  }
  size_t next = 0;
  int64_t found = 0;
  for (auto _ : state) {
    found += Ask(&index, TheQuestions()[next], walk).found;
    next = (next + 1) % TheQuestions().size();
  }
  state.counters["found"] = static_cast<double>(found) / static_cast<double>(state.iterations());
}

void BM_SearchByWalk(benchmark::State& state) { Search(state, true); }
void BM_QuickSearch(benchmark::State& state) { Search(state, false); }

void BM_CardScan(benchmark::State& state) {
  // The first call may build the card, so it stays outside the timed loop.
  if (!MakeCard()) {
    state.SkipWithError("cannot make the card");
    return;
  }
  for (auto _ : state) {
    char indexPath[IndexFile::kIndexPathSize];
    if (!tolbex::record::BuildCardIndex(kRoot.c_str(), indexPath, sizeof indexPath)) {
      state.SkipWithError("the scan failed");
      return;
    }
  }
}

void BM_FindSort(benchmark::State& state) {
  if (!MakeCard()) {
    state.SkipWithError("cannot make the card");
    return;
  }
  const std::string command = kFindSort + " > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("find | sort failed");
      return;
    }
  }
}

// "YYYY-MM-DD/name" of a path.
std::string DateAndName(const fs::path& path) { return (path.parent_path().filename() / path.filename()).string(); }

void Check(tolbex::bench::OutputChecks* checks) {
  IndexFile index;
  if (!OpenIndex(&index)) {
    checks->Report(false, "the card", "cannot make it or open its index");
    return;
  }
  int differing = 0;
  for (const Question& q : TheQuestions()) differing += !(Ask(&index, q, false) == Ask(&index, q, true));
  checks->Report(differing == 0, "quick search against the record-by-record walk",
                 std::to_string(differing) + " of " + std::to_string(kQuestions) + " answers differ");
  index.Close();

  char indexPath[IndexFile::kIndexPathSize];
  std::vector<std::string> indexed, found;
  // The card may come from an earlier run, so the index is built anew to test what the present
  // scan writes. If a step fails, indexed stays empty and the last check fails.
  if (tolbex::record::BuildCardIndex(kRoot.c_str(), indexPath, sizeof indexPath) && index.Open(indexPath) &&
      index.SetRoot(kRoot.c_str())) {
    for (const IndexFile::Record& r : index.Records()) {
      char local[IndexFile::kLocalPathSize];
      if (r.bInUse && index.LocalPath(r.devicePath.c_str(), local, sizeof local)) indexed.push_back(DateAndName(local));
    }
  }
  std::istringstream lines(tolbex::bench::CommandOutput(kFindSort));
  for (std::string line; std::getline(lines, line);) found.push_back(DateAndName(line));
  size_t same = 0;
  while (same < indexed.size() && same < found.size() && indexed[same] == found[same]) ++same;
  // Two empty lists would be equal, so an empty find result has to fail by itself.
  checks->Report(!found.empty() && indexed == found, "recordings the card scan indexes against find | sort's",
                 std::to_string(indexed.size()) + " and " + std::to_string(found.size()) + " names, the first " +
                     std::to_string(same) + " the same");
}

// The iterations are multiples of kQuestions: the walk asks each question once a round and the
// quick search each one 100 times, so both times and both found counters cover the same mix.
BENCHMARK(BM_SearchByWalk)->Iterations(kQuestions)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QuickSearch)->Iterations(kQuestions * kQuickTurns)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_CardScan)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FindSort)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// The benchmark names in the comparisons must be those of the registered functions, or the pair is
// reported as not measured.
int main(int argc, char** argv) {
  tolbex::bench::OutputChecks checks;
  Check(&checks);
  return tolbex::bench::RunAgainstPeer(
      argc, argv, checks,
      "the record-by-record walk (searches); the command " + kFindSort + " (card scan)",
      {{"index search over 10,000 records, per search", "BM_QuickSearch", "BM_SearchByWalk", ">= 50"},
       {"card scan of 10,000 names", "BM_CardScan", "BM_FindSort", ">= 0.5"}});
}
