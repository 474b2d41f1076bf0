// What every bench shares. A bench first makes its output and the peer's from
// the same input and compares them (OutputChecks); only when every check
// passes does RunAgainstPeer time anything: each benchmark runs in five
// rounds, the rounds of all benchmarks interleaved in a random order, and the
// ratios printed at the end are of the medians of those rounds, ours against
// the peer's of the same run.
#pragma once

#include <string>
#include <vector>

namespace tolbex::bench {

// The verdicts of the comparisons made before timing, each printed as made.
class OutputChecks {
 public:
  // Prints "check: <what>: <detail>: ok|DIFFERS"; one failure fails all.
  void Report(bool passed, const std::string& what, const std::string& detail);
  // The same for a measure that must reach a bound: "<value> (at least <bound>)".
  void AtLeast(double value, double bound, const std::string& what, const char* unit);
  bool Passed() const { return m_passed; }

 private:
  bool m_passed = true;
};

// What a shell command writes to its standard output; empty when it cannot run.
std::string CommandOutput(const std::string& command);

// Ours against the peer: the names of two registered benchmarks (with their
// arguments, "BM_Name/4096") whose median real times are compared.
struct Comparison {
  std::string label;
  std::string ours;
  std::string peer;
  std::string goal;  // printed beside the ratio when given, e.g. ">= 1.0"
};

// Prints the peer's settings, then, when the checks passed, runs the
// registered benchmarks (flags on the command line override the rounds) and
// prints each comparison as the peer's median time over ours: above 1, ours
// is faster. Returns the process's exit status: 1 when a check failed
// (nothing timed) or a compared benchmark has no time.
int RunAgainstPeer(int argc, char** argv, const OutputChecks& checks, const std::string& peerSettings,
                   const std::vector<Comparison>& comparisons);

}  // namespace tolbex::bench
