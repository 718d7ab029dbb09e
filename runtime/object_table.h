#pragma once
// Numbered objects in a growing slot array, dynamic objects named by address.
#include <cstdint>
#include "runtime/address_set.h"
#include "runtime/block_list.h"

using ObjectId = intptr_t;
constexpr ObjectId OBJECT_ANY = -1;

using ObjectFreeCallback = void (*)(ObjectId id);

struct ObjectTable {
  int32_t element_size;
  int32_t growth_step;
  int32_t slot_count;
  void** slots;
  BlockList dynamic_objects;
  ObjectFreeCallback free_callback;
  int32_t iteration_index;
  BlockLink* iteration_block;
  // The payload addresses of the dynamic objects, so that a dynamic id is checked in
  // constant time, and the oldest block, where an iteration starts.
  AddressSet dynamic_index;
  BlockLink* oldest_dynamic;
};

ObjectTable* ObjectTableCreate(int32_t element_size, int32_t initial_slots,
                               ObjectFreeCallback free_callback);
void* ObjectTableAcquire(ObjectTable* table, ObjectId id);
void* ObjectTableLookup(ObjectTable* table, ObjectId id);
void ObjectTableRelease(ObjectTable* table, ObjectId id);
void ObjectTableFreeAll(ObjectTable* table);
void ObjectTableResetIteration(ObjectTable* table);
void* ObjectTableNext(ObjectTable* table, ObjectId* id);
