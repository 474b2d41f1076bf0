// A card of 25 days x 4 channels x 100 recordings (10,000 names; one
// 10-minute recording every 14 minutes per channel, every name a hard link to
// the same ASF file), made once in /tmp. The index searches answer the same
// random questions by the record-by-record walk and by the quick search; the
// card scan is timed against `find ROOT -name 'F*.asf' | sort`.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "asf_writer.h"
#include "base/time_record.h"
#include "record/card_index.h"
#include "record/index_file.h"

namespace {

namespace fs = std::filesystem;
using tolbex::base::TimeRecord;
using tolbex::record::IndexFile;

const std::string kRoot = "/tmp/tolbex_index_bench_10000/";
constexpr int kDays = 25;
constexpr int kPerDay = 100;
constexpr int kSpacing = 840;
constexpr int kLength = 600;

double g_walkSeconds = 0, g_quickSeconds = 0, g_scanSeconds = 0, g_findSeconds = 0;

bool WriteRecording(const std::string& path) {
  AsfWriter writer = nullptr;
  uint32_t video = 0;
  if (ASF_CreateWriter(&writer, path.c_str(), nullptr) != ASF_OK) return false;
  const uint8_t picture[64] = {};
  bool ok = ASF_AddVideoStream(writer, ASF_FOURCC('H', '2', '6', '4'), 352, 288, nullptr, 0, &video) == ASF_OK &&
            ASF_WriteFrame(writer, video, 0, 40, picture, sizeof picture, 1) == ASF_OK &&
            ASF_WriteFrame(writer, video, kLength * 1000 - 40, 40, picture, sizeof picture, 1) == ASF_OK;
  return ASF_CloseWriter(writer) == ASF_OK && ok;
}

bool MakeCard() {
  static int made = -1;
  if (made >= 0) return made == 1;
  made = 0;
  const std::string master = kRoot + "master.bin";
  if (!fs::exists(kRoot + "index0.conf")) {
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

void Search(benchmark::State& state, bool walk, double* seconds) {
  if (!MakeCard()) {
    state.SkipWithError("cannot make the card");
    return;
  }
  IndexFile index;
  if (!index.Open((kRoot + "index0.conf").c_str()) || !index.SetRoot(kRoot.c_str()) ||
      index.Records().size() != static_cast<size_t>(kDays * kPerDay * 4)) {
    state.SkipWithError("cannot open the index");
    return;
  }
  const std::vector<Question> questions = Questions(static_cast<int>(state.range(0)));
  double total = 0;
  int64_t found = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (const Question& q : questions) {
      char path[IndexFile::kLocalPathSize];
      TimeRecord s, e;
      found += walk ? index.FindRecordingByWalk(path, sizeof path, &q.time, q.channel, q.kind, q.forward, &s, &e)
                    : index.FindRecording(path, sizeof path, &q.time, q.channel, q.kind, q.forward, &s, &e);
    }
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  *seconds = total / static_cast<double>(state.iterations()) / static_cast<double>(questions.size());
  state.counters["us_per_search"] = *seconds * 1e6;
  state.counters["found"] = static_cast<double>(found) / static_cast<double>(state.iterations());
}

void BM_SearchByWalk(benchmark::State& state) { Search(state, true, &g_walkSeconds); }
void BM_QuickSearch(benchmark::State& state) { Search(state, false, &g_quickSeconds); }

void BM_CardScan(benchmark::State& state) {
  if (!MakeCard()) {
    state.SkipWithError("cannot make the card");
    return;
  }
  double total = 0;
  for (auto _ : state) {
    char indexPath[IndexFile::kIndexPathSize];
    const auto start = std::chrono::steady_clock::now();
    if (!tolbex::record::BuildCardIndex(kRoot.c_str(), indexPath, sizeof indexPath)) {
      state.SkipWithError("the scan failed");
      return;
    }
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  g_scanSeconds = total / static_cast<double>(state.iterations());
}

void BM_FindSort(benchmark::State& state) {
  if (!MakeCard()) {
    state.SkipWithError("cannot make the card");
    return;
  }
  const std::string command = "find " + kRoot + " -name 'F*.asf' | sort > /dev/null";
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("find | sort failed");
      return;
    }
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  g_findSeconds = total / static_cast<double>(state.iterations());
}

BENCHMARK(BM_SearchByWalk)->Arg(8)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QuickSearch)->Arg(400)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CardScan)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FindSort)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_walkSeconds > 0 && g_quickSeconds > 0) {
    std::printf("index search over 10,000 records: walk %.1f ms, quick %.1f us: %.0fx faster (goal >= 50x)\n",
                g_walkSeconds * 1e3, g_quickSeconds * 1e6, g_walkSeconds / g_quickSeconds);
  }
  if (g_scanSeconds > 0 && g_findSeconds > 0) {
    std::printf("card scan of 10,000 names %.1f ms, find | sort %.1f ms: ratio %.2f (goal >= 0.5)\n",
                g_scanSeconds * 1e3, g_findSeconds * 1e3, g_findSeconds / g_scanSeconds);
  }
  return 0;
}
