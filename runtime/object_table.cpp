// Numbered objects in a growing slot array; dynamic objects named by their address.
#include "runtime/object_table.h"

#include <cstdint>
#include <cstring>

#include "runtime/private_heap.h"

namespace {

bool IsSlotId(const ObjectTable* table, ObjectId id) { return id >= 0 && id < table->slot_count; }

// Whether a slot array of `count` entries has a byte size that size_t can hold (not so on
// 32-bit machines for counts from 2^30 up).
bool SlotArrayFits(int64_t count) {
  return count >= 0 && static_cast<uint64_t>(count) <= SIZE_MAX / sizeof(void*);
}

// A record is live while its first 32-bit word is non-zero.
bool IsLive(const void* record) {
  uint32_t first_word;
  std::memcpy(&first_word, record, sizeof first_word);
  return first_word != 0;
}

// The record of a dynamic id, or null when no dynamic object of the table has that
// address. Ids come from callers, and an id that names nothing must not be followed: the
// index answers without reading the memory the id points at. A record above 2 GiB has a
// negative id on 32-bit machines: only 0 and OBJECT_ANY are never addresses.
void* DynamicRecord(ObjectTable* table, ObjectId id) {
  if (id == 0 || id == OBJECT_ANY) return nullptr;
  void* record = reinterpret_cast<void*>(id);
  return AddressSetContains(&table->dynamic_index, record) ? record : nullptr;
}

void* AppendDynamic(ObjectTable* table) {
  void* record =
      BlockListAppend(&table->dynamic_objects, static_cast<size_t>(table->element_size));
  if (record == nullptr) return nullptr;
  if (!AddressSetInsert(&table->dynamic_index, record)) {
    BlockListRemove(&table->dynamic_objects, record);
    return nullptr;
  }
  if (table->oldest_dynamic == nullptr) table->oldest_dynamic = BlockOfPayload(record);
  return record;
}

// Grows the slot array to id + growth_step entries, the new ones null. A table made
// with no initial slots still grows far enough to hold the id.
bool GrowSlots(ObjectTable* table, ObjectId id) {
  const int64_t step = table->growth_step > 0 ? table->growth_step : 1;
  const int64_t wanted = static_cast<int64_t>(id) + step;
  if (wanted > INT32_MAX || !SlotArrayFits(wanted)) return false;
  const int32_t count = static_cast<int32_t>(wanted);
  auto** slots = static_cast<void**>(
      PlatformHeapRealloc(PrivateHeap, table->slots, sizeof(void*) * static_cast<size_t>(count)));
  if (slots == nullptr) return false;
  std::memset(slots + table->slot_count, 0,
              sizeof(void*) * static_cast<size_t>(count - table->slot_count));
  table->slots = slots;
  table->slot_count = count;
  return true;
}

}  // namespace

ObjectTable* ObjectTableCreate(int32_t element_size, int32_t initial_slots,
                               ObjectFreeCallback free_callback) {
  if (element_size < 4 || initial_slots < 0) return nullptr;
  auto* table = static_cast<ObjectTable*>(PrivateHeapAlloc(sizeof(ObjectTable), true));
  if (table == nullptr) return nullptr;
  table->element_size = element_size;
  table->growth_step = initial_slots;
  table->slot_count = initial_slots;
  table->free_callback = free_callback;
  table->dynamic_objects.head = nullptr;
  table->slots = SlotArrayFits(initial_slots)
                     ? static_cast<void**>(PrivateHeapAlloc(
                           sizeof(void*) * static_cast<size_t>(initial_slots), true))
                     : nullptr;
  if (table->slots == nullptr) table->slot_count = 0;
  return table;
}

void* ObjectTableAcquire(ObjectTable* table, ObjectId id) {
  if (table == nullptr) return nullptr;
  if (id == OBJECT_ANY) {
    return AppendDynamic(table);
  }
  if (id < 0) return nullptr;
  if (id >= table->slot_count && !GrowSlots(table, id)) return nullptr;
  void* record = table->slots[id];
  if (record != nullptr) {
    // An object was made in this slot before: the callback frees it if it still lives
    // and its release clears the record, which is then handed out again.
    if (table->free_callback != nullptr) table->free_callback(id);
    return table->slots[id];
  }
  record = PrivateHeapAlloc(static_cast<size_t>(table->element_size), true);
  table->slots[id] = record;
  return record;
}

void* ObjectTableLookup(ObjectTable* table, ObjectId id) {
  if (table == nullptr) return nullptr;
  void* record = IsSlotId(table, id) ? table->slots[id] : DynamicRecord(table, id);
  return record != nullptr && IsLive(record) ? record : nullptr;
}

void ObjectTableRelease(ObjectTable* table, ObjectId id) {
  if (table == nullptr) return;
  if (IsSlotId(table, id)) {
    if (table->slots[id] != nullptr) {
      std::memset(table->slots[id], 0, static_cast<size_t>(table->element_size));
    }
    return;
  }
  void* record = DynamicRecord(table, id);
  if (record == nullptr) return;
  // An iteration that stands on this block moves on to the next newer one.
  BlockLink* block = BlockOfPayload(record);
  if (table->iteration_block == block) table->iteration_block = block->prev;
  if (table->oldest_dynamic == block) table->oldest_dynamic = block->prev;
  AddressSetErase(&table->dynamic_index, record);
  BlockListRemove(&table->dynamic_objects, record);
}

void ObjectTableFreeAll(ObjectTable* table) {
  if (table == nullptr || table->free_callback == nullptr) return;
  ObjectTableResetIteration(table);
  ObjectId id = 0;
  while (ObjectTableNext(table, &id) != nullptr) table->free_callback(id);
}

void ObjectTableResetIteration(ObjectTable* table) {
  if (table == nullptr) return;
  table->iteration_index = 0;
  table->iteration_block = table->oldest_dynamic;
}

void* ObjectTableNext(ObjectTable* table, ObjectId* id) {
  if (table == nullptr) return nullptr;
  while (table->iteration_index >= 0 && table->iteration_index < table->slot_count) {
    const int32_t index = table->iteration_index++;
    void* record = table->slots[index];
    if (record != nullptr && IsLive(record)) {
      *id = index;
      return record;
    }
  }
  if (table->iteration_block != nullptr) {
    BlockLink* block = table->iteration_block;
    table->iteration_block = block->prev;
    void* payload = BlockPayload(block);
    *id = reinterpret_cast<ObjectId>(payload);
    return payload;
  }
  return nullptr;
}
