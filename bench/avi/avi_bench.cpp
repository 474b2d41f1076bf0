// Converting a recording of about 100 MB (704 x 576 H.264 and voice frames)
// into an AVI file through the exports, against the ffmpeg tool copying the
// same file into an AVI file (-c copy -f avi), as a user converting a file
// would run it, timed as a process in the same run. Both read the source from
// the page cache and write to /tmp. The recording repeats ten seconds of
// encoded pictures, so that it is made quickly; it is kept in /tmp. A second
// recording without sound shows the container work alone: the conversion
// decodes the voice frames into PCM, which a copy does not.
//
// Before timing, both AVI files are read back by libavformat: their pictures
// must be the same packets (bytes and key flags), and our sound track must be
// what spandsp decodes from the recording's voice frames, sample for sample.
#include <benchmark/benchmark.h>
#include <spandsp.h>
#include <sys/stat.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "asf_writer.h"
#include "bench_support.h"
#include "h264_encoder.h"
#include "picture.h"
#include "sample_card.h"
#include "tolbex.h"
#include "tolbex_host.h"

namespace {

constexpr int kWidth = 704;
constexpr int kHeight = 576;
constexpr int kFps = 25;
constexpr uint64_t kTargetBytes = 100ull << 20;
const char* const kFolder = "/tmp/tolbex_avi_bench";
// 'P', '1', 'P': 704 x 576 at 25 pictures a second.
const char* const kSources[2] = {"/tmp/tolbex_avi_bench/recording_100MB_P1_0P0.asf",
                                 "/tmp/tolbex_avi_bench/silent_100MB_P1_0P0.asf"};
const char* const kOutFolder = "/tmp/tolbex_avi_bench/out";
constexpr uint32_t kProgressMessage = 0x0400 + 3;
// The recording's voice frames: G.726 at 32 kbit/s after a 4-byte header.
constexpr int kVoiceMode = 6;
constexpr int kVoiceHeaderBytes = 4;

uint64_t SizeOf(const char* path) {
  struct stat st {};
  return stat(path, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

bool MakeRecording(int64_t kind) {
  const char* const kSource = kSources[kind];
  const bool withSound = kind == 0;
  if (SizeOf(kSource) >= kTargetBytes) return true;
  std::filesystem::create_directories(kFolder);
  samplecard::H264Encoder encoder(kWidth, kHeight, kFps, kFps);
  std::vector<samplecard::EncodedFrame> pictures;
  for (int i = 0; encoder.IsOpen() && i < 10 * kFps; ++i) {
    samplecard::Planes planes{encoder.Plane(0), encoder.Plane(1), encoder.Plane(2), encoder.Stride(0),
                              encoder.Stride(1), encoder.Stride(2), kWidth, kHeight};
    samplecard::PaintPicture(planes, i, 1, 10, 0, i / kFps);
    if (!encoder.Encode(&pictures)) return false;
  }
  if (!encoder.Finish(&pictures) || pictures.empty()) return false;
  const std::string partial = std::string(kSource) + ".part";
  AsfWriter writer = nullptr;
  if (ASF_CreateWriter(&writer, partial.c_str(), nullptr) != ASF_OK) return false;
  uint32_t video = 0, audio = 0;
  AsfAudioFormat format{};
  format.formatTag = ASF_WAVE_FORMAT_G726;
  format.channels = 1;
  format.samplesPerSecond = 8000;
  format.averageBytesPerSecond = 4000;
  format.blockAlign = 1;
  format.bitsPerSample = 4;
  bool ok = ASF_AddVideoStream(writer, ASF_FOURCC('H', '2', '6', '4'), kWidth, kHeight, nullptr, 0, &video) ==
            ASF_OK;
  if (withSound) ok = ok && ASF_AddAudioStream(writer, &format, &audio) == ASF_OK;
  samplecard::ToneVoiceEncoder voice(6, 500.0, 6000.0);
  std::vector<uint8_t> frame;
  uint64_t bytes = 0;
  int64_t ms = 0, audioMs = 0;
  for (size_t i = 0; ok && bytes < kTargetBytes; ++i, ms += 1000 / kFps) {
    const samplecard::EncodedFrame& picture = pictures[i % pictures.size()];
    ok = ASF_WriteFrame(writer, video, ms, 1000 / kFps, picture.data.data(),
                        static_cast<uint32_t>(picture.data.size()), picture.key ? 1 : 0) == ASF_OK;
    bytes += picture.data.size();
    for (; ok && withSound && audioMs <= ms; audioMs += 20) {
      ok = voice.Next(&frame) &&
           ASF_WriteFrame(writer, audio, audioMs, 20, frame.data(), static_cast<uint32_t>(frame.size()), 0) == ASF_OK;
      bytes += frame.size();
    }
  }
  ok = ASF_CloseWriter(writer) == ASF_OK && ok;
  return ok && std::rename(partial.c_str(), kSource) == 0;
}

// One conversion through the exports; false unless it ended with 100.
bool ConvertOnce(TOLBEX_HANDLE handle, TOLBEX_HWND window, const char* kSource) {
  int32_t channels = 0;
  if (!Tolbex_StartChangeAvi(handle, kSource, &channels, kOutFolder, window, kProgressMessage, 0)) return false;
  TOLBEX_HOST_MESSAGE m{};
  while (TolbexHost_WaitMessage(window, &m, 600000) == 1) {
    if (m.message == kProgressMessage && m.lParam == 100) return m.wParam == 0;
  }
  return false;
}

std::string OursOf(int64_t kind) {
  return std::string(kOutFolder) + "/" + std::filesystem::path(kSources[kind]).stem().string() + ".avi";
}
std::string PeersOf(int64_t kind) { return std::string(kOutFolder) + "/ffmpeg_" + std::to_string(kind) + ".avi"; }
std::string FfmpegCommand(int64_t kind) {
  return std::string("ffmpeg -nostdin -v error -y -i ") + kSources[kind] + " -c copy -f avi " + PeersOf(kind);
}

void BM_ConvertToAvi(benchmark::State& state) {
  const int64_t kind = state.range(0);
  if (!MakeRecording(kind)) {
    state.SkipWithError("cannot make the recording");
    return;
  }
  std::filesystem::create_directories(kOutFolder);
  TOLBEX_HWND window = TolbexHost_CreateWindow(0, 0, 64, 64);
  TOLBEX_HANDLE handle = Tolbex_OpenAviHandle();
  for (auto _ : state) {
    if (!ConvertOnce(handle, window, kSources[kind])) {
      state.SkipWithError("the conversion failed");
      break;
    }
  }
  Tolbex_CloseAviHandle(handle);
  TolbexHost_DestroyWindow(window);
  state.SetBytesProcessed(static_cast<int64_t>(SizeOf(kSources[kind])) * state.iterations());
}

void BM_FfmpegCopyToAvi(benchmark::State& state) {
  const int64_t kind = state.range(0);
  if (!MakeRecording(kind)) {
    state.SkipWithError("cannot make the recording");
    return;
  }
  std::filesystem::create_directories(kOutFolder);
  const std::string command = FfmpegCommand(kind);
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("ffmpeg failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(SizeOf(kSources[kind])) * state.iterations());
}

BENCHMARK(BM_ConvertToAvi)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_FfmpegCopyToAvi)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// What libavformat reads of a file: for pictures, each packet's length, key
// flag and checksum; for sound, the samples (16-bit PCM) or the payloads.
struct Contents {
  std::vector<uint64_t> pictures;
  std::vector<std::vector<uint8_t>> soundPackets;
  bool read = false;
};

uint64_t Checksum(const uint8_t* data, size_t size, bool key) {
  uint64_t hash = 14695981039346656037ull ^ (key ? 1 : 0);
  for (size_t k = 0; k < size; ++k) hash = (hash ^ data[k]) * 1099511628211ull;
  return hash ^ (static_cast<uint64_t>(size) << 40);
}

Contents Read(const std::string& path) {
  Contents contents;
  AVFormatContext* context = nullptr;
  if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) != 0) return contents;
  AVPacket* packet = av_packet_alloc();
  while (packet && av_read_frame(context, packet) == 0) {
    const AVMediaType type = context->streams[packet->stream_index]->codecpar->codec_type;
    if (type == AVMEDIA_TYPE_VIDEO) {
      contents.pictures.push_back(Checksum(packet->data, static_cast<size_t>(packet->size),
                                           (packet->flags & AV_PKT_FLAG_KEY) != 0));
    } else if (type == AVMEDIA_TYPE_AUDIO) {
      contents.soundPackets.emplace_back(packet->data, packet->data + packet->size);
    }
    av_packet_unref(packet);
  }
  contents.read = true;
  av_packet_free(&packet);
  avformat_close_input(&context);
  return contents;
}

struct SpandspFree {
  void operator()(g726_state_t* state) const { g726_free(state); }
};

// The recording's voice frames decoded by spandsp, one state throughout.
std::vector<int16_t> SpandspSound(const Contents& recording) {
  std::unique_ptr<g726_state_t, SpandspFree> decoder(
      g726_init(nullptr, 32000, G726_ENCODING_LINEAR, G726_PACKING_RIGHT));
  std::vector<int16_t> pcm;
  for (const std::vector<uint8_t>& frame : recording.soundPackets) {
    if (frame.size() <= kVoiceHeaderBytes) continue;
    const size_t codes = frame.size() - kVoiceHeaderBytes;
    const size_t at = pcm.size();
    pcm.resize(at + 2 * codes);
    const int made = g726_decode(decoder.get(), pcm.data() + at, frame.data() + kVoiceHeaderBytes, static_cast<int>(codes));
    pcm.resize(at + static_cast<size_t>(made));
  }
  return pcm;
}

std::vector<int16_t> Samples(const Contents& contents) {
  std::vector<int16_t> pcm;
  for (const std::vector<uint8_t>& packet : contents.soundPackets) {
    const size_t at = pcm.size();
    pcm.resize(at + packet.size() / 2);
    std::memcpy(pcm.data() + at, packet.data(), packet.size() / 2 * 2);
  }
  return pcm;
}

void Check(int64_t kind, tolbex::bench::OutputChecks* checks) {
  const std::string label = kind == 0 ? "with voice" : "pictures only";
  std::filesystem::create_directories(kOutFolder);
  TOLBEX_HWND window = TolbexHost_CreateWindow(0, 0, 64, 64);
  TOLBEX_HANDLE handle = Tolbex_OpenAviHandle();
  const bool converted = MakeRecording(kind) && ConvertOnce(handle, window, kSources[kind]);
  Tolbex_CloseAviHandle(handle);
  TolbexHost_DestroyWindow(window);
  if (!converted || std::system(FfmpegCommand(kind).c_str()) != 0) {
    checks->Report(false, label, "the recording, its conversion or ffmpeg's copy failed");
    return;
  }
  const Contents ours = Read(OursOf(kind)), theirs = Read(PeersOf(kind));
  size_t same = 0;
  while (same < ours.pictures.size() && same < theirs.pictures.size() && ours.pictures[same] == theirs.pictures[same]) {
    ++same;
  }
  checks->Report(ours.read && !ours.pictures.empty() && same == ours.pictures.size() &&
                     same == theirs.pictures.size(),
                 label + ": picture packets against ffmpeg's copy",
                 std::to_string(ours.pictures.size()) + " and " + std::to_string(theirs.pictures.size()) +
                     ", the first " + std::to_string(same) + " the same");
  if (kind != 0) return;
  const std::vector<int16_t> sound = Samples(ours), expected = SpandspSound(Read(kSources[kind]));
  size_t sameSamples = 0;
  while (sameSamples < sound.size() && sameSamples < expected.size() && sound[sameSamples] == expected[sameSamples]) {
    ++sameSamples;
  }
  checks->Report(!sound.empty() && sameSamples == sound.size() && sameSamples == expected.size(),
                 label + ": sound track against spandsp decoding the voice frames",
                 std::to_string(sound.size()) + " and " + std::to_string(expected.size()) + " samples, the first " +
                     std::to_string(sameSamples) + " the same");
}

}  // namespace

int main(int argc, char** argv) {
  tolbex::bench::OutputChecks checks;
  Check(0, &checks);
  Check(1, &checks);
  return tolbex::bench::RunAgainstPeer(
      argc, argv, checks,
      std::string("the ffmpeg command (libavformat ") + av_version_info() +
          ") -i SOURCE -c copy -f avi OUT, timed as a process; it copies the voice frames, which the conversion "
          "decodes into PCM",
      {{"with voice, 100 MB", "BM_ConvertToAvi/0", "BM_FfmpegCopyToAvi/0", ">= 1.0"},
       {"pictures only, 100 MB", "BM_ConvertToAvi/1", "BM_FfmpegCopyToAvi/1", ">= 1.0"}});
}
