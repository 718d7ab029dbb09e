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

// Runs `program` with `args`. `env` changes the test's own environment: a name mapped to
// an empty value is removed.
PlayerOutcome RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env, double timeout_seconds);

// Whether a raw capture file holds any non-zero byte.
bool FileHoldsNonZero(const std::string& path);

}  // namespace testsupport
