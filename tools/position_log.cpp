// Plays a sound once through the real audio output (as the player does) and logs, every
// few milliseconds while it plays, the wall clock and the play position SoundGetPosition
// reports, one "<wall clock in ns> <frame> <ns the reading took>" line each (the middle
// of the clock readings taken just before and after; CLOCK_REALTIME, the clock
// `date +%s%N` reads), until the sound has ended. Prints nothing else.
// Usage: position_log FILE LOG
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <thread>
#include <vector>

#include "decoders/ogg_decoder.h"
#include "platform/heap.h"
#include "platform/process.h"
#include "runtime/private_heap.h"
#include "sound/sound_system.h"

namespace {

int64_t WallNs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s FILE LOG\n", argv[0]);
    return 2;
  }
  PrivateHeap = PlatformHeapCreate(4096, 0);
  SoundSystemInit();
  OggDecoderInstall();
  if (SoundLoadFile(0, argv[1]) == 0) {
    std::fprintf(stderr, "%s: cannot load %s\n", argv[0], argv[1]);
    return 1;
  }
  struct Reading {
    int64_t ns;
    int32_t frame;
    int64_t took_ns;
  };
  std::vector<Reading> readings;
  readings.reserve(1 << 16);
  SoundPlay(0, 0);
  // Reads close together in time: the clock read just before and after the position.
  while (SoundIsPlaying(0) != 0) {
    const int64_t before = WallNs();
    const int32_t frame = SoundGetPosition(0);
    const int64_t after = WallNs();
    readings.push_back({before + (after - before) / 2, frame, after - before});
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  SoundSystemShutdown();
  std::FILE* log = std::fopen(argv[2], "w");
  bool written = log != nullptr;
  for (size_t i = 0; written && i < readings.size(); ++i) {
    const Reading& r = readings[i];
    written = std::fprintf(log, "%lld %d %lld\n", static_cast<long long>(r.ns), r.frame,
                           static_cast<long long>(r.took_ns)) > 0;
  }
  if (log != nullptr && std::fclose(log) != 0) written = false;
  // Ends as the player does, at once (the audio threads are left to the end of the process).
  PlatformExitProcess(written ? 0 : 1);
}
