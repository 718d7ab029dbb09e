// The hidden 1x1 popup window the audio device cooperates with. It is made once per
// process, never shown and never destroyed, and its procedure keeps it inert.
#include "ui/multimedia_window.h"

#include <cstdint>

#include "runtime/instance_handle.h"

WindowHandle multimedia_window = nullptr;

namespace {

constexpr char kClassName[] = "MultimediaBase Class";
constexpr uint32_t kIconResource = 1;

// Set to 1 only once window creation succeeds, so a failed call leaves the handle null.
int32_t multimedia_window_created = 0;

}  // namespace

int32_t MultimediaWindowCreate() {
  // Later calls return 1 at once without registering the class again.
  if (multimedia_window_created == 1) return 1;

  PlatformWindowClass window_class{};
  window_class.size = sizeof(PlatformWindowClass);
  window_class.style = CS_DBLCLKS;
  window_class.procedure = MultimediaWindowProc;
  window_class.instance = instance_handle;
  window_class.icon = PlatformLoadIcon(instance_handle, kIconResource);
  window_class.background = PlatformBlackBrush();
  window_class.class_name = kClassName;
  // A failed registration returns 0 and creates no window.
  if (PlatformRegisterClass(&window_class) == 0) return 0;

  // Without WS_VISIBLE the 1x1 popup stays hidden; it has no parent or menu.
  multimedia_window = PlatformCreateWindow(0, kClassName, "", WS_POPUP, 0, 0, 1, 1, nullptr,
                                           nullptr, instance_handle, nullptr);
  if (multimedia_window != nullptr) multimedia_window_created = 1;
  return multimedia_window_created;
}

intptr_t PLATFORM_WINDOW_CALLBACK MultimediaWindowProc(WindowHandle window, uint32_t message,
                                                      uintptr_t wparam, intptr_t lparam) {
  // The listed messages return without default handling, so activation, close requests, clicks and
  // key releases do nothing and WM_CLOSE never destroys the window.
  switch (message) {
    case WM_ACTIVATE:
      return 0;
    case WM_PAINT:
      // Validating the paint region stops repeated WM_PAINT messages without drawing anything.
      PlatformValidatePaint(window);
      return 1;
    case WM_CLOSE:
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_KEYUP:
    case WM_SYSKEYUP:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
      return 0;
    default:
      return PlatformDefaultWindowProc(window, message, wparam, lparam);
  }
}
