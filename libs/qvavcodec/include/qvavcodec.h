/* The one-call-per-picture codec interface of libqvavcodec.
 *
 * A caller allocates a context and a frame record, finds a decoder by its
 * identifier, opens it, and hands it one compressed access unit per decode
 * call; a decoded picture arrives as planar 4:2:0 in the frame record (Y, U,
 * V planes; the chroma stride is always half of the luma stride). Pictures
 * stay valid until the next decode call, a flush or the close of the context.
 * Every entry refuses bad arguments with -1 (or null) instead of failing.
 *
 * The records are this library's own; only the field names follow the
 * classic interface. The entry prototypes are declared only where the
 * library defines them (QVAVCODEC_PROTOTYPES), because several of the names
 * also exist, with other signatures, in the FFmpeg libraries underneath;
 * callers bind the entries at run time through the function types below. */
#ifndef QVAVCODEC_H
#define QVAVCODEC_H

#include <stdarg.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32) && !defined(_WIN64)
#define QV_CALL __cdecl
#else
#define QV_CALL
#endif

/* Decoder identifiers. */
#define QV_CODEC_ID_MPEG4 13
#define QV_CODEC_ID_H264 38

/* Pixel formats: the only one delivered is planar 4:2:0. */
#define QV_PIX_FMT_YUV420P 0

/* Picture types in QvFrame.pict_type. */
#define QV_PICTURE_TYPE_NONE 0
#define QV_PICTURE_TYPE_I 1
#define QV_PICTURE_TYPE_P 2
#define QV_PICTURE_TYPE_B 3

/* Event codes passed to QvCodecContext.event. */
#define QV_EVENT_SIZE_CHANGED 1 /* value: (width << 16) | height */

typedef struct QvCodec QvCodec;
typedef struct QvCodecContext QvCodecContext;

typedef struct QvFrame {
  uint8_t* data[4];   /* Y, U, V planes of the picture; null when none */
  int32_t linesize[4]; /* bytes per row of each plane */
  uint8_t* base[4];   /* allocation behind the planes (set by get_buffer) */
  int32_t key_frame;  /* 1 for a key picture */
  int32_t pict_type;  /* QV_PICTURE_TYPE_... */
  int64_t pts;        /* number of the access unit the picture came from,
                         counted from 0 at open and at each flush */
  int32_t coded_picture_number;
  int32_t reference;  /* set to 1 by callers that keep the picture for display */
  void* opaque;       /* free for the caller */
} QvFrame;

struct QvCodecContext {
  /* Picture size: a hint given before open, the size of the last picture
   * after each decode. */
  int32_t width;
  int32_t height;
  int32_t pix_fmt;       /* QV_PIX_FMT_... */
  float aspect_scale;    /* display aspect correction; 1.0 = square pixels */
  void* opaque;          /* free for the caller, handed back in callbacks */
  uint32_t codec_tag;    /* FOURCC of the stream, e.g. "h264" */
  uint32_t decode_flags; /* option bits for the decoder; none defined yet */
  int32_t skip_level;    /* 0: every picture is decoded */

  /* Picture buffers. The library takes each output picture from get_buffer
   * and returns it with release_buffer once the next picture replaces it.
   * They start as the default routines; a caller that overrides them must
   * chain to the defaults (which own the memory). */
  int (QV_CALL* get_buffer)(QvCodecContext* ctx, QvFrame* pic);
  void (QV_CALL* release_buffer)(QvCodecContext* ctx, QvFrame* pic);
  int (QV_CALL* reget_buffer)(QvCodecContext* ctx, QvFrame* pic);
  /* Library events (QV_EVENT_...); the result is ignored. May be null. */
  int (QV_CALL* event)(QvCodecContext* ctx, int code, int value);

  /* The picture last delivered, with its key-frame flag. */
  QvFrame* coded_frame;

  /* Quantiser tables of 64 and 16 entries, owned by the caller. Decoders
   * take their tables from the stream; these are kept for encoders. */
  uint16_t* intra_matrix;
  uint16_t* intra_matrix_luma_dc;
  uint16_t* intra_matrix_chroma_dc;
  uint16_t* inter_matrix;
  uint16_t* inter_matrix_luma_dc;
  uint16_t* inter_matrix_chroma_dc;

  /* A block the caller attaches with malloc and frees itself after close;
   * the library never touches it. */
  void* caller_block;
};

typedef void(QV_CALL* QvLogCallback)(void* ptr, int level, const char* format, va_list args);

/* Function types of the twenty entries, in the order callers bind them. */
typedef void(QV_CALL* QvInitFn)(void);
typedef void(QV_CALL* QvRegisterAllFn)(void);
typedef QvCodec*(QV_CALL* QvFindDecoderFn)(int id);
typedef int(QV_CALL* QvOpenFn)(QvCodecContext* ctx, QvCodec* codec);
typedef QvCodecContext*(QV_CALL* QvAllocContextFn)(void);
typedef QvFrame*(QV_CALL* QvAllocFrameFn)(void);
typedef int(QV_CALL* QvDecodeVideoFn)(QvCodecContext* ctx, QvFrame* picture, int* got_picture, const uint8_t* buf,
                                       int buf_size);
typedef int(QV_CALL* QvDecodeAudioFn)(QvCodecContext* ctx, int16_t* samples, int* frame_size, const uint8_t* buf,
                                       int buf_size);
typedef void(QV_CALL* QvFlushBuffersFn)(QvCodecContext* ctx);
typedef int(QV_CALL* QvCloseFn)(QvCodecContext* ctx);
typedef void(QV_CALL* QvRegisterFormatsFn)(void);
typedef void(QV_CALL* QvLogSetCallbackFn)(QvLogCallback callback);
typedef int(QV_CALL* QvThreadInitFn)(QvCodecContext* ctx, int thread_count);
typedef void(QV_CALL* QvThreadFreeFn)(QvCodecContext* ctx);
typedef void(QV_CALL* QvFreeFn)(void* ptr);
typedef int(QV_CALL* QvDefaultGetBufferFn)(QvCodecContext* ctx, QvFrame* pic);
typedef void(QV_CALL* QvDefaultReleaseBufferFn)(QvCodecContext* ctx, QvFrame* pic);
typedef int(QV_CALL* QvDefaultRegetBufferFn)(QvCodecContext* ctx, QvFrame* pic);
typedef QvCodec*(QV_CALL* QvFindEncoderFn)(int id);
typedef int(QV_CALL* QvEncodeVideoFn)(QvCodecContext* ctx, uint8_t* buf, int buf_size, const QvFrame* picture);

#ifdef QVAVCODEC_PROTOTYPES
#if defined(_WIN32)
#define QV_EXPORT __declspec(dllexport)
#else
#define QV_EXPORT __attribute__((visibility("default")))
#endif
/* Does nothing: the library initialises itself. */
QV_EXPORT void QV_CALL avcodec_init(void);
QV_EXPORT void QV_CALL avcodec_register_all(void);
/* The decoder for QV_CODEC_ID_H264 or QV_CODEC_ID_MPEG4; null for others. */
QV_EXPORT QvCodec* QV_CALL avcodec_find_decoder(int id);
/* 0, or -1 (bad arguments, already open, decoder cannot be set up). */
QV_EXPORT int QV_CALL avcodec_open(QvCodecContext* ctx, QvCodec* codec);
QV_EXPORT QvCodecContext* QV_CALL avcodec_alloc_context(void);
QV_EXPORT QvFrame* QV_CALL avcodec_alloc_frame(void);
/* Decodes one access unit. Returns the number of bytes used (buf_size), or
 * -1 when the context is not open or the decoder rejects the data;
 * *got_picture is 1 when picture now holds a picture. A zero-length call
 * uses nothing and delivers nothing, except on a context with decoding
 * threads: there it ends the input and delivers the pictures still inside
 * the decoder, one a call, until none is left; a flush then takes input
 * again. */
QV_EXPORT int QV_CALL avcodec_decode_video(QvCodecContext* ctx, QvFrame* picture, int* got_picture,
                                           const uint8_t* buf, int buf_size);
/* No audio decoders here: -1. */
QV_EXPORT int QV_CALL avcodec_decode_audio(QvCodecContext* ctx, int16_t* samples, int* frame_size,
                                           const uint8_t* buf, int buf_size);
/* Drops the decoder's state and the current picture (for a seek). */
QV_EXPORT void QV_CALL avcodec_flush_buffers(QvCodecContext* ctx);
/* 0, or -1 when the context is not open. */
QV_EXPORT int QV_CALL avcodec_close(QvCodecContext* ctx);
QV_EXPORT void QV_CALL av_register_all(void);
/* Null silences the FFmpeg libraries; otherwise messages go to callback
 * (with a null first argument). */
QV_EXPORT void QV_CALL av_log_set_callback(QvLogCallback callback);
/* Before open: a count above 1 decodes on that many threads, each working
 * on another access unit. Pictures then come out in order but up to
 * count - 1 access units late (one a call once the threads are busy; the
 * pts field tells which access unit each is). 0, or -1 when the context is
 * unknown or already open. The free entry does nothing (closing stops the
 * threads). */
QV_EXPORT int QV_CALL avcodec_thread_init(QvCodecContext* ctx, int thread_count);
QV_EXPORT void QV_CALL avcodec_thread_free(QvCodecContext* ctx);
/* Frees a context (closing it first) or a frame record of this library;
 * ignores null and pointers it did not hand out. */
QV_EXPORT void QV_CALL av_free(void* ptr);
/* Allocates planes for ctx's width, height and pixel format (luma rows
 * aligned to 32 bytes): 0, or -1. While a decode delivers a picture whose
 * planes already have that layout, it hands out the decoder's own planes
 * instead (base stays null; nothing is copied), kept until they are
 * released. */
QV_EXPORT int QV_CALL avcodec_default_get_buffer(QvCodecContext* ctx, QvFrame* pic);
QV_EXPORT void QV_CALL avcodec_default_release_buffer(QvCodecContext* ctx, QvFrame* pic);
/* Keeps pic's planes when it has some, else gets new ones: 0, or -1. */
QV_EXPORT int QV_CALL avcodec_default_reget_buffer(QvCodecContext* ctx, QvFrame* pic);
/* No encoders here: null, and -1 from the encode entry. */
QV_EXPORT QvCodec* QV_CALL avcodec_find_encoder(int id);
QV_EXPORT int QV_CALL avcodec_encode_video(QvCodecContext* ctx, uint8_t* buf, int buf_size, const QvFrame* picture);
#endif

#ifdef __cplusplus
}
#endif

#endif
