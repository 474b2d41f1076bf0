// Decoding 10 s of 48 kHz stereo Layer II and Layer III at 192 kbit/s (the
// recorder streams' 576-byte frames): ours frame by frame, libmpg123 from a
// feed of the whole stream, both to 16-bit PCM. After the run the speed of
// ours relative to libmpg123 is printed per layer (1.0 = as fast).
#include <benchmark/benchmark.h>
#include <mpg123.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "audio/mpeg_audio_decoder.h"
#include "audio/mpeg_audio_header.h"

namespace {

using tolbex::audio::MpegAudioDecoder;

struct Stream {
  std::vector<uint8_t> bytes;
  std::vector<std::pair<size_t, size_t>> frames;  // offset, length
};

Stream MakeStream(const std::string& codec, const std::string& muxer) {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("tolbex_mpeg_bench_" + std::to_string(std::hash<std::string>()(codec)));
  const std::string command =
      "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i \"aevalsrc=0.3*sin(2*PI*440*t)+0.1*sin(2*PI*3150*t)|"
      "0.3*sin(2*PI*1000*t)+0.1*sin(2*PI*6100*t):s=48000:d=10[a];anoisesrc=d=10:c=pink:r=48000:a=0.2,lowpass=f=14000[n];"
      "[a][n]amix=inputs=2:normalize=0,aformat=channel_layouts=stereo\" " +
      codec + " " + muxer + " \"" + path.string() + "\"";
  Stream s;
  if (std::system(command.c_str()) != 0) return s;
  std::ifstream in(path, std::ios::binary);
  s.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  std::filesystem::remove(path);
  size_t nPos = 0;
  while (nPos + 4 <= s.bytes.size()) {
    tolbex::audio::mpeg::MpegAudioHeader h;
    if (!tolbex::audio::mpeg::ParseMpegAudioHeader(&s.bytes[nPos], s.bytes.size() - nPos, &h) ||
        nPos + static_cast<size_t>(h.nFrameBytes) > s.bytes.size()) {
      ++nPos;
      continue;
    }
    s.frames.emplace_back(nPos, static_cast<size_t>(h.nFrameBytes));
    nPos += static_cast<size_t>(h.nFrameBytes);
  }
  return s;
}

const Stream& Layer2() {
  static const Stream s = MakeStream("-c:a mp2 -b:a 192k", "-f mp2");
  return s;
}
const Stream& Layer3() {
  static const Stream s = MakeStream("-c:a libmp3lame -b:a 192k", "-id3v2_version 0 -write_xing 0 -f mp3");
  return s;
}

void Ours(benchmark::State& bench, const Stream& (*stream)()) {
  const Stream& s = stream();
  if (s.frames.empty()) {
    bench.SkipWithError("ffmpeg failed");
    return;
  }
  for (auto _ : bench) {
    MpegAudioDecoder decoder;
    decoder.Start(s.bytes.data(), s.frames[0].second);
    for (const auto& [offset, length] : s.frames) benchmark::DoNotOptimize(decoder.Decode(s.bytes.data() + offset, length));
  }
  bench.SetItemsProcessed(bench.iterations() * static_cast<int64_t>(s.frames.size()));
}

void Mpg123(benchmark::State& bench, const Stream& (*stream)()) {
  const Stream& s = stream();
  if (s.frames.empty()) {
    bench.SkipWithError("ffmpeg failed");
    return;
  }
  int nError = 0;
  mpg123_init();
  mpg123_handle* h = mpg123_new(nullptr, &nError);
  mpg123_param(h, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0.0);
  mpg123_param(h, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
  mpg123_format_none(h);
  mpg123_format(h, 48000, MPG123_STEREO, MPG123_ENC_SIGNED_16);
  std::vector<unsigned char> pcm(1 << 16);
  for (auto _ : bench) {
    mpg123_open_feed(h);
    mpg123_feed(h, s.bytes.data(), s.bytes.size());
    for (;;) {
      size_t nDone = 0;
      const int nResult = mpg123_read(h, pcm.data(), pcm.size(), &nDone);
      benchmark::DoNotOptimize(pcm.data());
      if (nResult == MPG123_NEW_FORMAT) continue;
      if (nResult != MPG123_OK) break;
    }
    mpg123_close(h);
  }
  mpg123_delete(h);
  bench.SetItemsProcessed(bench.iterations() * static_cast<int64_t>(s.frames.size()));
}

BENCHMARK_CAPTURE(Ours, Layer2, &Layer2);
BENCHMARK_CAPTURE(Mpg123, Layer2, &Layer2);
BENCHMARK_CAPTURE(Ours, Layer3, &Layer3);
BENCHMARK_CAPTURE(Mpg123, Layer3, &Layer3);

// Prints the console report and keeps each benchmark's time per iteration:
// the median when repetitions are asked for, else the single run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      const std::string name = r.run_name.str();
      if (r.run_type == Run::RT_Aggregate) {
        if (r.aggregate_name == "median") {
          m_times[name] = r.GetAdjustedRealTime();
          m_medians[name] = true;
        }
      } else if (!m_medians[name]) {
        m_times[name] = r.GetAdjustedRealTime();
      }
    }
  }
  void PrintRatios() const {
    for (const char* layer : {"Layer2", "Layer3"}) {
      const auto ours = m_times.find(std::string("Ours/") + layer);
      const auto peer = m_times.find(std::string("Mpg123/") + layer);
      if (ours == m_times.end() || peer == m_times.end() || ours->second <= 0.0) continue;
      std::printf("%s: ours runs at %.2fx the speed of libmpg123 (goal >= 0.5x)\n", layer, peer->second / ours->second);
    }
  }

 private:
  std::map<std::string, double> m_times;
  std::map<std::string, bool> m_medians;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
