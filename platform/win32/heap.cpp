// Private heaps over the Windows heap manager. The heaps are serialised (no
// HEAP_NO_SERIALIZE), so every thread may allocate and free.
#include "platform/heap.h"

#include <windows.h>

HeapHandle PlatformHeapCreate(size_t initial_bytes, size_t maximum_bytes) {
  return HeapCreate(0, initial_bytes, maximum_bytes);
}

void* PlatformHeapAlloc(HeapHandle heap, size_t bytes, bool zeroed) {
  if (heap == nullptr) return nullptr;
  return HeapAlloc(static_cast<HANDLE>(heap), zeroed ? HEAP_ZERO_MEMORY : 0, bytes);
}

void* PlatformHeapRealloc(HeapHandle heap, void* block, size_t bytes) {
  if (heap == nullptr) return nullptr;
  // HeapReAlloc refuses a null block; growing "nothing" is a plain allocation.
  if (block == nullptr) return HeapAlloc(static_cast<HANDLE>(heap), 0, bytes);
  return HeapReAlloc(static_cast<HANDLE>(heap), 0, block, bytes);
}

bool PlatformHeapFree(HeapHandle heap, void* block) {
  if (heap == nullptr) return false;
  if (block == nullptr) return true;  // nothing to free
  return HeapFree(static_cast<HANDLE>(heap), 0, block) != FALSE;
}

size_t PlatformHeapBlockSize(HeapHandle heap, const void* block) {
  if (heap == nullptr || block == nullptr) return 0;
  const SIZE_T bytes = HeapSize(static_cast<HANDLE>(heap), 0, block);
  return bytes == static_cast<SIZE_T>(-1) ? 0 : bytes;
}

void PlatformHeapDestroy(HeapHandle heap) {
  if (heap != nullptr) HeapDestroy(static_cast<HANDLE>(heap));
}
