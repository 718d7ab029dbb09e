#include "terminal.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>

namespace play {

namespace {

// What Restore() needs, kept where a signal handler and atexit can reach it.
termios saved_settings;
volatile sig_atomic_t settings_saved = 0;
volatile sig_atomic_t cursor_hidden = 0;
volatile sig_atomic_t signalled = 0;

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

void OnSignal(int signal_number) {
  if (signalled == 0) signalled = signal_number;
}

void WriteAll(const char* text, size_t size) {
  while (size > 0) {
    const ssize_t written = write(STDOUT_FILENO, text, size);
    if (written <= 0) return;
    text += written;
    size -= static_cast<size_t>(written);
  }
}

void RestoreAtExit() { Terminal::Restore(); }

}  // namespace

Terminal::Terminal(bool hide_cursor) {
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a wait in poll() ends at once when a signal comes.
  for (int s : kEndingSignals) sigaction(s, &action, nullptr);
  std::atexit(RestoreAtExit);

  if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved_settings) == 0) {
    termios raw = saved_settings;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    settings_saved = 1;
    raw_ = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
  }
  if (hide_cursor) {
    cursor_hidden = 1;
    WriteAll("\033[?25l", 6);
  }
}

Terminal::~Terminal() { Restore(); }

void Terminal::Restore() {
  if (cursor_hidden) {
    cursor_hidden = 0;
    WriteAll("\033[?25h", 6);
  }
  if (settings_saved) {
    settings_saved = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_settings);
  }
}

int Terminal::Signalled() { return signalled; }

int Terminal::Read(unsigned char* buffer, int size, int wait_ms) {
  if (!raw_) {
    if (wait_ms > 0) poll(nullptr, 0, wait_ms);
    return 0;
  }
  pollfd input = {STDIN_FILENO, POLLIN, 0};
  if (poll(&input, 1, wait_ms) <= 0 || (input.revents & POLLIN) == 0) {
    // A terminal that hung up has nothing more to give: stop waiting on it.
    if (input.revents & (POLLHUP | POLLERR | POLLNVAL)) raw_ = false;
    return 0;
  }
  const ssize_t got = read(STDIN_FILENO, buffer, static_cast<size_t>(size));
  if (got == 0) raw_ = false;
  return got > 0 ? static_cast<int>(got) : 0;
}

int TerminalColumns() {
  winsize size = {};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

}  // namespace play
