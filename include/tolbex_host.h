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

#ifdef __cplusplus
}
#endif

#endif
