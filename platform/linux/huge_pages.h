#pragma once
// Transparent huge pages for large blocks, asked for before the blocks are first touched.
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

// Advises huge pages over the whole 2 MiB pages inside a block of `bytes` bytes (a whole
// file read into memory, a long decoded sound): filling it then costs a few page faults
// instead of one per 4 KiB, which on some virtual machines costs more than decoding it.
// Blocks under 4 MiB are left alone. Only advice; nothing depends on it being taken.
inline void AdviseHugePages(void* block, size_t bytes) {
  constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
  if (bytes < 2 * kHugePage) return;
  const uintptr_t start = reinterpret_cast<uintptr_t>(block);
  const uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t last = (start + bytes) & ~(kHugePage - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}
