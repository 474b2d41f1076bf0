/*
 * Appends trace and debugger texts to the file TOLBEX_TRACE names, and shows message boxes. One
 * mutex guards the sink and keeps texts from different threads apart in the file.
 */
#include "platform/diagnostics.h"

#if defined(_WIN32)
#include "platform/backend.h"
#include "platform/win32/win32_api.h"
#endif

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace tolbex::platform {

namespace {
std::mutex g_mutex;
std::function<void(const std::string&)> g_debugSink;

void AppendToTraceFile(const char* text) {
  const char* path = std::getenv("TOLBEX_TRACE");
  if (!path || !*path) return;
  // Closing after each text flushes it, so what was traced before a crash is already written.
  if (FILE* file = std::fopen(path, "a")) {
    std::fputs(text, file);
    std::fclose(file);
  }
}
}  // namespace

void Trace(const char* format, ...) {
  const char* path = std::getenv("TOLBEX_TRACE");
  if (!path || !*path) return;
  char text[1024];
  va_list args;
  va_start(args, format);
  // Cuts longer texts to 1023 characters and the terminating null.
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::lock_guard<std::mutex> guard(g_mutex);
  AppendToTraceFile(text);
}

void DebugOutput(const char* text) {
  if (!text) return;
#if defined(_WIN32)
  OutputDebugStringA(text);
#endif
  std::lock_guard<std::mutex> guard(g_mutex);
  if (g_debugSink) {
    // The sink runs with g_mutex held, so it must not call Trace, DebugOutput or
    // SetDebugOutputSink: each locks the same non-recursive mutex.
    g_debugSink(text);
  } else {
    AppendToTraceFile(text);
  }
}

void MessageBox(const char* text, const char* caption) {
#if defined(_WIN32)
  // Hosts on their own desktop see a real box; the virtual desktop has none.
  if (ChosenBackends().windows == "win32") {
    MessageBoxA(nullptr, text ? text : "", caption ? caption : "", MB_OK | MB_ICONERROR);
    return;
  }
#endif
  std::fprintf(stderr, "%s: %s\n", caption ? caption : "", text ? text : "");
}

void SetDebugOutputSink(std::function<void(const std::string&)> sink) {
  std::lock_guard<std::mutex> guard(g_mutex);
  g_debugSink = std::move(sink);
}

}  // namespace tolbex::platform
