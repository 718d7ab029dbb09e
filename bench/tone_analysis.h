#pragma once
// Spectral measures for the resampler benchmark: a Kaiser-windowed power spectrum (the
// window's side lobes lie near -190 dB, far below anything measured), the power of a tone
// and of everything else in a band.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <vector>

namespace bench {

inline double BesselI0(double x) {
  double sum = 1.0, term = 1.0;
  for (int k = 1; k < 200; ++k) {
    term *= (x / (2.0 * k)) * (x / (2.0 * k));
    sum += term;
    if (term < sum * 1e-17) break;
  }
  return sum;
}

// In-place radix-2 FFT; the size is a power of two.
inline void Fft(std::vector<std::complex<double>>& a) {
  const size_t n = a.size();
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  // The twiddles of the largest stage; a stage of length len takes every (n / len)-th.
  static std::vector<std::complex<double>> twiddles;
  if (twiddles.size() != n / 2) {
    twiddles.resize(n / 2);
    for (size_t k = 0; k < n / 2; ++k) {
      twiddles[k] = std::polar(1.0, -2.0 * M_PI * static_cast<double>(k) / static_cast<double>(n));
    }
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    const size_t step = n / len;
    for (size_t i = 0; i < n; i += len) {
      for (size_t k = 0; k < len / 2; ++k) {
        const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * twiddles[k * step];
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
      }
    }
  }
}

// Power per bin (0 .. n/2) of `samples` (n of them, a power of two) under a Kaiser window.
inline std::vector<double> PowerSpectrum(const std::vector<double>& samples) {
  const size_t n = samples.size();
  constexpr double kBeta = 20.0;
  static std::vector<double> window;
  if (window.size() != n) {
    window.resize(n);
    const double norm = BesselI0(kBeta);
    for (size_t i = 0; i < n; ++i) {
      const double x = 2.0 * static_cast<double>(i) / static_cast<double>(n - 1) - 1.0;
      window[i] = BesselI0(kBeta * std::sqrt(std::max(0.0, 1.0 - x * x))) / norm;
    }
  }
  std::vector<std::complex<double>> a(n);
  for (size_t i = 0; i < n; ++i) a[i] = samples[i] * window[i];
  Fft(a);
  std::vector<double> power(n / 2 + 1);
  for (size_t i = 0; i <= n / 2; ++i) power[i] = std::norm(a[i]);
  return power;
}

// Bins on either side of a tone that its window main lobe covers.
constexpr size_t kToneBins = 16;

struct TonePower {
  double tone = 0;  // within kToneBins of the tone's bin
  double rest = 0;  // every other bin of the spectrum, DC excluded
};

inline TonePower Measure(const std::vector<double>& power, double tone_hz, double rate) {
  const size_t n = 2 * (power.size() - 1);
  const double where = tone_hz * static_cast<double>(n) / rate;
  TonePower p;
  for (size_t i = kToneBins; i < power.size(); ++i) {
    if (std::fabs(static_cast<double>(i) - where) <= kToneBins) {
      p.tone += power[i];
    } else {
      p.rest += power[i];
    }
  }
  return p;
}

}  // namespace bench
