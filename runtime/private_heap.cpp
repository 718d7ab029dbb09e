// The process-wide private heap.
#include "runtime/private_heap.h"

// Starts null; the helpers pass whatever handle it holds when they are called.
HeapHandle PrivateHeap = nullptr;

void* PrivateHeapAlloc(size_t bytes, bool zeroed) {
  return PlatformHeapAlloc(PrivateHeap, bytes, zeroed);
}

void PrivateHeapFree(void* block) { PlatformHeapFree(PrivateHeap, block); }
