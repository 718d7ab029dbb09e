// Private heaps over the C allocator. Every block carries a small header that links it
// into its heap, so that destroying the heap frees whatever is still allocated.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>

#include "platform/heap.h"
#include "platform/linux/huge_pages.h"

namespace {

struct HeapState;

// Header placed in front of every payload. The alignas rounds its size to a multiple of
// max_align_t's alignment, so the payload keeps the C allocator's alignment. With 8-byte pointers
// and 16-byte alignment, the header is 32 bytes.
struct alignas(alignof(std::max_align_t)) HeapBlock {
  HeapBlock* previous;
  HeapBlock* next;
  // Compared with the handle by Realloc, Free and BlockSize; on a mismatch they fail without
  // changing the heap.
  HeapState* owner;
  // Payload bytes as requested, header excluded; this is what is summed into bytes_in_use.
  size_t bytes;
};

// A doubly linked list of live blocks plus a usage total, all guarded by lock.
struct HeapState {
  std::mutex lock;
  HeapBlock* blocks = nullptr;  // most recently linked first
  size_t maximum_bytes = 0;     // 0: growable without limit
  // Counts payload bytes only: headers do not count against maximum_bytes.
  size_t bytes_in_use = 0;
};

constexpr size_t kHeaderBytes = sizeof(HeapBlock);

// Valid only for pointers that PayloadOf returned.
HeapBlock* HeaderOf(void* block) {
  return reinterpret_cast<HeapBlock*>(static_cast<unsigned char*>(block) - kHeaderBytes);
}

void* PayloadOf(HeapBlock* header) {
  return reinterpret_cast<unsigned char*>(header) + kHeaderBytes;
}

// Pushes the block at the head in O(1).
void Link(HeapState* heap, HeapBlock* header) {
  header->previous = nullptr;
  header->next = heap->blocks;
  if (heap->blocks != nullptr) heap->blocks->previous = header;
  heap->blocks = header;
}

// Removes the block in O(1), fixing the head when it was first. The removed header's own links are
// left stale.
void Unlink(HeapState* heap, HeapBlock* header) {
  if (header->previous != nullptr) {
    header->previous->next = header->next;
  } else {
    heap->blocks = header->next;
  }
  if (header->next != nullptr) header->next->previous = header->previous;
}

// Written so the sum cannot overflow. With a maximum of 100, 60 in use and 50 more, 50 <= 100 but
// 60 > 50, so the request is refused.
bool WithinLimit(const HeapState* heap, size_t in_use, size_t more) {
  if (heap->maximum_bytes == 0) return true;
  return more <= heap->maximum_bytes && in_use <= heap->maximum_bytes - more;
}

// Keeps kHeaderBytes + bytes from wrapping around, for example when bytes is SIZE_MAX.
bool HeaderFits(size_t bytes) {
  return bytes <= std::numeric_limits<size_t>::max() - kHeaderBytes;
}

}  // namespace

// A maximum of 0 means no limit.
HeapHandle PlatformHeapCreate(size_t initial_bytes, size_t maximum_bytes) {
  (void)initial_bytes;  // blocks come from the C allocator as they are asked for
  HeapState* heap = new (std::nothrow) HeapState;
  if (heap == nullptr) return nullptr;
  heap->maximum_bytes = maximum_bytes;
  return heap;
}

void* PlatformHeapAlloc(HeapHandle handle, size_t bytes, bool zeroed) {
  auto* heap = static_cast<HeapState*>(handle);
  if (heap == nullptr || !HeaderFits(bytes)) return nullptr;
  std::lock_guard<std::mutex> guard(heap->lock);
  if (!WithinLimit(heap, heap->bytes_in_use, bytes)) return nullptr;
  // calloc also zeroes the header, whose fields are all set below.
  void* memory = zeroed ? std::calloc(1, kHeaderBytes + bytes) : std::malloc(kHeaderBytes + bytes);
  if (memory == nullptr) return nullptr;
  AdviseHugePages(memory, kHeaderBytes + bytes);  // a whole file read into memory, say
  auto* header = static_cast<HeapBlock*>(memory);
  header->owner = heap;
  header->bytes = bytes;
  Link(heap, header);
  heap->bytes_in_use += bytes;
  return PayloadOf(header);
}

void* PlatformHeapRealloc(HeapHandle handle, void* block, size_t bytes) {
  auto* heap = static_cast<HeapState*>(handle);
  if (heap == nullptr) return nullptr;
  // A null block allocates a new one, not zeroed, as realloc does.
  if (block == nullptr) return PlatformHeapAlloc(handle, bytes, false);
  if (!HeaderFits(bytes)) return nullptr;
  std::lock_guard<std::mutex> guard(heap->lock);
  HeapBlock* header = HeaderOf(block);
  if (header->owner != heap) return nullptr;
  const size_t old_bytes = header->bytes;
  // The limit is checked with the old size taken out. At a maximum of 100 with 100 in use,
  // shrinking a 40-byte block to 30 passes, since 60 <= 70.
  if (!WithinLimit(heap, heap->bytes_in_use - old_bytes, bytes)) return nullptr;
  // Unlink first: the block may move, and the neighbours must then point at its new place.
  Unlink(heap, header);
  // realloc copies the header too, so owner survives the move.
  void* moved = std::realloc(header, kHeaderBytes + bytes);
  if (moved == nullptr) {
    Link(heap, header);  // the old block is still valid and still ours
    return nullptr;
  }
  header = static_cast<HeapBlock*>(moved);
  header->bytes = bytes;
  Link(heap, header);
  // old_bytes is part of bytes_in_use, so subtracting it first cannot wrap.
  heap->bytes_in_use = heap->bytes_in_use - old_bytes + bytes;
  return PayloadOf(header);
}

bool PlatformHeapFree(HeapHandle handle, void* block) {
  auto* heap = static_cast<HeapState*>(handle);
  if (heap == nullptr) return false;
  // Freeing null succeeds, as free(nullptr) does.
  if (block == nullptr) return true;
  std::lock_guard<std::mutex> guard(heap->lock);
  HeapBlock* header = HeaderOf(block);
  if (header->owner != heap) return false;
  Unlink(heap, header);
  heap->bytes_in_use -= header->bytes;
  std::free(header);
  return true;
}

size_t PlatformHeapBlockSize(HeapHandle handle, const void* block) {
  auto* heap = static_cast<HeapState*>(handle);
  if (heap == nullptr || block == nullptr) return 0;
  std::lock_guard<std::mutex> guard(heap->lock);
  const HeapBlock* header = HeaderOf(const_cast<void*>(block));
  // Returns 0 for a null block or one owned by another heap.
  return header->owner == heap ? header->bytes : 0;
}

// Frees every block still linked, so all payload pointers from this heap become invalid. The mutex
// is released before the state is deleted.
void PlatformHeapDestroy(HeapHandle handle) {
  auto* heap = static_cast<HeapState*>(handle);
  if (heap == nullptr) return;
  {
    std::lock_guard<std::mutex> guard(heap->lock);
    HeapBlock* header = heap->blocks;
    while (header != nullptr) {
      HeapBlock* next = header->next;
      std::free(header);
      header = next;
    }
    heap->blocks = nullptr;
  }
  delete heap;
}
