// Dynamic sounds in bulk: 10,000 sounds loaded with OBJECT_ANY and freed one by one, oldest
// first, against the same number under numbered ids (for information: a dynamic record is
// one heap block more); and 40,000 against four times 10,000, which stays near 1 only when
// a dynamic id is checked, and a voice leaves the mixer, in constant time. (Smaller counts
// would be favoured by the caches, so the comparison starts at 10,000.)
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "bench/bench_table.h"
#include "platform/linux/audio/stepping_audio.h"
#include "runtime/private_heap.h"
#include "sound/sound_system.h"
#include "tools/testdata/testdata.h"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<uint8_t> image;

// Loads `count` sounds (dynamic or numbered 0..count-1) from a small WAVE image and frees
// them one by one in the order they were made; the seconds it took.
double LoadAndFree(int count, bool dynamic) {
  std::vector<ObjectId> ids;
  ids.reserve(static_cast<size_t>(count));
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    const intptr_t loaded = SoundLoadMemory(dynamic ? OBJECT_ANY : i, image.data(),
                                            static_cast<uint32_t>(image.size()));
    if (loaded == 0) return -1.0;
    ids.push_back(dynamic ? loaded : i);
  }
  for (ObjectId id : ids) SoundFree(id);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main() {
  PrivateHeap = PlatformHeapCreate(4096, 0);
  LinuxAudioUseStepping(48000);
  SoundSystemInit();
  image = testdata::MakeWave16(testdata::Sine(2, 44100, 64, 440.0), 2, 44100);

  constexpr int kCount = 10000;
  constexpr int kRounds = 5;
  LoadAndFree(kCount, true);  // warm the heap
  double dynamic = -1, numbered = -1, large = -1, quarters = -1;
  auto keep_best = [](double* best, double t) {
    if (t >= 0 && (*best < 0 || t < *best)) *best = t;
  };
  for (int round = 0; round < kRounds; ++round) {  // interleaved, best of each
    keep_best(&dynamic, LoadAndFree(kCount, true));
    keep_best(&numbered, LoadAndFree(kCount, false));
    keep_best(&large, LoadAndFree(4 * kCount, true));
    double four = 0;
    for (int k = 0; k < 4 && four >= 0; ++k) {
      const double t = LoadAndFree(kCount, true);
      four = t < 0 ? -1 : four + t;
    }
    keep_best(&quarters, four);
  }
  bench::Row("10,000 dynamic sounds loaded+freed / numbered", bench::Fmt("%.2f ms", 1e3 * dynamic),
             bench::Fmt("%.2f ms", 1e3 * numbered), bench::Ratio(dynamic, numbered), 0, true);
  bench::Row("40,000 dynamic sounds / 4 x 10,000", bench::Fmt("%.2f ms", 1e3 * large),
             bench::Fmt("%.2f ms", 1e3 * quarters), bench::Ratio(large, quarters), 1.3, true);
  SoundSystemShutdown();
  return bench::misses == 0 ? 0 : 1;
}
