/* The decoder plug-in interface of libZoraRez: one entry, decore(), that
 * takes an instance handle, a command and two parameter records.
 *
 *   DECORE_CREATE (1):        handle = address of a DecoreHandle that
 *                             receives the new instance; p1 = DecoreCreateRecord.
 *   DECORE_READ_HEADER (6):   p1 = DecoreFrameRecord with the first bytes of an
 *                             MPEG-4 visual stream (from its visual object
 *                             sequence or video object layer start code, up to
 *                             and including the picture size fields);
 *                             p2 = DecoreStreamInfo, receives width and height.
 *   DECORE_SET_OUTPUT (3):    p1 = DecoreOutputFormat; only YV12 is accepted.
 *   DECORE_DECODE (5):        p1 = DecoreFrameRecord with one key picture (the
 *                             stream from its start) and the output buffer,
 *                             which receives the picture as YV12: the Y plane,
 *                             then V, then U, rows without gaps, chroma planes
 *                             of (width / 2) x (height / 2); the buffer must
 *                             hold width x height x 3 / 2 bytes.
 *   DECORE_DESTROY (2):       ends the instance.
 *
 * Every command returns DECORE_OK or DECORE_ERROR; an unknown handle, a
 * missing record or data the decoder cannot use give DECORE_ERROR. */
#ifndef DECORE_H
#define DECORE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32) && !defined(_WIN64)
#define DECORE_CALL __stdcall
#else
#define DECORE_CALL
#endif

#define DECORE_CREATE 1
#define DECORE_DESTROY 2
#define DECORE_SET_OUTPUT 3
#define DECORE_DECODE 5
#define DECORE_READ_HEADER 6

#define DECORE_OK 0
#define DECORE_ERROR (-1)

#define DECORE_FOURCC_YV12 0x32315659u

/* Pointer-sized, so that create can be handed the address of the field. */
typedef uintptr_t DecoreHandle;

typedef struct DecoreFrameRecord {
  void* pOutput;       /* decoded picture goes here (null for the header) */
  const void* pInput;  /* compressed bytes */
  int32_t nLength;     /* number of compressed bytes */
  int32_t nRender;     /* 1: write the picture */
  int32_t nReserved1;
  int32_t nReserved2;
} DecoreFrameRecord;

typedef struct DecoreStreamInfo {
  int32_t nWidth;
  int32_t nHeight;
  int32_t nReserved[7];
} DecoreStreamInfo;

/* Laid out as a bitmap information header. */
typedef struct DecoreOutputFormat {
  uint32_t nSize; /* 40 */
  int32_t nWidth;
  int32_t nHeight;
  uint16_t nPlanes;
  uint16_t nBitCount;
  uint32_t nCompression; /* output FOURCC */
  uint32_t nSizeImage;
  int32_t nXPelsPerMeter;
  int32_t nYPelsPerMeter;
  uint32_t nClrUsed;
  uint32_t nClrImportant;
} DecoreOutputFormat;

typedef struct DecoreCreateRecord {
  int32_t nWords[5];
} DecoreCreateRecord;

typedef int32_t(DECORE_CALL* DecoreFn)(DecoreHandle handle, int32_t command, void* p1, void* p2);

#ifdef DECORE_PROTOTYPES
#if defined(_WIN32)
/* ZoraRez.dll exports the entry undecorated through its module definition
 * file; dllexport would export the decorated name instead. */
#define DECORE_EXPORT
#else
#define DECORE_EXPORT __attribute__((visibility("default")))
#endif
DECORE_EXPORT int32_t DECORE_CALL decore(DecoreHandle handle, int32_t command, void* p1, void* p2);
#endif

#ifdef __cplusplus
}
#endif

#endif
