// The modal message box, and the suspension of the calling thread's visible top-level
// windows around it: they are disabled (all but the foreground window) and lose their
// always-on-top state while the box is open, and get both back when it closes.
#include "ui/message_box.h"

#include <cstdint>

#include "platform/process.h"
#include "runtime/block_list.h"

BlockList suspended_windows{nullptr};

namespace {

SuspendedWindow* RecordOf(BlockLink* block) {
  return static_cast<SuspendedWindow*>(BlockPayload(block));
}

int32_t PLATFORM_WINDOW_CALLBACK SuspendWindow(WindowHandle window, intptr_t parameter) {
  (void)parameter;
  const uint32_t thread_id = PlatformCurrentThreadId();
  if (PlatformWindowThreadProcessId(window, nullptr) != thread_id ||
      !PlatformIsWindowVisible(window)) {
    return 1;
  }
  auto* record = static_cast<SuspendedWindow*>(
      BlockListAppend(&suspended_windows, sizeof(SuspendedWindow)));
  // Without a record the window could not be given back its state: leave it as it is.
  if (record == nullptr) return 1;
  record->thread_id = thread_id;
  record->window = window;
  record->was_topmost = 0;
  record->was_disabled = 0;
  if ((PlatformWindowExStyle(window) & WS_EX_TOPMOST) != 0) record->was_topmost = 1;
  if (window != PlatformForegroundWindow() && PlatformIsWindowEnabled(window)) {
    record->was_disabled = 1;
    PlatformEnableWindow(window, false);
  }
  return 1;
}

}  // namespace

void WindowingInit() { PlatformWindowingInit(); }

int32_t ShowMessage(const char* title, const char* text, uint32_t style) {
  SuspendThreadWindows();
  WindowHandle owner = MessageOwnerWindow();
  const int32_t result = PlatformMessageBox(owner, text, title, style);
  RestoreThreadWindows();
  return result;
}

void SuspendThreadWindows() {
  PlatformEnumWindows(SuspendWindow, 0);
  const uint32_t thread_id = PlatformCurrentThreadId();
  for (BlockLink* block = suspended_windows.head; block != nullptr; block = block->next) {
    const SuspendedWindow* record = RecordOf(block);
    if (record->thread_id == thread_id && record->was_topmost == 1) {
      PlatformSetWindowTopmost(record->window, false);
    }
  }
}

void RestoreThreadWindows() {
  const uint32_t thread_id = PlatformCurrentThreadId();
  BlockLink* block = suspended_windows.head;
  while (block != nullptr) {
    BlockLink* next = block->next;
    SuspendedWindow* record = RecordOf(block);
    if (record->thread_id == thread_id) {
      if (record->was_disabled == 1) PlatformEnableWindow(record->window, true);
      if (record->was_topmost == 1) PlatformSetWindowTopmost(record->window, true);
      BlockListRemove(&suspended_windows, record);
    }
    block = next;
  }
}

WindowHandle MessageOwnerWindow() {
  WindowHandle foreground = PlatformForegroundWindow();
  if (foreground == nullptr) return nullptr;
  uint32_t process_id = 0;
  PlatformWindowThreadProcessId(foreground, &process_id);
  return process_id == PlatformCurrentProcessId() ? foreground : nullptr;
}
