#pragma once
// Top-level windows of the process, their procedures, and the modal message box.
// Windows: the real window manager; every call maps onto one user32 service.
// Linux: an in-process registry of windows (no display needed) and a desktop or
// terminal message box.
#include <cstdint>

#if defined(_WIN32)
#define PLATFORM_WINDOW_CALLBACK __stdcall
#else
#define PLATFORM_WINDOW_CALLBACK
#endif

using WindowHandle = void*;
using WindowProcedure = intptr_t(PLATFORM_WINDOW_CALLBACK*)(WindowHandle, uint32_t, uintptr_t,
                                                           intptr_t);
// Called once per top-level window; return 0 to stop the enumeration.
using WindowEnumProcedure = int32_t(PLATFORM_WINDOW_CALLBACK*)(WindowHandle, intptr_t);

#if defined(_WIN32)
// The message, style and button values are the system's own.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
// Messages.
constexpr uint32_t WM_CREATE = 0x0001;
constexpr uint32_t WM_DESTROY = 0x0002;
constexpr uint32_t WM_ACTIVATE = 0x0006;
constexpr uint32_t WM_PAINT = 0x000F;
constexpr uint32_t WM_CLOSE = 0x0010;
constexpr uint32_t WM_ERASEBKGND = 0x0014;
constexpr uint32_t WM_NCCREATE = 0x0081;
constexpr uint32_t WM_NCDESTROY = 0x0082;
constexpr uint32_t WM_KEYDOWN = 0x0100;
constexpr uint32_t WM_KEYUP = 0x0101;
constexpr uint32_t WM_SYSKEYDOWN = 0x0104;
constexpr uint32_t WM_SYSKEYUP = 0x0105;
constexpr uint32_t WM_MOUSEMOVE = 0x0200;
constexpr uint32_t WM_LBUTTONDOWN = 0x0201;
constexpr uint32_t WM_LBUTTONUP = 0x0202;
constexpr uint32_t WM_LBUTTONDBLCLK = 0x0203;
constexpr uint32_t WM_RBUTTONDOWN = 0x0204;
constexpr uint32_t WM_RBUTTONUP = 0x0205;
constexpr uint32_t WM_RBUTTONDBLCLK = 0x0206;

// Virtual keys.
constexpr uint32_t VK_TAB = 0x09;
constexpr uint32_t VK_RETURN = 0x0D;
constexpr uint32_t VK_MENU = 0x12;

// Class styles, window styles and extended styles.
constexpr uint32_t CS_DBLCLKS = 0x0008;
constexpr uint32_t WS_POPUP = 0x80000000u;
constexpr uint32_t WS_CHILD = 0x40000000u;
constexpr uint32_t WS_VISIBLE = 0x10000000u;
constexpr uint32_t WS_DISABLED = 0x08000000u;
constexpr uint32_t WS_EX_TOPMOST = 0x00000008u;

// ShowWindow commands.
constexpr int32_t SW_HIDE = 0;
constexpr int32_t SW_SHOW = 5;

// Message box style bits and results.
constexpr uint32_t MB_OK = 0x00000000u;
constexpr uint32_t MB_ICONHAND = 0x00000010u;
constexpr uint32_t MB_ICONERROR = MB_ICONHAND;
constexpr uint32_t MB_ICONQUESTION = 0x00000020u;
constexpr uint32_t MB_ICONEXCLAMATION = 0x00000030u;
constexpr uint32_t MB_ICONWARNING = MB_ICONEXCLAMATION;
constexpr uint32_t MB_ICONASTERISK = 0x00000040u;
constexpr uint32_t MB_ICONINFORMATION = MB_ICONASTERISK;
constexpr uint32_t MB_ICONMASK = 0x000000F0u;
constexpr int32_t IDOK = 1;
#endif

// Fields as in the system's extended window class record (WNDCLASSEXA), in its order.
struct PlatformWindowClass {
  uint32_t size;  // sizeof(PlatformWindowClass)
  uint32_t style;
  WindowProcedure procedure;
  int32_t class_extra;
  int32_t window_extra;
  void* instance;
  void* icon;
  void* cursor;
  void* background;
  const char* menu_name;
  const char* class_name;
  void* small_icon;
};

struct PlatformRect {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
};

// Common controls (tab, hot-key, date, extended combo and internet classes) and COM
// for the calling thread. Linux: keeps the media library's log away from the terminal.
void PlatformWindowingInit();

// RegisterClassExA: an atom, 0 when the class is refused (a name already registered).
uint16_t PlatformRegisterClass(const PlatformWindowClass* window_class);
// LoadIconA with a numbered resource; null when the program carries none (always on Linux).
void* PlatformLoadIcon(void* instance, uint32_t resource_id);
// GetStockObject(BLACK_BRUSH).
void* PlatformBlackBrush();

// CreateWindowExA. Null when the class is unknown or its procedure refuses creation.
WindowHandle PlatformCreateWindow(uint32_t ex_style, const char* class_name, const char* title,
                                  uint32_t style, int32_t x, int32_t y, int32_t width,
                                  int32_t height, WindowHandle parent, void* menu, void* instance,
                                  void* parameter);
bool PlatformDestroyWindow(WindowHandle window);
bool PlatformIsWindow(WindowHandle window);

// DefWindowProcA.
intptr_t PLATFORM_WINDOW_CALLBACK PlatformDefaultWindowProc(WindowHandle window, uint32_t message,
                                                            uintptr_t wparam, intptr_t lparam);
// BeginPaint at once followed by EndPaint: validates the window, draws nothing.
void PlatformValidatePaint(WindowHandle window);
// SendMessageA: the window's procedure runs before this returns; 0 for an unknown window.
intptr_t PlatformSendMessage(WindowHandle window, uint32_t message, uintptr_t wparam,
                             intptr_t lparam);

// EnumWindows: every top-level window, topmost first, in z-order.
bool PlatformEnumWindows(WindowEnumProcedure procedure, intptr_t parameter);
// GetWindowThreadProcessId: the creating thread's id (0 for an unknown window); the
// process id is stored when process_id is not null.
uint32_t PlatformWindowThreadProcessId(WindowHandle window, uint32_t* process_id);
bool PlatformIsWindowVisible(WindowHandle window);
bool PlatformIsWindowEnabled(WindowHandle window);
// EnableWindow: true when the window was disabled before the call.
bool PlatformEnableWindow(WindowHandle window, bool enable);
// GetWindowLongA with GWL_STYLE / GWL_EXSTYLE.
uint32_t PlatformWindowStyle(WindowHandle window);
uint32_t PlatformWindowExStyle(WindowHandle window);
// SetWindowPos with HWND_TOPMOST or HWND_NOTOPMOST, SWP_NOMOVE | SWP_NOSIZE.
bool PlatformSetWindowTopmost(WindowHandle window, bool topmost);
// GetWindowRect, GetWindowTextA (copies at most capacity - 1 characters; the length
// copied), GetClassNameA.
bool PlatformGetWindowRect(WindowHandle window, PlatformRect* rect);
int32_t PlatformGetWindowText(WindowHandle window, char* text, int32_t capacity);
int32_t PlatformGetClassName(WindowHandle window, char* name, int32_t capacity);
// GetForegroundWindow / SetForegroundWindow. On Linux nothing but the caller of
// PlatformSetForegroundWindow makes a window the foreground one.
WindowHandle PlatformForegroundWindow();
bool PlatformSetForegroundWindow(WindowHandle window);
// ShowWindow with SW_SHOW or SW_HIDE: true when the window was visible before.
bool PlatformShowWindow(WindowHandle window, int32_t command);

// MessageBoxA: modal; the id of the button that closed it (IDOK for the OK box).
// Linux: a desktop dialog when a display is reachable, else the terminal when one is
// attached (waits for Enter), else returns IDOK at once.
int32_t PlatformMessageBox(WindowHandle owner, const char* text, const char* title,
                           uint32_t style);

#if !defined(_WIN32)
// For tests only: when set, PlatformMessageBox calls the hook instead of showing a
// dialog (with the box's own arguments) and returns what it returns. Null restores
// the real dialog.
using PlatformMessageBoxHook = int32_t (*)(WindowHandle owner, const char* text,
                                           const char* title, uint32_t style);
void PlatformSetMessageBoxHook(PlatformMessageBoxHook hook);
// For tests only: how many messages the window has handed to the default procedure,
// and the latest of them (0 when none).
uint32_t PlatformDefaultProcCount(WindowHandle window);
uint32_t PlatformLastDefaultMessage(WindowHandle window);
#endif
