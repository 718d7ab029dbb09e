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
  std::vector<double> PlaySine(uint32_t rate, double hz, double amplitude, bool stereo = false,
                               uint32_t conversion = AUDIO_CONVERSION_HIGH) {
    const uint32_t frames = rate / 4;
    const uint16_t channels = stereo ? 2 : 1;
    std::vector<uint8_t> bytes(static_cast<size_t>(frames) * 4 * channels);
    for (uint32_t i = 0; i < frames; ++i) {
      const float v = static_cast<float>(amplitude * std::sin(2 * M_PI * hz * i / rate));
      for (uint16_t c = 0; c < channels; ++c) std::memcpy(&bytes[(i * channels + c) * 4], &v, 4);
    }
    const WaveFormat f = Format(WAVE_FORMAT_IEEE_FLOAT, channels, rate, 32);
    AudioBuffer* b = Buffer(&f, bytes);
    EXPECT_EQ(b->SetConversion(conversion), AUDIO_OK);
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
  // A 96 or 88.2 kHz buffer carries tones the 48 kHz output cannot hold: they must not fold
  // back, not even one just above the output's Nyquist frequency (it would land at 23 kHz).
  for (uint32_t rate : {96000u, 88200u}) {
    for (double hz : {25000.0, 28000.0, 33000.0, 40000.0}) {
      const std::vector<double> out = PlaySine(rate, hz, 0.5);
      double energy = 0.0;
      for (double v : out) energy += v * v;
      const double db = 20 * std::log10(std::sqrt(energy / out.size()) / (0.5 / std::sqrt(2.0)));
      EXPECT_LT(db, kExactFloor) << rate << " Hz, tone " << hz;
    }
  }
}

TEST_F(Converter, ImagesOfAnUpConvertedToneStayBelowTheFloor) {
  // 44.1 kHz -> 48 kHz: a 20 kHz tone's image lies at 24.1 kHz and folds to 23.9 kHz.
  const std::vector<double> out = PlaySine(44100, 20000, 0.9);
  const Fit image = FitSine(out, 48000 - (44100 - 20000), 48000);
  EXPECT_LT(20 * std::log10(image.amplitude / 0.9), -70.0);
}

// The fast setting: level kept to within 0.1 dB up to half the input's Nyquist frequency,
// and every image or alias at least 60 dB below the tone that made it, up to the top of
// the band (where the tone itself is rolled off), through exact, interpolated and
// one-phase tables, up and down.
TEST_F(Converter, TheFastSettingKeepsItsImagesSixtyDecibelsDown) {
  struct Case {
    uint32_t rate;
    double hz;
    double image_hz;  // where its largest image or alias lands at 48 kHz
  };
  const Case cases[] = {{44100, 21500, 48000 - 21500 - (48000 - 44100)},
                        {11025, 5400, 11025 - 5400},
                        {22050, 10800, 22050 - 10800},
                        {44101, 21000, 44101 - 21000},
                        {96000, 24500, 96000 - 24500 - 48000},
                        {96000, 30000, 96000 - 30000 - 48000}};
  for (const Case& c : cases) {
    const std::vector<double> out = PlaySine(c.rate, c.hz, 0.9, false, AUDIO_CONVERSION_FAST);
    const Fit image = FitSine(out, c.image_hz, 48000);
    EXPECT_LT(20 * std::log10(image.amplitude / 0.9), -60.0) << c.rate << " Hz, tone " << c.hz;
  }
  for (uint32_t rate : {11025u, 44100u, 44101u, 96000u}) {
    const double hz = rate * 0.25 > 12000 ? 12000 : rate * 0.25;
    const Fit fit = FitSine(PlaySine(rate, hz, 0.5, false, AUDIO_CONVERSION_FAST), hz, 48000);
    EXPECT_NEAR(20 * std::log10(fit.amplitude / 0.5), 0.0, 0.1) << rate;
    EXPECT_LT(fit.residual_db, -60.0) << rate;
  }
  const WaveFormat f = Format(WAVE_FORMAT_PCM, 2, 44100, 16);
  AudioBuffer* b = Buffer(&f, std::vector<uint8_t>(64));
  EXPECT_EQ(b->SetConversion(2), AUDIO_ERR_INVALID);
}

// A duplicate converts as its original does; switching a playing buffer's conversion
// crossfades, with no step larger than the tone's own.
TEST_F(Converter, DuplicatesInheritTheConversionAndASwitchIsSmooth) {
  constexpr uint32_t kRate = 44100, kFrames = kRate / 4;
  std::vector<uint8_t> bytes(kFrames * 4);
  for (uint32_t i = 0; i < kFrames; ++i) {
    const int16_t v = static_cast<int16_t>(16000 * std::sin(2 * M_PI * 3000.0 * i / kRate));
    std::memcpy(&bytes[4 * i], &v, 2);
    std::memcpy(&bytes[4 * i + 2], &v, 2);
  }
  const WaveFormat f = Format(WAVE_FORMAT_PCM, 2, kRate, 16);
  const auto play_alone = [&](AudioBuffer* b) {
    EXPECT_EQ(b->SetCurrentPosition(0), AUDIO_OK);
    EXPECT_EQ(b->Play(0, 0, 0), AUDIO_OK);
    std::vector<float> out = Render(4096);
    b->Stop();
    Render(1024);  // the stop's fade
    return out;
  };
  AudioBuffer* fast = Buffer(&f, bytes);
  ASSERT_EQ(fast->SetConversion(AUDIO_CONVERSION_FAST), AUDIO_OK);
  AudioBuffer* copy = nullptr;
  ASSERT_EQ(device_->DuplicateSoundBuffer(fast, &copy), AUDIO_OK);
  const std::vector<float> from_fast = play_alone(fast);
  const std::vector<float> from_copy = play_alone(copy);
  AudioBuffer* high = Buffer(&f, bytes);
  const std::vector<float> from_high = play_alone(high);
  EXPECT_EQ(from_copy, from_fast);
  EXPECT_NE(from_high, from_fast);
  copy->Release();

  // Switched back and forth while it plays: every step between output frames stays within
  // what the 3 kHz tone itself moves (2 sin(pi 3000 / 48000) of its peak).
  ASSERT_EQ(high->Play(0, 0, 0), AUDIO_OK);
  std::vector<float> out = Render(1000);
  for (uint32_t conversion : {AUDIO_CONVERSION_FAST, AUDIO_CONVERSION_HIGH}) {
    ASSERT_EQ(high->SetConversion(conversion), AUDIO_OK);
    const std::vector<float> part = Render(1000);
    out.insert(out.end(), part.begin(), part.end());
  }
  const double most = 2 * std::sin(M_PI * 3000 / 48000) * 16000.0 / 32768.0 * 1.02;
  for (size_t i = 2 * 200; i + 2 < out.size(); i += 2) {
    ASSERT_LE(std::fabs(out[i + 2] - out[i]), most) << "frame " << i / 2;
  }
}

}  // namespace
