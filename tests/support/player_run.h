#pragma once
// The built player (or another program) as a child process, for the tests that look at it
// from outside: its arguments and environment chosen, its stdin from /dev/null and its
// stdout and stderr collected, or all three on a terminal of its own; killed when it runs
// past a deadline. Every test that starts the player starts it through these.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

struct PlayerOutcome {
  bool ended = false;   // false: still running at the deadline, and killed
  int exit_code = -1;   // -1 when it did not exit normally (a signal, or killed)
  int signal = 0;       // the signal that ended it, if one did
  std::string out, err;  // on a terminal: out holds all the terminal got
  double seconds = 0;   // from start to end
};

// The test's own environment, as NAME=value strings, changed by `env`: a name mapped to
// an empty value is removed. Variables of the audio library (SDL_*) are not passed on
// from the test's environment: a run gets only those its test names.
std::vector<std::string> ProgramEnvironment(const std::map<std::string, std::string>& env);

// The path of the program `name` found along $PATH (as a shell would), or "" when
// there is none.
std::string FindProgram(const char* name);

// Pointers to the strings followed by a null pointer, the argv or envp of a new process.
// They stay valid as long as the strings are not changed.
std::vector<char*> ExecPointers(std::vector<std::string>& strings);

// How the child's standard streams are connected.
enum class ChildStreams {
  kPipes,     // stdin from /dev/null, stdout and stderr each into a pipe
  kTerminal,  // stdin, stdout and stderr on one pseudo-terminal
};

// A program started in the background, for the runs that must be watched or talked to
// while they last. What it prints is collected whenever it is asked about.
class ChildProcess {
 public:
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env,
               ChildStreams streams = ChildStreams::kPipes);
  ~ChildProcess();  // a child still running is killed
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  // Whether the child is still running; collects what it has printed so far.
  bool Running();
  // Writes to the child's terminal (kTerminal only).
  bool Type(const std::string& text);
  // Waits until the child has ended and closed its output, collecting what it prints; a
  // child still running (or output still open) `timeout_seconds` after the start is
  // killed. `on_output`, when given, is called with all the output so far whenever more
  // has come.
  PlayerOutcome Finish(double timeout_seconds,
                       const std::function<void(const std::string& out)>& on_output = nullptr);

 private:
  // Reads what is ready, waiting up to `wait_ms`; false when nothing is open any more.
  bool Collect(int wait_ms);
  bool Reap(bool block);

  using Clock = std::chrono::steady_clock;
  Clock::time_point began_;
  pid_t pid_ = -1;
  int fds_[2] = {-1, -1};  // stdout and stderr, or the terminal and -1
  bool reaped_ = false;
  int status_ = 0;
  PlayerOutcome outcome_;
};

// Runs `program` with `args` to its end (pipes; see ChildProcess), its environment as
// ProgramEnvironment(env) makes it.
PlayerOutcome RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env, double timeout_seconds);

// Whether a raw capture file holds any non-zero byte.
bool FileHoldsNonZero(const std::string& path);

}  // namespace testsupport
