// Deterministic test signals.
#include <algorithm>
#include <cmath>

#include "tools/testdata/testdata.h"

namespace testdata {
namespace {

constexpr double kTwoPi = 6.283185307179586;

// Scales by 32767, rounds and clamps to the 16-bit range: 1.0 gives 32767, -1.0 gives -32767, and
// 1.5 is clamped to 32767.
int16_t ToInt16(double v) {
  double s = std::lround(v * 32767.0);
  if (s > 32767.0) s = 32767.0;
  if (s < -32768.0) s = -32768.0;
  return static_cast<int16_t>(s);
}

// xorshift32: small, fast and the same everywhere.
struct Random {
  uint32_t state;
  // A zero state would make xorshift return zero forever, so a zero seed is replaced by a fixed
  // nonzero one.
  explicit Random(uint32_t seed) : state(seed ? seed : 0x9E3779B9u) {}
  uint32_t Next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  }
  // The top 24 bits times 2^-24 give a value in [0, 1), never reaching 1.
  double Uniform() { return (Next() >> 8) * (1.0 / 16777216.0); }  // 0..1
};

// Each further channel shifts the phase by 0.7 rad and lowers the gain by 8%, so channel 2 has
// 0.84 of `amplitude`.
double SineValue(int channel, int rate, size_t frame, double freq_hz, double amplitude) {
  double phase = kTwoPi * freq_hz * static_cast<double>(frame) / rate + channel * 0.7;
  return amplitude * (1.0 - 0.08 * channel) * std::sin(phase);
}

}  // namespace

// Samples are interleaved frame by frame; a nonpositive channel count or rate gives an empty
// vector.
std::vector<int16_t> Sine(int channels, int rate, size_t frames, double freq_hz,
                          double amplitude) {
  std::vector<int16_t> pcm;
  if (channels <= 0 || rate <= 0) return pcm;
  pcm.resize(frames * channels);
  for (size_t i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c)
      pcm[i * channels + c] = ToInt16(SineValue(c, rate, i, freq_hz, amplitude));
  return pcm;
}

std::vector<float> SineFloat(int channels, int rate, size_t frames, double freq_hz,
                             double amplitude) {
  std::vector<float> pcm;
  if (channels <= 0 || rate <= 0) return pcm;
  pcm.resize(frames * channels);
  for (size_t i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c)
      pcm[i * channels + c] = static_cast<float>(SineValue(c, rate, i, freq_hz, amplitude));
  return pcm;
}

std::vector<int16_t> MusicLike(int channels, int rate, size_t frames, uint32_t seed) {
  std::vector<int16_t> pcm;
  if (channels <= 0 || rate <= 0) return pcm;
  pcm.resize(frames * channels);
  Random random(seed);
  // A small scale to pick chord notes from (Hz), around A3..A5.
  static const double kScale[] = {220.0,  246.94, 261.63, 293.66, 329.63, 349.23, 392.0,
                                  440.0,  493.88, 523.25, 587.33, 659.25, 698.46, 783.99};
  constexpr int kVoices = 3;
  // Half a second of frames, at least 1 so the modulo below never divides by zero: 48000 Hz gives
  // 24000, and a rate of 1 gives 1.
  const size_t segment = static_cast<size_t>(rate) / 2 ? static_cast<size_t>(rate) / 2 : 1;
  double freq[kVoices] = {};
  double phase[kVoices] = {};
  double pan[kVoices] = {};
  std::vector<double> noise_state(channels, 0.0);
  for (size_t i = 0; i < frames; ++i) {
    size_t in_segment = i % segment;
    // New notes and pans are drawn at each segment start, but the phases carry on.
    if (in_segment == 0) {
      for (int v = 0; v < kVoices; ++v) {
        freq[v] = kScale[random.Next() % (sizeof kScale / sizeof kScale[0])];
        pan[v] = random.Uniform();
      }
    }
    double t = static_cast<double>(in_segment) / rate;
    // The envelope rises linearly to full in 5 ms, then decays; at 0.5 s it is exp(-1.5), about
    // 0.22.
    double envelope = std::exp(-3.0 * t) * std::min(1.0, t * 200.0);
    for (int c = 0; c < channels; ++c) {
      double where = channels > 1 ? static_cast<double>(c) / (channels - 1) : 0.5;
      double v = 0.0;
      for (int k = 0; k < kVoices; ++k) {
        // With where = 0 and pan = 1 (opposite sides), the voice keeps 0.4 of its level.
        double gain = 1.0 - 0.6 * std::fabs(where - pan[k]);
        v += 0.16 * gain * envelope *
             (std::sin(phase[k]) + 0.3 * std::sin(2.0 * phase[k]) + 0.1 * std::sin(3.0 * phase[k]));
      }
      // One-pole low-passed noise, a little different per channel.
      double white = random.Uniform() * 2.0 - 1.0;
      // The noise draws come from the same generator as the notes, so the chosen notes also depend
      // on the channel count.
      noise_state[c] += 0.08 * (white - noise_state[c]);
      v += 0.12 * noise_state[c];
      pcm[i * channels + c] = ToInt16(v);
    }
    for (int k = 0; k < kVoices; ++k) {
      phase[k] += kTwoPi * freq[k] / rate;
      // Wrapping keeps the phase small, so sin stays precise over long outputs.
      if (phase[k] > kTwoPi) phase[k] -= kTwoPi;
    }
  }
  return pcm;
}

std::vector<uint8_t> PcmBytes(const std::vector<int16_t>& pcm) {
  std::vector<uint8_t> bytes(pcm.size() * 2);
  for (size_t i = 0; i < pcm.size(); ++i) {
    // The cast keeps the two's-complement bits, and the low byte is written first (little-endian).
    uint16_t u = static_cast<uint16_t>(pcm[i]);
    bytes[2 * i] = static_cast<uint8_t>(u & 0xFF);
    bytes[2 * i + 1] = static_cast<uint8_t>(u >> 8);
  }
  return bytes;
}

}  // namespace testdata
