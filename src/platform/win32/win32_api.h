// The Windows headers for the win32 backend.
//
// windows.h renames functions through macros (MessageBox, PostMessage,
// FreeModule ...) that share their names with this layer's own functions;
// include this header first, before any platform header, and call the ANSI
// entries by their full names.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <mmsystem.h>

#undef CreateWindow
#undef FreeModule
#undef LoadLibrary
#undef MessageBox
#undef PostMessage
#undef PostThreadMessage
#undef GetObject
#undef DrawText
#undef TextOut
