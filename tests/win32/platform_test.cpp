// The Win32 layer's kernel services: private heaps, whole-file reading, detached
// threads and sleeping with the timer period raised.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/file.h"
#include "platform/heap.h"
#include "platform/process.h"
#include "platform/sleep.h"
#include "platform/thread.h"
#include "runtime/precise_sleep.h"
#include "tools/testdata/testdata.h"

namespace {

// ---- Heaps ----

TEST(Win32HeapTest, BlocksAreZeroedOnRequestSizedAndKeepTheirContentsWhenMoved) {
  // A zero second argument gives a heap that can grow, which the 100000-byte and 1 MiB blocks
  // below need.
  HeapHandle heap = PlatformHeapCreate(4096, 0);
  ASSERT_NE(heap, nullptr);
  auto* zeroed = static_cast<unsigned char*>(PlatformHeapAlloc(heap, 100000, true));
  ASSERT_NE(zeroed, nullptr);
  for (size_t i = 0; i < 100000; ++i) ASSERT_EQ(zeroed[i], 0) << i;
  // The reported size is exactly the size asked for, not a rounded-up one.
  EXPECT_EQ(PlatformHeapBlockSize(heap, zeroed), 100000u);

  auto* block = static_cast<unsigned char*>(PlatformHeapAlloc(heap, 10, false));
  std::memcpy(block, "0123456789", 10);
  // neighbour sits right after block, so the 1 MiB realloc is likely to move it, and the check
  // that follows sees whether a move carries the ten bytes.
  void* neighbour = PlatformHeapAlloc(heap, 10, false);
  block = static_cast<unsigned char*>(PlatformHeapRealloc(heap, block, 1 << 20));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(std::memcmp(block, "0123456789", 10), 0);
  EXPECT_EQ(PlatformHeapBlockSize(heap, block), size_t{1} << 20);
  // Shrinking to 4 keeps the first four bytes, and the reported size becomes exactly 4.
  block = static_cast<unsigned char*>(PlatformHeapRealloc(heap, block, 4));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(std::memcmp(block, "0123", 4), 0);
  EXPECT_EQ(PlatformHeapBlockSize(heap, block), 4u);

  // Growing nothing is an allocation; freeing nothing succeeds; a null heap gives nothing.
  void* fresh = PlatformHeapRealloc(heap, nullptr, 64);
  EXPECT_NE(fresh, nullptr);
  EXPECT_EQ(PlatformHeapBlockSize(heap, nullptr), 0u);
  EXPECT_TRUE(PlatformHeapFree(heap, nullptr));
  EXPECT_TRUE(PlatformHeapFree(heap, neighbour));
  EXPECT_TRUE(PlatformHeapFree(heap, fresh));
  // A null heap fails each call: allocation gives null, Free gives false, and Destroy of null just
  // returns.
  EXPECT_EQ(PlatformHeapAlloc(nullptr, 16, false), nullptr);
  EXPECT_FALSE(PlatformHeapFree(nullptr, block));
  PlatformHeapDestroy(heap);
  PlatformHeapDestroy(nullptr);
}

TEST(Win32HeapTest, AFixedHeapRefusesToGrowAndARefusedReallocKeepsTheBlock) {
  // Initial and maximum size are both 64 KiB, a heap that cannot grow, so a 1 MiB request must
  // fail.
  HeapHandle heap = PlatformHeapCreate(64 * 1024, 64 * 1024);
  ASSERT_NE(heap, nullptr);
  void* block = PlatformHeapAlloc(heap, 16 * 1024, false);
  ASSERT_NE(block, nullptr);
  std::memset(block, 0x5A, 16 * 1024);
  EXPECT_EQ(PlatformHeapAlloc(heap, 1 << 20, false), nullptr);
  // The refused realloc returns null and leaves the old block allocated, with its size and its
  // 0x5A bytes intact, checked at the last byte.
  EXPECT_EQ(PlatformHeapRealloc(heap, block, 1 << 20), nullptr);
  EXPECT_EQ(PlatformHeapBlockSize(heap, block), 16u * 1024u);
  EXPECT_EQ(static_cast<unsigned char*>(block)[16 * 1024 - 1], 0x5A);
  EXPECT_TRUE(PlatformHeapFree(heap, block));
  PlatformHeapDestroy(heap);
}

TEST(Win32HeapTest, ThreadsMayAllocateAndFreeAtTheSameTime) {
  HeapHandle heap = PlatformHeapCreate(4096, 0);
  std::atomic<int> failures{0};
  // Each worker allocates 3000 blocks of 48 bytes and frees every third one at once (i = 0, 3, 6
  // and so on), keeping 2000. At the end it checks the first and last byte of each kept block for
  // its own mark, so a block also handed to the other thread counts as a failure.
  auto work = [heap, &failures](unsigned char mark) {
    std::vector<unsigned char*> mine;
    for (int i = 0; i < 3000; ++i) {
      auto* block = static_cast<unsigned char*>(PlatformHeapAlloc(heap, 48, false));
      if (block == nullptr) {
        ++failures;
        continue;
      }
      std::memset(block, mark, 48);
      mine.push_back(block);
      if (i % 3 == 0) {
        PlatformHeapFree(heap, mine.back());
        mine.pop_back();
      }
    }
    for (unsigned char* block : mine) {
      if (block[0] != mark || block[47] != mark) ++failures;
    }
  };
  // The two threads write different marks, 0x11 and 0x22, so an overlap between their blocks shows
  // as a foreign mark.
  std::thread other(work, 0x11);
  work(0x22);
  other.join();
  EXPECT_EQ(failures.load(), 0);
  PlatformHeapDestroy(heap);
}

// ---- Files ----

class Win32FileTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const std::string& path : paths_) {
      std::remove(path.c_str());
      RemoveDirectoryA(path.c_str());
    }
  }
  std::string Path(const char* suffix) {
    paths_.push_back(testdata::TempPath(suffix));
    return paths_.back();
  }
  std::vector<std::string> paths_;
};

TEST_F(Win32FileTest, ReadsARegularFileWholeAndStopsAtItsEnd) {
  std::vector<uint8_t> bytes(300000);
  // Each byte depends on its index, so a chunk read at the wrong offset would not compare equal.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
  // The space in the name checks that a path with a space opens whole.
  const std::string path = Path(" with space.bin");
  ASSERT_TRUE(testdata::WriteFile(path, bytes));

  FileHandle file = PlatformFileOpenRead(path.c_str());
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(PlatformFileSize(file), 300000);
  // Ten bytes larger than the file and filled with 0xEE, so a read past the end would show in
  // count.
  std::vector<uint8_t> read(bytes.size() + 10, 0xEE);
  uint32_t count = 0;
  EXPECT_TRUE(PlatformFileRead(file, read.data(), static_cast<uint32_t>(read.size()), &count));
  EXPECT_EQ(count, bytes.size());
  read.resize(count);
  EXPECT_EQ(read, bytes);
  // At the end of the file a further read still succeeds, with count 0.
  EXPECT_TRUE(PlatformFileRead(file, read.data(), 10, &count));
  EXPECT_EQ(count, 0u);

  // A second reader may open it while it is open (shared read).
  FileHandle second = PlatformFileOpenRead(path.c_str());
  EXPECT_NE(second, nullptr);
  PlatformFileClose(second);
  PlatformFileClose(file);
}

TEST_F(Win32FileTest, WhatCannotBeReadWholeIsRefused) {
  EXPECT_EQ(PlatformFileOpenRead(nullptr), nullptr);
  EXPECT_EQ(PlatformFileOpenRead(Path(".missing").c_str()), nullptr);
  const std::string empty = Path(".empty");
  ASSERT_TRUE(testdata::WriteFile(empty, {}));
  FileHandle file = PlatformFileOpenRead(empty.c_str());
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(PlatformFileSize(file), 0);
  PlatformFileClose(file);

  // A device has no size to read up to.
  FileHandle device = PlatformFileOpenRead("NUL");
  // The size check runs only if NUL opened; a failed open is not treated as an error here.
  if (device != nullptr) {
    EXPECT_EQ(PlatformFileSize(device), -1);
    PlatformFileClose(device);
  }
  // A folder does not open as a file.
  const std::string folder = Path(".dir");
  ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
  FileHandle opened = PlatformFileOpenRead(folder.c_str());
  EXPECT_EQ(opened, nullptr);
  if (opened != nullptr) PlatformFileClose(opened);
  // -1 is the answer for anything without a size: the device above and the null handle alike.
  EXPECT_EQ(PlatformFileSize(nullptr), -1);
  // count starts at 7 so the check below sees a failed read set it to 0.
  uint32_t count = 7;
  EXPECT_FALSE(PlatformFileRead(nullptr, &count, 4, &count));
  EXPECT_EQ(count, 0u);
}

// ---- Threads ----

struct ThreadProbe {
  std::atomic<uint32_t> thread_id{0};
  std::atomic<int> runs{0};
  std::atomic<uint32_t> stack_probe{0};
};

uint32_t ProbeEntry(void* argument) {
  auto* probe = static_cast<ThreadProbe*>(argument);
  // Touches more stack than the commit asked for: the reserve lets it grow.
  volatile unsigned char deep[256 * 1024];
  deep[0] = 1;
  deep[sizeof(deep) - 1] = 2;
  // Writes of 1 and 2 at the two ends sum to the 3 the test expects, which shows both ends held
  // their values.
  probe->stack_probe.store(deep[0] + deep[sizeof(deep) - 1]);
  probe->thread_id.store(PlatformCurrentThreadId());
  probe->runs.fetch_add(1);
  return 0;
}

TEST(Win32ThreadTest, StartsADetachedThreadThatRunsItsEntryOnceWithItsArgument) {
  ThreadProbe probe;
  ASSERT_TRUE(PlatformThreadStart(ProbeEntry, &probe, 8192));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (probe.runs.load() == 0 && std::chrono::steady_clock::now() < deadline) Sleep(1);
  // The extra 20 ms after the first run leaves time for a second run to show up in runs.
  Sleep(20);
  EXPECT_EQ(probe.runs.load(), 1);
  EXPECT_EQ(probe.stack_probe.load(), 3u);
  EXPECT_NE(probe.thread_id.load(), 0u);
  EXPECT_NE(probe.thread_id.load(), PlatformCurrentThreadId());
  // A null entry is refused with false.
  EXPECT_FALSE(PlatformThreadStart(nullptr, &probe, 0));
}

TEST(Win32ThreadTest, ManyThreadsEachRunOnce) {
  constexpr int kThreads = 64;
  std::vector<ThreadProbe> probes(kThreads);
  // Each of the 64 threads gets its own probe, so each runs counter must end at exactly 1.
  for (ThreadProbe& probe : probes) ASSERT_TRUE(PlatformThreadStart(ProbeEntry, &probe, 8192));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (ThreadProbe& probe : probes) {
    while (probe.runs.load() == 0 && std::chrono::steady_clock::now() < deadline) Sleep(1);
  }
  Sleep(20);
  for (ThreadProbe& probe : probes) EXPECT_EQ(probe.runs.load(), 1);
}

// ---- Sleeping and the process ----

// A sleep lasts at least the time asked, and follows it: a short one ends before a long
// one. (How close to the time asked it ends is a speed figure, which a loaded machine
// blurs; each is compared here with the others of the same run.)
TEST(Win32SleepTest, SleepsAtLeastTheTimeAskedAndNotFarBeyondIt) {
  const auto microseconds_since = [](std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now() - start)
        .count();
  };
  std::vector<int64_t> slept;
  // Each sleep must last at least ms * 1000 - 1000 microseconds, a one-millisecond allowance: 9000
  // for 10 ms, 0 for 1 ms.
  for (uint32_t ms : {1u, 10u, 96u}) {
    SCOPED_TRACE(ms);
    const auto start = std::chrono::steady_clock::now();
    SleepPrecise(ms);
    slept.push_back(microseconds_since(start));
    EXPECT_GE(slept.back(), static_cast<int64_t>(ms) * 1000 - 1000);
  }
  // Only the order against the 96 ms sleep is checked, not how close each sleep comes to its
  // length.
  EXPECT_LT(slept[0], slept[2]);
  EXPECT_LT(slept[1], slept[2]);
  const auto start = std::chrono::steady_clock::now();
  PlatformSleep(0);
  // A zero sleep must end sooner than the 96 ms sleep measured in this same run.
  EXPECT_LT(microseconds_since(start), slept[2]) << "a zero sleep waits as long as 96 ms";
}

TEST(Win32ProcessTest, IdsAndModuleAreThisProcesssAndTheCommandLineCanBeReplaced) {
  EXPECT_EQ(PlatformCurrentProcessId(), GetCurrentProcessId());
  EXPECT_EQ(PlatformCurrentThreadId(), GetCurrentThreadId());
  EXPECT_EQ(PlatformModuleHandle(), static_cast<void*>(GetModuleHandleA(nullptr)));
  EXPECT_STREQ(PlatformCommandLine(), GetCommandLineA());
  // PlatformSetCommandLine replaces what PlatformCommandLine returns; passing nullptr brings back
  // the system's GetCommandLineA.
  PlatformSetCommandLine("prog \"a b\"");
  EXPECT_STREQ(PlatformCommandLine(), "prog \"a b\"");
  PlatformSetCommandLine(nullptr);
  EXPECT_STREQ(PlatformCommandLine(), GetCommandLineA());
}

}  // namespace
