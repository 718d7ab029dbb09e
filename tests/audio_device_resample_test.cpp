// Sample-rate conversion quality: level and frequency kept in the pass band; images,
// aliases and the arithmetic's noise near the float samples' own rounding for ratios with
// an exact table, and far down for the others.
#include <cmath>

#include "tests/support/audio_device_fixture.h"

using namespace audiotest;

namespace {

struct Fit {
  double amplitude;    // of the fitted sine
  double residual_db;  // everything else, relative to the fitted sine (or to 1.0 if none)
};

// Least-squares fit of a*sin + b*cos + c at `hz` over `x`, sampled at `rate`.
Fit FitSine(const std::vector<double>& x, double hz, double rate) {
  double m[3][3] = {}, v[3] = {};
  const double w = 2 * M_PI * hz / rate;
  for (size_t n = 0; n < x.size(); ++n) {
    const double basis[3] = {std::sin(w * n), std::cos(w * n), 1.0};
    for (int i = 0; i < 3; ++i) {
      v[i] += basis[i] * x[n];
      for (int j = 0; j < 3; ++j) m[i][j] += basis[i] * basis[j];
    }
  }
  // Gaussian elimination on the 3x3 normal equations.
  for (int i = 0; i < 3; ++i) {
    for (int k = i + 1; k < 3; ++k) {
      const double f = m[k][i] / m[i][i];
      for (int j = i; j < 3; ++j) m[k][j] -= f * m[i][j];
      v[k] -= f * v[i];
    }
  }
  double c[3];
  for (int i = 2; i >= 0; --i) {
    double s = v[i];
    for (int j = i + 1; j < 3; ++j) s -= m[i][j] * c[j];
    c[i] = s / m[i][i];
  }
  double residual = 0.0;
  for (size_t n = 0; n < x.size(); ++n) {
    const double e = x[n] - (c[0] * std::sin(w * n) + c[1] * std::cos(w * n) + c[2]);
    residual += e * e;
  }
  const double amplitude = std::hypot(c[0], c[1]);
  const double rms = std::sqrt(residual / x.size());
  const double reference = amplitude > 1e-3 ? amplitude / std::sqrt(2.0) : 1.0 / std::sqrt(2.0);
  return Fit{amplitude, 20 * std::log10(std::max(rms, 1e-12) / reference)};
}

class Converter : public SteppingDevice {
 protected:
  // Plays a float sine of `hz` at `rate` and returns the left output, the first and
  // last stretch (filter start-up and run-out) cut off.
  std::vector<double> PlaySine(uint32_t rate, double hz, double amplitude, bool stereo = false) {
    const uint32_t frames = rate / 4;
    const uint16_t channels = stereo ? 2 : 1;
    std::vector<uint8_t> bytes(static_cast<size_t>(frames) * 4 * channels);
    for (uint32_t i = 0; i < frames; ++i) {
      const float v = static_cast<float>(amplitude * std::sin(2 * M_PI * hz * i / rate));
      for (uint16_t c = 0; c < channels; ++c) std::memcpy(&bytes[(i * channels + c) * 4], &v, 4);
    }
    const WaveFormat f = Format(WAVE_FORMAT_IEEE_FLOAT, channels, rate, 32);
    AudioBuffer* b = Buffer(&f, bytes);
    EXPECT_EQ(b->Play(0, 0, 0), AUDIO_OK);
    const uint32_t out_frames = static_cast<uint32_t>(uint64_t{frames} * 48000 / rate);
    std::vector<float> out;
    for (uint32_t done = 0; done < out_frames; done += 1024) {
      std::vector<float> part = Render(1024);
      out.insert(out.end(), part.begin(), part.end());
    }
    std::vector<double> left;
    for (uint32_t i = 400; i + 400 < out_frames; ++i) left.push_back(out[2 * i]);
    if (stereo) {
      for (uint32_t i = 400; i + 400 < out_frames; ++i) EXPECT_EQ(out[2 * i], out[2 * i + 1]);
    }
    b->Stop();
    return left;
  }
};

struct PassBand {
  uint32_t rate;
  double hz;
  double floor_db;  // everything that is not the tone stays below this
};

// Ratios with a short fraction have a table row per output phase: what is left lies near
// the rounding of the float samples (about -150 dB). Others interpolate between rows,
// which leaves about -100 dB near the top of the pass band.
constexpr double kExactFloor = -130.0;
constexpr double kInterpolatedFloor = -95.0;

class ConverterPassBand : public Converter, public ::testing::WithParamInterface<PassBand> {};

TEST_P(ConverterPassBand, ToneKeepsFrequencyAndLevelWithImagesFarDown) {
  const PassBand p = GetParam();
  const std::vector<double> out = PlaySine(p.rate, p.hz, 0.5, p.rate == 44100 && p.hz == 1000);
  const Fit fit = FitSine(out, p.hz, 48000);
  // Flat to 20 kHz: level within 0.05 dB.
  EXPECT_NEAR(20 * std::log10(fit.amplitude / 0.5), 0.0, 0.05) << p.rate << " Hz, tone " << p.hz;
  // Whatever is not the tone (images, aliases, interpolation error, rounding) is far down;
  // for 44.1 kHz at 20 kHz that includes the image at 24.1 kHz, the stop band's edge.
  EXPECT_LT(fit.residual_db, p.floor_db) << p.rate << " Hz, tone " << p.hz;
}

INSTANTIATE_TEST_SUITE_P(
    Rates, ConverterPassBand,
    ::testing::Values(PassBand{44100, 1000, kExactFloor}, PassBand{44100, 5000, kExactFloor},
                      PassBand{44100, 12000, kExactFloor}, PassBand{44100, 18000, kExactFloor},
                      PassBand{44100, 20000, kExactFloor}, PassBand{22050, 9000, kExactFloor},
                      PassBand{32000, 14000, kExactFloor}, PassBand{96000, 1000, kExactFloor},
                      PassBand{96000, 20000, kExactFloor},
                      // Ratios without a short fraction take the interpolated tables.
                      PassBand{44101, 1000, kInterpolatedFloor},
                      PassBand{44101, 20000, kInterpolatedFloor},
                      PassBand{47999, 15000, kInterpolatedFloor},
                      PassBand{100003, 19000, kInterpolatedFloor}),
    [](const ::testing::TestParamInfo<PassBand>& info) {
      return std::to_string(info.param.rate) + "_" + std::to_string(static_cast<int>(info.param.hz));
    });

TEST_F(Converter, ContentAboveTheOutputBandIsRejectedNotAliased) {
  // A 96 kHz buffer carries tones the 48 kHz output cannot hold: they must not fold back,
  // not even one just above the output's Nyquist frequency (it would land at 23 kHz).
  for (double hz : {25000.0, 28000.0, 33000.0, 40000.0}) {
    const std::vector<double> out = PlaySine(96000, hz, 0.5);
    double energy = 0.0;
    for (double v : out) energy += v * v;
    const double db = 20 * std::log10(std::sqrt(energy / out.size()) / (0.5 / std::sqrt(2.0)));
    EXPECT_LT(db, kExactFloor) << hz;
  }
}

TEST_F(Converter, ImagesOfAnUpConvertedToneStayBelowTheFloor) {
  // 44.1 kHz -> 48 kHz: a 20 kHz tone's image lies at 24.1 kHz and folds to 23.9 kHz.
  const std::vector<double> out = PlaySine(44100, 20000, 0.9);
  const Fit image = FitSine(out, 48000 - (44100 - 20000), 48000);
  EXPECT_LT(20 * std::log10(image.amplitude / 0.9), -70.0);
}

}  // namespace
