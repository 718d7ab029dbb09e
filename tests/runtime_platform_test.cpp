// The Linux process services: heaps, files, threads, sleeping, ids and process exit.
#include <gtest/gtest.h>
#include <pthread.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

// Present only when the program runs with the leak checker linked in.
extern "C" int __lsan_do_recoverable_leak_check() __attribute__((weak));

namespace {

// Allocates 200 blocks of 16 to 7379 bytes (zeroed for even i), moves every third with a realloc,
// frees every fifth starting at index 1, then destroys the heap with about 160 blocks still held,
// so only the destroy can release those.
TEST(PlatformHeapTest, DestroyFreesEveryBlockItGaveOut) {
  HeapHandle heap = PlatformHeapCreate(4096, 0);
  ASSERT_NE(heap, nullptr);
  std::vector<void*> blocks;
  for (size_t i = 0; i < 200; ++i) {
    void* block = PlatformHeapAlloc(heap, 16 + i * 37, i % 2 == 0);
    ASSERT_NE(block, nullptr);
    blocks.push_back(block);
  }
  for (size_t i = 0; i < blocks.size(); i += 3) {
    // Indexes 0, 3, …, 198 grow to at least 5000 bytes; the slot takes the returned pointer
    // because the block may move.
    blocks[i] = PlatformHeapRealloc(heap, blocks[i], 5000 + i);
    ASSERT_NE(blocks[i], nullptr);
  }
  // Frees indexes 1, 6, 11, …, 196; some of them (6, 21, …) were just reallocated, so a moved
  // block must be freeable too.
  for (size_t i = 1; i < blocks.size(); i += 5) EXPECT_TRUE(PlatformHeapFree(heap, blocks[i]));
  PlatformHeapDestroy(heap);
  // clear() alone would keep the vector's buffer and the stale pointers in it; swapping with a
  // temporary releases the buffer itself.
  std::vector<void*>().swap(blocks);  // no pointer into the heap's blocks remains
  // With the leak checker present, a block the heap forgot would show up here.
  if (__lsan_do_recoverable_leak_check != nullptr) {
    // The recoverable check reports leaks by a nonzero result instead of ending the process.
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
  }
}

TEST(PlatformHeapTest, BlocksAreZeroedOnRequestAndKeepTheirContentsWhenMoved) {
  HeapHandle heap = PlatformHeapCreate(4096, 0);
  auto* zeroed = static_cast<unsigned char*>(PlatformHeapAlloc(heap, 4000, true));
  ASSERT_NE(zeroed, nullptr);
  for (size_t i = 0; i < 4000; ++i) ASSERT_EQ(zeroed[i], 0) << i;
  // Even a large zeroed block must keep the alignment any fundamental type needs.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(zeroed) % alignof(std::max_align_t), 0u);

  auto* block = static_cast<unsigned char*>(PlatformHeapAlloc(heap, 10, false));
  std::memcpy(block, "0123456789", 10);
  void* other = PlatformHeapAlloc(heap, 10, false);  // a neighbour the move must not lose
  // Grows to 1 MiB while a neighbour sits behind it; the first 10 bytes must survive the move.
  block = static_cast<unsigned char*>(PlatformHeapRealloc(heap, block, 1 << 20));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(std::memcmp(block, "0123456789", 10), 0);
  // The reported size is the requested one exactly, not a rounded capacity.
  EXPECT_EQ(PlatformHeapBlockSize(heap, block), size_t{1} << 20);
  block = static_cast<unsigned char*>(PlatformHeapRealloc(heap, block, 4));
  EXPECT_EQ(std::memcmp(block, "0123", 4), 0);
  EXPECT_TRUE(PlatformHeapFree(heap, other));
  // Freeing null counts as success.
  EXPECT_TRUE(PlatformHeapFree(heap, nullptr));
  PlatformHeapDestroy(heap);
}

// The maximum is 1000 bytes: the first 600 fit, a second 600 would make 1200, and 1001 is over on
// its own; once freed, exactly 1000 fits.
TEST(PlatformHeapTest, AHeapWithAMaximumRefusesToGrowBeyondIt) {
  HeapHandle heap = PlatformHeapCreate(4096, 1000);
  void* a = PlatformHeapAlloc(heap, 600, false);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(PlatformHeapAlloc(heap, 600, false), nullptr);
  EXPECT_EQ(PlatformHeapRealloc(heap, a, 1001), nullptr);
  EXPECT_EQ(PlatformHeapBlockSize(heap, a), 600u) << "a refused realloc keeps the block";
  EXPECT_TRUE(PlatformHeapFree(heap, a));
  EXPECT_NE(PlatformHeapAlloc(heap, 1000, false), nullptr);
  PlatformHeapDestroy(heap);
}

// Two threads share one heap; each keeps its own list, freeing at once when i % 3 is 0 and growing
// to 64 bytes when it is 1, so about 1333 blocks per thread are left for the destroy.
TEST(PlatformHeapTest, ThreadsMayAllocateAndFreeAtTheSameTime) {
  HeapHandle heap = PlatformHeapCreate(4096, 0);
  auto work = [heap] {
    std::vector<void*> mine;
    for (int i = 0; i < 2000; ++i) {
      mine.push_back(PlatformHeapAlloc(heap, 32, i % 2 == 0));
      if (i % 3 == 0) {
        PlatformHeapFree(heap, mine.back());
        mine.pop_back();
      } else if (i % 3 == 1) {
        mine.back() = PlatformHeapRealloc(heap, mine.back(), 64);
      }
    }
  };
  std::thread other(work);
  // The main thread runs the same work instead of waiting, so both touch the heap at the same
  // time.
  work();
  other.join();
  PlatformHeapDestroy(heap);
}

// ---- Files ----

class PlatformFileTest : public ::testing::Test {
 protected:
  // Each path is removed both as a file and as a directory; the call that does not apply just
  // fails.
  void TearDown() override {
    for (const std::string& path : paths_) {
      std::remove(path.c_str());
      rmdir(path.c_str());
    }
  }
  std::string Path(const char* suffix) {
    paths_.push_back(testdata::TempPath(suffix));
    return paths_.back();
  }
  std::vector<std::string> paths_;
};

TEST_F(PlatformFileTest, ReadsARegularFileWhole) {
  std::vector<uint8_t> bytes(100000);
  // The i / 251 term shifts the byte pattern over the file, so a block read at a wrong offset is
  // unlikely to match.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
  const std::string path = Path(" with space.bin");
  ASSERT_TRUE(testdata::WriteFile(path, bytes));

  FileHandle file = PlatformFileOpenRead(path.c_str());
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(PlatformFileSize(file), 100000);
  // Ten spare bytes filled with 0xEE; only the first count bytes are compared.
  std::vector<uint8_t> read(bytes.size() + 10, 0xEE);
  uint32_t count = 0;
  EXPECT_TRUE(PlatformFileRead(file, read.data(), static_cast<uint32_t>(read.size()), &count));
  EXPECT_EQ(count, bytes.size()) << "a read past the end stops at the end";
  read.resize(count);
  EXPECT_EQ(read, bytes);
  // A read at the end of the file succeeds with a count of zero: the end is not an error.
  EXPECT_TRUE(PlatformFileRead(file, read.data(), 10, &count));
  EXPECT_EQ(count, 0u);
  PlatformFileClose(file);

  const std::string empty = Path(".empty");
  ASSERT_TRUE(testdata::WriteFile(empty, {}));
  file = PlatformFileOpenRead(empty.c_str());
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(PlatformFileSize(file), 0);
  PlatformFileClose(file);
}

TEST_F(PlatformFileTest, MissingFilesAndDirectories) {
  EXPECT_EQ(PlatformFileOpenRead(Path(".missing").c_str()), nullptr);
  EXPECT_EQ(PlatformFileOpenRead(""), nullptr);
  EXPECT_EQ(PlatformFileOpenRead(nullptr), nullptr);

  const std::string directory = Path(".dir");
  ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
  FileHandle file = PlatformFileOpenRead(directory.c_str());
  if (file != nullptr) {  // a directory opens for reading on Linux, but has no file size
    EXPECT_EQ(PlatformFileSize(file), -1);
    uint32_t count = 123;
    char byte;
    // The count was 123 before, so a failed read must also reset it to zero.
    EXPECT_FALSE(PlatformFileRead(file, &byte, 1, &count));
    EXPECT_EQ(count, 0u);
    PlatformFileClose(file);
  }
}

TEST_F(PlatformFileTest, AReadCollectsShortReadsUntilTheCount) {
  // A pipe hands out what has been written so far: the writer sends in small pieces.
  const std::string fifo = Path(".fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Open the reading end first (it does not wait for a writer), then hold a writing end
  // open so that the reader sees no end of file before the writer has finished.
  FileHandle file = PlatformFileOpenRead(fifo.c_str());
  ASSERT_NE(file, nullptr);
  // A write-only open with O_NONBLOCK on a FIFO fails when no reader has it open, which is why the
  // reading end is opened first.
  const int hold = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(hold, 0);
  std::thread writer([&fifo, hold] {
    FILE* out = std::fopen(fifo.c_str(), "wb");
    if (out == nullptr) {
      // Closing the held end on failure lets the reader see the end of the data instead of waiting
      // for ever.
      close(hold);
      return;
    }
    for (int piece = 0; piece < 8; ++piece) {
      std::vector<char> bytes(1000, static_cast<char>('a' + piece));
      std::fwrite(bytes.data(), 1, bytes.size(), out);
      std::fflush(out);
      // The pauses make the pieces arrive one by one, so the read gets several short results it
      // must add together.
      PlatformSleep(2);
    }
    std::fclose(out);
    close(hold);
  });
  EXPECT_EQ(PlatformFileSize(file), -1);
  std::vector<char> read(9000);
  uint32_t count = 0;
  // Asks for 9000 bytes while only 8000 come; the read can end only at the end of file, after the
  // writer has closed both ends.
  EXPECT_TRUE(PlatformFileRead(file, read.data(), 9000, &count));
  writer.join();
  PlatformFileClose(file);
  ASSERT_EQ(count, 8000u);
  for (int piece = 0; piece < 8; ++piece) {
    // Checks the last byte of each piece: piece 3 ends at index 3999 and must be 'd'.
    EXPECT_EQ(read[static_cast<size_t>(piece) * 1000 + 999], 'a' + piece);
  }
}

// ---- Threads, sleeping, ids ----

struct ThreadReport {
  // Stored last with release order, so a waiter that sees 1 with acquire also sees the fields
  // below.
  std::atomic<int> done{0};
  size_t stack_bytes = 0;
  uint32_t thread_id = 0;
  int detach_state = -1;
};

// Reads the thread's own attributes through the GNU pthread_getattr_np; when that fails the stack
// size and detach state keep their defaults and the expectations fail.
uint32_t ReportThread(void* raw) {
  auto* report = static_cast<ThreadReport*>(raw);
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
    pthread_attr_getstacksize(&attributes, &report->stack_bytes);
    pthread_attr_getdetachstate(&attributes, &report->detach_state);
    pthread_attr_destroy(&attributes);
  }
  report->thread_id = PlatformCurrentThreadId();
  report->done.store(1, std::memory_order_release);
  return 0;
}

TEST(PlatformThreadTest, StartsADetachedThreadWithAtLeastOneMebibyteOfStack) {
  for (size_t request : {size_t{0}, size_t{16384}, size_t{4} << 20}) {
    SCOPED_TRACE(request);
    ThreadReport report;
    ASSERT_TRUE(PlatformThreadStart(ReportThread, &report, request));
    while (report.done.load(std::memory_order_acquire) == 0) PlatformSleep(1);
    // A request of 0 or 16384 must still give 1 MiB; 4 MiB must give at least 4 MiB.
    EXPECT_GE(report.stack_bytes, request > (size_t{1} << 20) ? request : size_t{1} << 20);
    // A detached thread cannot be joined, which is why the loop above polls the flag.
    EXPECT_EQ(report.detach_state, PTHREAD_CREATE_DETACHED);
    EXPECT_NE(report.thread_id, PlatformCurrentThreadId());
  }
  EXPECT_FALSE(PlatformThreadStart(nullptr, nullptr, 0));
}

TEST(PlatformProcessTest, IdsAndModuleHandle) {
  EXPECT_EQ(PlatformCurrentProcessId(), static_cast<uint32_t>(getpid()));
  // The id is the kernel thread id, not the pthread_t value.
  EXPECT_EQ(PlatformCurrentThreadId(), static_cast<uint32_t>(gettid()));
  EXPECT_NE(PlatformModuleHandle(), nullptr);
  EXPECT_EQ(PlatformModuleHandle(), PlatformModuleHandle());
}

TEST(PlatformSleepTest, SleepsAtLeastTheGivenTime) {
  using Clock = std::chrono::steady_clock;
  PlatformSleep(0);  // yields and returns
  for (uint32_t milliseconds : {1u, 15u}) {
    const auto before = Clock::now();
    PlatformSleep(milliseconds);
    // Only a lower bound is checked, since scheduling can make any sleep longer.
    EXPECT_GE(Clock::now() - before, std::chrono::milliseconds(milliseconds));
  }
  const auto before = Clock::now();
  SleepPrecise(96);
  EXPECT_GE(Clock::now() - before, std::chrono::milliseconds(96));
}

TEST(PlatformExitTest, EndsTheProcessWithTheCodeAndFlushesNothing) {
  const std::string path = testdata::TempPath(".out");
  EXPECT_EXIT(
      {
        if (std::freopen(path.c_str(), "w", stdout) == nullptr) std::abort();
        std::fputs("buffered", stdout);
        PlatformExitProcess(7);
      },
      ::testing::ExitedWithCode(7), "");
#if !defined(__SANITIZE_THREAD__)  // ThreadSanitizer flushes the C streams in its _exit
  // The text written to stdout stayed in its buffer, so the file must be empty.
  EXPECT_TRUE(testdata::ReadFile(path).empty()) << "stdio buffers are not flushed";
#endif
  std::remove(path.c_str());
  // A zero code must come through as well.
  EXPECT_EXIT(PlatformExitProcess(0), ::testing::ExitedWithCode(0), "");
}

// Only the AddressSanitizer build links the leak checker; the case exists there alone.
#if defined(__SANITIZE_ADDRESS__)
TEST(PlatformExitTest, TheLeakCheckerStillRunsAtExit) {
  ASSERT_NE(__lsan_do_recoverable_leak_check, nullptr) << "no leak checker linked in";
  for (const char* variable : {"ASAN_OPTIONS", "LSAN_OPTIONS"}) {
    const char* options = std::getenv(variable);
    // Either variable can switch leak detection off, and then the child would exit with 0.
    if (options != nullptr && std::strstr(options, "detect_leaks=0") != nullptr) {
      GTEST_SKIP() << "leak detection is switched off";
    }
  }
  // The child asks for code 0, yet the leak checker at exit must turn that into a nonzero status
  // and print a report matching "leak".
  EXPECT_EXIT(
      {
        // Lose a block on a thread that has ended, so no live stack still points at it.
        std::thread([] {
          // volatile keeps the allocation from being removed as unused.
          void* volatile lost = std::malloc(4096);
          (void)lost;
        }).join();
        PlatformExitProcess(0);
      },
      [](int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; }, "leak");
}
#endif

}  // namespace
