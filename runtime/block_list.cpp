// Doubly linked lists of zeroed private-heap blocks, newest at the head.
#include "runtime/block_list.h"

#include <cstddef>
#include <cstdint>

#include "runtime/private_heap.h"

namespace {

// The payload starts at the first address behind the link header that suits any record.
constexpr size_t kPayloadOffset =
    (sizeof(BlockLink) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) *
    alignof(std::max_align_t);

}  // namespace

// Null maps to null, so a list's empty head can be passed. The payload sits kPayloadOffset bytes
// past the header: where BlockLink is 16 bytes and the widest alignment is 16, that offset is 16.
void* BlockPayload(BlockLink* block) {
  return block == nullptr ? nullptr : reinterpret_cast<unsigned char*>(block) + kPayloadOffset;
}

// Undoes BlockPayload, so it only gives a real header for an address that BlockPayload returned.
BlockLink* BlockOfPayload(const void* payload) {
  if (payload == nullptr) return nullptr;
  return reinterpret_cast<BlockLink*>(
      const_cast<unsigned char*>(static_cast<const unsigned char*>(payload)) - kPayloadOffset);
}

// The size check keeps kPayloadOffset + payload_bytes from wrapping. The block comes zeroed, so
// its next and prev start null; it becomes the head, and the old head's prev points back to it.
void* BlockListAppend(BlockList* list, size_t payload_bytes) {
  if (payload_bytes > SIZE_MAX - kPayloadOffset) return nullptr;
  auto* block = static_cast<BlockLink*>(PrivateHeapAlloc(kPayloadOffset + payload_bytes, true));
  if (block == nullptr) return nullptr;
  if (list->head != nullptr) {
    list->head->prev = block;
    block->next = list->head;
  }
  list->head = block;
  return BlockPayload(block);
}

// Walks from newest to oldest comparing addresses only, never reading a payload, so any pointer
// may be asked about.
void* BlockListContains(const BlockList* list, const void* payload) {
  for (BlockLink* block = list->head; block != nullptr; block = block->next) {
    if (BlockPayload(block) == payload) return BlockPayload(block);
  }
  return nullptr;
}

// Unlinks before freeing; when the head goes, the new head's prev is cleared so it reads as the
// head.
void BlockListRemove(BlockList* list, void* payload) {
  BlockLink* block = BlockOfPayload(payload);
  if (block == nullptr) return;
  if (block == list->head) {
    list->head = block->next;
    if (block->next != nullptr) block->next->prev = nullptr;
  } else {
    if (block->prev != nullptr) block->prev->next = block->next;
    if (block->next != nullptr) block->next->prev = block->prev;
  }
  PrivateHeapFree(block);
}
