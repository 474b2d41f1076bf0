/*
 * Loads a codec library at run time, resolves its functions by name and drives one decoder through
 * them. The order is Bind, OpenDecoder, DecodeFrame as often as needed, then CloseDecoder;
 * OpenDecoder may be repeated, as it releases the previous context first. The context's opaque
 * field leads back to the AvcodecDecoder, so that the static buffer routines can call the
 * library's defaults and notify the object. ReleaseContext frees what belongs to one stream, while
 * CloseDecoder drops the library as well.
 */
#include "codec/avcodec_decoder.h"

#include <cstdlib>
#include <utility>

namespace tolbex::codec {

namespace {

template <typename Fn>
void ResolveInto(AvcodecLibrary& library, const char* name, Fn* slot) {
  *slot = reinterpret_cast<Fn>(library.Resolve(name));
}

// The first character goes into the lowest byte: "ABCD" becomes 0x44434241. A shorter tag leaves
// the upper bytes 0.
uint32_t FourCc(const char* tag) {
  if (!tag) return 0;
  uint32_t value = 0;
  for (int i = 0; i < 4 && tag[i]; ++i) value |= static_cast<uint32_t>(static_cast<uint8_t>(tag[i])) << (8 * i);
  return value;
}

// Option bits and table sizes the context is opened with.
constexpr uint32_t kDecodeFlags = 0x8000001Fu;
constexpr size_t kTableSizes[6] = {64, 16, 16, 64, 16, 16};

}  // namespace

AvcodecLibrary::AvcodecLibrary(const std::string& baseName) {
  m_hModule = platform::LoadModule(baseName);
  m_bAllResolved = m_hModule != nullptr;
}

AvcodecLibrary::~AvcodecLibrary() { platform::FreeModule(m_hModule); }

void* AvcodecLibrary::Resolve(const char* name) {
  void* entry = platform::ResolveEntry(m_hModule, name);
  // One miss keeps this false for good, so Bind can resolve its whole list and test once at the
  // end.
  m_bAllResolved = m_bAllResolved && entry != nullptr;
  return entry;
}

AvcodecDecoder::AvcodecDecoder(std::string libraryBaseName) : m_sLibraryBaseName(std::move(libraryBaseName)) {}

AvcodecDecoder::~AvcodecDecoder() { CloseDecoder(); }

bool AvcodecDecoder::IsBound() const { return m_pLibrary && m_pLibrary->AllResolved(); }

bool AvcodecDecoder::Bind() {
  if (IsBound()) return true;
  m_pLibrary = std::make_unique<AvcodecLibrary>(m_sLibraryBaseName);
  AvcodecLibrary& library = *m_pLibrary;
  Entries& e = m_entries;
  ResolveInto(library, "avcodec_init", &e.init);
  ResolveInto(library, "avcodec_register_all", &e.registerAll);
  ResolveInto(library, "avcodec_find_decoder", &e.findDecoder);
  ResolveInto(library, "avcodec_open", &e.open);
  ResolveInto(library, "avcodec_alloc_context", &e.allocContext);
  ResolveInto(library, "avcodec_alloc_frame", &e.allocFrame);
  ResolveInto(library, "avcodec_decode_video", &e.decodeVideo);
  ResolveInto(library, "avcodec_decode_audio", &e.decodeAudio);
  ResolveInto(library, "avcodec_flush_buffers", &e.flushBuffers);
  ResolveInto(library, "avcodec_close", &e.close);
  ResolveInto(library, "av_register_all", &e.registerFormats);
  ResolveInto(library, "av_log_set_callback", &e.logSetCallback);
  ResolveInto(library, "avcodec_thread_init", &e.threadInit);
  ResolveInto(library, "avcodec_thread_free", &e.threadFree);
  ResolveInto(library, "av_free", &e.free);
  ResolveInto(library, "avcodec_default_get_buffer", &e.defaultGetBuffer);
  ResolveInto(library, "avcodec_default_release_buffer", &e.defaultReleaseBuffer);
  ResolveInto(library, "avcodec_default_reget_buffer", &e.defaultRegetBuffer);
  ResolveInto(library, "avcodec_find_encoder", &e.findEncoder);
  ResolveInto(library, "avcodec_encode_video", &e.encodeVideo);
  // All or nothing: the entries are cleared along with the library, so no pointer into it is left
  // behind.
  if (!library.AllResolved()) {
    m_pLibrary.reset();
    m_entries = Entries{};
    return false;
  }
  m_pfnDefaultGetBuffer = e.defaultGetBuffer;
  m_pfnDefaultReleaseBuffer = e.defaultReleaseBuffer;
  m_pfnDefaultRegetBuffer = e.defaultRegetBuffer;
  // Registration has to come before OpenDecoder, because findDecoder finds only registered codecs.
  e.init();
  e.registerAll();
  e.registerFormats();
  e.logSetCallback(nullptr);
  return true;
}

bool AvcodecDecoder::OpenDecoder(int32_t width, int32_t height, int32_t codecId, const char* codecTag,
                                 int32_t threads) {
  if (!IsBound()) return false;
  ReleaseContext();
  m_nWidth = width;
  m_nHeight = height;
  m_pCodec = m_entries.findDecoder(codecId);
  if (!m_pCodec) return false;

  m_pContext = m_entries.allocContext();
  m_pFrame = m_entries.allocFrame();
  // From here on a failure returns with the context still held. The next OpenDecoder or
  // CloseDecoder frees it, and until then m_bOpened stays false, so DecodeFrame refuses to use it.
  if (!m_pContext || !m_pFrame) return false;
  m_pContext->decode_flags = kDecodeFlags;
  m_pContext->get_buffer = &GetBufferRoutine;
  m_pContext->release_buffer = &ReleaseBufferRoutine;
  m_pContext->reget_buffer = &RegetBufferRoutine;
  m_pContext->event = &EventRoutine;
  // The callbacks recover the object from this field, so it must be set before the library can
  // call them.
  m_pContext->opaque = this;
  m_pContext->aspect_scale = 1.0f;

  m_pContext->width = width;
  m_pContext->height = height;
  for (size_t i = 0; i < m_tables.size(); ++i) m_tables[i].assign(kTableSizes[i], 0);
  // The context only borrows these arrays, so they must not be resized or freed while it points at
  // them.
  m_pContext->intra_matrix = m_tables[0].data();
  m_pContext->intra_matrix_luma_dc = m_tables[1].data();
  m_pContext->intra_matrix_chroma_dc = m_tables[2].data();
  m_pContext->inter_matrix = m_tables[3].data();
  m_pContext->inter_matrix_luma_dc = m_tables[4].data();
  m_pContext->inter_matrix_chroma_dc = m_tables[5].data();
  m_bTablesAllocated = true;
  m_pContext->codec_tag = FourCc(codecTag);
  m_pContext->skip_level = 0;
  m_pContext->pix_fmt = QV_PIX_FMT_YUV420P;
  if (threads > 1 && m_entries.threadInit(m_pContext, threads) < 0) return false;

  if (m_entries.open(m_pContext, m_pCodec) < 0) return false;
  m_bOpened = true;
  return true;
}

int AvcodecDecoder::DecodeFrame(const uint8_t* data, int32_t size, uint8_t* keyFrame) {
  // Size 0 is let through, even with null data: a codec that holds pictures back gives them out on
  // such calls.
  if (!m_pContext || !m_bOpened || size < 0 || (size > 0 && !data)) return 0;
  // Cleared so that the test at the end cannot take planes of an earlier call for new ones.
  for (int plane = 0; plane < 3; ++plane) m_pFrame->data[plane] = nullptr;
  m_pFrame->reference = 1;
  int gotPicture = 0;
  if (m_entries.decodeVideo(m_pContext, m_pFrame, &gotPicture, data, size) == -1) return 0;
  // Written even when no picture came out; a refused or failed call leaves it untouched.
  if (keyFrame) {
    *keyFrame = (m_pContext->coded_frame && m_pContext->coded_frame->key_frame != 0) ? 1 : 0;
  }
  // The stream may carry another size than the one given to OpenDecoder, so it is read back after
  // decoding.
  m_nWidth = m_pContext->width;
  m_nHeight = m_pContext->height;
  return (gotPicture && m_pFrame->data[0] && m_pFrame->data[1] && m_pFrame->data[2]) ? 1 : 0;
}

void AvcodecDecoder::Flush() {
  if (m_pContext && m_bOpened) m_entries.flushBuffers(m_pContext);
}

void AvcodecDecoder::ReleaseContext() {
  if (m_pContext) {
    if (m_bTablesAllocated) {
      // Detached before the arrays are freed, or the context would hold dangling pointers while it
      // is being closed.
      m_pContext->intra_matrix = m_pContext->intra_matrix_luma_dc = m_pContext->intra_matrix_chroma_dc = nullptr;
      m_pContext->inter_matrix = m_pContext->inter_matrix_luma_dc = m_pContext->inter_matrix_chroma_dc = nullptr;
      for (auto& table : m_tables) std::vector<uint16_t>().swap(table);
      m_bTablesAllocated = false;
    }
    if (m_pContext->caller_block) {
      std::free(m_pContext->caller_block);
      m_pContext->caller_block = nullptr;
    }
    // Only a context that was opened successfully is closed; the others are just freed.
    if (m_bOpened) {
      m_entries.close(m_pContext);
      m_bOpened = false;
    }
    m_entries.free(m_pContext);
    m_pContext = nullptr;
  }
  if (m_pFrame) {
    m_entries.free(m_pFrame);
    m_pFrame = nullptr;
  }
  m_pCodec = nullptr;
}

void AvcodecDecoder::CloseDecoder() {
  // Must come first: it calls through m_entries, and closing may run ReleaseBufferRoutine, which
  // needs the default pointers cleared below.
  ReleaseContext();
  m_pLibrary.reset();
  m_entries = Entries{};
  m_pfnDefaultGetBuffer = nullptr;
  m_pfnDefaultReleaseBuffer = nullptr;
  m_pfnDefaultRegetBuffer = nullptr;
}

int QV_CALL AvcodecDecoder::GetBufferRoutine(QvCodecContext* ctx, QvFrame* picture) {
  auto* self = static_cast<AvcodecDecoder*>(ctx->opaque);
  const int result = self->m_pfnDefaultGetBuffer(ctx, picture);
  // The object is told only when the library's own allocation succeeded, which 0 means here.
  if (result == 0) self->OnPictureObtained(picture);
  return result;
}

void QV_CALL AvcodecDecoder::ReleaseBufferRoutine(QvCodecContext* ctx, QvFrame* picture) {
  auto* self = static_cast<AvcodecDecoder*>(ctx->opaque);
  // The library takes its buffers back first, so OnPictureReleased must not count on the picture's
  // pixels.
  self->m_pfnDefaultReleaseBuffer(ctx, picture);
  self->OnPictureReleased(picture);
}

int QV_CALL AvcodecDecoder::RegetBufferRoutine(QvCodecContext* ctx, QvFrame* picture) {
  auto* self = static_cast<AvcodecDecoder*>(ctx->opaque);
  const int result = self->m_pfnDefaultRegetBuffer(ctx, picture);
  if (result == 0) self->OnPictureObtainedAgain(picture);
  return result;
}

int QV_CALL AvcodecDecoder::EventRoutine(QvCodecContext* ctx, int code, int value) {
  static_cast<AvcodecDecoder*>(ctx->opaque)->OnEvent(code, value);
  // The code goes back unchanged, whatever OnEvent does with it.
  return code;
}

}  // namespace tolbex::codec
