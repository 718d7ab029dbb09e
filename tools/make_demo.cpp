// make_demo OUT.ogg: writes a short demo sound (about 3 s) as Ogg Vorbis.
// A soft arpeggio of C major that settles on the full chord, in stereo at 44.1 kHz.
#include <cmath>
#include <cstdio>
#include <vector>

#include "tools/testdata/testdata.h"

namespace {

constexpr int kRate = 44100;
constexpr int kChannels = 2;
constexpr double kTwoPi = 6.283185307179586;

struct Note {
  double start;     // seconds
  double length;    // seconds
  double frequency; // Hz
  double pan;       // 0 left .. 1 right
};

// A plucked-bell voice: quick attack, exponential decay, a little of the octave above.
double Voice(double t, double length, double frequency) {
  if (t < 0.0 || t > length) return 0.0;
  double attack = std::fmin(1.0, t / 0.01);
  double release = std::fmin(1.0, (length - t) / 0.05);
  double decay = std::exp(-2.2 * t);
  double phase = kTwoPi * frequency * t;
  return attack * release * decay *
         (std::sin(phase) + 0.25 * std::sin(2.0 * phase) + 0.08 * std::sin(3.0 * phase));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_demo OUT.ogg\n");
    return 2;
  }
  const Note notes[] = {
      {0.00, 1.2, 261.63, 0.35},  // C4
      {0.30, 1.2, 329.63, 0.50},  // E4
      {0.60, 1.2, 392.00, 0.65},  // G4
      {0.90, 1.2, 523.25, 0.50},  // C5
      {1.40, 1.6, 261.63, 0.30},  // the chord
      {1.40, 1.6, 329.63, 0.45},
      {1.40, 1.6, 392.00, 0.60},
      {1.40, 1.6, 523.25, 0.75},
  };
  const double seconds = 3.0;
  const size_t frames = static_cast<size_t>(seconds * kRate);
  std::vector<float> pcm(frames * kChannels);
  for (size_t i = 0; i < frames; ++i) {
    double t = static_cast<double>(i) / kRate;
    double left = 0.0, right = 0.0;
    for (const Note& n : notes) {
      double v = 0.16 * Voice(t - n.start, n.length, n.frequency);
      left += v * std::sqrt(1.0 - n.pan);
      right += v * std::sqrt(n.pan);
    }
    pcm[i * kChannels] = static_cast<float>(left);
    pcm[i * kChannels + 1] = static_cast<float>(right);
  }
  std::vector<uint8_t> ogg = testdata::EncodeVorbisFloat(pcm, kChannels, kRate, 0.5f, 0x4C554D);
  if (ogg.empty() || !testdata::WriteFile(argv[1], ogg)) {
    std::fprintf(stderr, "make_demo: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
