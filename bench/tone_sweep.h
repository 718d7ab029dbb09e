#pragma once
// A conversion's quality over a sweep of tones, measured alike for ours and its peers.
//
// The tones run from 20 Hz to 0.49 x the input rate: log-spaced up to 0.9 of that top,
// and dense (every hundredth of the top) above it, where a filter's transition band
// lies. Each tone is converted at half of full scale and the output's left channel is
// analysed under a Kaiser window whose side lobes lie near -190 dB:
//   worst image   every image and alias of each tone (k x input rate +- tone, folded
//                 into the output band; for a tone above the output's Nyquist frequency,
//                 the tone's own fold as well) that lands neither on the tone itself nor
//                 on DC: its power relative to the tone's power at the input, the worst
//                 of all tones counting (dB, negative: the lower the better);
//   SINAD         for tones up to 0.9 x the lower Nyquist frequency: the tone's power
//                 against everything else the output holds, the worst tone counting;
//   ripple        for the same tones: the largest deviation of the tone's level from
//                 its input level.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "bench/bench_table.h"
#include "bench/tone_analysis.h"

namespace bench {

constexpr size_t kSweepWindow = 65536;  // output frames analysed
constexpr size_t kSweepSkip = 16384;    // output frames let go by before them
constexpr double kSweepAmplitude = 0.5;

inline std::vector<double> SweepTones(double input_rate) {
  const double top = 0.49 * input_rate;
  const double knee = 0.9 * top;
  std::vector<double> tones;
  constexpr int kLog = 18;
  for (int i = 0; i < kLog; ++i) tones.push_back(20.0 * std::pow(knee / 20.0, i / double(kLog)));
  for (int i = 0; i <= 10; ++i) tones.push_back(knee + (top - knee) * i / 10.0);
  return tones;
}

// Interleaved float stereo: the tone on both channels.
inline std::vector<float> StereoTone(double rate, double hz, size_t frames) {
  std::vector<float> pcm(2 * frames);
  for (size_t i = 0; i < frames; ++i) {
    const float v = static_cast<float>(kSweepAmplitude * std::sin(2.0 * M_PI * hz * static_cast<double>(i) / rate));
    pcm[2 * i] = v;
    pcm[2 * i + 1] = v;
  }
  return pcm;
}

// Input frames enough for the analysed output, and the output frames to make.
inline size_t SweepOutputFrames() { return kSweepSkip + kSweepWindow + 4096; }
inline size_t SweepInputFrames(double in_rate, double out_rate) {
  return static_cast<size_t>(static_cast<double>(SweepOutputFrames()) * in_rate / out_rate) + 4096;
}

// The analysed stretch (left channel) of interleaved stereo output; empty when too short.
inline std::vector<double> AnalysedStretch(const std::vector<float>& out) {
  if (out.size() < 2 * (kSweepSkip + kSweepWindow)) return {};
  std::vector<double> left(kSweepWindow);
  for (size_t i = 0; i < kSweepWindow; ++i) left[i] = out[2 * (kSweepSkip + i)];
  return left;
}

// The windowed power of an input tone as it would look at the output rate.
inline double ReferencePower(double hz, double out_rate) {
  if (hz >= 0.45 * out_rate) hz = 0.25 * out_rate;  // the same tone power, away from the edge
  std::vector<double> tone(kSweepWindow);
  for (size_t i = 0; i < kSweepWindow; ++i) {
    tone[i] = kSweepAmplitude * std::sin(2.0 * M_PI * hz * static_cast<double>(i) / out_rate);
  }
  return Measure(PowerSpectrum(tone), hz, out_rate).tone;
}

struct SweepQuality {
  double worst_image_db = kFailed;  // relative to its tone; NaN when the sweep failed
  double worst_image_tone = 0;      // the tone it came from, Hz
  double sinad_db = kFailed;        // worst tone in the pass band
  double ripple_db = kFailed;       // largest |level deviation| in the pass band
  bool Ok() const { return std::isfinite(worst_image_db); }
};

// Converts the tone `hz` at `in_rate`; the analysed stretch of the output at `out_rate`
// (AnalysedStretch), or empty when the conversion failed.
using ToneConverter = std::function<std::vector<double>(double in_rate, double hz)>;

inline SweepQuality Sweep(const ToneConverter& convert, double in_rate, double out_rate,
                          const char* verbose_name = nullptr) {
  SweepQuality q;
  const double nyquist = out_rate / 2;
  const double passband = 0.9 * std::min(in_rate, out_rate) / 2;
  const double bin_hz = out_rate / static_cast<double>(kSweepWindow);
  const double lobe = static_cast<double>(kToneBins);
  double worst = -1e9, sinad = 1e9, ripple = 0;
  const bool verbose = verbose_name && std::getenv("RESAMPLER_VERBOSE");
  for (double hz : SweepTones(in_rate)) {
    const std::vector<double> out = convert(in_rate, hz);
    if (out.size() != kSweepWindow) return {};
    const std::vector<double> power = PowerSpectrum(out);
    const size_t bins = power.size();
    const double reference = ReferencePower(hz, out_rate);
    const bool in_band = hz < nyquist;
    const double tone_bin = hz / bin_hz;
    // The images and aliases, each over its main lobe, no bin counted twice.
    std::vector<char> taken(bins, 0);
    double image = 0;
    for (int k = 0; k * in_rate <= out_rate + in_rate; ++k) {
      for (int sign : {-1, 1}) {
        if (k == 0 && (sign < 0 || in_band)) continue;
        double at = std::fmod(std::fabs(k * in_rate + sign * hz), out_rate);
        if (at > nyquist) at = out_rate - at;
        const double at_bin = at / bin_hz;
        if (at_bin <= 2 * lobe) continue;                                   // on DC
        if (in_band && std::fabs(at_bin - tone_bin) <= 2 * lobe) continue;  // on the tone
        const size_t from = static_cast<size_t>(std::max(0.0, at_bin - lobe));
        const size_t to = std::min(bins - 1, static_cast<size_t>(at_bin + lobe));
        for (size_t i = from; i <= to; ++i) {
          if (!taken[i]) image += power[i];
          taken[i] = 1;
        }
      }
    }
    const double image_db = 10 * std::log10(std::max(image, 1e-300) / reference);
    if (image_db > worst) {
      worst = image_db;
      q.worst_image_tone = hz;
    }
    double level_db = 0, tone_sinad = 0;
    if (hz <= passband) {
      const TonePower p = Measure(power, hz, out_rate);
      level_db = 10 * std::log10(p.tone / reference);
      tone_sinad = 10 * std::log10(p.tone / std::max(p.rest, 1e-300));
      sinad = std::min(sinad, tone_sinad);
      ripple = std::max(ripple, std::fabs(level_db));
    }
    if (verbose) {
      std::printf("    %s %.0f->%.0f, tone %.1f Hz: image %.1f dB", verbose_name, in_rate, out_rate,
                  hz, image_db);
      if (hz <= passband) std::printf(", level %+.5f dB, SINAD %.1f dB", level_db, tone_sinad);
      std::printf("\n");
    }
  }
  q.worst_image_db = worst;
  q.sinad_db = sinad;
  q.ripple_db = ripple;
  return q;
}

}  // namespace bench
