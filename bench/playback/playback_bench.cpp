// Playing a 60-second 704 x 576 recording at the fastest pace the file player
// allows: stepping one picture at a time (each step decodes the next picture
// and draws it into a virtual window) until every picture was shown, counted
// through the frame callback. The peers, timed in the same run: libavformat
// and libavcodec in this process decoding the same file (libavcodec's
// default threads, and one thread), and the ffmpeg tool decoding it to
// nowhere (default threads, and -threads 1). Before timing, the last picture
// the player shows is checked against the in-process peer's last picture,
// converted as the virtual display converts UYVY (BT.601, limited range):
// bit-exact on the UYVY path, whose window shows it 1:1; on the GDI path,
// whose table conversion takes luma as it stands and whose RGB565 drops bits,
// a PSNR of at least 25 dB. The recording is made once and kept in /tmp.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "sample_card.h"
#include "tolbex.h"
#include "tolbex_host.h"

namespace {

constexpr int kSeconds = 60;
constexpr int kWidth = 704;
constexpr int kHeight = 576;
constexpr int kFps = 25;
constexpr int kPictures = kSeconds * kFps;
const char* const kRecording = "/tmp/tolbex_playback_bench_60s_704x576/F10000000N100.asf";
constexpr uint32_t kKeyKind = 0x63643000;
constexpr uint32_t kDeltaKind = 0x63643100;

// Frames per second of the file player by drawing path, and of the peers.
double g_playerFps[3] = {};
double g_libavFps = 0;
double g_libavOneThreadFps = 0;
double g_ffmpegFps = 0;
double g_ffmpegOneThreadFps = 0;

bool Exists(const char* path) {
  struct stat st {};
  return stat(path, &st) == 0 && st.st_size > 0;
}

bool MakeRecording() {
  if (Exists(kRecording)) return true;
  mkdir("/tmp/tolbex_playback_bench_60s_704x576", 0755);
  samplecard::RecordingOptions options;
  options.seconds = kSeconds;
  options.width = kWidth;
  options.height = kHeight;
  options.fps = kFps;
  const std::string partial = std::string(kRecording) + ".part";
  if (!samplecard::WriteRecording(partial, options)) return false;
  return std::rename(partial.c_str(), kRecording) == 0;
}

struct Counts {
  std::atomic<int> pictures{0};
  std::atomic<int> ended{0};

  static void TOLBEX_CALL Frame(TOLBEX_USER user, const void*, const char*, int32_t, uint32_t kind) {
    if (kind == kKeyKind || kind == kDeltaKind) reinterpret_cast<Counts*>(user)->pictures.fetch_add(1);
  }
  static void TOLBEX_CALL Info(TOLBEX_USER user, int32_t first, int32_t second) {
    if (first == -1 && second == -1) reinterpret_cast<Counts*>(user)->ended = 1;
  }
};

// The last picture of the recording as XRGB, decoded in process.
struct PeerResult {
  int pictures = 0;
  std::vector<uint32_t> last;
};

uint8_t Clamp8(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// The virtual display's colour conversion: BT.601, limited range, 8-bit
// fixed point.
uint32_t Bt601(int y, int u, int v) {
  const int c = 298 * (y - 16) + 128, d = u - 128, e = v - 128;
  return static_cast<uint32_t>(Clamp8((c + 409 * e) >> 8)) << 16 |
         static_cast<uint32_t>(Clamp8((c - 100 * d - 208 * e) >> 8)) << 8 | Clamp8((c + 516 * d) >> 8);
}

// Decodes every video picture of the recording with libavformat and
// libavcodec (threads: 0 lets libavcodec choose); keeps the last as XRGB
// when asked.
PeerResult DecodeInProcess(int threads, bool keepLast) {
  PeerResult result;
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, kRecording, nullptr, nullptr) < 0) return result;
  avformat_find_stream_info(format, nullptr);
  const int stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* context = avcodec_alloc_context3(codec);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  if (stream < 0 || !context) {
    avformat_close_input(&format);
    return result;
  }
  avcodec_parameters_to_context(context, format->streams[stream]->codecpar);
  context->thread_count = threads;
  if (avcodec_open2(context, codec, nullptr) < 0) {
    avcodec_free_context(&context);
    avformat_close_input(&format);
    return result;
  }
  auto receive = [&] {
    while (avcodec_receive_frame(context, frame) == 0) {
      ++result.pictures;
      if (keepLast) {
        result.last.resize(static_cast<size_t>(frame->width) * frame->height);
        for (int y = 0; y < frame->height; ++y) {
          for (int x = 0; x < frame->width; ++x) {
            result.last[static_cast<size_t>(y) * frame->width + x] =
                Bt601(frame->data[0][y * frame->linesize[0] + x], frame->data[1][y / 2 * frame->linesize[1] + x / 2],
                      frame->data[2][y / 2 * frame->linesize[2] + x / 2]);
          }
        }
      }
    }
  };
  while (av_read_frame(format, packet) >= 0) {
    if (packet->stream_index == stream && avcodec_send_packet(context, packet) >= 0) receive();
    av_packet_unref(packet);
  }
  avcodec_send_packet(context, nullptr);
  receive();
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&context);
  avformat_close_input(&format);
  return result;
}

// PSNR of the window's picture area against the peer's last picture, the
// window's pixels in the rectangle (left, top, width, height) mapped to the
// picture's nearest pixel.
double PsnrAgainstPeer(TOLBEX_HWND window, int left, int top, int width, int height,
                       const std::vector<uint32_t>& peer) {
  int32_t w = 0, h = 0;
  TolbexHost_ReadPixels(window, nullptr, 0, &w, &h);
  std::vector<uint32_t> pixels(static_cast<size_t>(w) * h);
  if (TolbexHost_ReadPixels(window, pixels.data(), static_cast<int32_t>(pixels.size()), &w, &h) != 1) return 0;
  double squares = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint32_t a = pixels[static_cast<size_t>(top + y) * w + left + x];
      const uint32_t b = peer[static_cast<size_t>(y * kHeight / height) * kWidth + x * kWidth / width];
      for (int shift = 0; shift < 24; shift += 8) {
        const double d = static_cast<double>((a >> shift) & 0xFF) - static_cast<double>((b >> shift) & 0xFF);
        squares += d * d;
      }
    }
  }
  const double mse = squares / (3.0 * width * height);
  return mse == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 / mse);
}

const PeerResult& PeerLastPicture() {
  static const PeerResult result = DecodeInProcess(1, true);
  return result;
}

// Steps through the whole file once; the pictures shown (0 on failure).
// atEnd runs before the player is closed (closing blanks the window).
int PlayByStepping(TOLBEX_HWND window, const std::function<void()>& atEnd = {}) {
  TOLBEX_HANDLE player = Tolbex_OpenFileDecoderEx(kRecording);
  if (!player) return 0;
  Counts counts;
  Tolbex_SetFrameCallBack(player, reinterpret_cast<TOLBEX_USER>(&counts), &Counts::Frame);
  Tolbex_RegistFilePlayInfoCallBack(player, reinterpret_cast<TOLBEX_USER>(&counts), &Counts::Info);
  // Paused before the start: the pacing thread shows nothing of its own.
  Tolbex_PausePlay(player, 1);
  if (Tolbex_FileStartPlayEx(player, window) != 1) {
    Tolbex_CloseFileDecoder(player);
    return 0;
  }
  // Stop at the last picture, at the end of the file, or when steps stop
  // showing anything.
  int idle = 0;
  while (counts.pictures < kPictures && !counts.ended && idle < 100) {
    const int before = counts.pictures;
    if (Tolbex_FilePlayOneByOne(player) != 1) break;
    idle = counts.pictures > before ? 0 : idle + 1;
  }
  const int shown = counts.pictures;
  if (atEnd) atEnd();
  Tolbex_CloseFileDecoder(player);
  return shown;
}

// Drawing paths of the virtual display (the argument): 0 UYVY surfaces
// blitted with colour conversion, 1 GDI (RGB565), 2 no display device (the
// pictures are decoded and converted, nothing is drawn).
void BM_FilePlayerStepping(benchmark::State& state) {
  if (!MakeRecording()) {
    state.SkipWithError("cannot make the recording");
    return;
  }
  const int64_t path = state.range(0);
  TolbexHost_SetDisplayOptions(path == 0 ? 1 : 0, 32, path == 2 ? 0 : 1);
  // The UYVY path draws 2 pixels in from the window's edges: 1:1 here.
  TOLBEX_HWND window = TolbexHost_CreateWindow(0, 0, kWidth + 4, kHeight + 4);
  if (path != 2) {
    const PeerResult& peer = PeerLastPicture();
    double psnr = 0;
    const int shown = PlayByStepping(window, [&] {
      psnr = path == 0 ? PsnrAgainstPeer(window, 2, 2, kWidth, kHeight, peer.last)
                       : PsnrAgainstPeer(window, 0, 0, kWidth + 4, kHeight + 4, peer.last);
    });
    state.counters["psnr_vs_libavcodec"] = std::isinf(psnr) ? 999 : psnr;
    if (shown < kPictures || peer.pictures != kPictures || (path == 0 ? !std::isinf(psnr) : psnr < 25)) {
      const std::string why = "the last picture shown differs from libavcodec's: shown " + std::to_string(shown) +
                              ", peer " + std::to_string(peer.pictures) + ", PSNR " + std::to_string(psnr);
      state.SkipWithError(why.c_str());
      TolbexHost_DestroyWindow(window);
      TolbexHost_SetDisplayOptions(1, 32, 1);
      return;
    }
  }
  double seconds = 0;
  int pictures = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    pictures = PlayByStepping(window);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (pictures < kPictures) {
      state.SkipWithError("not every picture was shown");
      break;
    }
  }
  TolbexHost_DestroyWindow(window);
  TolbexHost_SetDisplayOptions(1, 32, 1);
  if (seconds <= 0) return;
  const double fps = static_cast<double>(pictures) * static_cast<double>(state.iterations()) / seconds;
  g_playerFps[path] = fps;
  state.counters["pictures"] = pictures;
  state.counters["fps"] = fps;
}

double TimeFfmpeg(benchmark::State& state, const std::string& options) {
  const std::string cmd = "ffmpeg -nostdin -v error" + options + " -i " + kRecording + " -f null -";
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("ffmpeg failed");
      return 0;
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  if (seconds <= 0) return 0;
  const double fps = static_cast<double>(kPictures) * static_cast<double>(state.iterations()) / seconds;
  state.counters["fps"] = fps;
  return fps;
}

// The in-process peer: libavformat reading, libavcodec decoding with its
// default threads (argument 0) or one thread (1).
void BM_LibavcodecDecode(benchmark::State& state) {
  if (!MakeRecording()) {
    state.SkipWithError("cannot make the recording");
    return;
  }
  const int threads = static_cast<int>(state.range(0));
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const PeerResult result = DecodeInProcess(threads, false);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (result.pictures != kPictures) {
      state.SkipWithError("libavcodec did not decode every picture");
      return;
    }
  }
  if (seconds <= 0) return;
  const double fps = static_cast<double>(kPictures) * static_cast<double>(state.iterations()) / seconds;
  (threads == 1 ? g_libavOneThreadFps : g_libavFps) = fps;
  state.counters["fps"] = fps;
}

void BM_FfmpegDecode(benchmark::State& state) {
  if (!MakeRecording()) {
    state.SkipWithError("cannot make the recording");
    return;
  }
  g_ffmpegFps = TimeFfmpeg(state, "");
}

void BM_FfmpegDecodeOneThread(benchmark::State& state) {
  if (!MakeRecording()) {
    state.SkipWithError("cannot make the recording");
    return;
  }
  g_ffmpegOneThreadFps = TimeFfmpeg(state, " -threads 1");
}

BENCHMARK(BM_FilePlayerStepping)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_LibavcodecDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_FfmpegDecode)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_FfmpegDecodeOneThread)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const char* const paths[3] = {"drawing UYVY", "drawing GDI", "no display"};
  for (int k = 0; k < 3; ++k) {
    if (g_playerFps[k] <= 0) continue;
    if (g_libavFps > 0) {
      std::printf("file player (%s) %.0f fps / libavcodec in process, default threads %.0f fps: ratio %.2f (goal >= 0.9)\n",
                  paths[k], g_playerFps[k], g_libavFps, g_playerFps[k] / g_libavFps);
    }
    if (g_libavOneThreadFps > 0) {
      std::printf("file player (%s) %.0f fps / libavcodec in process, one thread %.0f fps: ratio %.2f\n", paths[k],
                  g_playerFps[k], g_libavOneThreadFps, g_playerFps[k] / g_libavOneThreadFps);
    }
    if (g_ffmpegFps > 0) {
      std::printf("file player (%s) %.0f fps / ffmpeg %.0f fps: ratio %.2f\n", paths[k], g_playerFps[k],
                  g_ffmpegFps, g_playerFps[k] / g_ffmpegFps);
    }
    if (g_ffmpegOneThreadFps > 0) {
      std::printf("file player (%s) %.0f fps / ffmpeg -threads 1 %.0f fps: ratio %.2f\n", paths[k],
                  g_playerFps[k], g_ffmpegOneThreadFps, g_playerFps[k] / g_ffmpegOneThreadFps);
    }
  }
  return 0;
}
