// The software mixer against OpenAL Soft, in one run, both rendering 48 kHz float stereo
// in 1024-frame blocks on the calling thread: ours through a stepping device, OpenAL
// Soft's through its loopback device (ALC_SOFT_loopback). The figure is the number of
// voices one core mixes in real time, from the rendering thread's processor time.
//
// The targeted row is a per-voice workload, the usual case in a game, where sounds start
// whenever they are triggered: 256 looping 16-bit stereo voices (quiet noise, one second
// each) whose rates cycle through 8, 11.025, 22.05, 32, 44.1, 48 and 96 kHz, each started
// in a block of its own, every voice's gain changed every 100 ms of its playing (so that
// in every block some voices ramp to new gains). It runs in both of our conversion
// settings, each in turns with OpenAL Soft at its best resampler (the highest-quality one
// the installed version offers, named in the row) and at its default one: the high
// setting's row against the best is targeted, the fast setting's against both (1.5 x the
// best, 1.0 x the default), and its worst image must lie at least as far down as the
// best's. Beside the speed, each side's
// worst image level over that workload: a sweep of tones at each of its rates, one voice
// at a time, through the same two mixers (bench/tone_sweep.h).
//
// Our mixer sums voices that stand at the same rate and phase of a conversion and filters
// them once (up to eight such conversions a block), unless their levels change in the
// block. In the per-voice workload that still happens where starts a block apart fall on
// the same phase (96 kHz voices always do, the others in three to five phases). For
// information, two rows bracket it: no two voices sharing a conversion (voice i at
// 44100 + i Hz, fixed gains, against OpenAL Soft's best resampler at the same pitches),
// and the shared-conversion case: 256 voices of one rate (44.1 kHz) started in the same
// block at fixed gains, which our mixer converts together, against OpenAL Soft's default
// resampler.
//
//   mixer_peer_bench [--rounds N] [--seconds S]   (rounds taken in turns; S of output each)
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_table.h"
#include "bench/looping_voices.h"
#include "bench/tone_sweep.h"
#include "platform/audio_library.h"
#include "platform/linux/audio/stepping_audio.h"
#include "sound/audio_device.h"
#include "sound/sound_system.h"

namespace {

constexpr uint32_t kOut = 48000;
constexpr int kVoices = 256;
constexpr uint32_t kBlock = 1024;
constexpr uint32_t kRates[] = {8000, 11025, 22050, 32000, 44100, 48000, 96000};
constexpr int kRateCount = 7;
constexpr uint32_t kGainPeriod = kOut / 10;  // output frames between gain changes

// Voice i's gain after its n-th change, in millibels: -6 and -9 dB in turn.
int32_t GainMb(int voice, uint64_t change) { return (voice + change) % 2 ? -600 : -900; }
float GainLinear(int voice, uint64_t change) {
  return static_cast<float>(std::pow(10.0, GainMb(voice, change) / 2000.0));
}

std::string openal_version = "?";

// One side of the comparison: a mixer with its voices playing, rendered on demand.
enum class Workload {
  PerVoice,  // the targeted one
  Distinct,  // voice i at 44100 + i Hz, started together, fixed gains
  Shared,    // every voice at 44.1 kHz, started together, fixed gains
};

class Side {
 public:
  virtual ~Side() = default;
  // Renders one block; false when the mixer failed.
  virtual bool Render(float* out) = 0;
  virtual void SetGain(int voice, uint64_t change) = 0;
  // After a block that took the output from `before` to `after` frames: the gains of the
  // voices whose 100 ms came round in it (voice i started at frame i x kBlock).
  void ChangeGains(uint64_t before, uint64_t after) {
    if (!changing_gains) return;
    for (int i = 0; i < kVoices; ++i) {
      const uint64_t start = static_cast<uint64_t>(i) * kBlock;
      if (after <= start) continue;
      const uint64_t change = (after - start) / kGainPeriod;
      if (change != (before > start ? (before - start) / kGainPeriod : 0)) SetGain(i, change);
    }
  }
  // True when every voice still plays.
  virtual bool AllPlaying() = 0;
  // Called before a side renders after another one did.
  virtual void Enter() {}
  bool ok = false;
  bool changing_gains = false;
  uint64_t rendered = 0;  // output frames since the first voice started
};

// Renders `seconds` of output, changing the gains every 100 ms of output; voices mixed in
// real time on one core, from the thread's processor time; NaN when the side failed.
double VoicesPerCore(Side& side, double seconds, int voices) {
  if (!side.ok) return bench::kFailed;
  side.Enter();
  const uint32_t blocks = static_cast<uint32_t>(seconds * kOut / kBlock);
  std::vector<float> out(2 * kBlock);
  double energy = 0;
  bool rendered = true;
  const double start = bench::ThreadCpu();
  for (uint32_t b = 0; b < blocks; ++b) {
    rendered = side.Render(out.data()) && rendered;
    side.rendered += kBlock;
    side.ChangeGains(side.rendered - kBlock, side.rendered);
    energy += std::fabs(out[0]) + std::fabs(out[2 * kBlock - 1]);
  }
  const double cpu = bench::ThreadCpu() - start;
  if (!rendered || energy == 0 || !side.AllPlaying() || cpu <= 0) return bench::kFailed;
  return voices * (static_cast<double>(blocks) * kBlock / kOut) / cpu;
}

// ---- ours --------------------------------------------------------------------------------

class Ours : public Side {
 public:
  Ours(Workload workload, uint32_t conversion) {
    LinuxAudioUseStepping(kOut);
    library_ = AudioLibraryLoad("DSOUND.DLL");
    AudioDeviceCreateFn create = library_ ? AudioLibraryEntry(library_, "DirectSoundCreate") : nullptr;
    if (!create || create(nullptr, &device_, nullptr) != AUDIO_OK) {
      device_ = nullptr;
      return;
    }
    std::vector<float> out(2 * kBlock);
    if (workload != Workload::PerVoice) {
      const WaveFormat f = WaveFormatOf(WAVE_FORMAT_PCM, 2, 44100, 16);
      voices_ = StartLoopingVoices(device_, f, QuietNoise(2 * 44100), kVoices, conversion);
      ok = voices_.size() == kVoices;
      if (workload == Workload::Distinct) {
        for (uint32_t i = 0; i < voices_.size(); ++i) ok = voices_[i]->SetFrequency(44100 + i) == AUDIO_OK && ok;
      }
      return;
    }
    changing_gains = true;
    for (int i = 0; i < kVoices; ++i) {
      const uint32_t rate = kRates[i % kRateCount];
      const WaveFormat f = WaveFormatOf(WAVE_FORMAT_PCM, 2, rate, 16);
      const std::vector<AudioBuffer*> one =
          StartLoopingVoices(device_, f, QuietNoise(2 * rate), 1, conversion);
      if (one.empty()) return;
      one[0]->SetCurrentPosition(static_cast<uint32_t>(i) * 997 % rate * f.nBlockAlign);
      one[0]->SetVolume(GainMb(i, 0));
      voices_.push_back(one[0]);
      if (!LinuxAudioStep(out.data(), kBlock)) return;  // the next voice starts a block later
      rendered += kBlock;
      ChangeGains(rendered - kBlock, rendered);
    }
    ok = true;
  }
  ~Ours() override {
    for (AudioBuffer* b : voices_) b->Release();
    if (device_) device_->Release();
    if (library_) AudioLibraryFree(library_);
  }
  bool Render(float* out) override { return LinuxAudioStep(out, kBlock); }
  void SetGain(int voice, uint64_t change) override {
    if (static_cast<size_t>(voice) < voices_.size()) voices_[voice]->SetVolume(GainMb(voice, change));
  }
  bool AllPlaying() override {
    for (AudioBuffer* b : voices_) {
      uint32_t status = 0;
      if (b->GetStatus(&status) != AUDIO_OK || !(status & AUDIO_STATUS_PLAYING)) return false;
    }
    return true;
  }

 private:
  AudioLibrary* library_ = nullptr;
  AudioDevice* device_ = nullptr;
  std::vector<AudioBuffer*> voices_;
};

// ---- OpenAL Soft -------------------------------------------------------------------------

LPALCLOOPBACKOPENDEVICESOFT al_open = nullptr;
LPALCRENDERSAMPLESSOFT al_render = nullptr;

bool OpenAlEntries() {
  if (bench::Broken("openal")) return false;
  al_open = reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(
      alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
  al_render = reinterpret_cast<LPALCRENDERSAMPLESSOFT>(
      alcGetProcAddress(nullptr, "alcRenderSamplesSOFT"));
  return al_open && al_render;
}

// A loopback device at 48 kHz float stereo with its context made current; false when not.
bool OpenLoopback(ALCdevice** device, ALCcontext** context, int stereo_sources) {
  *device = al_open ? al_open(nullptr) : nullptr;
  *context = nullptr;
  if (!*device) return false;
  const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT,
                               ALC_FLOAT_SOFT, ALC_FREQUENCY, static_cast<ALCint>(kOut),
                               ALC_MONO_SOURCES, 0, ALC_STEREO_SOURCES, stereo_sources, 0};
  *context = alcCreateContext(*device, attributes);
  if (!*context || !alcMakeContextCurrent(*context)) return false;
  if (const ALchar* version = alGetString(AL_VERSION)) openal_version = version;
  return true;
}

void CloseLoopback(ALCdevice* device, ALCcontext* context) {
  alcMakeContextCurrent(nullptr);
  if (context) alcDestroyContext(context);
  if (device) alcCloseDevice(device);
}

std::string ResamplerName(int index) {
  auto string_i = reinterpret_cast<LPALGETSTRINGISOFT>(alGetProcAddress("alGetStringiSOFT"));
  if (!string_i || index < 0) return "?";
  const ALchar* name = string_i(AL_RESAMPLER_NAME_SOFT, index);
  return name ? name : "?";
}

class OpenAl : public Side {
 public:
  // `resampler` < 0 keeps the default.
  OpenAl(Workload workload, int resampler) {
    if (!OpenLoopback(&device_, &context_, kVoices)) return;
    const bool per_voice = workload == Workload::PerVoice;
    changing_gains = per_voice;
    const int rates = per_voice ? kRateCount : 1;
    buffers_.resize(rates);
    alGenBuffers(rates, buffers_.data());
    for (int r = 0; r < rates; ++r) {
      const uint32_t rate = per_voice ? kRates[r] : 44100;
      const std::vector<int16_t> noise = QuietNoise(2 * rate);
      alBufferData(buffers_[r], AL_FORMAT_STEREO16, noise.data(),
                   static_cast<ALsizei>(noise.size() * 2), static_cast<ALsizei>(rate));
    }
    sources_.resize(kVoices);
    alGenSources(kVoices, sources_.data());
    if (alGetError() != AL_NO_ERROR) return;
    std::vector<float> out(2 * kBlock);
    for (int i = 0; i < kVoices; ++i) {
      const int r = per_voice ? i % kRateCount : 0;
      const uint32_t rate = per_voice ? kRates[r] : 44100;
      alSourcei(sources_[i], AL_BUFFER, static_cast<ALint>(buffers_[r]));
      alSourcei(sources_[i], AL_LOOPING, AL_TRUE);
      alSourcef(sources_[i], AL_GAIN, per_voice ? GainLinear(i, 0) : 0.5f);
      if (resampler >= 0) alSourcei(sources_[i], AL_SOURCE_RESAMPLER_SOFT, resampler);
      if (workload == Workload::Distinct) alSourcef(sources_[i], AL_PITCH, (44100.0f + i) / 44100.0f);
      alSourcePlay(sources_[i]);
      alSourcei(sources_[i], AL_SAMPLE_OFFSET, static_cast<ALint>(static_cast<uint32_t>(i) * 997 % rate));
      if (per_voice) {
        al_render(device_, out.data(), kBlock);  // the next voice starts a block later
        rendered += kBlock;
        ChangeGains(rendered - kBlock, rendered);
      }
    }
    ok = alGetError() == AL_NO_ERROR;
  }
  ~OpenAl() override {
    if (!device_) return;
    alcMakeContextCurrent(context_);
    if (!sources_.empty()) {
      alSourceStopv(kVoices, sources_.data());
      alDeleteSources(kVoices, sources_.data());
    }
    if (!buffers_.empty()) alDeleteBuffers(static_cast<ALsizei>(buffers_.size()), buffers_.data());
    CloseLoopback(device_, context_);
  }
  void Enter() override { alcMakeContextCurrent(context_); }
  bool Render(float* out) override {
    al_render(device_, out, kBlock);
    return alcGetError(device_) == ALC_NO_ERROR;
  }
  void SetGain(int voice, uint64_t change) override {
    if (static_cast<size_t>(voice) < sources_.size()) alSourcef(sources_[voice], AL_GAIN, GainLinear(voice, change));
  }
  bool AllPlaying() override {
    for (ALuint s : sources_) {
      ALint state = 0;
      alGetSourcei(s, AL_SOURCE_STATE, &state);
      if (state != AL_PLAYING) return false;
    }
    return alGetError() == AL_NO_ERROR;
  }

 private:
  ALCdevice* device_ = nullptr;
  ALCcontext* context_ = nullptr;
  std::vector<ALuint> buffers_;
  std::vector<ALuint> sources_;
};

// The number of resamplers OpenAL Soft offers; its last is its best (longest filter).
int ResamplerCount() {
  ALCdevice* device = nullptr;
  ALCcontext* context = nullptr;
  int count = -1;
  if (OpenLoopback(&device, &context, 1)) count = alGetInteger(AL_NUM_RESAMPLERS_SOFT);
  CloseLoopback(device, context);
  return count;
}

// ---- the tone sweeps ---------------------------------------------------------------------

// One float stereo voice of a tone through our mixer; the analysed stretch.
std::vector<double> OursTone(AudioDevice* device, uint32_t conversion, double rate, double hz) {
  const size_t out_frames = bench::SweepOutputFrames();
  const std::vector<float> input = bench::StereoTone(rate, hz, bench::SweepInputFrames(rate, kOut));
  const WaveFormat f = WaveFormatOf(WAVE_FORMAT_IEEE_FLOAT, 2, static_cast<uint32_t>(rate), 32);
  const uint32_t bytes = static_cast<uint32_t>(input.size() * sizeof(float));
  const AudioBufferDesc desc = AudioBufferDescribe(&f, bytes, SOUND_BUFFER_FLAGS);
  AudioBuffer* b = nullptr;
  if (device->CreateSoundBuffer(&desc, &b, nullptr) != AUDIO_OK) return {};
  if (b->SetConversion(conversion) != AUDIO_OK) {
    b->Release();
    return {};
  }
  void* region = nullptr;
  uint32_t got = 0;
  b->Lock(0, bytes, &region, &got, nullptr, nullptr, 0);
  std::memcpy(region, input.data(), got);
  b->Unlock(region, got, nullptr, 0);
  b->Play(0, 0, 0);
  std::vector<float> out(2 * out_frames);
  bool stepped = true;
  for (size_t done = 0; done < out_frames; done += kBlock) {
    stepped = LinuxAudioStep(out.data() + 2 * done, static_cast<uint32_t>(std::min<size_t>(kBlock, out_frames - done))) && stepped;
  }
  b->Release();
  return stepped ? bench::AnalysedStretch(out) : std::vector<double>{};
}

// One float stereo source of a tone through OpenAL Soft (its channels sent straight to the
// output's, so that the levels compare); the analysed stretch.
std::vector<double> OpenAlTone(int resampler, double rate, double hz) {
  ALCdevice* device = nullptr;
  ALCcontext* context = nullptr;
  std::vector<double> result;
  if (OpenLoopback(&device, &context, 1)) {
    const size_t out_frames = bench::SweepOutputFrames();
    const std::vector<float> input = bench::StereoTone(rate, hz, bench::SweepInputFrames(rate, kOut));
    ALuint buffer = 0, source = 0;
    alGenBuffers(1, &buffer);
    alBufferData(buffer, AL_FORMAT_STEREO_FLOAT32, input.data(),
                 static_cast<ALsizei>(input.size() * sizeof(float)), static_cast<ALsizei>(rate));
    alGenSources(1, &source);
    alSourcei(source, AL_BUFFER, static_cast<ALint>(buffer));
    alSourcei(source, AL_DIRECT_CHANNELS_SOFT, AL_TRUE);
    if (resampler >= 0) alSourcei(source, AL_SOURCE_RESAMPLER_SOFT, resampler);
    alSourcePlay(source);
    if (alGetError() == AL_NO_ERROR) {
      std::vector<float> out(2 * out_frames);
      for (size_t done = 0; done < out_frames; done += kBlock) {
        al_render(device, out.data() + 2 * done, static_cast<ALCsizei>(std::min<size_t>(kBlock, out_frames - done)));
      }
      result = bench::AnalysedStretch(out);
    }
    alSourceStop(source);
    alDeleteSources(1, &source);
    alDeleteBuffers(1, &buffer);
  }
  CloseLoopback(device, context);
  return result;
}

// The worst image over the workload's rates (48 kHz, unconverted, has none), and where.
struct WorstImage {
  double db = bench::kFailed;
  double tone = 0, rate = 0;
};

WorstImage WorstOverRates(const bench::ToneConverter& convert, const char* name) {
  WorstImage worst;
  for (uint32_t rate : kRates) {
    if (rate == kOut) continue;
    const bench::SweepQuality q = bench::Sweep(convert, rate, kOut, name);
    if (!q.Ok()) return {};
    if (!(q.worst_image_db <= worst.db)) worst = {q.worst_image_db, q.worst_image_tone, double(rate)};
  }
  return worst;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = bench::kMinRounds;
  double seconds = 2.0;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--rounds")) rounds = std::max(bench::kMinRounds, std::atoi(argv[i + 1]));
    if (!std::strcmp(argv[i], "--seconds")) seconds = std::max(0.5, std::atof(argv[i + 1]));
  }
  LinuxAudioUseStepping(kOut);
  const bool have_openal = OpenAlEntries();
  const int count = have_openal ? ResamplerCount() : -1;
  const int best = count > 0 ? count - 1 : -1;
  std::string best_name = "?", default_name = "?";
  if (have_openal) {
    ALCdevice* device = nullptr;
    ALCcontext* context = nullptr;
    if (OpenLoopback(&device, &context, 1)) {
      best_name = ResamplerName(best);
      default_name = ResamplerName(alGetInteger(AL_DEFAULT_RESAMPLER_SOFT));
    }
    CloseLoopback(device, context);
  }

  // Each workload on its mixers at once, rendered in turns.
  bench::Rounds ours, al_best, al_default, ours_fast, al_best_fast, al_default_fast,
      ours_distinct, al_distinct, ours_shared, al_shared;
  // (One of our sides at a time: they share the stepping output.)
  auto in_turns = [&](Workload workload, uint32_t conversion, bench::Rounds* mine,
                      std::vector<std::pair<int, bench::Rounds*>> peers) {
    Ours ours_side(workload, conversion);
    std::vector<std::unique_ptr<OpenAl>> sides;
    for (const auto& peer : peers) {
      sides.push_back(have_openal && peer.first != -2 ? std::make_unique<OpenAl>(workload, peer.first) : nullptr);
    }
    for (int round = 0; round < rounds; ++round) {
      mine->Add(VoicesPerCore(ours_side, seconds, kVoices));
      for (size_t p = 0; p < peers.size(); ++p) {
        peers[p].second->Add(sides[p] ? VoicesPerCore(*sides[p], seconds, kVoices) : bench::kFailed);
      }
    }
  };
  const int best_or_none = best >= 0 ? best : -2;
  const uint32_t high = AUDIO_CONVERSION_HIGH;
  in_turns(Workload::PerVoice, high, &ours, {{best_or_none, &al_best}, {-1, &al_default}});
  in_turns(Workload::PerVoice, AUDIO_CONVERSION_FAST, &ours_fast,
           {{best_or_none, &al_best_fast}, {-1, &al_default_fast}});
  in_turns(Workload::Distinct, high, &ours_distinct, {{best_or_none, &al_distinct}});
  in_turns(Workload::Shared, high, &ours_shared, {{-1, &al_shared}});

  // The image levels over the workload's rates.
  WorstImage image_ours, image_fast, image_best, image_default;
  {
    AudioLibrary* library = AudioLibraryLoad("DSOUND.DLL");
    AudioDeviceCreateFn create = library ? AudioLibraryEntry(library, "DirectSoundCreate") : nullptr;
    AudioDevice* device = nullptr;
    if (create && create(nullptr, &device, nullptr) == AUDIO_OK) {
      image_ours = WorstOverRates([&](double rate, double hz) {
        return OursTone(device, AUDIO_CONVERSION_HIGH, rate, hz);
      }, "ours");
      image_fast = WorstOverRates([&](double rate, double hz) {
        return OursTone(device, AUDIO_CONVERSION_FAST, rate, hz);
      }, "ours-fast");
      device->Release();
    }
    if (library) AudioLibraryFree(library);
  }
  if (have_openal && best >= 0) {
    image_best = WorstOverRates([&](double rate, double hz) { return OpenAlTone(best, rate, hz); }, "openal-best");
    image_default = WorstOverRates([&](double rate, double hz) { return OpenAlTone(-1, rate, hz); }, "openal-default");
  }

  // "1.1 ALSOFT 1.19.1" names the library's version last.
  const std::string version = openal_version.substr(openal_version.rfind(' ') + 1);
  const std::string peer = "OpenAL Soft " + version;
  bench::Heading();
  bench::Row("mixer per-voice / " + peer + " best (" + best_name + ")", bench::FmtRounds("%.0f", ours),
             bench::FmtRounds("%.0f", al_best), bench::Ratio(ours, al_best), 1.5, false);
  bench::Row("mixer per-voice / " + peer + " default (" + default_name + ")",
             bench::FmtRounds("%.0f", ours), bench::FmtRounds("%.0f", al_default),
             bench::Ratio(ours, al_default), 0, false);
  bench::Row("mixer per-voice, fast / " + peer + " best (" + best_name + ")",
             bench::FmtRounds("%.0f", ours_fast), bench::FmtRounds("%.0f", al_best_fast),
             bench::Ratio(ours_fast, al_best_fast), 1.5, false);
  bench::Row("mixer per-voice, fast / " + peer + " default (" + default_name + ")",
             bench::FmtRounds("%.0f", ours_fast), bench::FmtRounds("%.0f", al_default_fast),
             bench::Ratio(ours_fast, al_default_fast), 1.0, false);
  auto db = [](double v) { return bench::FmtSigned("%.1f dB", v); };
  bench::DbBehindRow("mixer per-voice, fast, worst image, dB behind best", db(image_fast.db),
                     db(image_best.db), image_fast.db - image_best.db, 0.0);
  bench::Row("mixer per-voice, worst image, dB behind best", db(image_ours.db), db(image_best.db),
             image_ours.db - image_best.db, 0, true);
  bench::Row("mixer per-voice, worst image, dB behind default", db(image_ours.db),
             db(image_default.db), image_ours.db - image_default.db, 0, true);
  bench::Row("mixer, no shared conversion (44100+i Hz) / best", bench::FmtRounds("%.0f", ours_distinct),
             bench::FmtRounds("%.0f", al_distinct), bench::Ratio(ours_distinct, al_distinct), 0, false);
  bench::Row("mixer, all share one conversion / default", bench::FmtRounds("%.0f", ours_shared),
             bench::FmtRounds("%.0f", al_shared), bench::Ratio(ours_shared, al_shared), 0, false);
  std::printf("  (voices one core mixes in real time: %d rendered, the rendering thread's CPU time\n"
              "   over %.1f s of output, median of %d rounds in turns; %s (%s), best resampler \"%s\",\n"
              "   default \"%s\"; worst images, relative to their tones: ours %.0f Hz from %.0f Hz,\n"
              "   ours fast %.0f Hz from %.0f Hz, best %.0f Hz from %.0f Hz, default %.0f Hz from\n"
              "   %.0f Hz; image ratios are differences in dB)\n",
              kVoices, seconds, rounds, peer.c_str(), openal_version.c_str(), best_name.c_str(), default_name.c_str(),
              image_ours.tone, image_ours.rate, image_fast.tone, image_fast.rate, image_best.tone, image_best.rate,
              image_default.tone, image_default.rate);
  return bench::Finish("mixer_peer_bench");
}
