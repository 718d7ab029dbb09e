// Detached worker threads over CreateThread. The handle is closed at once: nobody
// joins or waits for these threads.
#include "platform/thread.h"

#include <windows.h>

namespace {

struct ThreadStart {
  ThreadEntry entry;
  void* argument;
};

// CreateThread wants a WINAPI routine; this one unpacks the caller's entry.
DWORD WINAPI ThreadTrampoline(LPVOID parameter) {
  ThreadStart start = *static_cast<ThreadStart*>(parameter);
  HeapFree(GetProcessHeap(), 0, parameter);
  return start.entry(start.argument);
}

}  // namespace

bool PlatformThreadStart(ThreadEntry entry, void* argument, size_t stack_request) {
  if (entry == nullptr) return false;
  auto* start = static_cast<ThreadStart*>(HeapAlloc(GetProcessHeap(), 0, sizeof(ThreadStart)));
  if (start == nullptr) return false;
  start->entry = entry;
  start->argument = argument;
  // The size asked for is the initial commit; the reserve stays the program's default,
  // so the stack grows past it when the decoder needs more.
  DWORD thread_id = 0;
  HANDLE thread = CreateThread(nullptr, stack_request, ThreadTrampoline, start, 0, &thread_id);
  if (thread == nullptr) {
    HeapFree(GetProcessHeap(), 0, start);
    return false;
  }
  CloseHandle(thread);
  return true;
}
