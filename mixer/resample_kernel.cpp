#include "mixer/resample_kernel.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

namespace {

// What a setting's filters are made of. Cut-offs are in cycles per frame of the lower
// rate: per input frame converting up, per output frame converting down (where they are
// scaled by the ratio to cycles per input frame).
struct Design {
  uint32_t taps;            // converting up; converting down, times the ratio and below
  double down_taps_factor;
  double up_cutoff;
  double down_cutoff;
  double up_beta;           // the Kaiser window's shape
  double down_beta;
};

// High: images and aliases near the rounding noise of the float samples themselves.
// Up-conversion: a window for about 150 dB of stop-band attenuation. The stop band begins
// at 24.1/22.05 of the input's Nyquist rate, where the first image of a 20 kHz tone from
// 44.1 kHz lies. The transition of these filters is a little wider than the 20 to 24.1 kHz
// between, so the cut-off sits a little below the Nyquist rate (0.9875 of it) and the pass
// band's edge (20/22.05 of it) is down by about 0.002 dB.
// Down-conversion: nothing above the output's Nyquist rate may fold back, so the stop
// band begins there and the pass band ends at about 0.84 of it (20 kHz at 48 kHz), with
// the cut-off at 0.92 of it. Its window is shaped for about 175 dB, as far down as float
// output can show, and the filters are 1.5 times longer for their ratio to keep the
// transition within that band (at 1.4 times, 96 -> 48 kHz loses 4 dB). Float coefficients
// and float sums alone would leave the stop band near 150 dB: the largest terms of each
// row, its centre, are summed in double from coefficients kept in double
// (ResampleKernel::CenterRow). Interpolated tables keep float coefficients.
constexpr Design kHighDesign{kBaseTaps, 1.5, 0.5 * 0.9875, 0.5 * 0.92, 15.0, 18.5};
// Fast: sixteen taps (more in proportion when converting down), a window shaped for about
// 66 dB, its stop band from 1.02 of the input's Nyquist rate up and from the output's
// down. Such a filter's transition is wide (a third of the band), so the pass band ends
// well below the Nyquist rate; the images of every tone stay below 60 dB.
constexpr Design kFastDesign{kFastTaps, 1.0, 0.375, 0.365, 6.5, 6.5};

const Design& DesignOf(ResampleQuality quality) {
  return quality == ResampleQuality::Fast ? kFastDesign : kHighDesign;
}

// Ratios of down-conversion are designed on a grid of 1/16, rounded up, so that
// nearby frequencies share one table.
constexpr uint32_t kRatioGrid = 16;

double BesselI0(double x) {
  double sum = 1.0, term = 1.0;
  const double q = x * x / 4.0;
  for (int k = 1; k < 64; ++k) {
    term *= q / (static_cast<double>(k) * k);
    sum += term;
    if (term < sum * 1e-17) break;
  }
  return sum;
}

uint32_t TapsFor(double ratio, const Design& design) {
  const double scale = ratio > 1.0 ? ratio * design.down_taps_factor : 1.0;
  const double taps = std::ceil(design.taps * scale / 16.0) * 16.0;
  return static_cast<uint32_t>(std::min<double>(taps, kMaxTaps));
}

}  // namespace

ResampleStep ResampleStepFor(uint32_t in_rate, uint32_t out_rate) {
  ResampleStep step{};
  const uint64_t g = std::gcd(static_cast<uint64_t>(in_rate), static_cast<uint64_t>(out_rate));
  const uint64_t a = in_rate / g, b = out_rate / g;
  if (b <= kMaxExactPhases) {
    step.exact = true;
    step.den = b;
    step.whole = a / b;
    step.remainder = a % b;
  } else {
    step.exact = false;
    step.den = uint64_t{1} << 32;
    const uint64_t fixed = (static_cast<uint64_t>(in_rate) << 32) / out_rate;
    step.whole = fixed >> 32;
    step.remainder = fixed & 0xFFFFFFFFu;
  }
  return step;
}

std::shared_ptr<const ResampleKernel> ResampleKernelBuild(bool exact, uint32_t phases,
                                                          uint32_t taps, double cutoff,
                                                          double beta, bool center_rows) {
  auto kernel = std::make_shared<ResampleKernel>();
  kernel->exact = exact;
  kernel->phases = phases;
  kernel->taps = taps;
  const size_t rows = static_cast<size_t>(phases) + 1;
  // (Too short a filter to hold the centre keeps to the rows of the table.)
  const bool shifted = exact && phases == 1 && taps >= ResampleKernel::kCenterTaps;
  const size_t span = taps + kShiftAlign;
  const size_t shifted_size = shifted ? kShiftAlign * span : 0;
  const bool split_rows = center_rows && exact && !shifted && taps >= ResampleKernel::kCenterTaps;
  const size_t outer_size = split_rows ? rows * taps : 0;
  kernel->storage.assign(2 * shifted_size + outer_size + rows * taps + kResampleAlign, 0.0f);
  float* base = ResampleAligned(kernel->storage.data());
  if (shifted) {
    kernel->shifted = base;
    kernel->outer = base + shifted_size;
    base += 2 * shifted_size;
  }
  if (split_rows) {
    kernel->outer_table = base;
    base += outer_size;
  }
  if (split_rows || shifted) kernel->center_rows.assign(rows * ResampleKernel::kCenterTaps, 0.0);
  kernel->table = base;
  const uint32_t center_at = taps / 2 - ResampleKernel::kCenterTaps / 2;
  const double half = taps / 2.0;
  const double i0_beta = BesselI0(beta);
  std::vector<double> row(taps);
  for (size_t r = 0; r < rows; ++r) {
    const double p = static_cast<double>(r) / phases;
    double sum = 0.0;
    for (uint32_t m = 0; m < taps; ++m) {
      const double u = p + half - 1.0 - m;  // distance from the output position
      const double x = u / half;
      double v = 0.0;
      if (std::fabs(x) < 1.0) {
        const double arg = 2.0 * cutoff * u;
        const double sinc = (std::fabs(arg) < 1e-12) ? 1.0 : std::sin(std::numbers::pi * arg) / (std::numbers::pi * arg);
        v = 2.0 * cutoff * sinc * BesselI0(beta * std::sqrt(1.0 - x * x)) / i0_beta;
      }
      row[m] = v;
      sum += v;
    }
    // Every phase passes DC at exactly unity, so the gain does not wobble with phase.
    for (uint32_t m = 0; m < taps; ++m) base[r * taps + m] = static_cast<float>(row[m] / sum);
    if (!kernel->center_rows.empty()) {
      double* center_row = kernel->center_rows.data() + r * ResampleKernel::kCenterTaps;
      for (uint32_t c = 0; c < ResampleKernel::kCenterTaps; ++c) {
        center_row[c] = row[center_at + c] / sum;
      }
    }
    if (split_rows) {
      float* outer_row = const_cast<float*>(kernel->outer_table) + r * taps;
      std::copy(base + r * taps, base + (r + 1) * taps, outer_row);
      std::fill(outer_row + center_at, outer_row + center_at + ResampleKernel::kCenterTaps,
                0.0f);
    }
  }
  if (shifted) {
    const uint32_t at = center_at;
    for (uint32_t s = 0; s < kShiftAlign; ++s) {
      float* row_at = const_cast<float*>(kernel->Shifted(s)) + s;
      float* outer_at = const_cast<float*>(kernel->Outer(s)) + s;
      std::copy(base, base + taps, row_at);
      std::copy(base, base + taps, outer_at);
      std::fill(outer_at + at, outer_at + at + ResampleKernel::kCenterTaps, 0.0f);
    }
  }
  return kernel;
}

std::shared_ptr<const ResampleKernel> ResampleKernelCache::Get(uint32_t in_rate,
                                                               uint32_t out_rate,
                                                               ResampleQuality quality) {
  const ResampleStep step = ResampleStepFor(in_rate, out_rate);
  bool exact = step.exact;
  uint32_t phases;
  double ratio = static_cast<double>(in_rate) / out_rate;
  uint64_t key;
  if (exact) {
    phases = static_cast<uint32_t>(step.den);
    key = (uint64_t{1} << 63) | (static_cast<uint64_t>(in_rate) << 32) | out_rate;
  } else {
    phases = kGenericPhases;
    // Up-conversion always cuts at the input's Nyquist rate: one table serves all.
    uint32_t grid = ratio <= 1.0 ? kRatioGrid
                                 : static_cast<uint32_t>(std::ceil(ratio * kRatioGrid));
    ratio = static_cast<double>(grid) / kRatioGrid;
    key = grid;
  }
  if (quality == ResampleQuality::Fast) key |= uint64_t{1} << 62;
  std::lock_guard<std::mutex> lock(mutex_);
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].key == key) {
      Entry found = entries_[i];
      entries_.erase(entries_.begin() + static_cast<ptrdiff_t>(i));
      entries_.push_back(found);
      return found.kernel;
    }
  }
  const Design& design = DesignOf(quality);
  const bool down = ratio > 1.0;
  const double cutoff = down ? design.down_cutoff / ratio : design.up_cutoff;
  auto kernel = ResampleKernelBuild(exact, phases, TapsFor(ratio, design), cutoff,
                                    down ? design.down_beta : design.up_beta,
                                    down && quality == ResampleQuality::High);
  if (entries_.size() >= kMaxEntries) entries_.erase(entries_.begin());
  entries_.push_back(Entry{key, kernel});
  return kernel;
}
