// Writes a 16-bit PCM RIFF/WAVE file of music-like material, or an Ogg Vorbis file of
// the same material when the output name ends in ".ogg" (its logical stream numbered
// `serial`: links of a chained file need numbers of their own).
// Usage: make_wave OUT [seconds=1] [rate=48000] [channels=2] [seed=1] [serial=1]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/testdata/testdata.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUT [seconds] [rate] [channels] [seed] [serial]\n", argv[0]);
    return 2;
  }
  const std::string out = argv[1];
  const double seconds = argc > 2 ? std::atof(argv[2]) : 1.0;
  const int rate = argc > 3 ? std::atoi(argv[3]) : 48000;
  const int channels = argc > 4 ? std::atoi(argv[4]) : 2;
  const uint32_t seed = argc > 5 ? static_cast<uint32_t>(std::strtoul(argv[5], nullptr, 10)) : 1;
  const int serial = argc > 6 ? std::atoi(argv[6]) : 1;
  if (seconds < 0 || rate <= 0 || channels <= 0 || channels > 8) {
    std::fprintf(stderr, "%s: bad arguments\n", argv[0]);
    return 2;
  }
  const auto frames = static_cast<size_t>(seconds * rate);
  const auto pcm = testdata::MusicLike(channels, rate, frames, seed);
  const bool ogg = out.size() >= 4 && out.compare(out.size() - 4, 4, ".ogg") == 0;
  const auto bytes = ogg ? testdata::EncodeVorbis(pcm, channels, rate, 0.4f, serial)
                         : testdata::MakeWave16(pcm, channels, rate);
  if (bytes.empty() || !testdata::WriteFile(out, bytes)) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], out.c_str());
    return 1;
  }
  return 0;
}
