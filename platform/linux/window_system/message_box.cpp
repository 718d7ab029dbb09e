// The modal message box: a desktop dialog when a display is reachable, otherwise the
// terminal when one is attached, otherwise nothing at all. It always reports OK, the
// box's one button.
//
// The media library draws its X11 dialog in a child it forks. Forked from a process
// whose audio threads are running, that child can inherit a lock another thread held
// (it then hangs for good, seen with the address sanitizer's allocator) or crash. So the
// dialog is shown by a helper: this program started afresh (/proc/self/exe) under a
// marker name, single-threaded, which reads the box from a pipe, shows it and exits
// with 0 when it was shown.
#include <SDL.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/linux/sdl_quiet.h"
#include "platform/window_system.h"

namespace {

std::atomic<PlatformMessageBoxHook> message_box_hook{nullptr};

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
constexpr char kHelperName[] = "lumrix-message-box";
constexpr int kHelperRequestFd = 3;

// False when no desktop dialog could be shown. The library's dialog needs nothing of its
// video subsystem, which is left down: starting it would have the library change its
// process-wide settings while the audio thread reads them, would try display drivers
// whose client libraries write to stderr when their display is missing, and would keep
// a session-bus connection past the box. The library's log is routed away. A failed
// dialog is tried again a few times.
bool ShowDesktopDialogHere(const char* text, const char* title, uint32_t style) {
  SdlQuietLogs();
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

bool WriteFully(int fd, const void* bytes, size_t size) {
  const auto* p = static_cast<const char*>(bytes);
  while (size > 0) {
    const ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool ReadFully(int fd, void* bytes, size_t size) {
  auto* p = static_cast<char*>(bytes);
  while (size > 0) {
    const ssize_t n = read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The request: style, then title and text, each as a 32-bit length and its bytes.
bool WriteRequest(int fd, const char* text, const char* title, uint32_t style) {
  const uint32_t title_length = static_cast<uint32_t>(std::strlen(title));
  const uint32_t text_length = static_cast<uint32_t>(std::strlen(text));
  return WriteFully(fd, &style, sizeof style) &&
         WriteFully(fd, &title_length, sizeof title_length) &&
         WriteFully(fd, title, title_length) && WriteFully(fd, &text_length, sizeof text_length) &&
         WriteFully(fd, text, text_length);
}

bool ReadString(int fd, std::string* value) {
  uint32_t length = 0;
  if (!ReadFully(fd, &length, sizeof length) || length > (64u << 20)) return false;
  value->assign(length, '\0');
  return length == 0 || ReadFully(fd, value->data(), length);
}

// Shows the box through the helper. -1 when the helper could not be started; otherwise
// 1 when it showed the box and 0 when it could not.
int ShowDesktopDialogInHelper(const char* text, const char* title, uint32_t style) {
  int request[2];
  if (pipe2(request, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, request[0], kHelperRequestFd);
  char name[sizeof kHelperName];
  std::memcpy(name, kHelperName, sizeof kHelperName);
  char fd_text[] = {static_cast<char>('0' + kHelperRequestFd), '\0'};
  char* argv[] = {name, fd_text, nullptr};
  pid_t helper = -1;
  const int spawned = posix_spawn(&helper, "/proc/self/exe", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(request[0]);
  if (spawned != 0) {
    close(request[1]);
    return -1;
  }
  // A helper that dies early must not end this process through a broken pipe: the
  // signal is held back while writing and taken off again if it came.
  sigset_t broken_pipe, previous;
  sigemptyset(&broken_pipe);
  sigaddset(&broken_pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &broken_pipe, &previous);
  const bool sent = WriteRequest(request[1], text, title, style);
  close(request[1]);
  if (!sent) {
    const timespec no_wait{0, 0};
    sigtimedwait(&broken_pipe, nullptr, &no_wait);
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  int status = 0;
  while (waitpid(helper, &status, 0) < 0 && errno == EINTR) {
  }
  return sent && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 1 : 0;
}

bool ShowDesktopDialog(const char* text, const char* title, uint32_t style) {
  const int shown = ShowDesktopDialogInHelper(text, title, style);
  if (shown >= 0) return shown == 1;
  return ShowDesktopDialogHere(text, title, style);  // no helper: the library's own way
}

// The helper's whole run, before anything else of the program starts: started under the
// marker name with the request's descriptor, it shows the box and exits.
__attribute__((constructor)) void RunAsMessageBoxHelper(int argc, char** argv, char**) {
  if (argc != 2 || argv == nullptr || argv[0] == nullptr || argv[1] == nullptr) return;
  if (std::strcmp(argv[0], kHelperName) != 0 || argv[1][0] != '0' + kHelperRequestFd ||
      argv[1][1] != '\0') {
    return;
  }
  uint32_t style = 0;
  std::string title, text;
  if (!ReadFully(kHelperRequestFd, &style, sizeof style) || !ReadString(kHelperRequestFd, &title) ||
      !ReadString(kHelperRequestFd, &text)) {
    _exit(1);
  }
  close(kHelperRequestFd);
  _exit(ShowDesktopDialogHere(text.c_str(), title.c_str(), style) ? 0 : 1);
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
