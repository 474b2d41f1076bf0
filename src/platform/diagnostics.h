// Diagnostics: the trace routine, debugger output and message boxes.
//
// Trace texts are discarded unless the environment variable TOLBEX_TRACE names
// a file to append them to. Debugger output goes to the same file; a test may
// also install a sink to see it. A message box is a line on standard error.
#pragma once

#include <functional>
#include <string>

namespace tolbex::platform {

void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void DebugOutput(const char* text);
void MessageBox(const char* text, const char* caption);

// Replaces the debugger-output sink (null restores the default).
void SetDebugOutputSink(std::function<void(const std::string&)> sink);

}  // namespace tolbex::platform
