#include "terminal.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace play {

namespace {

// What Restore() needs, kept where a signal handler and atexit can reach it.
termios saved_settings;
termios key_settings;  // what the player runs with, set again on coming back from Ctrl-Z
volatile sig_atomic_t settings_saved = 0;
volatile sig_atomic_t cursor_hidden = 0;
volatile sig_atomic_t signalled = 0;

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

void OnSignal(int signal_number) {
  if (signalled == 0) signalled = signal_number;
}

void OnStop(int signal_number);

void Catch(int signal_number, void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a wait in poll() ends at once when a signal comes.
  sigaction(signal_number, &action, nullptr);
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

bool InForeground() { return tcgetpgrp(STDIN_FILENO) == getpgrp(); }

// Ctrl-Z: the shell gets its terminal back as it was (echo, line mode, a cursor) while the
// player is stopped; when the player is continued in the foreground, key mode and the
// hidden cursor return. A stop the system discards (a process group no shell controls)
// returns at once, and so does the key mode. Only async-signal-safe calls.
void OnStop(int signal_number) {
  const int saved_errno = errno;
  if (InForeground()) {  // from the background a change would stop us for the terminal
    if (settings_saved) tcsetattr(STDIN_FILENO, TCSANOW, &saved_settings);
    if (cursor_hidden) WriteAll("\033[?25h", 6);
  }
  Catch(signal_number, SIG_DFL);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, signal_number);
  pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
  raise(signal_number);  // stopped here until continued
  Catch(signal_number, OnStop);
  if (InForeground()) {
    if (settings_saved) tcsetattr(STDIN_FILENO, TCSANOW, &key_settings);
    if (cursor_hidden) WriteAll("\033[?25l", 6);
  }
  errno = saved_errno;
}

}  // namespace

Terminal::Terminal(bool hide_cursor) {
  for (int s : kEndingSignals) Catch(s, OnSignal);
  std::atexit(RestoreAtExit);

  if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved_settings) == 0) {
    termios raw = saved_settings;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    key_settings = raw;
    settings_saved = 1;
    raw_ = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
  }
  if (hide_cursor) {
    cursor_hidden = 1;
    WriteAll("\033[?25l", 6);
  }
  if (settings_saved || cursor_hidden) Catch(SIGTSTP, OnStop);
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
