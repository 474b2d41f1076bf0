// The host helpers of the virtual desktop (include/tolbex_host.h).
#include <algorithm>
#include <vector>

#include "platform/png.h"
#include "platform/virtual/desktop.h"
#include "tolbex_host.h"

using tolbex::platform::ThreadMessage;
using tolbex::platform::virt::VirtualDesktop;

extern "C" {

TOLBEX_API int32_t TolbexHost_SetScreenSize(int32_t width, int32_t height) {
  return VirtualDesktop::Instance().SetScreenSize(width, height) ? 1 : 0;
}

TOLBEX_API TOLBEX_HWND TolbexHost_CreateWindow(int32_t x, int32_t y, int32_t width, int32_t height) {
  return VirtualDesktop::Instance().CreateWindow(x, y, width, height);
}

TOLBEX_API int32_t TolbexHost_DestroyWindow(TOLBEX_HWND window) {
  return VirtualDesktop::Instance().DestroyWindow(window) ? 1 : 0;
}

TOLBEX_API int32_t TolbexHost_MoveWindow(TOLBEX_HWND window, int32_t x, int32_t y, int32_t width, int32_t height) {
  return VirtualDesktop::Instance().MoveWindow(window, x, y, width, height) ? 1 : 0;
}

TOLBEX_API TOLBEX_HWND TolbexHost_GetDesktopWindow(void) { return VirtualDesktop::Instance().DesktopHandle(); }

TOLBEX_API int32_t TolbexHost_ReadPixels(TOLBEX_HWND window, uint32_t* pixels, int32_t capacity, int32_t* width,
                                         int32_t* height) {
  // The picture goes into a local vector first, so nothing is written to the caller's array until
  // its capacity has been checked.
  std::vector<uint32_t> copy;
  int32_t w = 0, h = 0;
  if (!VirtualDesktop::Instance().ReadPixels(window, &copy, &w, &h)) return 0;
  // The size is reported before the capacity check. A caller may pass null pixels to learn the
  // size; that call still returns 0, just as one with too small an array does.
  if (width) *width = w;
  if (height) *height = h;
  // The capacity counts pixels, not bytes. The negative test has to come before the cast, since -1
  // as size_t is the largest value and would pass the comparison.
  if (!pixels || capacity < 0 || static_cast<size_t>(capacity) < copy.size()) return 0;
  std::copy(copy.begin(), copy.end(), pixels);
  return 1;
}

TOLBEX_API int32_t TolbexHost_SavePng(TOLBEX_HWND window, const char* path) {
  if (!path) return 0;
  std::vector<uint32_t> pixels;
  int32_t w = 0, h = 0;
  // The encoder works on a copy of the picture, held in the local vector while the file is
  // written.
  if (!VirtualDesktop::Instance().ReadPixels(window, &pixels, &w, &h)) return 0;
  return tolbex::platform::WritePng(path, pixels.data(), w, h) ? 1 : 0;
}

TOLBEX_API int32_t TolbexHost_PeekMessage(TOLBEX_HWND window, TOLBEX_HOST_MESSAGE* message, int32_t remove) {
  ThreadMessage m;
  // The timeout is 0 here, where TolbexHost_WaitMessage passes the caller's. With remove set the
  // message is taken even when the message pointer is null, and its contents are then lost to the
  // host.
  if (!VirtualDesktop::Instance().TakeMessage(window, &m, remove != 0, 0)) return 0;
  if (message) *message = TOLBEX_HOST_MESSAGE{m.message, m.wParam, m.lParam};
  return 1;
}

TOLBEX_API int32_t TolbexHost_WaitMessage(TOLBEX_HWND window, TOLBEX_HOST_MESSAGE* message, uint32_t timeoutMs) {
  ThreadMessage m;
  if (!VirtualDesktop::Instance().TakeMessage(window, &m, true, timeoutMs)) return 0;
  if (message) *message = TOLBEX_HOST_MESSAGE{m.message, m.wParam, m.lParam};
  return 1;
}

TOLBEX_API int32_t TolbexHost_GetInvalidateCount(TOLBEX_HWND window) {
  return VirtualDesktop::Instance().InvalidateCount(window);
}

TOLBEX_API int32_t TolbexHost_InvalidateWindow(TOLBEX_HWND window, int32_t erase) {
  return VirtualDesktop::Instance().Invalidate(window, nullptr, erase != 0, true) ? 1 : 0;
}

TOLBEX_API int32_t TolbexHost_WatchWindow(TOLBEX_HWND window, int32_t enable) {
  return VirtualDesktop::Instance().Watch(window, enable != 0) ? 1 : 0;
}

TOLBEX_API int32_t TolbexHost_ReadWatchedPictures(TOLBEX_HWND window, TOLBEX_HOST_PICTURE* pictures,
                                                 int32_t capacity) {
  VirtualDesktop& desktop = VirtualDesktop::Instance();
  // A null array turns the call into a query with capacity 0, whose result is handed on as it is.
  if (!pictures) return desktop.ReadWatched(window, nullptr, 0);
  std::vector<tolbex::platform::virt::WatchedPicture> log(static_cast<size_t>(std::max(capacity, 0)));
  const int32_t count = desktop.ReadWatched(window, log.data(), capacity);
  // Both arrays are indexed up to count, so this relies on ReadWatched returning no more than the
  // capacity it was given.
  for (int32_t k = 0; k < count; ++k) pictures[k] = TOLBEX_HOST_PICTURE{log[k].checksum, log[k].atMs};
  return count;
}

}  // extern "C"
