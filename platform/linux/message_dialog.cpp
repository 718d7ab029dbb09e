// The modal message box: a desktop dialog when a display is reachable, otherwise the
// terminal when one is attached, otherwise nothing at all. It always reports OK, the
// box's one button.
#include <SDL.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/window_system.h"

namespace {

std::atomic<PlatformMessageBoxHook> message_box_hook{nullptr};

void DiscardLogMessage(void*, int, SDL_LogPriority, const char*) {}

bool IsSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0';
}

// Whether the environment names a desktop display to show a dialog on.
bool DisplayNamed() { return IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY"); }

// The icon bits of the style: 0x10 error, 0x30 warning; any other icon (0x40 information,
// 0x20 question, which the desktop dialog lacks, or both) shows as information.
uint32_t DialogFlags(uint32_t style) {
  const uint32_t icon = style & MB_ICONMASK;
  if (icon == MB_ICONERROR) return SDL_MESSAGEBOX_ERROR;
  if (icon == MB_ICONWARNING) return SDL_MESSAGEBOX_WARNING;
  if (icon != 0) return SDL_MESSAGEBOX_INFORMATION;
  return 0;
}

constexpr int kDialogAttempts = 3;

// False when no desktop dialog could be shown. The library's dialog needs nothing of its
// video subsystem, which is left down: starting it would have the library change its
// process-wide settings while the audio thread reads them, would try display drivers
// whose client libraries write to stderr when their display is missing, and would keep
// a session-bus connection past the box. The library's log is routed away. It draws its
// X11 dialog in a forked child, which now and then dies before the dialog is up (a crash
// of the child of a process that runs audio threads); a failed dialog is tried again a
// few times before the terminal is used.
bool ShowDesktopDialog(const char* text, const char* title, uint32_t style) {
  SDL_LogSetOutputFunction(DiscardLogMessage, nullptr);
  SDL_MessageBoxButtonData button{};
  button.flags = SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
  button.buttonid = IDOK;
  button.text = "OK";
  SDL_MessageBoxData data{};
  data.flags = DialogFlags(style);
  data.window = nullptr;
  data.title = title;
  data.message = text;
  data.numbuttons = 1;
  data.buttons = &button;
  for (int attempt = 0; attempt < kDialogAttempts; ++attempt) {
    int pressed = -1;
    if (SDL_ShowMessageBox(&data, &pressed) == 0) return true;
  }
  return false;
}

void WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// Shows the box on the terminal and waits until Enter is pressed (or input ends).
void ShowTerminalDialog(const char* text, const char* title) {
  std::string box;
  box += title;
  box += "\n\n";
  box += text;
  box += "\n\n[ OK ] (press Enter) ";
  WriteAll(STDOUT_FILENO, box);
  char c = 0;
  for (;;) {
    const ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') break;
  }
  WriteAll(STDOUT_FILENO, "\n");
}

}  // namespace

void PlatformSetMessageBoxHook(PlatformMessageBoxHook hook) { message_box_hook.store(hook); }

int32_t PlatformMessageBox(WindowHandle owner, const char* text, const char* title,
                           uint32_t style) {
  if (text == nullptr) text = "";
  if (title == nullptr) title = "Error";  // the desktop's caption for a box without one
  if (PlatformMessageBoxHook hook = message_box_hook.load()) {
    return hook(owner, text, title, style);
  }
  // The owner only matters to a window manager that knows the process's windows; the
  // windows here are the process's own records, so the dialog stands alone.
  if (DisplayNamed() && ShowDesktopDialog(text, title, style)) return IDOK;
  if (isatty(STDIN_FILENO) == 1 && isatty(STDOUT_FILENO) == 1) ShowTerminalDialog(text, title);
  return IDOK;
}
