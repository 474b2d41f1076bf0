#include "decoder_core.h"

#if defined(_WIN32)
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <atomic>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
}

struct QvCodec {
  int id;
  const char* ffmpegName;
};

namespace qvavcodec {

namespace {

constexpr QvCodec kDecoders[] = {{QV_CODEC_ID_H264, "h264"}, {QV_CODEC_ID_MPEG4, "mpeg4"}};

// Largest picture a context accepts (a 4K frame and then some).
constexpr int kMaxDimension = 8192;
constexpr int64_t kMaxPixels = 8192LL * 4320;
constexpr int kRowAlign = 32;

#define QV_STRINGIFY2(x) #x
#define QV_STRINGIFY(x) QV_STRINGIFY2(x)

// FFmpeg functions whose names are also entries of ours must be taken from
// FFmpeg's own library objects: a plain call here would bind to our entry.
#if defined(_WIN32)
#define QV_FFMPEG_LIBRARY(name, major) name "-" QV_STRINGIFY(major) ".dll"
template <typename Fn>
Fn FfmpegEntry(const char* dllName, const char* name) {
  HMODULE library = GetModuleHandleA(dllName);  // imported, so loaded with us
  if (!library) return nullptr;
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}
#else
#define QV_FFMPEG_LIBRARY(name, major) "lib" name ".so." QV_STRINGIFY(major)
template <typename Fn>
Fn FfmpegEntry(const char* soname, const char* name) {
  void* library = dlopen(soname, RTLD_LAZY | RTLD_NOLOAD);
  if (!library) return nullptr;
  Fn entry = reinterpret_cast<Fn>(dlsym(library, name));
  dlclose(library);  // only drops the reference taken just now
  return entry;
}
#endif

using FfmpegFlushFn = void (*)(AVCodecContext*);
using FfmpegLogCallback = void (*)(void*, int, const char*, va_list);
using FfmpegSetLogCallbackFn = void (*)(FfmpegLogCallback);

FfmpegFlushFn FfmpegFlush() {
  static const FfmpegFlushFn entry =
      FfmpegEntry<FfmpegFlushFn>(QV_FFMPEG_LIBRARY("avcodec", LIBAVCODEC_VERSION_MAJOR), "avcodec_flush_buffers");
  return entry;
}

FfmpegSetLogCallbackFn FfmpegSetLogCallback() {
  static const FfmpegSetLogCallbackFn entry =
      FfmpegEntry<FfmpegSetLogCallbackFn>(QV_FFMPEG_LIBRARY("avutil", LIBAVUTIL_VERSION_MAJOR), "av_log_set_callback");
  return entry;
}

// FFmpeg's own log routine, from its library: taken by address here, an
// imported function would be this library's import stub.
FfmpegLogCallback FfmpegDefaultLog() {
  static const FfmpegLogCallback entry =
      FfmpegEntry<FfmpegLogCallback>(QV_FFMPEG_LIBRARY("avutil", LIBAVUTIL_VERSION_MAJOR), "av_log_default_callback");
  return entry;
}

// Picture buffers aligned for SIMD rows (the Windows runtime has its own
// aligned allocator and no std::aligned_alloc).
void* AllocateAligned(size_t alignment, size_t size) {
#if defined(_WIN32)
  return _aligned_malloc(size, alignment);
#else
  return std::aligned_alloc(alignment, size);
#endif
}

void FreeAligned(void* block) {
#if defined(_WIN32)
  _aligned_free(block);
#else
  std::free(block);
#endif
}

std::atomic<QvLogCallback> g_userLog{nullptr};

void SilentLog(void*, int, const char*, va_list) {}

void ForwardLog(void*, int level, const char* format, va_list args) {
  if (QvLogCallback callback = g_userLog.load()) callback(nullptr, level, format, args);
}

// FFmpeg may outlive this library: a host that uses it too keeps it loaded
// after unloading us. The log routine handed to FFmpeg lives in this library,
// so FFmpeg's own is put back at unload, or FFmpeg's next message would call
// into unloaded code.
struct LogRoutineOwner {
  std::atomic<FfmpegSetLogCallbackFn> setCallback{nullptr};  // set once ours is in place
  std::atomic<FfmpegLogCallback> ffmpegLog{nullptr};
  ~LogRoutineOwner() {
    FfmpegSetLogCallbackFn set = setCallback.load();
    FfmpegLogCallback own = ffmpegLog.load();
    if (set && own) set(own);
  }
};

LogRoutineOwner g_logRoutine;

// Everything the library keeps for one context.
struct ContextState {
  const QvCodec* pCodec = nullptr;
  AVCodecContext* pAv = nullptr;
  AVFrame* pDecoded = nullptr;
  AVFrame* pSpare = nullptr;  // receives the next picture before it replaces pDecoded
  AVFrame* pShown = nullptr;  // a reference to the picture handed out without a copy
  AVPacket* pPacket = nullptr;
  std::vector<uint8_t> input;  // the access unit with FFmpeg's zero padding
  QvFrame held{};              // the picture handed out, from get_buffer
  QvFrame coded{};             // what coded_frame points at
  int nThreads = 1;            // above 1: frame threads, pictures come out late
  int64_t nNextNumber = 0;     // number of the next access unit, as its pts
  std::deque<AVFrame*> ready;  // threaded: pictures received, oldest first
  bool bDraining = false;      // threaded: the input was ended
  bool bOpen = false;
  bool bDelivering = false;  // get_buffer may hand out pDecoded itself

  virtual ~ContextState() { CloseDecoder(); }

  void DropReady() {
    for (AVFrame*& frame : ready) av_frame_free(&frame);
    ready.clear();
  }

  void CloseDecoder() {
    DropReady();
    avcodec_free_context(&pAv);
    av_frame_free(&pDecoded);
    av_frame_free(&pSpare);
    av_frame_free(&pShown);
    av_packet_free(&pPacket);
    bOpen = false;
  }
};

std::mutex g_registryMutex;
std::map<QvCodecContext*, std::unique_ptr<ContextState>> g_contexts;
std::set<QvFrame*> g_frames;

ContextState* StateOf(QvCodecContext* ctx) {
  std::lock_guard<std::mutex> guard(g_registryMutex);
  auto it = g_contexts.find(ctx);
  return it == g_contexts.end() ? nullptr : it->second.get();
}

void ReleaseHeld(QvCodecContext* ctx, ContextState* state) {
  if (!state->held.base[0] && !state->held.data[0]) return;
  if (ctx->release_buffer) {
    ctx->release_buffer(ctx, &state->held);
  } else {
    DefaultReleaseBuffer(ctx, &state->held);
  }
  state->held = QvFrame{};
}

int PictureType(AVPictureType type) {
  switch (type) {
    case AV_PICTURE_TYPE_I:
      return QV_PICTURE_TYPE_I;
    case AV_PICTURE_TYPE_P:
      return QV_PICTURE_TYPE_P;
    case AV_PICTURE_TYPE_B:
      return QV_PICTURE_TYPE_B;
    default:
      return QV_PICTURE_TYPE_NONE;
  }
}

bool IsKeyFrame(const AVFrame* frame) {
#ifdef AV_FRAME_FLAG_KEY
  return (frame->flags & AV_FRAME_FLAG_KEY) != 0;
#else
  return frame->key_frame != 0;
#endif
}

// Receives every picture that is ready and keeps the newest in pDecoded.
bool ReceiveNewest(ContextState* state) {
  bool bGot = false;
  while (avcodec_receive_frame(state->pAv, state->pSpare) == 0) {
    av_frame_unref(state->pDecoded);
    av_frame_move_ref(state->pDecoded, state->pSpare);
    bGot = true;
  }
  return bGot;
}

// Threaded: keeps every picture that is ready, in order. False when a
// picture could not be kept.
bool ReceiveAll(ContextState* state) {
  while (avcodec_receive_frame(state->pAv, state->pSpare) == 0) {
    AVFrame* kept = av_frame_alloc();
    if (!kept) return false;
    av_frame_move_ref(kept, state->pSpare);
    state->ready.push_back(kept);
  }
  return true;
}

// Threaded: the oldest picture received becomes pDecoded; false when none.
bool TakeOldest(ContextState* state) {
  if (state->ready.empty()) return false;
  AVFrame* oldest = state->ready.front();
  state->ready.pop_front();
  av_frame_unref(state->pDecoded);
  av_frame_move_ref(state->pDecoded, oldest);
  av_frame_free(&oldest);
  return true;
}

// Hands the decoded picture out through get_buffer: 0, or -1.
int Deliver(QvCodecContext* ctx, ContextState* state, QvFrame* picture) {
  const AVFrame* frame = state->pDecoded;
  if (frame->format != AV_PIX_FMT_YUV420P && frame->format != AV_PIX_FMT_YUVJ420P) return -1;
  if (frame->width <= 0 || frame->height <= 0 || frame->width > kMaxDimension || frame->height > kMaxDimension)
    return -1;
  if (frame->width != ctx->width || frame->height != ctx->height) {
    ctx->width = frame->width;
    ctx->height = frame->height;
    if (ctx->event) ctx->event(ctx, QV_EVENT_SIZE_CHANGED, (frame->width << 16) | frame->height);
  }
  ctx->pix_fmt = QV_PIX_FMT_YUV420P;

  ReleaseHeld(ctx, state);
  state->bDelivering = true;
  int result = ctx->get_buffer ? ctx->get_buffer(ctx, &state->held) : DefaultGetBuffer(ctx, &state->held);
  state->bDelivering = false;
  const int chromaWidth = (frame->width + 1) / 2;
  if (result < 0 || !state->held.data[0] || !state->held.data[1] || !state->held.data[2] ||
      state->held.linesize[0] < frame->width || state->held.linesize[1] < chromaWidth ||
      state->held.linesize[2] < chromaWidth) {
    ReleaseHeld(ctx, state);
    return -1;
  }
  const int chromaHeight = (frame->height + 1) / 2;
  if (state->held.data[0] != frame->data[0]) {
    av_image_copy_plane(state->held.data[0], state->held.linesize[0], frame->data[0], frame->linesize[0],
                        frame->width, frame->height);
    for (int plane = 1; plane < 3; ++plane) {
      av_image_copy_plane(state->held.data[plane], state->held.linesize[plane], frame->data[plane],
                          frame->linesize[plane], chromaWidth, chromaHeight);
    }
  }
  state->held.key_frame = IsKeyFrame(frame) ? 1 : 0;
  state->held.pict_type = PictureType(frame->pict_type);
  state->held.pts = frame->pts;
  state->held.coded_picture_number = state->coded.coded_picture_number + 1;

  for (int plane = 0; plane < 3; ++plane) {
    picture->data[plane] = state->held.data[plane];
    picture->linesize[plane] = state->held.linesize[plane];
  }
  picture->key_frame = state->held.key_frame;
  picture->pict_type = state->held.pict_type;
  picture->pts = state->held.pts;
  picture->coded_picture_number = state->held.coded_picture_number;

  state->coded = state->held;
  ctx->coded_frame = &state->coded;
  return 0;
}

}  // namespace

QvCodec* FindDecoder(int id) {
  for (const QvCodec& codec : kDecoders) {
    if (codec.id == id) return const_cast<QvCodec*>(&codec);
  }
  return nullptr;
}

QvCodecContext* AllocContext() {
  auto* ctx = static_cast<QvCodecContext*>(std::calloc(1, sizeof(QvCodecContext)));
  if (!ctx) return nullptr;
  ctx->aspect_scale = 1.0f;
  ctx->pix_fmt = QV_PIX_FMT_YUV420P;
  ctx->get_buffer = &DefaultGetBuffer;
  ctx->release_buffer = &DefaultReleaseBuffer;
  ctx->reget_buffer = &DefaultRegetBuffer;
  std::lock_guard<std::mutex> guard(g_registryMutex);
  g_contexts[ctx] = std::make_unique<ContextState>();
  return ctx;
}

QvFrame* AllocFrame() {
  auto* frame = static_cast<QvFrame*>(std::calloc(1, sizeof(QvFrame)));
  if (!frame) return nullptr;
  std::lock_guard<std::mutex> guard(g_registryMutex);
  g_frames.insert(frame);
  return frame;
}

int Open(QvCodecContext* ctx, QvCodec* codec) {
  ContextState* state = StateOf(ctx);
  if (!state || state->bOpen || !codec || FindDecoder(codec->id) != codec) return -1;
  const AVCodec* decoder = avcodec_find_decoder_by_name(codec->ffmpegName);
  if (!decoder) return -1;
  state->pAv = avcodec_alloc_context3(decoder);
  state->pDecoded = av_frame_alloc();
  state->pSpare = av_frame_alloc();
  state->pShown = av_frame_alloc();
  state->pPacket = av_packet_alloc();
  if (!state->pAv || !state->pDecoded || !state->pSpare || !state->pShown || !state->pPacket) {
    state->CloseDecoder();
    return -1;
  }
  if (state->nThreads > 1) {
    // Frame threads need the decoder's output delay, which low delay removes.
    state->pAv->thread_count = state->nThreads;
    state->pAv->thread_type = FF_THREAD_FRAME;
  } else {
    // One thread and no reordering delay: each access unit in, its picture out.
    state->pAv->thread_count = 1;
    state->pAv->flags |= AV_CODEC_FLAG_LOW_DELAY;
  }
  state->nNextNumber = 0;
  state->bDraining = false;
  if (ctx->width > 0 && ctx->height > 0 && ctx->width <= kMaxDimension && ctx->height <= kMaxDimension) {
    state->pAv->width = ctx->width;
    state->pAv->height = ctx->height;
  }
  if (avcodec_open2(state->pAv, decoder, nullptr) < 0) {
    state->CloseDecoder();
    return -1;
  }
  state->pCodec = codec;
  state->coded = QvFrame{};
  ctx->coded_frame = &state->coded;
  state->bOpen = true;
  return 0;
}

int ThreadInit(QvCodecContext* ctx, int threadCount) {
  ContextState* state = StateOf(ctx);
  if (!state || state->bOpen) return -1;
  state->nThreads = threadCount > 1 ? threadCount : 1;
  return 0;
}

namespace {

// Threaded decoding: the oldest picture ready goes out, one a call.
int DecodeThreaded(QvCodecContext* ctx, ContextState* state, QvFrame* picture, int* gotPicture, int size) {
  if (size == 0) {
    if (!state->bDraining) {
      state->bDraining = true;
      if (avcodec_send_packet(state->pAv, nullptr) < 0) return -1;
    }
  } else {
    if (state->bDraining) return -1;
    state->pPacket->pts = state->nNextNumber++;
    int sent = avcodec_send_packet(state->pAv, state->pPacket);
    if (sent == AVERROR(EAGAIN)) {
      if (!ReceiveAll(state)) return -1;
      sent = avcodec_send_packet(state->pAv, state->pPacket);
    }
    state->pPacket->data = nullptr;
    state->pPacket->size = 0;
    if (sent < 0) return -1;
  }
  if (!ReceiveAll(state)) return -1;
  if (!TakeOldest(state)) return size;
  if (Deliver(ctx, state, picture) < 0) return -1;
  *gotPicture = 1;
  return size;
}

}  // namespace

int DecodeVideo(QvCodecContext* ctx, QvFrame* picture, int* gotPicture, const uint8_t* data, int size) {
  ContextState* state = StateOf(ctx);
  if (gotPicture) *gotPicture = 0;
  if (!state || !state->bOpen || !picture || !gotPicture || size < 0 || (size > 0 && !data)) return -1;
  if (size > 0) {
    state->input.assign(data, data + size);
    state->input.resize(static_cast<size_t>(size) + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    av_packet_unref(state->pPacket);
    state->pPacket->data = state->input.data();
    state->pPacket->size = size;
  }
  if (state->nThreads > 1) return DecodeThreaded(ctx, state, picture, gotPicture, size);
  if (size == 0) return 0;

  state->pPacket->pts = state->nNextNumber++;
  bool bGot = false;
  int sent = avcodec_send_packet(state->pAv, state->pPacket);
  if (sent == AVERROR(EAGAIN)) {
    bGot = ReceiveNewest(state);
    sent = avcodec_send_packet(state->pAv, state->pPacket);
  }
  state->pPacket->data = nullptr;
  state->pPacket->size = 0;
  if (sent < 0) return -1;
  bGot = ReceiveNewest(state) || bGot;
  if (!bGot) return size;
  if (Deliver(ctx, state, picture) < 0) return -1;
  *gotPicture = 1;
  return size;
}

void Flush(QvCodecContext* ctx) {
  ContextState* state = StateOf(ctx);
  if (!state || !state->bOpen) return;
  if (FfmpegFlushFn flush = FfmpegFlush()) flush(state->pAv);
  state->DropReady();
  state->nNextNumber = 0;
  state->bDraining = false;
  av_frame_unref(state->pDecoded);
  ReleaseHeld(ctx, state);
  state->coded.key_frame = 0;
  for (uint8_t*& plane : state->coded.data) plane = nullptr;
}

int Close(QvCodecContext* ctx) {
  ContextState* state = StateOf(ctx);
  if (!state || !state->bOpen) return -1;
  ReleaseHeld(ctx, state);
  state->CloseDecoder();
  state->pCodec = nullptr;
  state->coded = QvFrame{};
  ctx->coded_frame = nullptr;
  return 0;
}

void Free(void* ptr) {
  if (!ptr) return;
  auto* ctx = static_cast<QvCodecContext*>(ptr);
  auto* frame = static_cast<QvFrame*>(ptr);
  std::unique_ptr<ContextState> state;
  {
    std::lock_guard<std::mutex> guard(g_registryMutex);
    if (auto it = g_contexts.find(ctx); it != g_contexts.end()) {
      state = std::move(it->second);
      g_contexts.erase(it);
    } else if (g_frames.erase(frame) == 0) {
      return;
    }
  }
  if (state) {
    ReleaseHeld(ctx, state.get());
    state.reset();
  }
  std::free(ptr);
}

void SetLogCallback(QvLogCallback callback) {
  g_userLog.store(callback);
  FfmpegSetLogCallbackFn setCallback = FfmpegSetLogCallback();
  if (!setCallback) {
    av_log_set_level(AV_LOG_QUIET);
    return;
  }
  g_logRoutine.ffmpegLog.store(FfmpegDefaultLog());
  setCallback(callback ? &ForwardLog : &SilentLog);
  g_logRoutine.setCallback.store(setCallback);
}

namespace {

// While a picture is delivered, the decoded frame itself is handed out (a
// reference to it, no copy) when its planes have the layout callers rely on.
bool HandOutDecoded(QvCodecContext* ctx, QvFrame* pic) {
  ContextState* state = StateOf(ctx);
  if (!state || !state->bDelivering) return false;
  const AVFrame* frame = state->pDecoded;
  if (!frame->data[0] || frame->width != ctx->width || frame->height != ctx->height ||
      frame->linesize[0] <= 0 || frame->linesize[0] % 2 != 0 || frame->linesize[1] != frame->linesize[0] / 2 ||
      frame->linesize[2] != frame->linesize[1])
    return false;
  av_frame_unref(state->pShown);
  if (av_frame_ref(state->pShown, frame) < 0) return false;
  *pic = QvFrame{};
  for (int plane = 0; plane < 3; ++plane) {
    pic->data[plane] = state->pShown->data[plane];
    pic->linesize[plane] = state->pShown->linesize[plane];
  }
  return true;
}

// Drops the reference HandOutDecoded took for pic; false when pic is not it.
bool TakeBackDecoded(QvCodecContext* ctx, const QvFrame* pic) {
  if (pic->base[0] || !pic->data[0]) return false;
  ContextState* state = StateOf(ctx);
  if (!state || !state->pShown || state->pShown->data[0] != pic->data[0]) return false;
  av_frame_unref(state->pShown);
  return true;
}

}  // namespace

int DefaultGetBuffer(QvCodecContext* ctx, QvFrame* pic) {
  if (!ctx || !pic || ctx->pix_fmt != QV_PIX_FMT_YUV420P) return -1;
  if (HandOutDecoded(ctx, pic)) return 0;
  const int width = ctx->width;
  const int height = ctx->height;
  if (width <= 0 || height <= 0 || width > kMaxDimension || height > kMaxDimension ||
      static_cast<int64_t>(width) * height > kMaxPixels)
    return -1;
  // Chroma rows are exactly half the luma stride, which callers rely on.
  const int lumaStride = (width + 2 * kRowAlign - 1) / (2 * kRowAlign) * (2 * kRowAlign);
  const int chromaStride = lumaStride / 2;
  const int chromaHeight = (height + 1) / 2;
  const size_t lumaBytes = static_cast<size_t>(lumaStride) * height;
  const size_t chromaBytes = static_cast<size_t>(chromaStride) * chromaHeight;
  size_t total = lumaBytes + 2 * chromaBytes;
  total = (total + kRowAlign - 1) / kRowAlign * kRowAlign;
  auto* block = static_cast<uint8_t*>(AllocateAligned(kRowAlign, total));
  if (!block) return -1;
  *pic = QvFrame{};
  pic->base[0] = block;
  pic->data[0] = block;
  pic->data[1] = block + lumaBytes;
  pic->data[2] = block + lumaBytes + chromaBytes;
  pic->linesize[0] = lumaStride;
  pic->linesize[1] = chromaStride;
  pic->linesize[2] = chromaStride;
  return 0;
}

void DefaultReleaseBuffer(QvCodecContext* ctx, QvFrame* pic) {
  if (!pic) return;
  if (!ctx || !TakeBackDecoded(ctx, pic)) FreeAligned(pic->base[0]);
  for (int plane = 0; plane < 4; ++plane) {
    pic->base[plane] = nullptr;
    pic->data[plane] = nullptr;
    pic->linesize[plane] = 0;
  }
}

int DefaultRegetBuffer(QvCodecContext* ctx, QvFrame* pic) {
  if (!ctx || !pic) return -1;
  if (pic->data[0]) return 0;
  return ctx->get_buffer ? ctx->get_buffer(ctx, pic) : DefaultGetBuffer(ctx, pic);
}

}  // namespace qvavcodec
