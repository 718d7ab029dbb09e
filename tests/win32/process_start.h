#pragma once
// Starting a child process from a Windows test under Wine.
#include <windows.h>

#include <cstdio>
#include <string>

namespace win32test {

// Starts the command line `line`. Under Wine the first start of a process now and then
// fails with an internal error (1359) and the next one succeeds; what the tests check is
// the child's work, so a start is tried three times. A child that started is never started
// again, and every start that failed is said on a line of the output (which
// tools/windows-tests.sh repeats). False, with the last error in `*error`, when all three
// failed.
inline bool StartProcess(std::string line, PROCESS_INFORMATION* process, DWORD* error) {
  STARTUPINFOA startup = {};
  startup.cb = sizeof(startup);
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                       &startup, process)) {
      return true;
    }
    *error = GetLastError();
    std::printf("[ RESTART  ] CreateProcessA failed with error %lu at start %d of 3\n",
                static_cast<unsigned long>(*error), attempt + 1);
    std::fflush(stdout);
    Sleep(200);
  }
  return false;
}

}  // namespace win32test
