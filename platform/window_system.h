#pragma once
// Top-level windows of the process, their procedures, and the modal message box.
// Windows: the real window manager. Linux: an in-process registry of windows
// (no display needed) and a desktop or terminal message box.
// (Declarations to be completed by the windowing layer.)
#include <cstdint>

#if defined(_WIN32)
#define PLATFORM_WINDOW_CALLBACK __stdcall
#else
#define PLATFORM_WINDOW_CALLBACK
#endif

using WindowHandle = void*;
using WindowProcedure = intptr_t(PLATFORM_WINDOW_CALLBACK*)(WindowHandle, uint32_t, uintptr_t,
                                                           intptr_t);
