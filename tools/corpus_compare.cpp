// Compares what the player played (the SDL disk capture: float stereo at 48 kHz) with a
// reference decode of the same file (any file libsndfile reads, usually the WAVE that the
// codec's own command-line decoder wrote). The reference is folded to stereo with the
// mixer's weights and brought to 48 kHz with libsoxr; then the played sound is found in
// the capture at its best alignment. Prints one line:
//   CLASS reference=SECONDS played=SECONDS snr=DB offset=FRAMES
// with CLASS one of right, differs, silent, cut, long, refused (the reference has no
// sound: nothing to compare with). Exit status 0 unless the files cannot be read.
// Usage: corpus_compare CAPTURE REFERENCE [right-threshold-dB, default 60]
#include <soxr.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "mixer/channel_fold.h"

namespace {

constexpr int kRate = 48000;
// A sample below this counts as silence when the sound's span is measured (about -90 dB).
constexpr float kQuiet = 3e-5f;

struct Stereo {
  std::vector<float> left, right;
  size_t size() const { return left.size(); }
};

bool ReadCapture(const char* path, Stereo* out) {
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return true;  // no capture: nothing was played
  float frame[2];
  while (std::fread(frame, sizeof(frame), 1, f) == 1) {
    out->left.push_back(frame[0]);
    out->right.push_back(frame[1]);
  }
  std::fclose(f);
  return true;
}

std::vector<float> Resample(const std::vector<float>& in, int rate, int to) {
  if (rate == to || in.empty()) return in;
  std::vector<float> out(static_cast<size_t>(static_cast<double>(in.size()) * to / rate) + 64);
  size_t done = 0;
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
  soxr_oneshot(rate, to, 1, in.data(), in.size(), nullptr, out.data(), out.size(), &done,
               nullptr, &quality, nullptr);
  out.resize(done);
  return out;
}

// The reference decode folded to stereo and brought to 48 kHz, once for each of
// `phases` fractional starting points (1/phases of an output frame apart: two resamplers
// need not sample the sound at the same instants). False when unreadable.
bool ReadReference(const char* path, int phases, std::vector<Stereo>* out) {
  SF_INFO info = {};
  SNDFILE* sound = sf_open(path, SFM_READ, &info);
  if (sound == nullptr) return false;
  const int channels = info.channels;
  if (channels < 1 || channels > static_cast<int>(CHANNEL_FOLD_MAX_CHANNELS)) {
    sf_close(sound);
    return false;
  }
  float wl[CHANNEL_FOLD_MAX_CHANNELS] = {}, wr[CHANNEL_FOLD_MAX_CHANNELS] = {};
  ChannelFoldWeights(static_cast<uint16_t>(channels), 0, wl, wr);
  std::vector<float> left, right, block(static_cast<size_t>(4096) * channels);
  for (;;) {
    const sf_count_t got = sf_readf_float(sound, block.data(), 4096);
    if (got <= 0) break;
    for (sf_count_t i = 0; i < got; ++i) {
      float l = 0, r = 0;
      for (int c = 0; c < channels; ++c) {
        l += wl[c] * block[static_cast<size_t>(i * channels + c)];
        r += wr[c] * block[static_cast<size_t>(i * channels + c)];
      }
      left.push_back(l);
      right.push_back(r);
    }
  }
  sf_close(sound);
  if (info.samplerate == kRate) phases = 1;
  // Long sounds are compared at whole frames only, to keep the memory bounded.
  if (left.size() > static_cast<size_t>(info.samplerate) * 30) phases = 1;
  const std::vector<float> fine_left = Resample(left, info.samplerate, kRate * phases);
  const std::vector<float> fine_right = Resample(right, info.samplerate, kRate * phases);
  out->assign(static_cast<size_t>(phases), Stereo());
  for (int p = 0; p < phases; ++p) {
    for (size_t i = static_cast<size_t>(p); i < fine_left.size(); i += static_cast<size_t>(phases)) {
      (*out)[static_cast<size_t>(p)].left.push_back(fine_left[i]);
      (*out)[static_cast<size_t>(p)].right.push_back(fine_right[i]);
    }
  }
  return true;
}

// First and one past the last frame above the quiet level; first == end when silent.
void Span(const Stereo& s, size_t* first, size_t* end) {
  *first = *end = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (std::fabs(s.left[i]) > kQuiet || std::fabs(s.right[i]) > kQuiet) {
      if (*end == 0) *first = i;
      *end = i + 1;
    }
  }
}

// Correlation of the reference against the capture at `lag` (capture index = reference
// index + lag) over reference frames [from, to).
double Correlation(const Stereo& cap, const Stereo& ref, long lag, size_t from, size_t to) {
  double sum = 0;
  for (size_t i = from; i < to; ++i) {
    const long j = static_cast<long>(i) + lag;
    if (j < 0 || j >= static_cast<long>(cap.size())) continue;
    sum += static_cast<double>(cap.left[static_cast<size_t>(j)]) * ref.left[i] +
           static_cast<double>(cap.right[static_cast<size_t>(j)]) * ref.right[i];
  }
  return sum;
}

// Signal-to-difference ratio in dB of the capture against the reference at `lag`, over
// the whole reference.
double Snr(const Stereo& cap, const Stereo& ref, long lag) {
  double signal = 0, noise = 0;
  for (size_t i = 0; i < ref.size(); ++i) {
    const long j = static_cast<long>(i) + lag;
    float l = 0, r = 0;
    if (j >= 0 && j < static_cast<long>(cap.size())) {
      l = cap.left[static_cast<size_t>(j)];
      r = cap.right[static_cast<size_t>(j)];
    }
    signal += static_cast<double>(ref.left[i]) * ref.left[i] + static_cast<double>(ref.right[i]) * ref.right[i];
    noise += static_cast<double>(l - ref.left[i]) * (l - ref.left[i]) +
             static_cast<double>(r - ref.right[i]) * (r - ref.right[i]);
  }
  if (signal <= 0) return 0;
  if (noise <= 0) return 200;
  return 10 * std::log10(signal / noise);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: corpus_compare CAPTURE REFERENCE [right-threshold-dB]\n");
    return 2;
  }
  const double right_db = argc > 3 ? std::atof(argv[3]) : 60.0;
  Stereo cap;
  std::vector<Stereo> phases;
  ReadCapture(argv[1], &cap);
  const bool have_reference = ReadReference(argv[2], 8, &phases);
  const Stereo empty;
  const Stereo& ref0 = phases.empty() ? empty : phases[0];
  size_t cap_first, cap_end, ref_first, ref_end;
  Span(cap, &cap_first, &cap_end);
  Span(ref0, &ref_first, &ref_end);
  const double ref_seconds = static_cast<double>(ref_end - ref_first) / kRate;
  const double cap_seconds = static_cast<double>(cap_end - cap_first) / kRate;
  const char* verdict = nullptr;
  double snr = 0;
  long best_lag = 0;
  bool quiet_difference = false;
  if (!have_reference || ref0.size() == 0) {
    verdict = "refused";
  } else if (ref_end == ref_first) {
    verdict = cap_end == cap_first ? "right" : "long";  // a silent sound, decoded as such
  } else if (cap_end == cap_first) {
    verdict = "silent";
  } else {
    // Coarse estimate from where each sound begins, refined by correlation over a window
    // of the reference where it has sound.
    const long estimate = static_cast<long>(cap_first) - static_cast<long>(ref_first);
    const size_t window_from = ref_first;
    const size_t window_to = std::min(ref_end, ref_first + static_cast<size_t>(kRate / 2));
    double best = -1e300;
    const long reach = 4096;
    // Lags are tried outward from the estimate, and a lag farther out must be clearly
    // better: a periodic sound correlates alike at every whole period.
    for (long step = 0; step <= 2 * reach; ++step) {
      const long lag = estimate + (step % 2 ? (step + 1) / 2 : -(step / 2));
      const double c = Correlation(cap, ref0, lag, window_from, window_to);
      if (c > best + 1e-6 * std::fabs(best)) {
        best = c;
        best_lag = lag;
      }
    }
    // The correlation of a periodic sound peaks at every period: the lags near where the
    // sounds begin are weighed by their difference over the whole sound as well.
    snr = Snr(cap, ref0, best_lag);
    for (long lag = estimate - 64; lag <= estimate + 64; ++lag) {
      const double s = Snr(cap, ref0, lag);
      if (s > snr) {
        snr = s;
        best_lag = lag;
      }
    }
    // The best fractional phase near the best whole-frame lag.
    for (const Stereo& ref : phases) {
      for (long lag = best_lag - 1; lag <= best_lag + 1; ++lag) snr = std::max(snr, Snr(cap, ref, lag));
    }
    // A sound near silence is compared by its difference against full scale: below the
    // step of 16-bit samples it is heard as the same.
    if (Snr(cap, ref0, best_lag) < right_db) {
      double noise = 0;
      for (size_t i = 0; i < ref0.size(); ++i) {
        const long j = static_cast<long>(i) + best_lag;
        const bool in = j >= 0 && j < static_cast<long>(cap.size());
        const float l = in ? cap.left[static_cast<size_t>(j)] : 0;
        const float r = in ? cap.right[static_cast<size_t>(j)] : 0;
        noise += static_cast<double>(l - ref0.left[i]) * (l - ref0.left[i]) +
                 static_cast<double>(r - ref0.right[i]) * (r - ref0.right[i]);
      }
      quiet_difference = std::sqrt(noise / (2.0 * static_cast<double>(ref0.size()))) < 1.0 / 32768;
    }
    // Lengths compared as sound spans: a few milliseconds of fade either way are allowed.
    const double slack = 0.02 * ref_seconds + 0.03;
    if (quiet_difference) verdict = "right";
    else if (cap_seconds < ref_seconds - slack) verdict = "cut";
    else if (cap_seconds > ref_seconds + slack) verdict = "long";
    else if (snr >= right_db || quiet_difference) verdict = "right";
    else verdict = "differs";
  }
  std::printf("%s reference=%.3f played=%.3f snr=%.1f offset=%ld\n", verdict, ref_seconds,
              cap_seconds, snr, best_lag);
  return 0;
}
