#pragma once
// Child processes for the benchmarks: started with extra environment entries and their
// output sent to a file or /dev/null, timed from the moment they were started.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace bench {

using Clock = std::chrono::steady_clock;

inline double Since(Clock::time_point from) {
  return std::chrono::duration<double>(Clock::now() - from).count();
}

inline int64_t FileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// A program found on PATH, or empty.
inline std::string Which(const char* name) {
  const char* path = std::getenv("PATH");
  std::string all = path ? path : "/usr/bin:/bin";
  size_t at = 0;
  while (at <= all.size()) {
    size_t end = all.find(':', at);
    if (end == std::string::npos) end = all.size();
    std::string candidate = all.substr(at, end - at) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    at = end + 1;
  }
  return "";
}

struct Child {
  pid_t pid = -1;
  Clock::time_point start;
};

// Starts argv with stdin from /dev/null, stdout to `out` and stderr to /dev/null, with the
// extra environment entries added.
inline Child Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env = {},
                   const char* out = "/dev/null") {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> env_strings;
  for (char** e = environ; *e; ++e) env_strings.emplace_back(*e);
  for (const std::string& e : extra_env) env_strings.push_back(e);
  std::vector<char*> env;
  for (std::string& e : env_strings) env.push_back(e.data());
  env.push_back(nullptr);
  Child child;
  child.start = Clock::now();
  if (posix_spawn(&child.pid, args[0], &actions, nullptr, args.data(), env.data()) != 0) {
    child.pid = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  return child;
}

// Waits for the child; its wall time in seconds, or -1 when it failed.
inline double Wait(const Child& child) {
  if (child.pid < 0) return -1.0;
  int status = 0;
  while (waitpid(child.pid, &status, 0) < 0) {
  }
  const double t = Since(child.start);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? t : -1.0;
}

}  // namespace bench
