// The command line, the module handle, process and thread ids, and process exit.
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/process.h"

// Present only when the program runs with the leak checker linked in.
extern "C" void __lsan_do_leak_check() __attribute__((weak));

namespace {

std::string& CommandLine() {
  static std::string line;
  return line;
}

// Stands in for the module instance: any stable, non-null address serves.
const char module_marker = 0;

}  // namespace

const char* PlatformCommandLine() { return CommandLine().c_str(); }

void PlatformSetCommandLine(const char* line) { CommandLine() = line != nullptr ? line : ""; }

void PlatformProcessStart(int argc, char** argv) {
  std::string line;
  for (int i = 0; i < argc; ++i) {
    const char* argument = argv[i] != nullptr ? argv[i] : "";
    if (i > 0) line += ' ';
    // The reader splits on spaces only and has no escapes; quotes keep an empty
    // argument or one with spaces whole. An argument holding both a space and a
    // double quote cannot be written so that it reads back unchanged.
    const bool quote = argument[0] == '\0' || std::strchr(argument, ' ') != nullptr;
    if (quote) line += '"';
    line += argument;
    if (quote) line += '"';
  }
  CommandLine() = std::move(line);
}

void* PlatformModuleHandle() { return const_cast<char*>(&module_marker); }

uint32_t PlatformCurrentThreadId() { return static_cast<uint32_t>(gettid()); }

uint32_t PlatformCurrentProcessId() { return static_cast<uint32_t>(getpid()); }

void PlatformExitProcess(int code) {
  // The process ends at once, as on Windows: no static destructors or exit handlers run
  // while other threads (the audio callback, a feeder) may still be at work. With the
  // leak checker linked in, its end-of-process check would be skipped that way, so it is
  // run here first; it ends the process itself when it finds a leak.
  if (__lsan_do_leak_check != nullptr) __lsan_do_leak_check();
  _exit(code);
}
