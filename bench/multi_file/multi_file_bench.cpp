// multi_file_bench [SECONDS]: a card of four 704 x 576 channels (two 30-second
// recordings each, made once in /tmp) played at normal speed for SECONDS
// (default 60) by the multi-file player and by four single-file players, each
// in a child process of its own (CPU time per second played and peak RSS from
// the child's resource usage). The multi-file run samples, every 5 ms, the
// picture time each channel shows and reports the spread (latest - earliest)
// over the run: at normal speed across the file change at 30 s, at speed
// levels 2 and 4 (every picture, 250 and 62.5 ms apart), and after seeks.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "playback/file_player.h"
#include "playback/multi_file_player.h"
#include "sample_card.h"
#include "tolbex_host.h"

extern char** environ;

namespace {

using tolbex::base::TimeRecord;
using tolbex::playback::FilePlayer;
using tolbex::playback::MultiFilePlayer;
using Clock = std::chrono::steady_clock;

const std::string kCard = "/tmp/tolbex_multi_file_bench_704x576";

bool MakeCard() {
  struct stat st {};
  if (stat((kCard + "/index0.conf").c_str(), &st) == 0) return true;
  samplecard::CardOptions o;
  o.filesPerChannel = 2;
  o.secondsPerFile = 30;
  o.width = 704;
  o.height = 576;
  o.recorderFiles = false;
  std::printf("making the card in %s\n", kCard.c_str());
  return samplecard::WriteCard(kCard, o, nullptr);
}

double Microseconds(const TimeRecord& t) {
  return static_cast<double>(tolbex::base::ToTimeT(t)) * 1e6 + static_cast<double>(t.subSecond);
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

void Sleep(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

// The spread of the four channels' shown picture times while playing for
// seconds; samples within a second of a seek are left out.
struct Spread {
  std::vector<double> normal, level2, level4, seeks;
};

void Report(const char* what, const std::vector<double>& spread) {
  std::printf("  %-16s p50 %6.1f ms  p99 %6.1f ms  (%zu samples)\n", what, Percentile(spread, 0.5) / 1000,
              Percentile(spread, 0.99) / 1000, spread.size());
}

void Sample(MultiFilePlayer& m, double seconds, std::vector<double>* out) {
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < end) {
    double lo = 1e300, hi = -1e300;
    int n = 0;
    for (int k = 0; k < 4; ++k) {
      std::shared_ptr<FilePlayer> p = m.SlotPlayer(k);
      TimeRecord t;
      if (!p || !p->Decoder().ReadShownTime(&t)) continue;
      const double us = Microseconds(t);
      lo = std::min(lo, us);
      hi = std::max(hi, us);
      ++n;
    }
    if (n == 4) out->push_back(hi - lo);
    Sleep(0.005);
  }
}

// The card's timeline opened and started in a 2 x 2 layout of 704 x 576 windows.
bool OpenInFourWindows(MultiFilePlayer& m) {
  if (!m.OpenEx(kCard.c_str(), "", 0, 1)) return false;
  TOLBEX_HWND windows[4];
  for (int k = 0; k < 4; ++k) windows[k] = TolbexHost_CreateWindow((k % 2) * 704, (k / 2) * 576, 704, 576);
  TolbexHost_SetScreenSize(1408, 1152);
  return m.Start(windows) != 0;
}

int RunMulti(double seconds) {
  MultiFilePlayer m;
  if (!OpenInFourWindows(m)) return 1;
  Spread s;
  // Normal speed through the file change at 30 s (half the run when shorter).
  Sample(m, seconds * 0.55, &s.normal);
  m.SetSpeed(2);
  Sample(m, seconds * 0.1, &s.level2);
  m.SetSpeed(4);
  Sample(m, seconds * 0.1, &s.level4);
  m.SetSpeed(0);
  TimeRecord start, end;
  m.GetTimeRange(&start, &end);
  for (int i = 0; i < 3; ++i) {
    m.SeekOffset(5 + 20 * i);
    Sleep(1);
    Sample(m, seconds * 0.25 / 3 - 1, &s.seeks);
  }
  m.Close();
  std::printf("channels in step (shown picture times, latest - earliest; goal p99 <= 40 ms):\n");
  Report("normal speed", s.normal);
  Report("speed level 2", s.level2);
  Report("speed level 4", s.level4);
  Report("after seeks", s.seeks);
  return 0;
}

// Normal speed only, for the comparison with the single-file players.
int RunMultiNormal(double seconds) {
  MultiFilePlayer m;
  if (!OpenInFourWindows(m)) return 1;
  Sleep(seconds);
  m.Close();
  return 0;
}

int RunSingles(double seconds) {
  std::vector<std::shared_ptr<FilePlayer>> players;
  for (int k = 0; k < 4; ++k) {
    char path[256];
    std::snprintf(path, sizeof path, "%s/2011-03-01/F10000000N%d00.asf", kCard.c_str(), k + 1);
    auto p = FilePlayer::Create();
    int32_t channels = 1, relative = 0;
    if (!p->OpenEx(path, &channels, &relative)) return 1;
    TOLBEX_HWND window = TolbexHost_CreateWindow((k % 2) * 704, (k / 2) * 576, 704, 576);
    p->SetHostSoundWish(1);
    if (!p->StartEx(window, nullptr, nullptr, nullptr)) return 1;
    p->OpenSoundEx(0);
    players.push_back(p);
  }
  TolbexHost_SetScreenSize(1408, 1152);
  Sleep(seconds);
  for (auto& p : players) {
    p->StopEx();
    p->Close();
    p->Shutdown();
  }
  return 0;
}

struct ChildResult {
  double cpuSeconds = -1;
  double peakMb = 0;
  std::string output;
};

ChildResult Child(const char* self, const char* mode, double seconds) {
  ChildResult r;
  int pipefd[2];
  if (pipe(pipefd) != 0) return r;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipefd[0]);
  const std::string secs = std::to_string(seconds);
  char* argv[] = {const_cast<char*>(self), const_cast<char*>("--child"), const_cast<char*>(mode),
                  const_cast<char*>(secs.c_str()), nullptr};
  pid_t pid;
  if (posix_spawn(&pid, self, &actions, nullptr, argv, environ) != 0) return r;
  close(pipefd[1]);
  char buffer[4096];
  ssize_t got;
  while ((got = read(pipefd[0], buffer, sizeof buffer)) > 0) r.output.append(buffer, static_cast<size_t>(got));
  close(pipefd[0]);
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return r;
  r.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
  r.peakMb = static_cast<double>(usage.ru_maxrss) / 1024.0;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::strcmp(argv[1], "--child") == 0) {
    const double seconds = std::atof(argv[3]);
    if (std::strcmp(argv[2], "multi") == 0) return RunMulti(seconds);
    if (std::strcmp(argv[2], "multinormal") == 0) return RunMultiNormal(seconds);
    return RunSingles(seconds);
  }
  const double seconds = argc >= 2 ? std::atof(argv[1]) : 60.0;
  if (!MakeCard()) {
    std::fprintf(stderr, "cannot make the card\n");
    return 1;
  }
  const ChildResult multi = Child("/proc/self/exe", "multi", seconds);
  // Both play the first 30-second files at normal speed for the same time.
  const double singleSeconds = std::min(seconds * 0.5, 29.0);
  const ChildResult normal = Child("/proc/self/exe", "multinormal", singleSeconds);
  const ChildResult singles = Child("/proc/self/exe", "singles", singleSeconds);
  if (multi.cpuSeconds < 0 || normal.cpuSeconds < 0 || singles.cpuSeconds < 0) {
    std::fprintf(stderr, "a child run failed\n%s", multi.output.c_str());
    return 1;
  }
  std::printf("%s", multi.output.c_str());
  const double multiCpu = normal.cpuSeconds / singleSeconds, singleCpu = singles.cpuSeconds / singleSeconds;
  std::printf("four channels: multi-file player %.3f CPU s per s, peak RSS %.1f MB; four file players %.3f CPU s "
              "per s, peak RSS %.1f MB: CPU ratio %.2f (goal <= 1.1), RSS %+.1f MB (goal <= +64)\n",
              multiCpu, normal.peakMb, singleCpu, singles.peakMb, multiCpu / singleCpu, normal.peakMb - singles.peakMb);
  return 0;
}
