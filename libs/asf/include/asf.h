/* The ASF reader library: frame-by-frame reading of recorded files (ASF
 * containers and the recorders' tagged chunk-stream files).
 *
 * Every function returns a 32-bit result code; 0 is success. A reader is used
 * by one thread at a time (callers serialise all calls into the library).
 * Handles are checked: a value that is not a live reader gives
 * ASF_ERR_ARGUMENT.
 *
 * ASF containers (recognised by their header object):
 *  - stream numbers are the file's own; the file information names the first
 *    video stream, the first audio stream and the first command-media or
 *    binary-media stream (auxiliary), each 0 when absent;
 *  - a frame is one whole media object, its pieces gathered from all packets;
 *    timestamp = presentation time - preroll (ms); kind ASF_FRAME_KEY when the
 *    payload's key flag is set (any stream), else ASF_FRAME_DELTA; kind
 *    ASF_FRAME_SKIPPED never occurs;
 *  - duration = play duration - preroll;
 *  - media objects of more than 16 MiB, objects missing a piece and payloads
 *    of undeclared streams are passed over; a damaged packet is skipped.
 *
 * Chunk-stream files (".mad", ".stm", ".atm", ".car", ".m65" in any case, or
 * any file with a recognised chunk within 64 KiB after its 512-byte header):
 *  - the main channel is the channel of the first video chunk; its frames have
 *    streams 1 video ("0dc", "1dc"), 2 audio ("1wb"), 3 auxiliary ("9dc"),
 *    4 alarm ("8dc"); a chunk of another channel c (low 4 bits of the tag's
 *    first byte) has that number + 16 * (c + 1);
 *  - file information: video 1, audio 2 and auxiliary 3 when the main channel
 *    has such chunks (else 0); duration = main-channel video frames x frame
 *    interval;
 *  - kind ASF_FRAME_KEY for "0dc", ASF_FRAME_DELTA for every other chunk;
 *  - the n-th video frame of a channel (from 0) has timestamp n x frame
 *    interval; other chunks take the time of their channel's last video frame;
 *    the frame interval comes from a recognised recorder model's header (rate
 *    level at byte 132, standard at 136), else 40 ms;
 *  - bytes that are not a chunk (padding, damage) are skipped up to the next
 *    recognised tag whose length fits in the file; a chunk cut by the end of
 *    the file ends it. */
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
/* The next frame in file order; ASF_END_OF_FILE after the last one. The block
 * is cleared first, so after a failure its payload is null. */
ASF_API uint32_t ASF_CALL ASF_ReadFrame(AsfReader reader, AsfFrame* frame);
/* The key frame before the one this call returned last; each call moves one
 * key frame (of the video stream) towards the start of the file. The first
 * call after reads gives the latest key frame at or before the frame read
 * last; right after a seek, the key frame the seek landed on.
 * ASF_ERR_NO_KEY_FRAME when there is none (also before anything was read).
 * Reading on continues with the frames after the key frame returned. */
ASF_API uint32_t ASF_CALL ASF_ForwardIFrame(AsfReader reader, AsfFrame* frame);
/* The next read starts at the key frame at or before the target time (ms,
 * passed as two 32-bit halves, low half first): the video key frame with the
 * greatest timestamp not above the target (the first key frame for a target
 * before it). The next ASF_ReadFrame returns that key frame, then the frames
 * that follow it in the file, audio included; frames stored before it are not
 * returned, even when they complete later. A negative target gives
 * ASF_ERR_ARGUMENT, a file without video key frames ASF_ERR_SEEK. ASF files
 * with a simple index are positioned through it. */
ASF_API uint32_t ASF_CALL ASF_SeekFrame(AsfReader reader, uint32_t reserved, uint32_t targetLow,
                                        uint32_t targetHigh, uint32_t reserved2);
/* Releases the payload a read put into the block and clears the block; safe
 * on a zeroed block and after a failed read. A block this library did not
 * fill is only cleared. */
ASF_API uint32_t ASF_CALL ASF_FreeFrame(AsfFrame* frame);
ASF_API uint32_t ASF_CALL ASF_DestroyReader(AsfReader reader);

#ifdef __cplusplus
}
#endif

#endif
