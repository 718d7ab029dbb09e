// Object tables (numbered and dynamic objects) and block lists.
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <sys/mman.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "runtime/address_set.h"
#include "runtime/block_list.h"
#include "runtime/object_table.h"
#include "runtime/private_heap.h"

namespace {

struct Record {
  uint32_t mark;  // non-zero while the object lives
  uint32_t value;
  void* extra;
};

class ObjectTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PrivateHeap = PlatformHeapCreate(4096, 0);
    freed.clear();
    table_of_callback = nullptr;
  }
  void TearDown() override {
    PlatformHeapDestroy(PrivateHeap);
    PrivateHeap = nullptr;
  }

  // A free callback that keeps the table contract: release the object when it lives.
  static void FreeRecord(ObjectId id) {
    freed.push_back(id);
    if (ObjectTableLookup(table_of_callback, id) != nullptr) {
      ObjectTableRelease(table_of_callback, id);
    }
  }

  ObjectTable* MakeTable(int32_t slots, bool with_callback) {
    ObjectTable* table =
        ObjectTableCreate(sizeof(Record), slots, with_callback ? FreeRecord : nullptr);
    table_of_callback = table;
    return table;
  }

  static Record* Live(ObjectTable* table, ObjectId id, uint32_t value) {
    auto* record = static_cast<Record*>(ObjectTableAcquire(table, id));
    record->mark = 1;
    record->value = value;
    return record;
  }

  static std::vector<ObjectId> Iterate(ObjectTable* table) {
    std::vector<ObjectId> ids;
    ObjectTableResetIteration(table);
    ObjectId id = 0;
    while (ObjectTableNext(table, &id) != nullptr) ids.push_back(id);
    return ids;
  }

  static inline std::vector<ObjectId> freed;
  static inline ObjectTable* table_of_callback = nullptr;
};

TEST_F(ObjectTableTest, AcquireBeyondTheEndGrowsByTheStepAndKeepsRecords) {
  ObjectTable* table = MakeTable(64, false);
  Record* three = Live(table, 3, 33);
  Record* hundred = Live(table, 100, 7);

  ASSERT_EQ(table->slot_count, 164);
  EXPECT_EQ(table->growth_step, 64);
  for (int32_t i = 64; i < 164; ++i) {
    if (i != 100) {
      EXPECT_EQ(table->slots[i], nullptr) << "slot " << i;
    }
  }
  EXPECT_EQ(table->slots[100], hundred);
  EXPECT_EQ(ObjectTableLookup(table, 3), three);
  EXPECT_EQ(three->value, 33u);
  EXPECT_EQ(ObjectTableLookup(table, 100), hundred);
}

TEST_F(ObjectTableTest, AcquireOfAnOccupiedSlot) {
  // With a callback: it frees the old object first and the same, cleared storage returns.
  ObjectTable* table = MakeTable(4, true);
  Record* first = Live(table, 0, 5);
  auto* second = static_cast<Record*>(ObjectTableAcquire(table, 0));
  EXPECT_EQ(second, first);
  EXPECT_EQ(freed, std::vector<ObjectId>{0});
  EXPECT_EQ(second->mark, 0u);
  EXPECT_EQ(second->value, 0u);

  // Without a callback: the old record comes back unchanged.
  ObjectTable* plain = MakeTable(4, false);
  Record* old_record = Live(plain, 2, 9);
  auto* again = static_cast<Record*>(ObjectTableAcquire(plain, 2));
  EXPECT_EQ(again, old_record);
  EXPECT_EQ(again->mark, 1u);
  EXPECT_EQ(again->value, 9u);
}

TEST_F(ObjectTableTest, LookupSeesOnlyLiveObjects) {
  ObjectTable* table = MakeTable(8, false);
  EXPECT_EQ(ObjectTableLookup(table, 5), nullptr) << "never acquired";

  auto* record = static_cast<Record*>(ObjectTableAcquire(table, 5));
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(ObjectTableLookup(table, 5), nullptr) << "first word still zero";
  record->value = 4;  // a later field does not make it live
  EXPECT_EQ(ObjectTableLookup(table, 5), nullptr);
  record->mark = 1;
  EXPECT_EQ(ObjectTableLookup(table, 5), record);

  ObjectTableRelease(table, 5);
  EXPECT_EQ(ObjectTableLookup(table, 5), nullptr) << "released";
  EXPECT_EQ(record->value, 0u) << "release clears the whole record";
  EXPECT_EQ(table->slots[5], record) << "release keeps the storage";

  ObjectTableRelease(table, 6);  // never had storage: nothing happens
  EXPECT_EQ(table->slots[6], nullptr);

  auto* dynamic = static_cast<Record*>(ObjectTableAcquire(table, OBJECT_ANY));
  const auto dynamic_id = reinterpret_cast<ObjectId>(dynamic);
  EXPECT_EQ(ObjectTableLookup(table, dynamic_id), nullptr) << "dynamic, first word zero";
  dynamic->mark = 3;
  EXPECT_EQ(ObjectTableLookup(table, dynamic_id), dynamic);
  ObjectTableRelease(table, dynamic_id);
  EXPECT_EQ(table->dynamic_objects.head, nullptr) << "release frees a dynamic object";
}

TEST_F(ObjectTableTest, IdsThatNameNothingAreNotFollowed) {
  ObjectTable* table = MakeTable(64, false);
  Live(table, 1, 1);
  Record* dynamic = Live(table, OBJECT_ANY, 2);
  Record stray{1, 0, nullptr};  // a live-looking record that the table never gave out

  for (ObjectId id : {ObjectId{64}, ObjectId{100}, ObjectId{100000}, OBJECT_ANY, ObjectId{-7},
                      reinterpret_cast<ObjectId>(&stray)}) {
    EXPECT_EQ(ObjectTableLookup(table, id), nullptr) << "id " << id;
    ObjectTableRelease(table, id);
  }
  EXPECT_EQ(ObjectTableAcquire(table, -7), nullptr);
  EXPECT_EQ(table->slot_count, 64);
  EXPECT_EQ(ObjectTableLookup(table, reinterpret_cast<ObjectId>(dynamic)), dynamic);
  EXPECT_EQ(stray.mark, 1u);
}

TEST_F(ObjectTableTest, IterationYieldsLiveSlotsThenDynamicObjectsOldestFirst) {
  ObjectTable* table = MakeTable(8, false);
  Live(table, 5, 0);
  Live(table, 2, 0);
  ObjectTableAcquire(table, 3);  // storage, never marked live
  Live(table, 6, 0);
  ObjectTableRelease(table, 6);  // released
  auto* a = static_cast<Record*>(ObjectTableAcquire(table, OBJECT_ANY));  // stays zero
  Record* b = Live(table, OBJECT_ANY, 0);
  Record* c = Live(table, OBJECT_ANY, 0);

  const std::vector<ObjectId> expected = {2, 5, reinterpret_cast<ObjectId>(a),
                                          reinterpret_cast<ObjectId>(b),
                                          reinterpret_cast<ObjectId>(c)};
  EXPECT_EQ(Iterate(table), expected);

  // After the end it keeps yielding null, and the out id is left alone.
  ObjectId id = 12345;
  EXPECT_EQ(ObjectTableNext(table, &id), nullptr);
  EXPECT_EQ(ObjectTableNext(table, &id), nullptr);
  EXPECT_EQ(id, 12345);

  EXPECT_EQ(Iterate(table), expected) << "a reset starts over";
}

TEST_F(ObjectTableTest, FreeAllFreesEveryLiveSlotAndEveryDynamicObject) {
  ObjectTable* table = MakeTable(4, true);
  Live(table, 0, 0);
  Live(table, 3, 0);
  Live(table, 1, 0);
  ObjectTableRelease(table, 1);
  Record* a = Live(table, OBJECT_ANY, 0);
  Record* b = Live(table, OBJECT_ANY, 0);

  ObjectTableFreeAll(table);
  const std::vector<ObjectId> expected = {0, 3, reinterpret_cast<ObjectId>(a),
                                          reinterpret_cast<ObjectId>(b)};
  EXPECT_EQ(freed, expected);
  EXPECT_EQ(table->dynamic_objects.head, nullptr);
  EXPECT_TRUE(Iterate(table).empty());
  EXPECT_NE(table->slots[0], nullptr) << "slot storage stays";

  ObjectTable* plain = MakeTable(4, false);
  Live(plain, 0, 0);
  ObjectTableFreeAll(plain);  // without a callback nothing happens
  EXPECT_NE(ObjectTableLookup(plain, 0), nullptr);
}

TEST_F(ObjectTableTest, ReleasingTheObjectAnIterationStandsOnIsSafe) {
  ObjectTable* table = MakeTable(2, false);
  Record* a = Live(table, OBJECT_ANY, 0);
  Record* b = Live(table, OBJECT_ANY, 0);
  ObjectTableResetIteration(table);
  ObjectTableRelease(table, reinterpret_cast<ObjectId>(a));  // the cursor's next block
  ObjectId id = 0;
  EXPECT_EQ(ObjectTableNext(table, &id), b);
  EXPECT_EQ(ObjectTableNext(table, &id), nullptr);
}

// Many dynamic objects released in a shuffled order: every lookup, every iteration and
// the release of an id already gone stay right while the index grows and shrinks.
TEST_F(ObjectTableTest, ManyDynamicObjectsReleasedInAnyOrder) {
  ObjectTable* table = MakeTable(4, false);
  std::vector<Record*> records;
  for (uint32_t i = 0; i < 3000; ++i) records.push_back(Live(table, OBJECT_ANY, i));
  std::vector<Record*> order = records;
  std::mt19937 random(15);
  std::shuffle(order.begin(), order.end(), random);
  std::set<Record*> gone;
  for (size_t i = 0; i < order.size(); ++i) {
    const auto id = reinterpret_cast<ObjectId>(order[i]);
    ObjectTableRelease(table, id);
    gone.insert(order[i]);
    ObjectTableRelease(table, id);  // a second release of the same id does nothing
    if (i % 500 == 0 || order.size() - i < 4) {
      std::vector<ObjectId> expected;
      for (Record* r : records) {
        const auto rid = reinterpret_cast<ObjectId>(r);
        const bool lives = gone.count(r) == 0;
        EXPECT_EQ(ObjectTableLookup(table, rid), lives ? r : nullptr) << "object " << r->value;
        if (lives) expected.push_back(rid);
      }
      EXPECT_EQ(Iterate(table), expected) << "after " << i + 1 << " releases";
    }
  }
  EXPECT_EQ(table->dynamic_objects.head, nullptr);
  EXPECT_EQ(table->dynamic_index.count, 0u);
  Record* again = Live(table, OBJECT_ANY, 1);
  EXPECT_EQ(Iterate(table), std::vector<ObjectId>{reinterpret_cast<ObjectId>(again)});
}

// The address index against a reference set, through growth and deletions that shift
// entries back along their probe runs; addresses differ only in a few bits, so the runs
// are long.
TEST(AddressSetTest, AgreesWithAReferenceSet) {
  PrivateHeap = PlatformHeapCreate(4096, 0);
  AddressSet set{};
  std::set<uintptr_t> reference;
  std::mt19937 random(7);
  for (int step = 0; step < 200000; ++step) {
    const uintptr_t key = 0x10000 + 16 * (random() % 4096);
    const void* address = reinterpret_cast<const void*>(key);
    if (random() % 3 == 0) {
      AddressSetErase(&set, address);
      reference.erase(key);
    } else {
      ASSERT_TRUE(AddressSetInsert(&set, address));
      reference.insert(key);
    }
    if (step % 997 == 0) {
      for (uintptr_t probe = 0x10000; probe < 0x10000 + 16 * 4096; probe += 16) {
        ASSERT_EQ(AddressSetContains(&set, reinterpret_cast<const void*>(probe)),
                  reference.count(probe) == 1)
            << "step " << step << " key " << probe;
      }
    }
  }
  EXPECT_EQ(set.count, reference.size());
  EXPECT_FALSE(AddressSetContains(&set, nullptr));
  EXPECT_FALSE(AddressSetInsert(&set, nullptr));
  PlatformHeapDestroy(PrivateHeap);
  PrivateHeap = nullptr;
}

#if !defined(_WIN32)
// On a 32-bit machine a record above 2 GiB has a negative id. Large records come from
// mappings of their own; below 2 GiB the address space is reserved (never backed) piece
// by piece until one lands above. 64-bit addresses never give negative ids.
TEST_F(ObjectTableTest, DynamicObjectsAboveTwoGibibytesAreFound) {
  ObjectTable* table = ObjectTableCreate(1 << 20, 4, nullptr);
  constexpr size_t kReserve = size_t{64} << 20;
  std::vector<void*> reserved;
  std::vector<ObjectId> ids;
  bool above = false;
  while (!above && ids.size() < 64) {
    auto* record = static_cast<Record*>(ObjectTableAcquire(table, OBJECT_ANY));
    ASSERT_NE(record, nullptr);
    record->mark = 1;
    ids.push_back(reinterpret_cast<ObjectId>(record));
    above = ids.back() < 0;
    if (above || sizeof(void*) > 4) break;
    void* space = mmap(nullptr, kReserve, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                       -1, 0);
    if (space == MAP_FAILED) break;
    reserved.push_back(space);
  }
  for (void* space : reserved) munmap(space, kReserve);
  if (sizeof(void*) == 4) {
    EXPECT_TRUE(above) << "no record above 2 GiB after " << ids.size() << " tries";
  }

  for (ObjectId id : ids) {
    EXPECT_EQ(ObjectTableLookup(table, id), reinterpret_cast<void*>(id)) << "id " << id;
  }
  EXPECT_EQ(Iterate(table), ids);
  for (ObjectId id : ids) ObjectTableRelease(table, id);
  EXPECT_EQ(table->dynamic_objects.head, nullptr) << "every one released by its id";
}
#endif  // the address-space reservation above is POSIX

// From 2^30 entries up, the byte size of a slot array overflows a 32-bit size_t: such ids
// (and such initial counts) fail, and nothing outside the array is touched. On 64-bit every
// slot array up to INT32_MAX entries has a size that fits, so the case exists only on 32-bit
// builds (the i386 step runs it).
#if UINTPTR_MAX == 0xffffffffu
TEST_F(ObjectTableTest, SlotArraysBeyondTheAddressSpaceAreRefused) {
  ObjectTable* table = MakeTable(64, false);
  Record* kept = Live(table, 3, 33);
  for (ObjectId id : {ObjectId{(1 << 30) - 64}, ObjectId{(1 << 30) + 1000},
                      ObjectId{INT32_MAX - 100}}) {
    EXPECT_EQ(ObjectTableAcquire(table, id), nullptr) << "id " << id;
    EXPECT_EQ(table->slot_count, 64);
    EXPECT_EQ(ObjectTableLookup(table, 3), kept);
  }
  ObjectTable* huge = ObjectTableCreate(sizeof(Record), 1 << 30, nullptr);
  ASSERT_NE(huge, nullptr);
  EXPECT_EQ(huge->slot_count, 0);
  EXPECT_EQ(ObjectTableLookup(huge, 5), nullptr);
}
#endif

// ---- Block lists ----

class BlockListTest : public ::testing::Test {
 protected:
  void SetUp() override { PrivateHeap = PlatformHeapCreate(4096, 0); }
  void TearDown() override {
    PlatformHeapDestroy(PrivateHeap);
    PrivateHeap = nullptr;
  }

  // Checks both directions of the links against the expected payloads, newest first.
  static void ExpectLinks(const BlockList& list, const std::vector<void*>& newest_first) {
    std::vector<void*> forward;
    BlockLink* last = nullptr;
    for (BlockLink* block = list.head; block != nullptr; block = block->next) {
      EXPECT_EQ(block->prev, last);
      forward.push_back(BlockPayload(block));
      last = block;
    }
    EXPECT_EQ(forward, newest_first);
    std::vector<void*> backward;
    for (BlockLink* block = last; block != nullptr; block = block->prev) {
      backward.insert(backward.begin(), BlockPayload(block));
    }
    EXPECT_EQ(backward, newest_first);
  }
};

TEST_F(BlockListTest, AppendGivesZeroedAlignedPayloadsNewestFirst) {
  BlockList list{nullptr};
  std::vector<void*> payloads;
  for (size_t bytes : {1u, 24u, 100u}) {
    auto* payload = static_cast<unsigned char*>(BlockListAppend(&list, bytes));
    ASSERT_NE(payload, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(payload) % alignof(std::max_align_t), 0u);
    for (size_t i = 0; i < bytes; ++i) ASSERT_EQ(payload[i], 0) << i;
    std::memset(payload, 0xAB, bytes);
    EXPECT_EQ(BlockOfPayload(payload)->next == nullptr, payloads.empty());
    payloads.insert(payloads.begin(), payload);
  }
  ExpectLinks(list, payloads);
  for (void* payload : payloads) EXPECT_EQ(BlockListContains(&list, payload), payload);
  int outside = 0;
  EXPECT_EQ(BlockListContains(&list, &outside), nullptr);
}

TEST_F(BlockListTest, RemovalKeepsTheLinksConsistent) {
  struct Case {
    const char* which;
    int index;  // in newest-first order of three blocks
  };
  for (const Case& c : {Case{"head", 0}, Case{"middle", 1}, Case{"oldest", 2}}) {
    SCOPED_TRACE(c.which);
    BlockList list{nullptr};
    std::vector<void*> newest_first;
    for (int i = 0; i < 3; ++i) newest_first.insert(newest_first.begin(), BlockListAppend(&list, 16));
    void* removed = newest_first[static_cast<size_t>(c.index)];
    BlockListRemove(&list, removed);
    newest_first.erase(newest_first.begin() + c.index);
    ExpectLinks(list, newest_first);
    EXPECT_EQ(BlockListContains(&list, removed), nullptr);

    // The list stays usable: append again, then empty it.
    newest_first.insert(newest_first.begin(), BlockListAppend(&list, 8));
    ExpectLinks(list, newest_first);
    for (void* payload : newest_first) BlockListRemove(&list, payload);
    EXPECT_EQ(list.head, nullptr);
  }
}

}  // namespace
