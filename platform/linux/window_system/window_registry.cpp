// The process's top-level windows, kept in memory: classes, windows in z-order, their
// state, the foreground window, and message delivery to their procedures. No display
// is involved; a window is a record and its handle a number that is never reused.
#include <strings.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/window_system.h"

namespace {

// A registered class. Its procedure and background are copied into each window when it is created.
struct ClassRecord {
  std::string name;
  uint32_t style = 0;
  WindowProcedure procedure = nullptr;
  void* instance = nullptr;
  void* background = nullptr;
};

// One window. needs_paint starts true and is set again whenever the window is shown. default_count
// and last_default_message record the calls that reached PlatformDefaultWindowProc.
struct WindowRecord {
  uintptr_t handle = 0;
  std::string class_name;
  WindowProcedure procedure = nullptr;
  void* background = nullptr;
  std::string title;
  uint32_t style = 0;
  uint32_t ex_style = 0;
  PlatformRect rect{};
  WindowHandle parent = nullptr;
  uint32_t thread_id = 0;
  bool needs_paint = true;
  uint32_t default_count = 0;
  uint32_t last_default_message = 0;
};

// All registry state sits under one mutex. Handles start at 0x10010 and only grow, in steps of 4,
// so no handle is 0. Class atoms count up from 0xC000.
struct Registry {
  std::mutex lock;
  std::vector<ClassRecord> classes;
  std::vector<WindowRecord> windows;  // z-order: topmost band first, top of each band first
  uintptr_t next_handle = 0x10010;
  WindowHandle foreground = nullptr;
  uint16_t next_atom = 0xC000;
};

// Never destroyed: windows may still be reached while the process ends.
Registry& TheRegistry() {
  // A function-local static is initialized once, even when two threads reach it first at the same
  // time.
  static Registry* registry = new Registry;
  return *registry;
}

// The black stock brush: any stable non-null value serves.
const char black_brush_marker = 0;

// Callers hold the lock.
WindowRecord* FindWindow(Registry& registry, WindowHandle window) {
  const auto handle = reinterpret_cast<uintptr_t>(window);
  // A null handle matches no window and skips the scan.
  if (handle == 0) return nullptr;
  for (WindowRecord& record : registry.windows) {
    if (record.handle == handle) return &record;
  }
  return nullptr;
}

// Names compare case-insensitively, so "Main" and "MAIN" name one class.
const ClassRecord* FindClass(const Registry& registry, const char* name) {
  for (const ClassRecord& record : registry.classes) {
    if (strcasecmp(record.name.c_str(), name) == 0) return &record;
  }
  return nullptr;
}

// Index at which a window enters its band on top: the first window of the band.
size_t TopOfBand(const Registry& registry, bool topmost) {
  if (topmost) return 0;
  // Non-topmost windows enter just after the leading run of topmost ones. For example, [T, T, N]
  // gives index 2.
  size_t index = 0;
  while (index < registry.windows.size() && (registry.windows[index].ex_style & WS_EX_TOPMOST)) {
    ++index;
  }
  return index;
}

// Moves the window at index to the top of its band after its topmost bit changed.
void PlaceOnTopOfBand(Registry& registry, size_t index) {
  // The record is taken out first, so the band's top is found without it. For example, [A(T), B,
  // C] with C made topmost gives [C, A, B].
  WindowRecord record = std::move(registry.windows[index]);
  registry.windows.erase(registry.windows.begin() + static_cast<std::ptrdiff_t>(index));
  const size_t target = TopOfBand(registry, (record.ex_style & WS_EX_TOPMOST) != 0);
  registry.windows.insert(registry.windows.begin() + static_cast<std::ptrdiff_t>(target),
                          std::move(record));
}

// Reads one field of a window under the lock; `absent` when there is no such window.
template <typename T>
T ReadWindowField(WindowHandle window, T WindowRecord::*field, T absent) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  const WindowRecord* record = FindWindow(registry, window);
  // field is a pointer to member, so one template serves every field read.
  return record != nullptr ? record->*field : absent;
}

WindowProcedure ProcedureOf(WindowHandle window) {
  return ReadWindowField<WindowProcedure>(window, &WindowRecord::procedure, nullptr);
}

void RemoveWindow(WindowHandle window) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  const auto handle = reinterpret_cast<uintptr_t>(window);
  auto& windows = registry.windows;
  // Every record with the handle is removed.
  windows.erase(std::remove_if(windows.begin(), windows.end(),
                               [handle](const WindowRecord& r) { return r.handle == handle; }),
                windows.end());
  // Cleared so the foreground never names a removed window.
  if (registry.foreground == window) registry.foreground = nullptr;
}

int32_t CopyText(const std::string& source, char* destination, int32_t capacity) {
  if (destination == nullptr || capacity <= 0) return 0;
  // One byte is kept for the terminator. Capacity 5 with "abcdef" copies "abcd" and returns 4.
  const size_t length = std::min(source.size(), static_cast<size_t>(capacity - 1));
  std::memcpy(destination, source.data(), length);
  destination[length] = '\0';
  return static_cast<int32_t>(length);
}

}  // namespace

uint16_t PlatformRegisterClass(const PlatformWindowClass* window_class) {
  // The caller's size field must equal this structure's size exactly. An empty name or a missing
  // procedure is also refused.
  if (window_class == nullptr || window_class->size != sizeof(PlatformWindowClass) ||
      window_class->class_name == nullptr || window_class->class_name[0] == '\0' ||
      window_class->procedure == nullptr) {
    return 0;
  }
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  // A name already registered, in any letter case, returns 0, the failure value.
  if (FindClass(registry, window_class->class_name) != nullptr) return 0;
  ClassRecord record;
  record.name = window_class->class_name;
  record.style = window_class->style;
  record.procedure = window_class->procedure;
  record.instance = window_class->instance;
  record.background = window_class->background;
  registry.classes.push_back(std::move(record));
  // Returns the current atom and then advances it, so the first class gets 0xC000.
  return registry.next_atom++;
}

void* PlatformLoadIcon(void* instance, uint32_t resource_id) {
  (void)instance;
  (void)resource_id;
  return nullptr;  // programs carry no icon resources here
}

void* PlatformBlackBrush() { return const_cast<char*>(&black_brush_marker); }

WindowHandle PlatformCreateWindow(uint32_t ex_style, const char* class_name, const char* title,
                                  uint32_t style, int32_t x, int32_t y, int32_t width,
                                  int32_t height, WindowHandle parent, void* menu, void* instance,
                                  void* parameter) {
  (void)menu;
  (void)instance;
  (void)parameter;
  if (class_name == nullptr) return nullptr;
  WindowHandle window = nullptr;
  {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    const ClassRecord* window_class = FindClass(registry, class_name);
    if (window_class == nullptr) return nullptr;
    WindowRecord record;
    record.handle = registry.next_handle;
    registry.next_handle += 4;
    record.class_name = window_class->name;
    record.procedure = window_class->procedure;
    record.background = window_class->background;
    record.title = title != nullptr ? title : "";
    record.style = style;
    record.ex_style = ex_style;
    // The rectangle holds edges, not a size: right is x plus width.
    record.rect = PlatformRect{x, y, x + width, y + height};
    record.parent = parent;
    record.thread_id = PlatformCurrentThreadId();
    window = reinterpret_cast<WindowHandle>(record.handle);
    // A new window enters on top of its own band.
    const size_t at = TopOfBand(registry, (ex_style & WS_EX_TOPMOST) != 0);
    registry.windows.insert(registry.windows.begin() + static_cast<std::ptrdiff_t>(at),
                            std::move(record));
  }
  // As on the desktop, the procedure sees the window before the caller does and may
  // refuse it.
  if (PlatformSendMessage(window, WM_NCCREATE, 0, 0) == 0) {
    RemoveWindow(window);
    return nullptr;
  }
  if (PlatformSendMessage(window, WM_CREATE, 0, 0) == -1) {
    PlatformDestroyWindow(window);
    return nullptr;
  }
  // The procedure may have destroyed the window while handling a creation message.
  return PlatformIsWindow(window) ? window : nullptr;
}

bool PlatformDestroyWindow(WindowHandle window) {
  if (!PlatformIsWindow(window)) return false;
  // Both messages are sent while the record still exists, so the procedure can still query the
  // window.
  PlatformSendMessage(window, WM_DESTROY, 0, 0);
  PlatformSendMessage(window, WM_NCDESTROY, 0, 0);
  RemoveWindow(window);
  return true;
}

bool PlatformIsWindow(WindowHandle window) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  return FindWindow(registry, window) != nullptr;
}

intptr_t PLATFORM_WINDOW_CALLBACK PlatformDefaultWindowProc(WindowHandle window, uint32_t message,
                                                            uintptr_t wparam, intptr_t lparam) {
  (void)wparam;
  (void)lparam;
  bool has_background = false;
  {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    WindowRecord* record = FindWindow(registry, window);
    // An unknown window returns 0 and is not counted.
    if (record == nullptr) return 0;
    ++record->default_count;
    record->last_default_message = message;
    has_background = record->background != nullptr;
  }
  // The switch runs after the lock is released. PlatformDestroyWindow and PlatformValidatePaint
  // lock the same non-recursive mutex.
  switch (message) {
    case WM_NCCREATE:
      // Returning 1 lets creation go on when a procedure passes WM_NCCREATE through.
      return 1;
    case WM_CLOSE:
      PlatformDestroyWindow(window);
      return 0;
    case WM_ERASEBKGND:
      // Reports the background as erased only when the class gave a brush.
      return has_background ? 1 : 0;  // erased with the class brush
    case WM_PAINT:
      PlatformValidatePaint(window);
      return 0;
    default:
      return 0;
  }
}

void PlatformValidatePaint(WindowHandle window) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  if (WindowRecord* record = FindWindow(registry, window)) record->needs_paint = false;
}

intptr_t PlatformSendMessage(WindowHandle window, uint32_t message, uintptr_t wparam,
                             intptr_t lparam) {
  // The procedure runs unlocked on the calling thread: it may call back into the registry.
  WindowProcedure procedure = ProcedureOf(window);
  // A handle with no record yields 0, and no procedure is called.
  if (procedure == nullptr) return 0;
  return procedure(window, message, wparam, lparam);
}

bool PlatformEnumWindows(WindowEnumProcedure procedure, intptr_t parameter) {
  if (procedure == nullptr) return false;
  // Handles are collected under the lock and the callback runs with the lock released, so it may
  // create or destroy windows.
  std::vector<WindowHandle> top_level;
  {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    for (const WindowRecord& record : registry.windows) {
      // Windows with the WS_CHILD style bit are left out.
      if ((record.style & WS_CHILD) == 0) {
        top_level.push_back(reinterpret_cast<WindowHandle>(record.handle));
      }
    }
  }
  for (WindowHandle window : top_level) {
    if (!PlatformIsWindow(window)) continue;  // gone while an earlier one was handled
    // A callback returning 0 stops the walk. The function still returns true.
    if (procedure(window, parameter) == 0) break;
  }
  return true;
}

uint32_t PlatformWindowThreadProcessId(WindowHandle window, uint32_t* process_id) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  const WindowRecord* record = FindWindow(registry, window);
  if (record == nullptr) return 0;
  // Every registered window belongs to this process.
  if (process_id != nullptr) *process_id = PlatformCurrentProcessId();
  return record->thread_id;
}

bool PlatformIsWindowVisible(WindowHandle window) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  const WindowRecord* record = FindWindow(registry, window);
  return record != nullptr && (record->style & WS_VISIBLE) != 0;
}

bool PlatformIsWindowEnabled(WindowHandle window) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  const WindowRecord* record = FindWindow(registry, window);
  return record != nullptr && (record->style & WS_DISABLED) == 0;
}

bool PlatformEnableWindow(WindowHandle window, bool enable) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  WindowRecord* record = FindWindow(registry, window);
  if (record == nullptr) return false;
  const bool was_disabled = (record->style & WS_DISABLED) != 0;
  if (enable) {
    record->style &= ~WS_DISABLED;
  } else {
    record->style |= WS_DISABLED;
  }
  // Returns the previous disabled state, not whether the call succeeded.
  return was_disabled;
}

uint32_t PlatformWindowStyle(WindowHandle window) {
  return ReadWindowField<uint32_t>(window, &WindowRecord::style, 0);
}

uint32_t PlatformWindowExStyle(WindowHandle window) {
  return ReadWindowField<uint32_t>(window, &WindowRecord::ex_style, 0);
}

bool PlatformSetWindowTopmost(WindowHandle window, bool topmost) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  const auto handle = reinterpret_cast<uintptr_t>(window);
  // The index is needed because PlaceOnTopOfBand moves the record by position.
  for (size_t index = 0; index < registry.windows.size(); ++index) {
    WindowRecord& record = registry.windows[index];
    if (record.handle != handle) continue;
    const bool was_topmost = (record.ex_style & WS_EX_TOPMOST) != 0;
    // Made non-topmost, a window already below the topmost band stays where it is.
    if (!topmost && !was_topmost) return true;
    if (topmost) {
      record.ex_style |= WS_EX_TOPMOST;
    } else {
      record.ex_style &= ~WS_EX_TOPMOST;
    }
    // A window made topmost is moved to the top of the topmost band, even if it was already
    // topmost.
    PlaceOnTopOfBand(registry, index);
    return true;
  }
  return false;
}

bool PlatformGetWindowRect(WindowHandle window, PlatformRect* rect) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  const WindowRecord* record = FindWindow(registry, window);
  // A null output pointer fails like an unknown window.
  if (record == nullptr || rect == nullptr) return false;
  *rect = record->rect;
  return true;
}

int32_t PlatformGetWindowText(WindowHandle window, char* text, int32_t capacity) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  const WindowRecord* record = FindWindow(registry, window);
  // For an unknown window, the buffer still receives an empty string and 0 is returned.
  // PlatformGetClassName writes nothing in that case.
  if (record == nullptr) return CopyText(std::string(), text, capacity);
  return CopyText(record->title, text, capacity);
}

int32_t PlatformGetClassName(WindowHandle window, char* name, int32_t capacity) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  const WindowRecord* record = FindWindow(registry, window);
  if (record == nullptr) return 0;
  return CopyText(record->class_name, name, capacity);
}

WindowHandle PlatformForegroundWindow() {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  return registry.foreground;
}

bool PlatformSetForegroundWindow(WindowHandle window) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  // Null clears the foreground. A non-null handle with no record is refused and leaves the
  // foreground as it was.
  if (window != nullptr && FindWindow(registry, window) == nullptr) return false;
  registry.foreground = window;
  return true;
}

bool PlatformShowWindow(WindowHandle window, int32_t command) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  WindowRecord* record = FindWindow(registry, window);
  if (record == nullptr) return false;
  const bool was_visible = (record->style & WS_VISIBLE) != 0;
  // Every command other than SW_HIDE shows the window and marks it for painting. The previous
  // visibility is returned.
  if (command == SW_HIDE) {
    record->style &= ~WS_VISIBLE;
  } else {
    record->style |= WS_VISIBLE;
    record->needs_paint = true;
  }
  return was_visible;
}

uint32_t PlatformDefaultProcCount(WindowHandle window) {
  // Returns 0 for an unknown window, the same as for a window the default procedure never saw.
  return ReadWindowField<uint32_t>(window, &WindowRecord::default_count, 0);
}

uint32_t PlatformLastDefaultMessage(WindowHandle window) {
  return ReadWindowField<uint32_t>(window, &WindowRecord::last_default_message, 0);
}
