/* tolbex: playback library for the recordings of digital video recorders.
 *
 * The public C interface. Every Tolbex_ function returns 1 for success and 0
 * for failure unless its comment says otherwise; no function throws. Handles,
 * windows and user values are pointer-sized; plain numbers are 32-bit. */
#ifndef TOLBEX_H
#define TOLBEX_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define TOLBEX_EXPORT __declspec(dllexport)
#if defined(__i386__) || defined(_M_IX86)
#define TOLBEX_CALL __stdcall
#define TOLBEX_CDECL __cdecl
#else
#define TOLBEX_CALL
#define TOLBEX_CDECL
#endif
#else
#define TOLBEX_EXPORT __attribute__((visibility("default")))
#define TOLBEX_CALL
#define TOLBEX_CDECL
#endif

#define TOLBEX_API TOLBEX_EXPORT

typedef void* TOLBEX_HANDLE;  /* a playback handle */
typedef void* TOLBEX_HWND;    /* a host window */
typedef intptr_t TOLBEX_USER; /* a host's user value */

/* Wall-clock time of recordings and pictures. */
typedef struct TOLBEX_TIME {
  int32_t year, month, day, hour, minute, second;
  int64_t subSecond;
} TOLBEX_TIME;

TOLBEX_API const char* TOLBEX_CALL Tolbex_GetDecoderSDKVersion(void);



#ifdef __cplusplus
}
#endif

#endif
