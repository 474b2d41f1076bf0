// The twenty exported entries: thin forwards to the decoding engine.
#define QVAVCODEC_PROTOTYPES
#include "qvavcodec.h"

#include "decoder_core.h"

extern "C" {

// These three entries have empty bodies, so calling them repeatedly, in any order or not at all
// makes no difference to the engine.
void QV_CALL avcodec_init(void) {}
void QV_CALL avcodec_register_all(void) {}
void QV_CALL av_register_all(void) {}

QvCodec* QV_CALL avcodec_find_decoder(int id) { return qvavcodec::FindDecoder(id); }
int QV_CALL avcodec_open(QvCodecContext* ctx, QvCodec* codec) { return qvavcodec::Open(ctx, codec); }
QvCodecContext* QV_CALL avcodec_alloc_context(void) { return qvavcodec::AllocContext(); }
QvFrame* QV_CALL avcodec_alloc_frame(void) { return qvavcodec::AllocFrame(); }

// The arguments go on unchecked and unchanged, so the return value and what ends up in got_picture
// are both the engine's own answer.
int QV_CALL avcodec_decode_video(QvCodecContext* ctx, QvFrame* picture, int* got_picture, const uint8_t* buf,
                                 int buf_size) {
  return qvavcodec::DecodeVideo(ctx, picture, got_picture, buf, buf_size);
}

int QV_CALL avcodec_decode_audio(QvCodecContext*, int16_t*, int* frame_size, const uint8_t*, int) {
  // The size is cleared before the failure is returned, so a caller that looks only at frame_size
  // still finds no samples. The sample buffer is not touched.
  if (frame_size) *frame_size = 0;
  return -1;
}

void QV_CALL avcodec_flush_buffers(QvCodecContext* ctx) { qvavcodec::Flush(ctx); }
int QV_CALL avcodec_close(QvCodecContext* ctx) { return qvavcodec::Close(ctx); }
void QV_CALL av_log_set_callback(QvLogCallback callback) { qvavcodec::SetLogCallback(callback); }
int QV_CALL avcodec_thread_init(QvCodecContext* ctx, int thread_count) { return qvavcodec::ThreadInit(ctx, thread_count); }
// Ignores the context, so it undoes nothing that avcodec_thread_init set up through the engine.
void QV_CALL avcodec_thread_free(QvCodecContext*) {}
void QV_CALL av_free(void* ptr) { qvavcodec::Free(ptr); }

int QV_CALL avcodec_default_get_buffer(QvCodecContext* ctx, QvFrame* pic) {
  return qvavcodec::DefaultGetBuffer(ctx, pic);
}
void QV_CALL avcodec_default_release_buffer(QvCodecContext* ctx, QvFrame* pic) {
  qvavcodec::DefaultReleaseBuffer(ctx, pic);
}
int QV_CALL avcodec_default_reget_buffer(QvCodecContext* ctx, QvFrame* pic) {
  return qvavcodec::DefaultRegetBuffer(ctx, pic);
}

// No encoder is ever found, whatever the id. A caller that goes on to encode regardless gets -1
// and an unwritten output buffer.
QvCodec* QV_CALL avcodec_find_encoder(int) { return nullptr; }
int QV_CALL avcodec_encode_video(QvCodecContext*, uint8_t*, int, const QvFrame*) { return -1; }

}  // extern "C"
