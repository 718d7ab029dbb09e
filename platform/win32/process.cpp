// Process services: the command line as Windows hands it over, the module handle,
// thread and process ids, and process exit.
#include "platform/process.h"

#include <windows.h>

namespace {
// Set only by PlatformSetCommandLine; the real command line otherwise.
const char* command_line_override = nullptr;
}  // namespace

const char* PlatformCommandLine() {
  if (command_line_override != nullptr) return command_line_override;
  const char* line = GetCommandLineA();
  return line != nullptr ? line : "";
}

void PlatformSetCommandLine(const char* line) { command_line_override = line; }

void PlatformProcessStart(int, char**) {}

void* PlatformModuleHandle() { return GetModuleHandleA(nullptr); }

uint32_t PlatformCurrentThreadId() { return GetCurrentThreadId(); }

uint32_t PlatformCurrentProcessId() { return GetCurrentProcessId(); }

void PlatformExitProcess(int code) {
  ExitProcess(static_cast<UINT>(code));
}
