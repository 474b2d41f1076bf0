/*
 * Runs a benchmark program whose output is checked before it is timed. The checks print their
 * results and add up to one pass or fail, and RunAgainstPeer times nothing after a failure, so
 * they must be complete before it is called. Otherwise it runs the registered benchmarks through
 * MedianReporter, which keeps one time per benchmark name, and prints the speed ratio of each pair
 * that was measured.
 */
#include "bench_support.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>

namespace tolbex::bench {

void OutputChecks::Report(bool passed, const std::string& what, const std::string& detail) {
  std::printf("check: %s: %s: %s\n", what.c_str(), detail.c_str(), passed ? "ok" : "DIFFERS");
  std::fflush(stdout);
  // One failure sticks; a later pass can't undo it.
  m_passed = m_passed && passed;
}

void OutputChecks::AtLeast(double value, double bound, const std::string& what, const char* unit) {
  char detail[96];
  // Only the text is rounded: 49.96 against a bound of 50 prints as 50.0 and still fails.
  std::snprintf(detail, sizeof detail, "%.1f %s (at least %.1f)", value, unit, bound);
  Report(value >= bound, what, detail);
}

// An empty string also stands for a pipe that couldn't be opened, and the command's exit status is
// dropped.
std::string CommandOutput(const std::string& command) {
  std::string out;
  std::FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[65536];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  pclose(pipe);
  return out;
}

namespace {

// The console report, keeping each benchmark's real time per iteration: the
// median of its rounds, or its single run when only one round is asked for.
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // Leaves out the suffixes of the full name: BM_QuickSearch/iterations:4000/real_time is kept
      // as BM_QuickSearch, the name a Comparison gives.
      std::string name = run.run_name.function_name;
      if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
      if (run.run_type == Run::RT_Aggregate) {
        if (run.aggregate_name == "median") {
          m_times[name] = Seconds(run);
          m_fromMedian[name] = true;
        }
      } else if (!m_fromMedian[name]) {
        // A failed run is stored as 0, which RunAgainstPeer takes as not measured.
        m_times[name] = run.error_occurred ? 0.0 : Seconds(run);
      }
    }
  }
  // Seconds per iteration, whatever unit the benchmark reports in.
  static double Seconds(const Run& run) {
    return run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
  }
  double Time(const std::string& name) const {
    const auto found = m_times.find(name);
    return found == m_times.end() ? 0.0 : found->second;
  }

 private:
  std::map<std::string, double> m_times;
  std::map<std::string, bool> m_fromMedian;
};

}  // namespace

int RunAgainstPeer(int argc, char** argv, const OutputChecks& checks, const std::string& peerSettings,
                   const std::vector<Comparison>& comparisons) {
  std::printf("peer: %s\n", peerSettings.c_str());
  if (!checks.Passed()) {
    std::printf("the output differs from the peer's: nothing timed\n");
    return 1;
  }
  // The defaults go first so that the command line's flags win.
  std::vector<char*> args{argv[0]};
  std::string defaults[] = {"--benchmark_repetitions=5", "--benchmark_enable_random_interleaving=true",
                            "--benchmark_report_aggregates_only=true"};
  for (std::string& flag : defaults) args.push_back(flag.data());
  for (int k = 1; k < argc; ++k) args.push_back(argv[k]);
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  int status = 0;
  for (const Comparison& c : comparisons) {
    const double ours = reporter.Time(c.ours), peer = reporter.Time(c.peer);
    if (ours <= 0.0 || peer <= 0.0) {
      // A filter on the command line may have left one of the pair out.
      std::printf("%s: not measured\n", c.label.c_str());
      status = 1;
      continue;
    }
    // The slower of the two picks the unit for both, so 0.4 ms and 20 ms are both printed in ms.
    const bool micro = std::max(ours, peer) < 1e-3;
    const double scale = micro ? 1e6 : 1e3;
    const char* unit = micro ? "us" : "ms";
    // The ratio is peer over ours, so above 1 means ours is faster: 2 ms against 100 ms gives 50.
    // The goal is only printed and doesn't touch the status.
    std::printf("%s: ours %.4g %s, peer %.4g %s (medians): speed ratio %.2f%s%s%s\n", c.label.c_str(), ours * scale,
                unit, peer * scale, unit, peer / ours, c.goal.empty() ? "" : " (goal ", c.goal.c_str(), c.goal.empty() ? "" : ")");
  }
  return status;
}

}  // namespace tolbex::bench
