// The mixer's sample-rate conversion against libsoxr at its very-high quality (SOXR_VHQ),
// in one run: passband flatness, rejection of images (44.1 -> 48 kHz, 22.05 -> 48 kHz) and
// of aliases (96 -> 48 kHz), and the cost per output frame.
//
// Ours is driven through a stepping device: one 32-bit float stereo buffer at the input
// rate, played once and rendered to 48 kHz float stereo. libsoxr converts the same float
// stereo input. Both outputs are analysed alike, under a Kaiser window whose side lobes
// lie far below what is measured:
//   flatness   the largest deviation of a tone's level from its input level, for tones
//              up to 20 kHz (up to 0.45 of the lower rate for 22.05 kHz input);
//   rejection  for tones in the passband: the tone's power against everything else the
//              output holds (images, aliases, noise), the worst tone counting; for tones
//              above the output's Nyquist frequency (96 kHz input): the input tone's power
//              against what comes out anywhere in the output band;
//   cost       processor time to convert 10 s of input, per output frame, one thread
//              each, the best of five rounds taken in turns; ours from the start of
//              playback (the making and filling of the sound's buffer is its upload, not
//              its conversion), libsoxr's from the making of the converter.
#include <soxr.h>

#include <algorithm>
#include <ctime>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_table.h"
#include "bench/tone_analysis.h"
#include "platform/audio_library.h"
#include "platform/linux/audio/stepping_audio.h"
#include "sound/audio_device.h"
#include "sound/sound_system.h"

namespace {

// Processor time of this thread, in nanoseconds: the conversions run on it alone (ours
// renders in LinuxAudioStep, libsoxr is told to use one thread), and time the machine gives
// to other work while one runs is not counted against it.
double ThreadNanoseconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

constexpr uint32_t kOut = 48000;
constexpr size_t kWindow = 65536;  // output frames analysed
constexpr size_t kSkip = 16384;    // output frames let go by before them
constexpr double kAmplitude = 0.5;

AudioDevice* device = nullptr;

std::vector<float> Tone(uint32_t rate, double hz, size_t frames) {
  std::vector<float> pcm(2 * frames);
  for (size_t i = 0; i < frames; ++i) {
    const float v = static_cast<float>(kAmplitude * std::sin(2.0 * M_PI * hz * static_cast<double>(i) / rate));
    pcm[2 * i] = v;
    pcm[2 * i + 1] = v;
  }
  return pcm;
}

// Our conversion: the input as a float stereo buffer of the stepping device, rendered.
// `ns`, when given, receives the time of the conversion proper: from the start of playback
// to the last output frame, without the making and filling of the buffer, which is the
// upload of a sound and not its conversion.
std::vector<float> OursConvert(const std::vector<float>& input, uint32_t rate, size_t out_frames,
                               double* ns) {
  const WaveFormat f = WaveFormatOf(WAVE_FORMAT_IEEE_FLOAT, 2, rate, 32);
  const uint32_t bytes = static_cast<uint32_t>(input.size() * sizeof(float));
  const AudioBufferDesc desc = AudioBufferDescribe(&f, bytes, SOUND_BUFFER_FLAGS);
  AudioBuffer* b = nullptr;
  std::vector<float> out(2 * out_frames);
  if (device->CreateSoundBuffer(&desc, &b, nullptr) != AUDIO_OK) return {};
  void* region = nullptr;
  uint32_t got = 0;
  b->Lock(0, bytes, &region, &got, nullptr, nullptr, 0);
  std::memcpy(region, input.data(), got);
  b->Unlock(region, got, nullptr, 0);
  const double start = ThreadNanoseconds();
  b->Play(0, 0, 0);
  for (size_t done = 0; done < out_frames;) {
    const uint32_t block = static_cast<uint32_t>(std::min<size_t>(1024, out_frames - done));
    LinuxAudioStep(out.data() + 2 * done, block);
    done += block;
  }
  if (ns) *ns = ThreadNanoseconds() - start;
  b->Release();
  return out;
}

soxr_t SoxrCreate(uint32_t rate) {
  soxr_error_t error = nullptr;
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  soxr_t s = soxr_create(rate, kOut, 2, &error, &io, &quality, &runtime);
  return error ? nullptr : s;
}

// libsoxr's conversion of the same input, fed in pieces of 1024 input frames. `ns`, when
// given, receives the time from the making of the converter to its last output frame.
std::vector<float> SoxrConvert(const std::vector<float>& input, uint32_t rate, size_t out_frames,
                               double* ns) {
  std::vector<float> out(2 * out_frames);
  // The input from a copy made just before, as ours reads it from the buffer it was just
  // copied into: both then find it in the same place in the caches.
  std::vector<float> copy(input.size());
  std::memcpy(copy.data(), input.data(), input.size() * sizeof(float));
  const double start = ThreadNanoseconds();
  soxr_t s = SoxrCreate(rate);
  if (!s) return {};
  const size_t in_frames = input.size() / 2;
  size_t in_at = 0, out_at = 0;
  while (out_at < out_frames) {
    const size_t piece = std::min<size_t>(1024, in_frames - in_at);
    size_t used = 0, made = 0;
    soxr_process(s, piece ? copy.data() + 2 * in_at : nullptr, piece, &used,
                 out.data() + 2 * out_at, out_frames - out_at, &made);
    in_at += used;
    out_at += made;
    if (piece == 0 && made == 0) break;
  }
  soxr_delete(s);
  if (ns) *ns = ThreadNanoseconds() - start;
  return out;
}

using Converter = std::vector<float> (*)(const std::vector<float>&, uint32_t, size_t, double*);

// The left channel of the analysed stretch of a conversion of a tone.
std::vector<double> Converted(Converter convert, uint32_t rate, double hz) {
  const size_t out_frames = kSkip + kWindow + 4096;
  const size_t in_frames = out_frames * rate / kOut + 4096;
  const std::vector<float> out = convert(Tone(rate, hz, in_frames), rate, out_frames, nullptr);
  std::vector<double> left(kWindow);
  if (out.size() < 2 * (kSkip + kWindow)) return {};
  for (size_t i = 0; i < kWindow; ++i) left[i] = out[2 * (kSkip + i)];
  return left;
}

// The windowed power of the input tone itself, as it would look at the output rate.
double ReferencePower(double hz) {
  std::vector<double> tone(kWindow);
  for (size_t i = 0; i < kWindow; ++i) tone[i] = kAmplitude * std::sin(2.0 * M_PI * hz * static_cast<double>(i) / kOut);
  return bench::Measure(bench::PowerSpectrum(tone), hz, kOut).tone;
}

struct Quality {
  double flatness_db = 0;   // largest |level deviation| in the passband
  double rejection_db = 1e9;  // worst tone
};

Quality Analyse(Converter convert, uint32_t rate) {
  Quality q;
  const double lower = std::min<double>(rate, kOut);
  const double passband = lower >= 44100 ? 20000.0 : 0.45 * lower;
  std::vector<double> tones;
  for (double hz = 50; hz < passband; hz *= 2) tones.push_back(hz);
  tones.push_back(0.5 * passband);
  tones.push_back(0.9 * passband);
  tones.push_back(passband);
  for (double hz : tones) {
    const std::vector<double> out = Converted(convert, rate, hz);
    if (out.empty()) return {-1, -1};
    const bench::TonePower p = bench::Measure(bench::PowerSpectrum(out), hz, kOut);
    q.flatness_db = std::max(q.flatness_db, std::fabs(10 * std::log10(p.tone / ReferencePower(hz))));
    if (std::getenv("RESAMPLER_VERBOSE")) {
      std::printf("    %s %u Hz, tone %.0f Hz: level %+.4f dB, rest %.1f dB below\n",
                  convert == OursConvert ? "ours" : "soxr", rate, hz,
                  10 * std::log10(p.tone / ReferencePower(hz)), 10 * std::log10(p.tone / p.rest));
    }
    q.rejection_db = std::min(q.rejection_db, 10 * std::log10(p.tone / std::max(p.rest, 1e-300)));
  }
  if (rate > kOut) {
    // Tones the output cannot hold, between its Nyquist frequency and the input's:
    // whatever comes out of them is alias.
    for (double nyquist : {0.52, 0.6, 0.8, 0.95}) {
      const double hz = nyquist * rate / 2.0;
      if (hz <= kOut / 2.0) continue;
      const std::vector<double> out = Converted(convert, rate, hz);
      if (out.empty()) return {-1, -1};
      const std::vector<double> power = bench::PowerSpectrum(out);
      double all = 0;
      for (size_t i = bench::kToneBins; i < power.size(); ++i) all += power[i];
      if (std::getenv("RESAMPLER_VERBOSE")) {
        std::printf("    %s %u Hz, tone %.0f Hz: alias %.1f dB below\n", convert == OursConvert ? "ours" : "soxr",
                    rate, hz, 10 * std::log10(ReferencePower(1000.0) / std::max(all, 1e-300)));
      }
      q.rejection_db = std::min(q.rejection_db, 10 * std::log10(ReferencePower(1000.0) / std::max(all, 1e-300)));
    }
  }
  return q;
}

// Nanoseconds per output frame to convert 10 s of stereo input, ours and libsoxr's, each
// the best of five rounds taken in turns, so that a change in the machine's speed during
// the run weighs on both alike.
struct Costs {
  double ours = -1;
  double soxr = -1;
};
Costs Cost(uint32_t rate) {
  const size_t out_frames = 10 * kOut;
  const std::vector<float> input = Tone(rate, 997.0, out_frames * rate / kOut + 4096);
  Costs best;
  for (int round = 0; round < 5; ++round) {
    for (Converter convert : {OursConvert, SoxrConvert}) {
      double ns = 0;
      if (convert(input, rate, out_frames, &ns).empty()) return {};
      double& slot = convert == OursConvert ? best.ours : best.soxr;
      const double per_frame = ns / static_cast<double>(out_frames);
      if (slot < 0 || per_frame < slot) slot = per_frame;
    }
  }
  return best;
}

}  // namespace

int main() {
  LinuxAudioUseStepping(kOut);
  AudioLibrary* library = AudioLibraryLoad("DSOUND.DLL");
  AudioDeviceCreateFn create = library ? AudioLibraryEntry(library, "DirectSoundCreate") : nullptr;
  if (!create || create(nullptr, &device, nullptr) != AUDIO_OK) {
    std::printf("resampler_peer_bench: no stepping device\n");
    return 1;
  }
  for (uint32_t rate : {44100u, 22050u, 96000u}) {
    const Quality ours = Analyse(OursConvert, rate);
    const Quality soxr = Analyse(SoxrConvert, rate);
    const Costs cost = Cost(rate);
    const double ours_cost = cost.ours, soxr_cost = cost.soxr;
    const std::string name = rate == 44100 ? "44.1" : rate == 22050 ? "22.05" : "96";
    const std::string kind = rate > kOut ? "alias" : "image";
    bench::Row(("resampler " + name + "->48k, " + kind + " rejection, dB behind").c_str(),
               bench::Fmt("%.1f dB", ours.rejection_db), bench::Fmt("%.1f dB", soxr.rejection_db),
               soxr.rejection_db - ours.rejection_db < 0 ? 0.0 : soxr.rejection_db - ours.rejection_db,
               6.0, true);
    bench::Row(("resampler " + name + "->48k, passband ripple").c_str(),
               bench::Fmt("%.4f dB", ours.flatness_db), bench::Fmt("%.4f dB", soxr.flatness_db),
               bench::Ratio(ours.flatness_db, soxr.flatness_db), 0, true);
    bench::Row(("resampler " + name + "->48k, cost per output frame").c_str(),
               bench::Fmt("%.1f ns", ours_cost), bench::Fmt("%.1f ns", soxr_cost),
               bench::Ratio(ours_cost, soxr_cost), 1.0, true);
  }
  std::printf("  (reference: libsoxr %s, SOXR_VHQ, float stereo, one thread; the \"dB behind\" ratio column is a difference in dB)\n",
              soxr_version());
  device->Release();
  AudioLibraryFree(library);
  return bench::misses == 0 ? 0 : 1;
}
