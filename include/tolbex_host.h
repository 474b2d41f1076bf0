/* Host helpers of the headless (virtual) platform.
 *
 * A host that has no real window system uses these to make virtual windows to
 * play into, read what was drawn in them, and read the messages the library
 * posted to them. Pixels are XRGB8888 (0x00RRGGBB), rows top-down. */
#ifndef TOLBEX_HOST_H
#define TOLBEX_HOST_H

#include "tolbex.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TOLBEX_HOST_MESSAGE {
  uint32_t message;
  uintptr_t wParam;
  intptr_t lParam;
} TOLBEX_HOST_MESSAGE;

/* Resizes the virtual screen (clears it); 1920 x 1080 by default. */
TOLBEX_API int32_t TolbexHost_SetScreenSize(int32_t width, int32_t height);
/* A window whose client area covers width x height pixels at (x, y) of the
 * screen; null on bad sizes. Windows should not overlap: they share the
 * screen's pixels. */
TOLBEX_API TOLBEX_HWND TolbexHost_CreateWindow(int32_t x, int32_t y, int32_t width, int32_t height);
TOLBEX_API int32_t TolbexHost_DestroyWindow(TOLBEX_HWND window);
TOLBEX_API int32_t TolbexHost_MoveWindow(TOLBEX_HWND window, int32_t x, int32_t y, int32_t width, int32_t height);
/* The desktop window (the whole screen). */
TOLBEX_API TOLBEX_HWND TolbexHost_GetDesktopWindow(void);
/* Copies the client area into pixels (capacity in pixels); writes the size.
 * 0 for an unknown window or too small a buffer (the size is still written). */
TOLBEX_API int32_t TolbexHost_ReadPixels(TOLBEX_HWND window, uint32_t* pixels, int32_t capacity, int32_t* width,
                                         int32_t* height);
/* Saves the client area as a PNG file. */
TOLBEX_API int32_t TolbexHost_SavePng(TOLBEX_HWND window, const char* path);
/* The oldest message posted to the window: 1 when there was one. */
TOLBEX_API int32_t TolbexHost_PeekMessage(TOLBEX_HWND window, TOLBEX_HOST_MESSAGE* message, int32_t remove);
/* Waits up to timeoutMs for a message and removes it: 1 when one came. */
TOLBEX_API int32_t TolbexHost_WaitMessage(TOLBEX_HWND window, TOLBEX_HOST_MESSAGE* message, uint32_t timeoutMs);
/* How often the library invalidated the window; -1 for an unknown window. */
TOLBEX_API int32_t TolbexHost_GetInvalidateCount(TOLBEX_HWND window);
/* What the window system does when the window must be painted again (another
 * window lay over it): the client area is invalidated, and with erase its
 * background is painted black over the picture. Not counted by
 * TolbexHost_GetInvalidateCount. 1, or 0 for an unknown window. */
TOLBEX_API int32_t TolbexHost_InvalidateWindow(TOLBEX_HWND window, int32_t erase);

/* One picture a watched window showed: a checksum of its client area (FNV-1a
 * 64 over the XRGB pixels of TolbexHost_ReadPixels) and when it appeared, in
 * milliseconds of the steady clock. */
typedef struct TOLBEX_HOST_PICTURE {
  uint64_t checksum;
  double atMs;
} TOLBEX_HOST_PICTURE;
/* Starts (clearing the log) or ends watching a window: while watched, every
 * picture blitted, filled or erased into it is logged as it appears (text
 * drawn over a picture is not a picture of its own), so a host that looks
 * late misses none. */
TOLBEX_API int32_t TolbexHost_WatchWindow(TOLBEX_HWND window, int32_t enable);
/* Copies up to capacity logged pictures, oldest first, and returns how many;
 * with a null buffer, how many are logged; -1 for an unknown window. */
TOLBEX_API int32_t TolbexHost_ReadWatchedPictures(TOLBEX_HWND window, TOLBEX_HOST_PICTURE* pictures,
                                                 int32_t capacity);

/* Virtual display device */
/* The display hardware that renderers find: fourccBlit 1 = the driver blits
 * UYVY surfaces with colour conversion (the DirectDraw drawing path), 0 = it
 * does not (the GDI path); bitsPerPixel 32 (the default), 24, 16 (RGB565) or
 * 15 (RGB555); available 0 = no display device can be created. Applies to
 * renderers bound afterwards; 0 for another bitsPerPixel (nothing changed). */
TOLBEX_API int32_t TolbexHost_SetDisplayOptions(int32_t fourccBlit, int32_t bitsPerPixel, int32_t available);
/* Size of the video memory that offscreen surfaces may use (65536 KB by
 * default); surfaces that do not fit are refused or placed in system memory. */
TOLBEX_API int32_t TolbexHost_SetDisplayVideoMemory(uint32_t kilobytes);
/* Every display surface that exists now reports itself lost at its next lock
 * or blit, until it is restored. */
TOLBEX_API int32_t TolbexHost_LoseSurfaces(void);
/* Draws text with the device context a draw callback was given (the
 * screen's: x and y are screen coordinates), in the context's font, in the
 * colour (0x00BBGGRR), over what is there. 0 for a missing context or text. */
TOLBEX_API int32_t TolbexHost_DrawText(void* deviceContext, int32_t x, int32_t y, const char* text, uint32_t colour);
/* End of virtual display device */

/* Virtual sound devices */

/* What a virtual sound device was opened with and what it did. */
typedef struct TOLBEX_HOST_SOUND_INFO {
  int32_t id;             /* 1 for the first device of its direction, counting up */
  int32_t open;           /* 1 until the device is closed */
  int32_t paused;         /* output: 1 while paused */
  int32_t formatTag;      /* 1 PCM, 7 mu-law */
  int32_t channels;
  int32_t samplesPerSec;
  int32_t avgBytesPerSec;
  int32_t blockAlign;
  int32_t bitsPerSample;
  int32_t pauseCalls;     /* output: pause requests the device received */
  int32_t restartCalls;   /* output: restart requests */
  uint32_t volume;        /* output: last volume set (low word left, high word right) */
  int32_t buffers;        /* buffers played (output) or filled (input) */
  int64_t bytes;          /* bytes played or recorded since open or the last clear */
} TOLBEX_HOST_SOUND_INFO;

/* Sound devices run at their sample clock times factor (1 = real time, up to
 * 10000); it applies to buffers started afterwards. */
TOLBEX_API int32_t TolbexHost_SetSoundClock(double factor);
/* The microphone of every input device: a sine tone of the frequency (Hz) and
 * peak amplitude (0..32767; 0 gives silence) ... */
TOLBEX_API int32_t TolbexHost_SetMicrophoneTone(double frequency, int32_t amplitude);
/* ... or the first channel of a 16-bit PCM WAV file, taken at the device's
 * rate by nearest sample, silent after its end. Each device starts at the
 * beginning. 0 when the file cannot be read. */
TOLBEX_API int32_t TolbexHost_SetMicrophoneWav(const char* path);
/* The next `outputs` output opens and `inputs` input opens fail. */
TOLBEX_API int32_t TolbexHost_FailSoundOpen(int32_t outputs, int32_t inputs);
/* How many output (input = 0) or input (input = 1) devices were opened. */
TOLBEX_API int32_t TolbexHost_GetSoundDeviceCount(int32_t input);
/* device k >= 1 is the k-th device of that direction, 0 the most recently
 * opened; the most recent 256 of each direction are kept, closed or not.
 * 0 for an unknown device. */
TOLBEX_API int32_t TolbexHost_GetSoundDeviceInfo(int32_t input, int32_t device, TOLBEX_HOST_SOUND_INFO* info);
/* Copies played bytes of an output device from offset on (the first 16 MiB
 * since open or the last clear are kept); the count copied, -1 for an unknown
 * device or bad arguments. */
TOLBEX_API int32_t TolbexHost_ReadPlayedSound(int32_t device, int64_t offset, uint8_t* buffer, int32_t capacity);
/* Forgets what an output device has played so far. */
TOLBEX_API int32_t TolbexHost_ClearPlayedSound(int32_t device);
/* Waits up to timeoutMs until an output device has played at least `bytes`
 * bytes (since open or the last clear): 1 when it has. */
TOLBEX_API int32_t TolbexHost_WaitPlayedSound(int32_t device, int64_t bytes, uint32_t timeoutMs);

/* enable = 1: file players, multi-file players and stream decoders opened
 * from now on pace themselves by a test clock that stands still until
 * TolbexHost_AdvanceClock moves it; 0: those opened afterwards use the real
 * clock again. Handles keep the clock they were opened with. */
TOLBEX_API int32_t TolbexHost_UseTestClock(int32_t enable);
/* Moves the test clock on by milliseconds, one at a time, each time waiting
 * (up to 10 s of real time) until `threads` of the library's threads are
 * parked on it again: 1 when they were every time, 0 when not (or no test
 * clock is in use). */
TOLBEX_API int32_t TolbexHost_AdvanceClock(uint32_t milliseconds, int32_t threads);

#ifdef __cplusplus
}
#endif

#endif
