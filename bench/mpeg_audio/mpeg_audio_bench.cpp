// Decoding 10 s of 48 kHz stereo Layer II and Layer III at 192 kbit/s (the
// recorder streams' 576-byte frames): ours frame by frame, libmpg123 from a
// feed of the whole stream, both to 16-bit PCM. Before timing, our samples
// must match libmpg123's to 80 dB (the two round differently and ours leaves
// the top subband silent); the goal is at least half libmpg123's speed.
#include <benchmark/benchmark.h>
#include <mpg123.h>

#include <string>
#include <vector>

#include "audio/mpeg_audio_decoder.h"
#include "bench_support.h"
#include "mpeg_audio_oracle_support.h"

namespace {

using tolbex::audio::MpegAudioDecoder;
namespace oracle = tolbex::audiotest;

// Must agree with the rates written into kSignal, as it is the one rate the libmpg123 handle is
// allowed to output.
constexpr int kRate = 48000;
// 80 dB is a power ratio of 10^8, an error of about 1/10000 of the signal's amplitude.
constexpr double kMinimumSnrDb = 80.0;
// Each channel has its own pair of tones, so swapped channels would fail the comparison. The noise
// is low-passed at 14 kHz, far below the top of the 32 subbands, which starts at 31 * 750 = 23250
// Hz. normalize=0 keeps amix from scaling its inputs down.
const char* const kSignal =
    "aevalsrc=0.3*sin(2*PI*440*t)+0.1*sin(2*PI*3150*t)|0.3*sin(2*PI*1000*t)+0.1*sin(2*PI*6100*t):s=48000:d=10[a];"
    "anoisesrc=d=10:c=pink:r=48000:a=0.2,lowpass=f=14000[n];[a][n]amix=inputs=2:normalize=0,"
    "aformat=channel_layouts=stereo";

// The spans are offsets and lengths into bytes, so the two belong together.
struct Stream {
  std::vector<uint8_t> bytes;
  std::vector<oracle::FrameSpan> frames;
};

Stream MakeStream(const std::string& name, const std::string& codec) {
  Stream s;
  s.bytes = oracle::EncodeWithFfmpeg(name, kSignal, codec);
  s.frames = oracle::SplitFrames(s.bytes);
  return s;
}

// Encoded on the first call and then kept. main's checks make that call, so no timed loop includes
// the encoding.
const Stream& Layer2() {
  static const Stream s = MakeStream("layer2.mp2", "-c:a mp2 -b:a 192k");
  return s;
}
const Stream& Layer3() {
  static const Stream s = MakeStream("layer3.mp3", "-c:a libmp3lame -b:a 192k");
  return s;
}

// The whole stream decoded by ours, frame by frame.
std::vector<int16_t> DecodeOurs(const Stream& s) {
  std::vector<int16_t> pcm;
  MpegAudioDecoder decoder;
  // A stream without frames or a refused start gives an empty result, which Check reports as a
  // failure.
  if (s.frames.empty() || decoder.Start(s.bytes.data(), s.frames[0].nBytes) != MpegAudioDecoder::kStartOk) return pcm;
  for (const oracle::FrameSpan& f : s.frames) {
    const auto* samples = reinterpret_cast<const int16_t*>(decoder.Decode(s.bytes.data() + f.nOffset, f.nBytes));
    // The size is in bytes; halving it gives 16-bit values over both channels, 2304 for a stereo
    // frame of 1152 samples.
    pcm.insert(pcm.end(), samples, samples + decoder.OutputBytesPerFrame() / 2);
  }
  return pcm;
}

void Ours(benchmark::State& bench, const Stream& (*stream)()) {
  const Stream& s = stream();
  for (auto _ : bench) {
    // A new decoder for each pass keeps filter history from carrying over. Its start is timed,
    // just as opening the feed is for libmpg123.
    MpegAudioDecoder decoder;
    decoder.Start(s.bytes.data(), s.frames[0].nBytes);
    for (const oracle::FrameSpan& f : s.frames) benchmark::DoNotOptimize(decoder.Decode(s.bytes.data() + f.nOffset, f.nBytes));
  }
  bench.SetItemsProcessed(bench.iterations() * static_cast<int64_t>(s.frames.size()));
}

void Mpg123(benchmark::State& bench, const Stream& (*stream)()) {
  const Stream& s = stream();
  int nError = 0;
  mpg123_init();
  mpg123_handle* h = mpg123_new(nullptr, &nError);
  // Gapless decoding would trim the encoder's delay and padding, leaving libmpg123 with fewer
  // samples to deliver than our frame-by-frame decoding.
  mpg123_param(h, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0.0);
  mpg123_param(h, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
  // Clears the accepted formats so that the next call leaves exactly one.
  mpg123_format_none(h);
  mpg123_format(h, kRate, MPG123_STEREO, MPG123_ENC_SIGNED_16);
  std::vector<unsigned char> pcm(1 << 16);
  for (auto _ : bench) {
    mpg123_open_feed(h);
    mpg123_feed(h, s.bytes.data(), s.bytes.size());
    for (;;) {
      size_t nDone = 0;
      const int nResult = mpg123_read(h, pcm.data(), pcm.size(), &nDone);
      benchmark::DoNotOptimize(pcm.data());
      // Announces the format rather than an end, so reading goes on. When the feed is used up the
      // result is MPG123_NEED_MORE, which ends the pass below, as an error would.
      if (nResult == MPG123_NEW_FORMAT) continue;
      if (nResult != MPG123_OK) break;
    }
    // Closes the stream but keeps the handle and its settings for the next pass.
    mpg123_close(h);
  }
  mpg123_delete(h);
  bench.SetItemsProcessed(bench.iterations() * static_cast<int64_t>(s.frames.size()));
}

BENCHMARK_CAPTURE(Ours, Layer2, &Layer2);
BENCHMARK_CAPTURE(Mpg123, Layer2, &Layer2);
BENCHMARK_CAPTURE(Ours, Layer3, &Layer3);
BENCHMARK_CAPTURE(Mpg123, Layer3, &Layer3);

void Check(const char* layer, const Stream& s, tolbex::bench::OutputChecks* checks) {
  const std::string what = std::string(layer) + ", 10 s, against libmpg123";
  const std::vector<int16_t> ours = DecodeOurs(s);
  const std::vector<int16_t> theirs = oracle::DecodeWithMpg123(s.bytes, kRate, 2);
  // The signal-to-noise ratio pairs samples by position, so it means something only for equal
  // lengths.
  if (ours.empty() || ours.size() != theirs.size()) {
    checks->Report(false, what, std::to_string(ours.size()) + " samples against " + std::to_string(theirs.size()));
    return;
  }
  checks->AtLeast(oracle::SnrDb(theirs, ours), kMinimumSnrDb, what + ": signal to noise", "dB");
}

std::string PeerSettings() {
  mpg123_init();
  int nError = 0;
  // Made with the same default decoder choice as in Mpg123, just to read that decoder's name.
  mpg123_handle* h = mpg123_new(nullptr, &nError);
  const std::string decoder = h ? mpg123_current_decoder(h) : "none";
  mpg123_delete(h);
  return "libmpg123 (API " + std::to_string(MPG123_API_VERSION) + "), its default decoder (" + decoder +
         "), a feed of the whole stream, gapless off, 16-bit stereo";
}

}  // namespace

int main(int argc, char** argv) {
  tolbex::bench::OutputChecks checks;
  Check("Layer II", Layer2(), &checks);
  Check("Layer III", Layer3(), &checks);
  return tolbex::bench::RunAgainstPeer(
      argc, argv, checks,
      PeerSettings(),
      {{"Layer II decoding of 10 s", "Ours/Layer2", "Mpg123/Layer2", ">= 0.5"},
       {"Layer III decoding of 10 s", "Ours/Layer3", "Mpg123/Layer3", ">= 0.5"}});
}
