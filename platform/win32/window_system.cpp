// Top-level windows, window procedures and the message box over user32, and the
// thread's common controls and COM start-up.
#include "platform/window_system.h"

#include <commctrl.h>
#include <objbase.h>

namespace {

// The engine's procedure types have the system's calling convention and argument
// sizes; only the declared C++ types differ.
template <typename To, typename From>
To CastProcedure(From procedure) {
  // Both casts go between function pointer types only; the result is never called here, only
  // handed to the system, which calls it with its own signature.
  return reinterpret_cast<To>(reinterpret_cast<void (*)()>(procedure));
}

// WindowHandle is void* and HWND a pointer, so the handle passes through unchanged.
HWND Window(WindowHandle window) { return static_cast<HWND>(window); }

}  // namespace

void PlatformWindowingInit() {
  INITCOMMONCONTROLSEX controls;
  controls.dwSize = sizeof(controls);  // 8
  controls.dwICC = ICC_TAB_CLASSES | ICC_HOTKEY_CLASS | ICC_DATE_CLASSES |
                   ICC_USEREX_CLASSES | ICC_INTERNET_CLASSES;  // 0xB48
  InitCommonControlsEx(&controls);
  // CoInitialize puts only the calling thread into a single-threaded apartment; other threads are
  // not affected.
  CoInitialize(nullptr);
}

uint16_t PlatformRegisterClass(const PlatformWindowClass* window_class) {
  if (window_class == nullptr) return 0;
  WNDCLASSEXA native;
  // The caller's size field is never read; cbSize is set from the native record.
  native.cbSize = sizeof(native);
  native.style = window_class->style;
  // The engine's procedure is converted, not wrapped, so the system calls the caller's function
  // directly.
  native.lpfnWndProc = CastProcedure<WNDPROC>(window_class->procedure);
  native.cbClsExtra = window_class->class_extra;
  native.cbWndExtra = window_class->window_extra;
  native.hInstance = static_cast<HINSTANCE>(window_class->instance);
  native.hIcon = static_cast<HICON>(window_class->icon);
  native.hCursor = static_cast<HCURSOR>(window_class->cursor);
  native.hbrBackground = static_cast<HBRUSH>(window_class->background);
  native.lpszMenuName = window_class->menu_name;
  native.lpszClassName = window_class->class_name;
  native.hIconSm = static_cast<HICON>(window_class->small_icon);
  return RegisterClassExA(&native);
}

void* PlatformLoadIcon(void* instance, uint32_t resource_id) {
  // The cast to WORD keeps only the low 16 bits of the id: an id of 0x10001 loads resource 1.
  return LoadIconA(static_cast<HINSTANCE>(instance),
                   MAKEINTRESOURCEA(static_cast<WORD>(resource_id)));
}

// A stock object: the system owns it, so it needs no DeleteObject.
void* PlatformBlackBrush() { return GetStockObject(BLACK_BRUSH); }

WindowHandle PlatformCreateWindow(uint32_t ex_style, const char* class_name, const char* title,
                                  uint32_t style, int32_t x, int32_t y, int32_t width,
                                  int32_t height, WindowHandle parent, void* menu, void* instance,
                                  void* parameter) {
  // A null parent makes a top-level window; the parameter reaches the procedure at creation.
  return CreateWindowExA(ex_style, class_name, title, style, x, y, width, height,
                         Window(parent), static_cast<HMENU>(menu),
                         static_cast<HINSTANCE>(instance), parameter);
}

bool PlatformDestroyWindow(WindowHandle window) { return DestroyWindow(Window(window)) != FALSE; }

bool PlatformIsWindow(WindowHandle window) { return IsWindow(Window(window)) != FALSE; }

intptr_t PLATFORM_WINDOW_CALLBACK PlatformDefaultWindowProc(WindowHandle window, uint32_t message,
                                                            uintptr_t wparam, intptr_t lparam) {
  return DefWindowProcA(Window(window), message, wparam, lparam);
}

void PlatformValidatePaint(WindowHandle window) {
  // BeginPaint empties the update region, so no further WM_PAINT arrives until something is
  // invalidated again; the paint record is then dropped.
  PAINTSTRUCT paint;
  BeginPaint(Window(window), &paint);
  EndPaint(Window(window), &paint);
}

intptr_t PlatformSendMessage(WindowHandle window, uint32_t message, uintptr_t wparam,
                             intptr_t lparam) {
  return SendMessageA(Window(window), message, wparam, lparam);
}

bool PlatformEnumWindows(WindowEnumProcedure procedure, intptr_t parameter) {
  if (procedure == nullptr) return false;
  // False also when the procedure stopped the enumeration by returning 0, not only on failure.
  return EnumWindows(CastProcedure<WNDENUMPROC>(procedure), parameter) != FALSE;
}

uint32_t PlatformWindowThreadProcessId(WindowHandle window, uint32_t* process_id) {
  DWORD process = 0;
  DWORD thread = GetWindowThreadProcessId(Window(window), &process);
  if (process_id != nullptr) *process_id = process;
  return thread;
}

bool PlatformIsWindowVisible(WindowHandle window) {
  return IsWindowVisible(Window(window)) != FALSE;
}

bool PlatformIsWindowEnabled(WindowHandle window) {
  return IsWindowEnabled(Window(window)) != FALSE;
}

bool PlatformEnableWindow(WindowHandle window, bool enable) {
  // The result is the window's earlier state, not success: true when it was disabled before,
  // whatever enable asked for.
  return EnableWindow(Window(window), enable ? TRUE : FALSE) != FALSE;
}

uint32_t PlatformWindowStyle(WindowHandle window) {
  // The signed LONG is reinterpreted, so high style bits such as WS_POPUP keep their value.
  return static_cast<uint32_t>(GetWindowLongA(Window(window), GWL_STYLE));
}

uint32_t PlatformWindowExStyle(WindowHandle window) {
  return static_cast<uint32_t>(GetWindowLongA(Window(window), GWL_EXSTYLE));
}

bool PlatformSetWindowTopmost(WindowHandle window, bool topmost) {
  // The zeros for position and size are ignored under these flags; only the z-order band changes.
  return SetWindowPos(Window(window), topmost ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                      SWP_NOMOVE | SWP_NOSIZE) != FALSE;
}

bool PlatformGetWindowRect(WindowHandle window, PlatformRect* rect) {
  if (rect == nullptr) return false;
  RECT native;
  // On failure rect is left untouched.
  if (!GetWindowRect(Window(window), &native)) return false;
  rect->left = native.left;
  rect->top = native.top;
  rect->right = native.right;
  rect->bottom = native.bottom;
  return true;
}

int32_t PlatformGetWindowText(WindowHandle window, char* text, int32_t capacity) {
  // A null buffer or a capacity below 1 returns 0 without asking the system, so nothing is
  // written.
  if (text == nullptr || capacity <= 0) return 0;
  return GetWindowTextA(Window(window), text, capacity);
}

int32_t PlatformGetClassName(WindowHandle window, char* name, int32_t capacity) {
  if (name == nullptr || capacity <= 0) return 0;
  return GetClassNameA(Window(window), name, capacity);
}

WindowHandle PlatformForegroundWindow() { return GetForegroundWindow(); }

bool PlatformSetForegroundWindow(WindowHandle window) {
  // False when the system declines to bring the window forward.
  return SetForegroundWindow(Window(window)) != FALSE;
}

bool PlatformShowWindow(WindowHandle window, int32_t command) {
  // The result reports earlier visibility, not success, so hiding a hidden window returns false.
  return ShowWindow(Window(window), command) != FALSE;
}

int32_t PlatformMessageBox(WindowHandle owner, const char* text, const char* title,
                           uint32_t style) {
  // A null owner leaves the box ownerless; the style bits pass through unchanged.
  return MessageBoxA(Window(owner), text, title, style);
}
