#pragma once
// The modal message box and the suspension of the calling thread's windows around it.
#include <cstdint>
#include "platform/window_system.h"
#include "runtime/block_list.h"

struct SuspendedWindow {
  uint32_t thread_id;
  WindowHandle window;
  uint8_t was_topmost;
  uint8_t was_disabled;
};

// The records of every thread whose windows stand suspended around a box.
extern BlockList suspended_windows;

void WindowingInit();
int32_t ShowMessage(const char* title, const char* text, uint32_t style);
void SuspendThreadWindows();
void RestoreThreadWindows();
WindowHandle MessageOwnerWindow();
