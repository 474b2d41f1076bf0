// Reading a ~100 MB recording frame by frame, against libavformat reading
// the same file's packets in the same process. The recording is made once in
// /tmp: real H.264 frames (from libx264 through ffmpeg) repeated until the
// file is large, with G.726-sized voice frames beside them. Before timing,
// every frame of every stream must come out of both readers with the same
// bytes, key flag and time.
#include "asf.h"
#include "asf_writer.h"

#include <benchmark/benchmark.h>
#include <sys/stat.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

// Times two readers over one large recording after comparing what they return. makeRecording
// builds the file or keeps one that is already large enough, and both Check and BM_Read call it
// first. ReadOurs and ReadLibavformat share a signature with a nullable map: Check passes maps, so
// that frames are copied and sorted by stream, while BM_Read passes null, so that only the reading
// is timed. Either reader returns 0 when it cannot open the file, which Check reports as a
// failure.
const char* const kSource = "/tmp/tolbex_asf_bench_source.asf";
const char* const kRecording = "/tmp/tolbex_asf_bench.asf";
constexpr uint64_t kTargetSize = 100ull << 20;

struct Frame {
  int64_t timestamp;
  uint32_t stream;
  uint32_t kind;
  std::vector<uint8_t> data;
};

uint64_t fileSize(const char* path) {
  struct stat st {};
  return stat(path, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

bool makeRecording() {
  // A file of at least 104857600 bytes is taken as finished, so only the first call pays for
  // encoding and writing; delete it from /tmp after changing anything below, or the old recording
  // stays in use.
  if (fileSize(kRecording) >= kTargetSize) {
    return true;
  }
  // Without B-frames (-bf 0) decoding order is display order, so frames can be rewritten with
  // steadily rising times. Repeated headers put the parameter sets in front of the key frames,
  // since the video stream below is added without codec data.
  const std::string cmd = std::string("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=640x360:rate=25 -t 4 "
                                      "-c:v libx264 -threads 1 -crf 12 -g 25 -bf 0 -x264-params repeat-headers=1 "
                                      "-f asf ") + kSource;
  if (std::system(cmd.c_str()) != 0) {
    return false;
  }
  AsfReader r = nullptr;
  AsfFileInfo info{};
  if (ASF_CreateReader(&r, kSource) != ASF_OK || ASF_ReadFileInfo(r, &info) != ASF_OK) {
    return false;
  }
  std::vector<Frame> video;
  AsfFrame f{};
  while (ASF_ReadFrame(r, &f) == ASF_OK) {
    // The payload is copied because the frame is freed before the next read.
    video.push_back(Frame{f.timestamp, f.stream, f.kind, std::vector<uint8_t>(f.payload, f.payload + f.length)});
    ASF_FreeFrame(&f);
  }
  ASF_FreeFrame(&f);
  ASF_DestroyReader(r);
  if (video.empty()) {
    return false;
  }

  AsfWriter w = nullptr;
  AsfWriterOptions options{};
  options.prerollMs = 3100;
  if (ASF_CreateWriter(&w, kRecording, &options) != ASF_OK) {
    return false;
  }
  uint32_t v = 0;
  uint32_t a = 0;
  ASF_AddVideoStream(w, ASF_FOURCC('H', '2', '6', '4'), 640, 360, nullptr, 0, &v);
  // 8000 samples a second at 2 bits make 2000 bytes a second, or 80 bytes in 40 ms; each frame
  // here has 4 more, hence 84.
  const AsfAudioFormat g726{ASF_WAVE_FORMAT_G726, 1, 8000, 2000, 84, 2, nullptr, 0};
  ASF_AddAudioStream(w, &g726, &a);
  // Constant filler is enough, as neither reader decodes the voice; only its bytes are compared.
  std::vector<uint8_t> voice(84, 0x55);
  uint64_t written = 0;
  // Written counts payload bytes only. The container's own headers come on top, so the finished
  // file passes the size test at the start of the next call.
  for (int64_t i = 0; written < kTargetSize; ++i) {
    const Frame& src = video[static_cast<size_t>(i) % video.size()];
    // Times are made afresh from the 25 pictures a second, not taken from the source, so they keep
    // rising when the pictures repeat: with 100 source pictures, i = 100 writes picture 0 again at
    // 4000 ms.
    const int64_t ts = i * 40;
    if (ASF_WriteFrame(w, a, ts, 40, voice.data(), static_cast<uint32_t>(voice.size()), 1) != ASF_OK ||
        ASF_WriteFrame(w, v, ts, 40, src.data.data(), static_cast<uint32_t>(src.data.size()),
                       src.kind == ASF_FRAME_KEY) != ASF_OK) {
      return false;
    }
    written += src.data.size() + voice.size();
  }
  return ASF_CloseWriter(w) == ASF_OK;
}

// What both readers give of a frame.
struct ReadFrame {
  std::optional<int64_t> ms;  // libavformat gives no time for some video packets
  bool key;
  std::vector<uint8_t> bytes;
  // A peer's frame without a time matches ours on its bytes and flag.
  bool Matches(const ReadFrame& peer) const {
    // The test is one-sided: our 40 ms matches a peer without a time or with 40 ms, but not one
    // with 80 ms. If ours had no time and the peer had one, they would differ.
    return (!peer.ms || ms == peer.ms) && key == peer.key && bytes == peer.bytes;
  }
};
using FramesByStream = std::map<uint32_t, std::vector<ReadFrame>>;

// Reads every frame with our reader; with `keep`, into frames.
uint64_t ReadOurs(FramesByStream* frames) {
  AsfReader r = nullptr;
  AsfFileInfo info{};
  uint64_t count = 0;
  if (ASF_CreateReader(&r, kRecording) != ASF_OK || ASF_ReadFileInfo(r, &info) != ASF_OK) {
    ASF_DestroyReader(r);
    return 0;
  }
  AsfFrame f{};
  while (ASF_ReadFrame(r, &f) == ASF_OK) {
    ++count;
    // The copy is made only for Check; in the timed runs it would swamp the cost of reading.
    if (frames) {
      (*frames)[f.stream].push_back(
          ReadFrame{f.timestamp, f.kind == ASF_FRAME_KEY, std::vector<uint8_t>(f.payload, f.payload + f.length)});
    }
    benchmark::DoNotOptimize(f.payload);
    ASF_FreeFrame(&f);
  }
  ASF_FreeFrame(&f);
  ASF_DestroyReader(r);
  return count;
}

// Reads every packet with libavformat, without probing the streams' codecs.
uint64_t ReadLibavformat(FramesByStream* frames) {
  AVFormatContext* context = nullptr;
  if (avformat_open_input(&context, kRecording, nullptr, nullptr) != 0) return 0;
  AVPacket* packet = av_packet_alloc();
  uint64_t count = 0;
  // If the packet could not be allocated the loop is skipped and the count stays 0, which callers
  // see as a failed read.
  while (packet && av_read_frame(context, packet) == 0) {
    ++count;
    if (frames) {
      // The map is keyed by the stream's id in the file, not by its index in libavformat, so that
      // it lines up with the stream number our reader gives.
      const AVStream* stream = context->streams[packet->stream_index];
      // Without probing, the demuxer leaves some video packets' times in
      // their decoding time or unknown.
      const int64_t time = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
      // Times are rescaled from the stream's time base to milliseconds, the unit of our
      // timestamps. An unknown time is kept apart, as rescaling the marker value would give a
      // meaningless number.
      const std::optional<int64_t> ms =
          time == AV_NOPTS_VALUE ? std::nullopt
                                 : std::optional<int64_t>(av_rescale_q(time, stream->time_base, AVRational{1, 1000}));
      (*frames)[static_cast<uint32_t>(stream->id)].push_back(ReadFrame{
          ms, (packet->flags & AV_PKT_FLAG_KEY) != 0, std::vector<uint8_t>(packet->data, packet->data + packet->size)});
    }
    benchmark::DoNotOptimize(packet->data);
    // Each packet's reference must be dropped before the next read reuses the packet, or its
    // buffer leaks.
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  avformat_close_input(&context);
  return count;
}

// The reader is a template argument, so both benchmarks run the same loop and differ only in the
// function called.
template <uint64_t (*Read)(FramesByStream*)>
void BM_Read(benchmark::State& state) {
  if (!makeRecording()) {
    state.SkipWithError("cannot make the recording");
    return;
  }
  uint64_t frames = 0;
  // One iteration opens the file, reads it to the end and closes it.
  for (auto _ : state) frames = Read(nullptr);
  // Both readers are credited with the whole file's size, headers included, so their throughputs
  // compare directly.
  state.SetBytesProcessed(static_cast<int64_t>(fileSize(kRecording) * state.iterations()));
  state.counters["frames"] = static_cast<double>(frames);
}

// The names given here are repeated as strings in main's comparison and must stay equal to them.
BENCHMARK(BM_Read<ReadOurs>)->Name("BM_AsfReaderFrameByFrame")->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_Read<ReadLibavformat>)->Name("BM_LibavformatReadFrame")->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void Check(tolbex::bench::OutputChecks* checks) {
  FramesByStream ours, theirs;
  if (!makeRecording() || ReadOurs(&ours) == 0 || ReadLibavformat(&theirs) == 0) {
    checks->Report(false, "frames of the recording", "cannot make or read it");
    return;
  }
  for (const auto& [stream, frames] : ours) {
    // A stream libavformat did not return gets an empty list here, so its frame count fails the
    // check below.
    const std::vector<ReadFrame>& peer = theirs[stream];
    size_t same = 0, timed = 0;
    // Stops at the first difference, so same is also that frame's index: if frames 0 and 1 match
    // and frame 2 does not, it ends at 2.
    for (; same < frames.size() && same < peer.size() && frames[same].Matches(peer[same]); ++same) {
      timed += peer[same].ms.has_value();
    }
    checks->Report(same == frames.size() && same == peer.size(),
                   "frames of stream " + std::to_string(stream) + " against libavformat's packets",
                   std::to_string(frames.size()) + " and " + std::to_string(peer.size()) + ", the first " +
                       std::to_string(same) + " the same (" + std::to_string(timed) + " with a time from both)");
  }
  // The lookups above have added our streams to theirs, so this catches streams that only
  // libavformat returned.
  checks->Report(ours.size() == theirs.size(), "streams read", std::to_string(ours.size()) + " and " + std::to_string(theirs.size()));
}

}  // namespace

int main(int argc, char** argv) {
  tolbex::bench::OutputChecks checks;
  Check(&checks);
  return tolbex::bench::RunAgainstPeer(
      argc, argv, checks,
      std::string("libavformat ") + av_version_info() +
          ": avformat_open_input, then av_read_frame to the end (no stream probing), one thread",
      {{"reading a 100 MB recording frame by frame", "BM_AsfReaderFrameByFrame", "BM_LibavformatReadFrame", ">= 2"}});
}
