// The mixer's sample-rate conversion against libsoxr at its very-high quality (SOXR_VHQ),
// in one run, for 44.1 -> 48, 22.05 -> 48, 8 -> 48, 96 -> 48 and 48 -> 44.1 kHz.
//
// Ours is driven through a stepping device at the output rate: one 32-bit float stereo
// buffer at the input rate, played once and rendered to float stereo. libsoxr converts
// the same float stereo input, one thread, with float64 output for the quality figures
// (its float32 output sits at the float32 floor, shown on rows of their own). Both
// outputs are analysed alike over a sweep of tones (bench/tone_sweep.h): the worst image
// or alias relative to its tone, the SINAD and the pass-band ripple.
//
// The cost is the processor time of the converting thread to convert 10 s of input, per
// output frame, in rounds taken in turns (median and spread); ours from the start of
// playback (the making and filling of the sound's buffer is its upload, not its
// conversion), libsoxr's (float32 output, as ours) from the making of the converter.
//
//   resampler_peer_bench [--rounds N]
//   RESAMPLER_VERBOSE=1 prints every tone's figures.
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_table.h"
#include "bench/tone_sweep.h"
#include "platform/audio_library.h"
#include "platform/linux/audio/stepping_audio.h"
#include "sound/audio_device.h"
#include "sound/sound_system.h"

namespace {

// Our mixer on a stepping device at one output rate, made again when the rate changes.
struct Stepping {
  AudioLibrary* library = nullptr;
  AudioDevice* device = nullptr;
  uint32_t rate = 0;

  bool Use(uint32_t out_rate) {
    if (device && rate == out_rate) return true;
    Close();
    LinuxAudioUseStepping(out_rate);
    library = AudioLibraryLoad("DSOUND.DLL");
    AudioDeviceCreateFn create = library ? AudioLibraryEntry(library, "DirectSoundCreate") : nullptr;
    if (!create || create(nullptr, &device, nullptr) != AUDIO_OK) {
      device = nullptr;
      return false;
    }
    rate = out_rate;
    return true;
  }
  void Close() {
    if (device) device->Release();
    if (library) AudioLibraryFree(library);
    device = nullptr;
    library = nullptr;
  }
} ours_device;

// Our conversion of interleaved float stereo input to `out_frames` frames. `seconds`, when
// given, receives the thread's processor time from the start of playback to the last
// output frame.
std::vector<float> OursConvert(const std::vector<float>& input, uint32_t in_rate, uint32_t out_rate,
                               size_t out_frames, double* seconds) {
  if (!ours_device.Use(out_rate)) return {};
  const WaveFormat f = WaveFormatOf(WAVE_FORMAT_IEEE_FLOAT, 2, in_rate, 32);
  const uint32_t bytes = static_cast<uint32_t>(input.size() * sizeof(float));
  const AudioBufferDesc desc = AudioBufferDescribe(&f, bytes, SOUND_BUFFER_FLAGS);
  AudioBuffer* b = nullptr;
  std::vector<float> out(2 * out_frames);
  if (ours_device.device->CreateSoundBuffer(&desc, &b, nullptr) != AUDIO_OK) return {};
  void* region = nullptr;
  uint32_t got = 0;
  b->Lock(0, bytes, &region, &got, nullptr, nullptr, 0);
  std::memcpy(region, input.data(), got);
  b->Unlock(region, got, nullptr, 0);
  const double start = bench::ThreadCpu();
  b->Play(0, 0, 0);
  bool stepped = true;
  for (size_t done = 0; done < out_frames;) {
    const uint32_t block = static_cast<uint32_t>(std::min<size_t>(1024, out_frames - done));
    stepped = LinuxAudioStep(out.data() + 2 * done, block) && stepped;
    done += block;
  }
  if (seconds) *seconds = bench::ThreadCpu() - start;
  b->Release();
  return stepped ? out : std::vector<float>{};
}

// libsoxr's conversion of the same input, fed in pieces of 1024 input frames, with
// float64 or float32 output (returned as double). `seconds`, when given, receives the
// thread's processor time from the making of the converter to its last output frame.
std::vector<double> SoxrConvert(const std::vector<float>& input, uint32_t in_rate, uint32_t out_rate,
                                size_t out_frames, bool float64, double* seconds) {
  if (bench::Broken("soxr")) return {};
  std::vector<double> out64(float64 ? 2 * out_frames : 0);
  std::vector<float> out32(float64 ? 0 : 2 * out_frames);
  // The input from a copy made just before, as ours reads it from the buffer it was just
  // copied into: both then find it in the same place in the caches.
  std::vector<float> copy(input);
  const double start = bench::ThreadCpu();
  soxr_error_t error = nullptr;
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, float64 ? SOXR_FLOAT64_I : SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  soxr_t s = soxr_create(in_rate, out_rate, 2, &error, &io, &quality, &runtime);
  if (error || !s) return {};
  const size_t in_frames = input.size() / 2;
  size_t in_at = 0, out_at = 0;
  while (out_at < out_frames) {
    const size_t piece = std::min<size_t>(1024, in_frames - in_at);
    size_t used = 0, made = 0;
    void* to = float64 ? static_cast<void*>(out64.data() + 2 * out_at)
                       : static_cast<void*>(out32.data() + 2 * out_at);
    error = soxr_process(s, piece ? copy.data() + 2 * in_at : nullptr, piece, &used, to,
                         out_frames - out_at, &made);
    if (error) break;
    in_at += used;
    out_at += made;
    if (piece == 0 && made == 0) break;
  }
  soxr_delete(s);
  if (seconds) *seconds = bench::ThreadCpu() - start;
  if (error || out_at < out_frames) return {};
  if (float64) return out64;
  return std::vector<double>(out32.begin(), out32.end());
}

std::vector<double> Analysed(const std::vector<double>& out) {
  const size_t need = 2 * (bench::kSweepSkip + bench::kSweepWindow);
  if (out.size() < need) return {};
  std::vector<double> left(bench::kSweepWindow);
  for (size_t i = 0; i < bench::kSweepWindow; ++i) left[i] = out[2 * (bench::kSweepSkip + i)];
  return left;
}

struct Conversion {
  uint32_t in, out;
  const char* name;
};

}  // namespace

int main(int argc, char** argv) {
  int rounds = bench::kMinRounds;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--rounds")) rounds = std::max(bench::kMinRounds, std::atoi(argv[i + 1]));
  }
  const Conversion conversions[] = {{44100, 48000, "44.1->48k"},
                                    {22050, 48000, "22.05->48k"},
                                    {8000, 48000, "8->48k"},
                                    {96000, 48000, "96->48k"},
                                    {48000, 44100, "48->44.1k"}};
  bench::Heading();
  for (const Conversion& c : conversions) {
    const size_t out_frames = bench::SweepOutputFrames();
    const size_t in_frames = bench::SweepInputFrames(c.in, c.out);
    auto ours = [&](double rate, double hz) {
      const std::vector<float> out =
          OursConvert(bench::StereoTone(rate, hz, in_frames), c.in, c.out, out_frames, nullptr);
      return bench::AnalysedStretch(out);
    };
    auto soxr = [&](bool float64) {
      return [&, float64](double rate, double hz) {
        return Analysed(SoxrConvert(bench::StereoTone(rate, hz, in_frames), c.in, c.out, out_frames,
                                    float64, nullptr));
      };
    };
    const bench::SweepQuality q_ours = bench::Sweep(ours, c.in, c.out, "ours");
    const bench::SweepQuality q_soxr = bench::Sweep(soxr(true), c.in, c.out, "soxr64");
    const bench::SweepQuality q_soxr32 = bench::Sweep(soxr(false), c.in, c.out, "soxr32");

    // The cost, in turns.
    const size_t cost_frames = 10 * static_cast<size_t>(c.out);
    const std::vector<float> input =
        bench::StereoTone(c.in, 997.0, cost_frames * c.in / c.out + 4096);
    bench::Rounds cost_ours, cost_soxr;
    for (int round = 0; round < rounds; ++round) {
      double s = 0;
      cost_ours.Add(OursConvert(input, c.in, c.out, cost_frames, &s).empty() ? bench::kFailed
                                                                              : 1e9 * s / cost_frames);
      cost_soxr.Add(SoxrConvert(input, c.in, c.out, cost_frames, false, &s).empty()
                        ? bench::kFailed
                        : 1e9 * s / cost_frames);
    }

    const std::string name = std::string("resampler ") + c.name;
    auto db = [](double v) { return bench::FmtSigned("%.1f dB", v); };
    bench::Row(name + ", worst image, dB behind libsoxr", db(q_ours.worst_image_db),
               db(q_soxr.worst_image_db), q_ours.worst_image_db - q_soxr.worst_image_db, 6.0, true);
    std::printf("    (worst tones: ours %.0f Hz, libsoxr %.0f Hz)\n", q_ours.worst_image_tone,
                q_soxr.worst_image_tone);
    bench::Row(name + ", SINAD, dB behind libsoxr", db(q_ours.sinad_db), db(q_soxr.sinad_db),
               q_soxr.sinad_db - q_ours.sinad_db, 0, true);
    // What a float32 output can show at all: the target compares with float64 output.
    bench::Row(name + ", libsoxr float32 output: worst image", db(q_soxr32.worst_image_db),
               db(q_soxr.worst_image_db) + " f64", q_soxr32.worst_image_db - q_soxr.worst_image_db, 0,
               true);
    bench::Row(name + ", libsoxr float32 output: SINAD", db(q_soxr32.sinad_db),
               db(q_soxr.sinad_db) + " f64", q_soxr.sinad_db - q_soxr32.sinad_db, 0, true);
    bench::Row(name + ", pass-band ripple (<= 0.9 Nyquist)", bench::Fmt("%.5f dB", q_ours.ripple_db),
               bench::Fmt("%.5f dB", q_soxr.ripple_db), bench::Ratio(q_ours.ripple_db, q_soxr.ripple_db),
               0, true);
    bench::Row(name + ", cost per output frame", bench::FmtRounds("%.1f ns", cost_ours),
               bench::FmtRounds("%.1f ns", cost_soxr), bench::Ratio(cost_ours, cost_soxr), 1.0, true);
  }
  std::printf("  (reference: libsoxr %s, SOXR_VHQ, float stereo in, float64 out for quality and\n"
              "   float32 out for cost, one thread; the \"dB behind\" ratio column is a difference\n"
              "   in dB; %d tones per conversion from 20 Hz to 0.49 x the input rate; cost is the\n"
              "   converting thread's CPU time, median of %d rounds taken in turns)\n",
              soxr_version(), static_cast<int>(bench::SweepTones(48000).size()), rounds);
  ours_device.Close();
  return bench::Finish("resampler_peer_bench");
}
