#pragma once
// The controlling terminal in key-at-a-time mode, and its settings given back on every way
// out: a normal return, exit(), and the signals that end a program from outside (INT,
// TERM, HUP), which are caught and only recorded, for the main loop to end on. Ctrl-Z
// (TSTP) gives the terminal back while the player is stopped and takes it again when the
// player is continued in the foreground.

namespace play {

class Terminal {
 public:
  // Takes standard input out of line mode (no echo, a key at a time; Ctrl-C still
  // interrupts) when it is a terminal, and hides the cursor when `hide_cursor` (standard
  // output is that terminal). Installs the signal handlers in any case.
  explicit Terminal(bool hide_cursor);
  ~Terminal();  // Restore()
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Whether keys can be read (standard input is a terminal in key mode).
  bool keys() const { return raw_; }
  // Puts the terminal back as it was found; safe to call more than once.
  static void Restore();
  // The signal that asked the program to end, or 0.
  static int Signalled();
  // Reads what is waiting on standard input, waiting at most `wait_ms` for it; returns
  // the number of bytes put in `buffer` (0 when none came, or on a signal).
  int Read(unsigned char* buffer, int size, int wait_ms);

 private:
  bool raw_ = false;
};

// The width of the terminal on standard output in columns (80 when it cannot be told).
int TerminalColumns();

}  // namespace play
