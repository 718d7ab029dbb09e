#pragma once
// A set of addresses with constant-time insert, test and erase (open addressing, linear
// probing, no tombstones). A zeroed AddressSet is a valid empty set. Its storage comes
// from the private heap. Testing an address never reads the memory it points at, so any
// integer may be asked about.
#include <cstddef>
#include <cstdint>

struct AddressSet {
  uintptr_t* keys;  // capacity entries; 0 marks an empty entry
  size_t capacity;  // a power of two, or 0 before the first insert
  size_t count;
};

// False when the set cannot grow to hold one more address (the set is then unchanged).
// Null is never a member.
bool AddressSetInsert(AddressSet* set, const void* address);
bool AddressSetContains(const AddressSet* set, const void* address);
void AddressSetErase(AddressSet* set, const void* address);
