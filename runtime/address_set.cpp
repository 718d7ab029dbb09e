// A set of addresses in one open-addressed array from the private heap.
#include "runtime/address_set.h"

#include <cstring>

#include "runtime/private_heap.h"

namespace {

constexpr size_t kFirstCapacity = 16;

// Records are aligned, so the low bits carry little; a multiplicative hash spreads the rest.
size_t Home(uintptr_t key, size_t capacity) {
  const uint64_t mixed = (static_cast<uint64_t>(key) >> 4) * 0x9E3779B97F4A7C15ull;
  return static_cast<size_t>(mixed >> 32) & (capacity - 1);
}

void Place(uintptr_t* keys, size_t capacity, uintptr_t key) {
  size_t at = Home(key, capacity);
  while (keys[at] != 0) at = (at + 1) & (capacity - 1);
  keys[at] = key;
}

// Keeps the load at or below one half.
bool Reserve(AddressSet* set, size_t wanted) {
  if (wanted * 2 <= set->capacity) return true;
  size_t capacity = set->capacity == 0 ? kFirstCapacity : set->capacity;
  while (wanted * 2 > capacity) {
    if (capacity > SIZE_MAX / (2 * sizeof(uintptr_t))) return false;
    capacity *= 2;
  }
  auto* keys = static_cast<uintptr_t*>(PrivateHeapAlloc(capacity * sizeof(uintptr_t), true));
  if (keys == nullptr) return false;
  for (size_t i = 0; i < set->capacity; ++i) {
    if (set->keys[i] != 0) Place(keys, capacity, set->keys[i]);
  }
  if (set->keys != nullptr) PrivateHeapFree(set->keys);
  set->keys = keys;
  set->capacity = capacity;
  return true;
}

// The entry holding key, or capacity when it is not there.
size_t Find(const AddressSet* set, uintptr_t key) {
  if (set->capacity == 0 || key == 0) return set->capacity;
  size_t at = Home(key, set->capacity);
  while (set->keys[at] != 0) {
    if (set->keys[at] == key) return at;
    at = (at + 1) & (set->capacity - 1);
  }
  return set->capacity;
}

}  // namespace

bool AddressSetInsert(AddressSet* set, const void* address) {
  const auto key = reinterpret_cast<uintptr_t>(address);
  if (key == 0) return false;
  if (Find(set, key) != set->capacity) return true;
  if (!Reserve(set, set->count + 1)) return false;
  Place(set->keys, set->capacity, key);
  ++set->count;
  return true;
}

bool AddressSetContains(const AddressSet* set, const void* address) {
  return Find(set, reinterpret_cast<uintptr_t>(address)) != set->capacity;
}

void AddressSetErase(AddressSet* set, const void* address) {
  size_t hole = Find(set, reinterpret_cast<uintptr_t>(address));
  if (hole == set->capacity) return;
  const size_t mask = set->capacity - 1;
  set->keys[hole] = 0;
  --set->count;
  // Backward shift: move later entries of the same probe run into the hole when the hole
  // lies between their home and where they stand, so that no search stops short.
  for (size_t at = (hole + 1) & mask; set->keys[at] != 0; at = (at + 1) & mask) {
    const size_t home = Home(set->keys[at], set->capacity);
    const bool stays = ((at - home) & mask) < ((at - hole) & mask);
    if (stays) continue;
    set->keys[hole] = set->keys[at];
    set->keys[at] = 0;
    hole = at;
  }
}
