// Dynamic sounds in bulk: what freeing one costs when 40,000 are loaded against when
// 10,000 are, which stays near 1 only when a dynamic id is checked, and its voice leaves
// the mixer, in constant time. (Smaller counts would be favoured by the caches, so the
// comparison starts at 10,000.)
//
// Each round loads the sounds (OBJECT_ANY, a small WAVE image each; not timed) and then
// times, on the working thread's processor time, the id lookups alone and then
// SoundFree of every sound (the lookup, the voice's removal from the mixer and the
// release of its records), oldest first, newest first and in a shuffled order. The heap
// is grown to the largest count before the first round, so that neither count pays for
// its growth. The counts are taken in turns, in rounds (median and spread).
//
//   dynamic_sounds_bench [--rounds N]
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_table.h"
#include "platform/linux/audio/stepping_audio.h"
#include "runtime/object_table.h"
#include "runtime/private_heap.h"
#include "sound/sound_system.h"
#include "tools/testdata/testdata.h"

namespace {

std::vector<uint8_t> image;

enum class Order { Oldest, Newest, Shuffled };
const char* Name(Order o) {
  return o == Order::Oldest ? "oldest first" : o == Order::Newest ? "newest first" : "shuffled";
}

struct PerSound {
  double lookup_ns = bench::kFailed;
  double free_ns = bench::kFailed;
};

// Loads `count` sounds (dynamic, or numbered 0..count-1), then times their lookups and
// their frees in `order`; nanoseconds per sound.
PerSound LoadThenFree(int count, bool dynamic, Order order, uint32_t seed) {
  std::vector<ObjectId> ids;
  ids.reserve(static_cast<size_t>(count));
  bool loaded_all = true;
  for (int i = 0; i < count; ++i) {
    const intptr_t loaded = SoundLoadMemory(dynamic ? OBJECT_ANY : i, image.data(),
                                            static_cast<uint32_t>(image.size()));
    if (loaded == 0) {
      loaded_all = false;
      break;
    }
    ids.push_back(dynamic ? loaded : i);
  }
  if (order == Order::Newest) std::reverse(ids.begin(), ids.end());
  if (order == Order::Shuffled) std::shuffle(ids.begin(), ids.end(), std::mt19937(seed));
  PerSound r;
  if (loaded_all && !bench::Broken("dynamic")) {
    const double t0 = bench::ThreadCpu();
    size_t found = 0;
    for (ObjectId id : ids) found += ObjectTableLookup(SoundTable, id) != nullptr;
    const double t1 = bench::ThreadCpu();
    for (ObjectId id : ids) SoundFree(id);
    const double t2 = bench::ThreadCpu();
    size_t left = 0;
    for (ObjectId id : ids) left += ObjectTableLookup(SoundTable, id) != nullptr;
    if (found == ids.size() && left == 0) {
      r.lookup_ns = 1e9 * (t1 - t0) / count;
      r.free_ns = 1e9 * (t2 - t1) / count;
    }
  }
  SoundFree(OBJECT_ANY);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = bench::kMinRounds;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--rounds")) rounds = std::max(bench::kMinRounds, std::atoi(argv[i + 1]));
  }
  PrivateHeap = PlatformHeapCreate(4096, 0);
  LinuxAudioUseStepping(48000);
  SoundSystemInit();
  image = testdata::MakeWave16(testdata::Sine(2, 44100, 64, 440.0), 2, 44100);

  constexpr int kSmall = 10000, kLarge = 40000;
  LoadThenFree(kLarge, true, Order::Oldest, 0);  // grows the heap to the largest count
  const Order orders[] = {Order::Oldest, Order::Newest, Order::Shuffled};
  bench::Rounds lookup_small[3], lookup_large[3], free_small[3], free_large[3], numbered;
  for (int round = 0; round < rounds; ++round) {  // in turns
    for (int o = 0; o < 3; ++o) {
      const uint32_t seed = static_cast<uint32_t>(round * 3 + o);
      const PerSound small = LoadThenFree(kSmall, true, orders[o], seed);
      const PerSound large = LoadThenFree(kLarge, true, orders[o], seed);
      lookup_small[o].Add(small.lookup_ns);
      free_small[o].Add(small.free_ns);
      lookup_large[o].Add(large.lookup_ns);
      free_large[o].Add(large.free_ns);
    }
    numbered.Add(LoadThenFree(kSmall, false, Order::Oldest, 0).free_ns);
  }
  bench::Heading();
  for (int o = 0; o < 3; ++o) {
    bench::Row(std::string("SoundFree per sound, 40,000 / 10,000, ") + Name(orders[o]),
               bench::FmtRounds("%.0f ns", free_large[o]), bench::FmtRounds("%.0f ns", free_small[o]),
               bench::Ratio(free_large[o], free_small[o]), 1.3, true);
  }
  for (int o = 0; o < 3; ++o) {
    bench::Row(std::string("dynamic id lookup, 40,000 / 10,000, ") + Name(orders[o]),
               bench::FmtRounds("%.1f ns", lookup_large[o]), bench::FmtRounds("%.1f ns", lookup_small[o]),
               bench::Ratio(lookup_large[o], lookup_small[o]), 0, true);
  }
  bench::Row("SoundFree per sound, 10,000 dynamic / numbered", bench::FmtRounds("%.0f ns", free_small[0]),
             bench::FmtRounds("%.0f ns", numbered), bench::Ratio(free_small[0], numbered), 0, true);
  std::printf("  (the working thread's CPU time per sound, median of %d rounds in turns)\n", rounds);
  SoundSystemShutdown();
  return bench::Finish("dynamic_sounds_bench");
}
