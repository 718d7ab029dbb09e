#pragma once
// The process-wide heap of every record and block of the engine.
#include "platform/heap.h"

extern HeapHandle PrivateHeap;

// Helpers over the private heap; zeroed or not as the caller asks.
void* PrivateHeapAlloc(size_t bytes, bool zeroed);
void PrivateHeapFree(void* block);
