#pragma once
// Process-level services: the command line, the module handle, ids and exit.
#include <cstdint>

// The whole command line as one 8-bit string, program path first. On Linux it is
// rebuilt from argv: an argument that is empty or holds a space is put in double quotes.
const char* PlatformCommandLine();
// Replaces the command line the process reports (start-up on Linux; tests).
void PlatformSetCommandLine(const char* line);
// Linux: rebuild the command line from main's arguments. Windows: nothing to do.
void PlatformProcessStart(int argc, char** argv);

void* PlatformModuleHandle();
uint32_t PlatformCurrentThreadId();
uint32_t PlatformCurrentProcessId();
[[noreturn]] void PlatformExitProcess(int code);
