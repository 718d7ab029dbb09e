// Detached worker threads.
#include <pthread.h>
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <new>

#include "platform/thread.h"

namespace {

// libvorbis decodes with alloca, so a worker never gets less stack than this.
constexpr size_t kMinimumStackBytes = size_t{1} << 20;

// Heap block carrying the entry and argument to the new thread. After a successful start,
// RunThread frees it.
struct ThreadStart {
  ThreadEntry entry;
  void* argument;
};

void* RunThread(void* raw) {
  // Copied out before the delete, so the entry runs after the block is already freed.
  ThreadStart start = *static_cast<ThreadStart*>(raw);
  delete static_cast<ThreadStart*>(raw);
  start.entry(start.argument);
  return nullptr;
}

size_t StackBytes(size_t request) {
  // Raised to 1 MiB, then to the pthread minimum, then rounded up to whole pages. For example, a
  // request of 1,050,000 with 4096-byte pages becomes 1,052,672.
  size_t bytes = request < kMinimumStackBytes ? kMinimumStackBytes : request;
  if (bytes < static_cast<size_t>(PTHREAD_STACK_MIN)) bytes = PTHREAD_STACK_MIN;
  const long page = sysconf(_SC_PAGESIZE);
  if (page > 0) {
    const size_t page_bytes = static_cast<size_t>(page);
    const size_t rounded = (bytes + page_bytes - 1) / page_bytes * page_bytes;
    // The rounded size is kept only if the addition did not wrap.
    if (rounded >= bytes) bytes = rounded;
  }
  return bytes;
}

}  // namespace

bool PlatformThreadStart(ThreadEntry entry, void* argument, size_t stack_request) {
  if (entry == nullptr) return false;
  auto* start = new (std::nothrow) ThreadStart{entry, argument};
  if (start == nullptr) return false;
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) {
    delete start;
    return false;
  }
  bool ok = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) == 0 &&
            pthread_attr_setstacksize(&attributes, StackBytes(stack_request)) == 0;
  pthread_t thread;
  ok = ok && pthread_create(&thread, &attributes, RunThread, start) == 0;
  pthread_attr_destroy(&attributes);
  // On any failure the block is freed here, because no thread will free it.
  if (!ok) delete start;
  return ok;
}
