// The mixing thread under a probe: this program replaces the allocator and the mutex lock
// of the C library with counting ones that forward to the real functions, and marks the
// thread that renders. Four threads drive the C API hard for ten seconds (loads and frees
// of whole and streamed sounds, plays, stops, fades, levels, pans, rates, seeks) while the
// fifth renders as a sound card's thread would, never waiting for data. The rendering
// thread must allocate and free nothing and never wait for a lock; how often it found a
// voice's lock busy (and went on without waiting) is shown. Built without sanitizers only:
// they bring allocators of their own.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "lumrix/lumrix.h"
#include "platform/linux/audio/stepping_audio.h"
#include "tools/testdata/testdata.h"

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace {

// Set on the rendering thread, around each block it renders.
thread_local bool t_probed = false;
std::atomic<uint64_t> g_allocations{0};
std::atomic<uint64_t> g_frees{0};
std::atomic<uint64_t> g_lock_waits{0};
std::atomic<uint64_t> g_longest_wait_ns{0};
std::atomic<uint64_t> g_busy_tries{0};

void CountAllocation() {
  if (t_probed) g_allocations.fetch_add(1, std::memory_order_relaxed);
}

using LockFunction = int (*)(pthread_mutex_t*);
LockFunction RealLock() {
  static const LockFunction real =
      reinterpret_cast<LockFunction>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
  return real;
}
LockFunction RealTryLock() {
  static const LockFunction real =
      reinterpret_cast<LockFunction>(dlsym(RTLD_NEXT, "pthread_mutex_trylock"));
  return real;
}

}  // namespace

extern "C" {

void* malloc(size_t size) {
  CountAllocation();
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
  CountAllocation();
  return __libc_calloc(count, size);
}
void* realloc(void* p, size_t size) {
  CountAllocation();
  return __libc_realloc(p, size);
}
void* memalign(size_t alignment, size_t size) {
  CountAllocation();
  return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) {
  CountAllocation();
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size) {
  CountAllocation();
  void* p = __libc_memalign(alignment, size);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}
void free(void* p) {
  if (p != nullptr && t_probed) g_frees.fetch_add(1, std::memory_order_relaxed);
  __libc_free(p);
}

int pthread_mutex_trylock(pthread_mutex_t* mutex) {
  const int result = RealTryLock()(mutex);
  if (result != 0 && t_probed) g_busy_tries.fetch_add(1, std::memory_order_relaxed);
  return result;
}

int pthread_mutex_lock(pthread_mutex_t* mutex) {
  if (!t_probed) return RealLock()(mutex);
  if (RealTryLock()(mutex) == 0) return 0;
  const auto begun = std::chrono::steady_clock::now();
  const int result = RealLock()(mutex);
  const uint64_t waited = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - begun)
          .count());
  g_lock_waits.fetch_add(1, std::memory_order_relaxed);
  uint64_t longest = g_longest_wait_ns.load(std::memory_order_relaxed);
  while (waited > longest &&
         !g_longest_wait_ns.compare_exchange_weak(longest, waited, std::memory_order_relaxed)) {
  }
  return result;
}

}  // extern "C"

namespace {

constexpr int kRate = 48000;
constexpr int kBlock = 480;
constexpr int32_t kWholeIds = 6;  // ids 0..5 hold whole sounds at three rates, 6..7 streamed ones
constexpr int32_t kIds = 8;

TEST(RenderProbe, TheProbeSeesWhatTheRenderingThreadDoes) {
  // The counters work: an allocation, a free and a wait marked as the rendering thread's
  // are seen, and those of other threads are not.
  const uint64_t allocations = g_allocations.load(), frees = g_frees.load();
  void* volatile unmarked = std::malloc(32);
  std::free(unmarked);
  EXPECT_EQ(g_allocations.load(), allocations);
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_mutex_lock(&mutex);
  const uint64_t waits = g_lock_waits.load(), busy = g_busy_tries.load();
  std::thread marked([&] {
    t_probed = true;
    void* volatile p = std::malloc(32);
    std::free(p);
    EXPECT_NE(pthread_mutex_trylock(&mutex), 0);  // held by the test's thread: busy
    pthread_mutex_lock(&mutex);                   // and a wait
    pthread_mutex_unlock(&mutex);
    t_probed = false;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  pthread_mutex_unlock(&mutex);
  marked.join();
  EXPECT_EQ(g_allocations.load(), allocations + 1);
  EXPECT_EQ(g_frees.load(), frees + 1);
  EXPECT_EQ(g_busy_tries.load(), busy + 1);
  EXPECT_EQ(g_lock_waits.load(), waits + 1);
  EXPECT_GE(g_longest_wait_ns.load(), 10'000'000u);
}

TEST(RenderProbe, TheRenderingThreadAllocatesAndFreesNothingUnderTenSecondsOfCalls) {
  LinuxAudioUseStepping(kRate);
  ASSERT_EQ(lumrix_init(), 1);
  // A sound card's thread: a voice whose data is not there yet holds still for the block.
  LinuxAudioStepLikeAClock(true);
  const uint32_t rates[] = {48000, 44100, 22050};
  std::vector<std::vector<uint8_t>> waves;
  for (uint32_t rate : rates) {
    waves.push_back(testdata::MakeWave16(testdata::Sine(2, rate, rate / 5, 440.0), 2, rate));
  }
  const std::vector<uint8_t> ogg =
      testdata::EncodeVorbis(testdata::MusicLike(2, 44100, 44100, 7), 2, 44100);
  ASSERT_FALSE(ogg.empty());
  g_lock_waits.store(0);
  g_longest_wait_ns.store(0);
  const uint64_t allocations = g_allocations.load(), frees = g_frees.load();

  std::atomic<bool> stop{false};
  std::atomic<uint64_t> blocks{0};
  std::thread renderer([&] {
    std::vector<float> out(2 * kBlock);
    while (!stop.load()) {
      t_probed = true;
      LinuxAudioStep(out.data(), kBlock);
      t_probed = false;
      blocks.fetch_add(1);
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&, t] {
      std::mt19937 random(77 + t);
      while (!stop.load()) {
        const int32_t id = static_cast<int32_t>(random() % kIds);
        switch (random() % 12) {
          case 0:
            if (id >= kWholeIds) {
              lumrix_load_memory(id, ogg.data(), ogg.size(), LUMRIX_LOAD_STREAM);
            } else {
              const std::vector<uint8_t>& wave = waves[id % 3];
              lumrix_load_memory(id, wave.data(), wave.size(), 0);
            }
            break;
          case 1:
          case 2:
            lumrix_play(id, static_cast<uint32_t>(random() % 4));
            break;
          case 3:
            lumrix_stop(id);
            break;
          case 4:
            lumrix_free(id);
            break;
          case 5:
            lumrix_set_volume(id, static_cast<int32_t>(random() % 101));
            break;
          case 6:
            lumrix_set_rate(id, 0.5 + (random() % 100) / 50.0);
            break;
          case 7:
            lumrix_set_pan(id, static_cast<int32_t>(random() % 201) - 100);
            break;
          case 8:
            lumrix_fade(id, static_cast<int32_t>(random() % 100), 20,
                        random() % 2 == 0 ? LUMRIX_FADE_STOP : 0);
            break;
          case 9:
            lumrix_seek_ms(id, static_cast<int32_t>(random() % 150));
            break;
          case 10: {
            lumrix_event event{};
            while (lumrix_next_event(&event) == 1) {
            }
            break;
          }
          case 11:
            lumrix_position_ms(id);
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 200));
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::seconds(10));
  stop.store(true);
  for (std::thread& caller : callers) caller.join();
  renderer.join();

  EXPECT_GT(blocks.load(), 1000u);
  EXPECT_EQ(g_allocations.load() - allocations, 0u) << "allocations on the rendering thread";
  EXPECT_EQ(g_frees.load() - frees, 0u) << "frees on the rendering thread";
  // The calls hold a voice's lock while they change it; the rendering thread only tries it.
  const uint64_t waits = g_lock_waits.load();
  EXPECT_EQ(waits, 0u) << "lock waits on the rendering thread, the longest "
                       << g_longest_wait_ns.load() / 1e3 << " us";
  std::printf("the rendering thread: %llu blocks, %llu lock waits, %llu tries of a busy lock\n",
              static_cast<unsigned long long>(blocks.load()),
              static_cast<unsigned long long>(waits),
              static_cast<unsigned long long>(g_busy_tries.load()));
  RecordProperty("blocks", static_cast<int>(blocks.load()));
  RecordProperty("lock_waits", static_cast<int>(waits));
  RecordProperty("busy_tries", static_cast<int>(g_busy_tries.load()));
  lumrix_free(LUMRIX_ALL_SOUNDS);
  lumrix_shutdown();
}

}  // namespace
