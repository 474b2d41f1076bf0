/* The ASF reader library: frame-by-frame reading of recorded files (ASF
 * containers and the recorders' tagged chunk-stream files).
 *
 * Every function returns a 32-bit result code; 0 is success. A reader is used
 * by one thread at a time (callers serialise all calls into the library). */
#ifndef ASF_H
#define ASF_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define ASF_API __declspec(dllexport)
#define ASF_CALL __stdcall
#else
#define ASF_API __attribute__((visibility("default")))
#define ASF_CALL
#endif

enum {
  ASF_OK = 0,
  ASF_ERR_ARGUMENT = 1,    /* a null pointer or a value out of range */
  ASF_ERR_OPEN = 2,        /* the file cannot be opened or read */
  ASF_END_OF_FILE = 3,     /* no further frame in this direction */
  ASF_ERR_FORMAT = 4,      /* the file is not a recording this library reads */
  ASF_ERR_MEMORY = 5,      /* memory cannot be had (or a size is absurd) */
  ASF_ERR_IO = 6,          /* a read failed part way */
  ASF_ERR_NO_KEY_FRAME = 7,/* no earlier key frame */
  ASF_ERR_SEEK = 8         /* the target cannot be reached */
};

/* File-information block: 192 bytes, zeroed by the caller before
 * ASF_ReadFileInfo. Durations and stream numbers as unsigned 32-bit words. */
typedef struct AsfFileInfo {
  uint8_t reserved0[96];
  uint32_t durationHours;    /* offset 96 */
  uint32_t durationMinutes;  /* offset 100 */
  uint32_t durationSeconds;  /* offset 104 */
  uint32_t reserved1;        /* offset 108 */
  uint32_t videoStream;      /* offset 112 */
  uint32_t audioStream;      /* offset 116 */
  uint32_t auxiliaryStream;  /* offset 120: 0 when the file has none */
  uint8_t reserved2[68];
} AsfFileInfo;

/* Frame kinds of AsfFrame.kind. */
enum {
  ASF_FRAME_SKIPPED = 0, /* a video frame that counting reads pass over */
  ASF_FRAME_KEY = 1,
  ASF_FRAME_DELTA = 2    /* any other value also means a delta frame */
};

/* Frame block: 40 bytes on 32-bit builds; the payload pointer widens on
 * 64-bit builds and moves the later fields with it. */
typedef struct AsfFrame {
  int64_t timestamp;       /* milliseconds */
  uint32_t reserved0[2];
  const uint8_t* payload;  /* owned by the library until ASF_FreeFrame */
  uint32_t length;         /* payload bytes */
  uint32_t stream;         /* stream number */
  uint32_t kind;           /* ASF_FRAME_... */
  uint32_t reserved1[2];
} AsfFrame;

typedef void* AsfReader;

ASF_API uint32_t ASF_CALL ASF_CreateReader(AsfReader* reader, const char* path);
ASF_API uint32_t ASF_CALL ASF_ReadFileInfo(AsfReader reader, AsfFileInfo* info);
/* The next frame in file order; ASF_END_OF_FILE after the last one. */
ASF_API uint32_t ASF_CALL ASF_ReadFrame(AsfReader reader, AsfFrame* frame);
/* The key frame before the one this call returned last (the first call gives
 * the key frame before the current read position); each call moves one key
 * frame towards the start of the file. */
ASF_API uint32_t ASF_CALL ASF_ForwardIFrame(AsfReader reader, AsfFrame* frame);
/* The next read starts at the key frame at or before the target time (ms,
 * passed as two 32-bit halves, low half first). */
ASF_API uint32_t ASF_CALL ASF_SeekFrame(AsfReader reader, uint32_t reserved, uint32_t targetLow,
                                        uint32_t targetHigh, uint32_t reserved2);
ASF_API uint32_t ASF_CALL ASF_FreeFrame(AsfFrame* frame);
ASF_API uint32_t ASF_CALL ASF_DestroyReader(AsfReader reader);

#ifdef __cplusplus
}
#endif

#endif
