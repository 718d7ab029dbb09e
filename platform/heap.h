#pragma once
// Growable private heaps. A destroyed heap frees every block it gave out.
// Allocation is serialised: any thread may allocate and free.
#include <cstddef>

using HeapHandle = void*;

// initial_bytes and maximum_bytes follow the usual meaning (maximum 0 = growable).
HeapHandle PlatformHeapCreate(size_t initial_bytes, size_t maximum_bytes);
// Returns null when the heap cannot supply the block.
void* PlatformHeapAlloc(HeapHandle heap, size_t bytes, bool zeroed);
// Keeps the contents up to the smaller size; new bytes are not cleared. May move.
void* PlatformHeapRealloc(HeapHandle heap, void* block, size_t bytes);
bool PlatformHeapFree(HeapHandle heap, void* block);
// Bytes of a block as last allocated or reallocated; 0 for null.
size_t PlatformHeapBlockSize(HeapHandle heap, const void* block);
void PlatformHeapDestroy(HeapHandle heap);
