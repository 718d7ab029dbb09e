/*
 * Starts a program as a child with a chosen environment, using either pipes or a pseudo-terminal
 * for its streams, and gathers what it prints. The constructor spawns the child and records the
 * start time. Collect moves whatever the ready descriptors hold into outcome_, Reap fetches the
 * exit status, and Running and Finish combine the two. Finish drains output until every stream
 * closes and then reaps, killing the child if the deadline, counted from the start, passes first.
 * The free helpers build the environment and argv arrays and locate programs along PATH.
 */
#include "tests/support/player_run.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

extern char** environ;

namespace testsupport {

std::vector<std::string> ProgramEnvironment(const std::map<std::string, std::string>& env) {
  std::map<std::string, std::string> merged;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const size_t eq = entry.find('=');
    // Entries without '=' are dropped, as is every inherited SDL_ variable, so only the ones named
    // in env reach the child.
    if (eq == std::string::npos || entry.compare(0, 4, "SDL_") == 0) continue;
    merged[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : env) {
    if (value.empty()) {
      merged.erase(name);
    } else {
      merged[name] = value;
    }
  }
  std::vector<std::string> env_strings;
  for (const auto& [name, value] : merged) env_strings.push_back(name + "=" + value);
  return env_strings;
}

std::string FindProgram(const char* name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    // An empty PATH component stands for the current directory, as in a shell; the first
    // executable match wins.
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

std::vector<char*> ExecPointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  // data() of a non-const string gives the char* that execve and posix_spawn take; the pointers go
  // stale if a string changes or the vector reallocates.
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env,
                           ChildStreams streams) {
  std::vector<std::string> env_strings = ProgramEnvironment(env);
  // argv[0] is also the path executed: neither execve nor posix_spawn searches PATH here, so
  // program must be a path such as FindProgram returns.
  std::vector<std::string> arg_strings{program};
  arg_strings.insert(arg_strings.end(), args.begin(), args.end());
  std::vector<char*> argv = ExecPointers(arg_strings);
  std::vector<char*> envp = ExecPointers(env_strings);

  if (streams == ChildStreams::kTerminal) {
    int terminal = -1;
    // Timed before the fork, so the Finish deadline includes start-up.
    began_ = Clock::now();
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    // On failure pid_ stays -1, so started() is false and Finish returns the empty outcome.
    if (pid < 0) return;
    if (pid == 0) {
      execve(argv[0], argv.data(), envp.data());
      // Reached only when execve failed; _exit skips the atexit handlers and stdio buffers copied
      // from the test process.
      _exit(127);
    }
    fcntl(terminal, F_SETFD, FD_CLOEXEC);  // not for children the test starts later
    pid_ = pid;
    fds_[0] = terminal;
    return;
  }

  int out_pipe[2];
  int err_pipe[2];
  // O_CLOEXEC keeps these ends out of other children; the dup2 actions still give this child its
  // stdout and stderr, without that flag.
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return;
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
  began_ = Clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its copies of the write ends; otherwise its reads would never see end of
  // file after the child exits.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (spawned != 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    return;
  }
  pid_ = pid;
  fds_[0] = out_pipe[0];
  fds_[1] = err_pipe[0];
}

ChildProcess::~ChildProcess() {
  // A child still running is killed and waited for, so none is left as a zombie.
  if (started() && !reaped_) {
    kill(pid_, SIGKILL);
    Reap(true);
  }
  for (int& fd : fds_) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

bool ChildProcess::Collect(int wait_ms) {
  pollfd polled[2];
  int which[2];
  int count = 0;
  for (int i = 0; i < 2; ++i) {
    if (fds_[i] < 0) continue;
    // Only open descriptors are polled; which maps each poll slot back to its fds_ index, and so
    // to out or err.
    polled[count] = {fds_[i], POLLIN, 0};
    which[count++] = i;
  }
  if (count == 0) return false;
  const int ready = poll(polled, static_cast<nfds_t>(count), wait_ms);
  if (ready <= 0) return true;  // nothing yet (or interrupted): still open
  std::string* sinks[2] = {&outcome_.out, &outcome_.err};
  for (int k = 0; k < count; ++k) {
    if (polled[k].revents == 0) continue;
    const int i = which[k];
    char chunk[4096];
    // At most one read of 4096 bytes per ready stream per call; a hang-up also sets revents, and
    // its read then returns 0.
    const ssize_t got = read(fds_[i], chunk, sizeof chunk);
    if (got > 0) {
      sinks[i]->append(chunk, static_cast<size_t>(got));
    } else if (got == 0 || errno != EINTR) {  // the end, or EIO once a terminal's child is gone
      close(fds_[i]);
      fds_[i] = -1;
    }
  }
  return fds_[0] >= 0 || fds_[1] >= 0;
}

bool ChildProcess::Reap(bool block) {
  while (!reaped_) {
    // With WNOHANG a result of 0 means still running and leaves the loop with reaped_ false; EINTR
    // retries.
    const pid_t done = waitpid(pid_, &status_, block ? 0 : WNOHANG);
    if (done == pid_) {
      reaped_ = true;
    } else if (done < 0 && errno == EINTR) {
      continue;
    } else if (done < 0) {  // not ours to wait for any more
      reaped_ = true;
      status_ = -1;
    } else {
      break;
    }
  }
  return reaped_;
}

bool ChildProcess::Running() {
  if (!started()) return false;
  // Draining first keeps the child from blocking on a full pipe while the test polls it.
  Collect(0);
  return !Reap(false);
}

bool ChildProcess::Type(const std::string& text) {
  if (fds_[0] < 0 || fds_[1] >= 0) return false;  // no terminal, or it has closed
  return write(fds_[0], text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

PlayerOutcome ChildProcess::Finish(double timeout_seconds,
                                   const std::function<void(const std::string&)>& on_output) {
  if (!started()) return outcome_;
  const Clock::time_point deadline =
      began_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout_seconds));
  size_t reported = 0;
  bool in_time = true;
  for (;;) {
    // The callback gets all of out each time it has grown since the last call.
    if (on_output && outcome_.out.size() != reported) {
      reported = outcome_.out.size();
      on_output(outcome_.out);
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Less than one whole millisecond left truncates to 0 and counts as too late.
    if (left.count() <= 0) {
      in_time = false;
      break;
    }
    // The output first, until every stream is closed; then the process itself.
    if (Collect(static_cast<int>(left.count()))) continue;
    // All streams are closed, but the child may not have exited yet, so it is polled every
    // millisecond.
    if (Reap(false)) break;
    usleep(1000);
  }
  if (!in_time && !reaped_) {
    kill(pid_, SIGKILL);
    Reap(true);
  }
  for (int& fd : fds_) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  outcome_.seconds = std::chrono::duration<double>(Clock::now() - began_).count();
  outcome_.ended = in_time;
  // exit_code is set only for a normal exit within time; a child killed here keeps -1 and reports
  // SIGKILL in signal.
  if (status_ != -1 && in_time && WIFEXITED(status_)) outcome_.exit_code = WEXITSTATUS(status_);
  if (status_ != -1 && WIFSIGNALED(status_)) outcome_.signal = WTERMSIG(status_);
  return outcome_;
}

PlayerOutcome RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env, double timeout_seconds) {
  ChildProcess child(program, args, env);
  return child.Finish(timeout_seconds);
}

bool FileHoldsNonZero(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  unsigned char buffer[65536];
  bool found = false;
  size_t got;
  // Reads 64 KiB at a time and stops at the first non-zero byte; an empty or unopenable file gives
  // false.
  while (!found && (got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    for (size_t i = 0; i < got; ++i) {
      if (buffer[i] != 0) {
        found = true;
        break;
      }
    }
  }
  std::fclose(file);
  return found;
}

}  // namespace testsupport
