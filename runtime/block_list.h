#pragma once
// Doubly linked lists of zeroed blocks from the private heap, newest at the head.
#include <cstddef>

struct BlockLink {
  BlockLink* next;  // next older block; null in the oldest
  BlockLink* prev;  // next newer block; null in the head
  // the payload follows, aligned for any record
};

struct BlockList {
  BlockLink* head;
};

void* BlockListAppend(BlockList* list, size_t payload_bytes);
void* BlockListContains(const BlockList* list, const void* payload);
void BlockListRemove(BlockList* list, void* payload);
// Header <-> payload.
void* BlockPayload(BlockLink* block);
BlockLink* BlockOfPayload(const void* payload);
