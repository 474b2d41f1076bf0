// The decore entry: instances of FFmpeg's MPEG-4 Part 2 decoder behind
// numbered handles, each turning one key picture into a YV12 picture.
#define DECORE_PROTOTYPES
#include "decore.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "vol_header.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

namespace zorarez {

namespace {

// Messages of our decoder contexts sink below every log level: the plug-in
// is silent, whatever the process's FFmpeg log settings are.
constexpr int kSilentLogOffset = 128;
// The layer header's size fields are 13 bits wide and can reach 8191, so this bound does turn away
// sizes that the parser accepts.
constexpr int32_t kMaxDimension = 4096;

// One decoder and the state its commands share. ReadHeader stores the picture size and SetOutput
// records that YV12 was accepted; Decode refuses to run until both have succeeded, in either
// order. Nothing here locks, so calls on one instance must not overlap.
class Instance {
 public:
  Instance() = default;
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;
  // The FFmpeg free functions accept null pointers, so this also covers an instance whose Create
  // stopped halfway.
  virtual ~Instance() {
    avcodec_free_context(&m_pContext);
    av_frame_free(&m_pFrame);
    av_packet_free(&m_pPacket);
  }

  bool Create() {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MPEG4);
    if (!codec) return false;
    m_pContext = avcodec_alloc_context3(codec);
    m_pFrame = av_frame_alloc();
    m_pPacket = av_packet_alloc();
    if (!m_pContext || !m_pFrame || !m_pPacket) return false;
    // Frame threads would delay the output, while Decode expects the picture of the packet it has
    // just sent.
    m_pContext->thread_count = 1;
    m_pContext->log_level_offset = kSilentLogOffset;
    // A damaged or cut picture is an error, not a concealed picture.
    m_pContext->err_recognition |= AV_EF_EXPLODE;
    return avcodec_open2(m_pContext, codec, nullptr) >= 0;
  }

  int32_t ReadHeader(const DecoreFrameRecord* record, DecoreStreamInfo* info) {
    if (!record || !info) return DECORE_ERROR;
    // Cleared before the data is looked at, so a header that cannot be used leaves zeros and not
    // the caller's old values.
    std::memset(info, 0, sizeof *info);
    PictureSize size;
    // The length is signed: a negative one must be refused before the cast, which would turn -1
    // into a huge byte count.
    if (!record->pInput || record->nLength <= 0 ||
        !ReadVolPictureSize(static_cast<const uint8_t*>(record->pInput), static_cast<size_t>(record->nLength), &size))
      return DECORE_ERROR;
    if (size.nWidth > kMaxDimension || size.nHeight > kMaxDimension) return DECORE_ERROR;
    // Stored only after every check has passed, so a refused header leaves the size from an
    // earlier one in force.
    m_nWidth = size.nWidth;
    m_nHeight = size.nHeight;
    info->nWidth = m_nWidth;
    info->nHeight = m_nHeight;
    return DECORE_OK;
  }

  int32_t SetOutput(const DecoreOutputFormat* format) {
    if (!format || format->nCompression != DECORE_FOURCC_YV12) return DECORE_ERROR;
    m_bOutputSet = true;
    return DECORE_OK;
  }

  int32_t Decode(const DecoreFrameRecord* record) {
    if (!record || !record->pInput || record->nLength <= 0 || m_nWidth == 0 || !m_bOutputSet) return DECORE_ERROR;
    if (record->nRender && !record->pOutput) return DECORE_ERROR;
    m_input.assign(static_cast<const uint8_t*>(record->pInput),
                   static_cast<const uint8_t*>(record->pInput) + record->nLength);
    // FFmpeg may read past the end of the data, so the input is copied and followed by zeroed
    // padding. The packet size still counts the real bytes alone.
    m_input.resize(m_input.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    m_pPacket->data = m_input.data();
    m_pPacket->size = record->nLength;
    const int sent = avcodec_send_packet(m_pContext, m_pPacket);
    // The packet does not own m_input, and the next assign may move that storage, so no pointer
    // into it is kept.
    m_pPacket->data = nullptr;
    m_pPacket->size = 0;
    if (sent < 0) return Reset(DECORE_ERROR);
    int received = avcodec_receive_frame(m_pContext, m_pFrame);
    if (received == AVERROR(EAGAIN)) {
      // A picture held back for reordering: drain, then start afresh.
      avcodec_send_packet(m_pContext, nullptr);
      received = avcodec_receive_frame(m_pContext, m_pFrame);
      // Once drained, the decoder takes no input until it is flushed. The picture just received
      // survives this, as m_pFrame holds its own reference.
      avcodec_flush_buffers(m_pContext);
    }
    // A receive can succeed and still deliver a damaged picture, so the marks on the frame count
    // as failure too.
    if (received < 0 || m_pFrame->decode_error_flags != 0 || (m_pFrame->flags & AV_FRAME_FLAG_CORRUPT)) {
      av_frame_unref(m_pFrame);
      return Reset(DECORE_ERROR);
    }
    const int32_t status = Copy(record);
    av_frame_unref(m_pFrame);
    return status;
  }

 private:
  // Flushing drops whatever the failed picture left in the decoder, so the next Decode does not
  // build on it.
  int32_t Reset(int32_t status) {
    avcodec_flush_buffers(m_pContext);
    return status;
  }

  int32_t Copy(const DecoreFrameRecord* record) {
    // Callers size their buffer from the header, so a picture of another size must not be copied.
    // YUVJ420P has the same planes as YUV420P and differs in sample range; samples are passed on
    // unchanged.
    if ((m_pFrame->format != AV_PIX_FMT_YUV420P && m_pFrame->format != AV_PIX_FMT_YUVJ420P) ||
        m_pFrame->width != m_nWidth || m_pFrame->height != m_nHeight)
      return DECORE_ERROR;
    // Checked after the format and size, so a call that does not render still reports an unusable
    // picture.
    if (!record->nRender) return DECORE_OK;
    auto* out = static_cast<uint8_t*>(record->pOutput);
    const int chromaWidth = m_nWidth / 2;
    const int chromaHeight = m_nHeight / 2;
    for (int y = 0; y < m_nHeight; ++y) {
      // Rows in the frame may be padded to linesize, so each is copied alone to close the gaps. At
      // 640 x 480, Y takes 307200 bytes, V starts there, U starts at 384000 and the picture ends
      // at 460800.
      std::memcpy(out, m_pFrame->data[0] + static_cast<ptrdiff_t>(y) * m_pFrame->linesize[0], m_nWidth);
      out += m_nWidth;
    }
    for (int plane : {2, 1}) {  // YV12: V before U
      for (int y = 0; y < chromaHeight; ++y) {
        std::memcpy(out, m_pFrame->data[plane] + static_cast<ptrdiff_t>(y) * m_pFrame->linesize[plane], chromaWidth);
        out += chromaWidth;
      }
    }
    return DECORE_OK;
  }

  AVCodecContext* m_pContext = nullptr;
  AVFrame* m_pFrame = nullptr;
  AVPacket* m_pPacket = nullptr;
  std::vector<uint8_t> m_input;
  int32_t m_nWidth = 0;
  int32_t m_nHeight = 0;
  bool m_bOutputSet = false;
};

std::mutex g_mutex;
std::map<DecoreHandle, std::unique_ptr<Instance>> g_instances;
// Counts up from 1 under g_mutex and numbers are not handed out again, so 0 or the handle of a
// destroyed instance finds nothing.
DecoreHandle g_nextHandle = 1;

int32_t CreateInstance(DecoreHandle* out) {
  if (!out) return DECORE_ERROR;
  auto instance = std::make_unique<Instance>();
  if (!instance->Create()) return DECORE_ERROR;
  std::lock_guard<std::mutex> guard(g_mutex);
  const DecoreHandle handle = g_nextHandle++;
  g_instances[handle] = std::move(instance);
  *out = handle;
  return DECORE_OK;
}

int32_t DestroyInstance(DecoreHandle handle) {
  // Declared outside the locked block, so the decoder is torn down after the mutex is released and
  // does not hold up other handles.
  std::unique_ptr<Instance> instance;
  {
    std::lock_guard<std::mutex> guard(g_mutex);
    auto it = g_instances.find(handle);
    if (it == g_instances.end()) return DECORE_ERROR;
    instance = std::move(it->second);
    g_instances.erase(it);
  }
  return DECORE_OK;
}

// An instance is used by one thread at a time, so it is used outside the lock.
Instance* Find(DecoreHandle handle) {
  std::lock_guard<std::mutex> guard(g_mutex);
  auto it = g_instances.find(handle);
  return it == g_instances.end() ? nullptr : it->second.get();
}

}  // namespace

}  // namespace zorarez

extern "C" int32_t DECORE_CALL decore(DecoreHandle handle, int32_t command, void* p1, void* p2) {
  using namespace zorarez;
  // These two come before the lookup: for create, the handle is an address to write to and not an
  // instance number.
  switch (command) {
    case DECORE_CREATE:
      return CreateInstance(reinterpret_cast<DecoreHandle*>(handle));
    case DECORE_DESTROY:
      return DestroyInstance(handle);
    default:
      break;
  }
  Instance* instance = Find(handle);
  if (!instance) return DECORE_ERROR;
  switch (command) {
    case DECORE_READ_HEADER:
      return instance->ReadHeader(static_cast<const DecoreFrameRecord*>(p1), static_cast<DecoreStreamInfo*>(p2));
    case DECORE_SET_OUTPUT:
      return instance->SetOutput(static_cast<const DecoreOutputFormat*>(p1));
    case DECORE_DECODE:
      return instance->Decode(static_cast<const DecoreFrameRecord*>(p1));
    default:
      return DECORE_ERROR;
  }
}
