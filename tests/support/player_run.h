#pragma once
// The built player as a child process, for the tests that look at it from outside: its
// arguments and environment chosen, stdin from /dev/null, stdout and stderr collected,
// killed when it runs past a deadline.
#include <map>
#include <string>
#include <vector>

namespace testsupport {

struct PlayerOutcome {
  bool ended = false;   // false: still running at the deadline, and killed
  int exit_code = -1;   // -1 when it did not exit normally (a signal, or killed)
  int signal = 0;       // the signal that ended it, if one did
  std::string out, err;
  double seconds = 0;   // from start to end
};

// The test's own environment, as NAME=value strings, changed by `env`: a name mapped to
// an empty value is removed.
std::vector<std::string> ProgramEnvironment(const std::map<std::string, std::string>& env);

// Pointers to the strings followed by a null pointer, the argv or envp of a new process.
// They stay valid as long as the strings are not changed.
std::vector<char*> ExecPointers(std::vector<std::string>& strings);

// Runs `program` with `args`, its environment as ProgramEnvironment(env) makes it.
PlayerOutcome RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env, double timeout_seconds);

// Whether a raw capture file holds any non-zero byte.
bool FileHoldsNonZero(const std::string& path);

}  // namespace testsupport
