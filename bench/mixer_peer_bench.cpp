// The software mixer against OpenAL Soft, in one run: the same number of looping 44.1 kHz
// stereo 16-bit voices mixed to 48 kHz float stereo on one core, ours through a stepping
// device, OpenAL Soft's through its loopback device (ALC_SOFT_loopback), both rendered in
// 1024-frame blocks by the calling thread. The figure is the number of such voices one
// core mixes in real time. OpenAL Soft is measured with its default resampler (what an
// application gets) and, for information, with its best one.
//
// Our mixer filters voices that share a conversion together (all of these do: one rate,
// started together). For information, a second pair of figures gives every voice a rate
// of its own (44100 + i Hz, and the same pitches for OpenAL Soft), where no two voices
// share a filter.
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_table.h"
#include "bench/looping_voices.h"
#include "platform/audio_library.h"
#include "platform/linux/audio/stepping_audio.h"
#include "sound/audio_device.h"
#include "sound/sound_system.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string openal_version;

constexpr uint32_t kOut = 48000;
constexpr uint32_t kIn = 44100;
constexpr int kVoices = 256;
constexpr uint32_t kBlock = 1024;
constexpr uint32_t kBlocks = 3 * kOut / kBlock;  // three seconds of output

// Voices mixed in real time on one core, from the time to render kBlocks blocks.
double RealTimeVoices(double seconds) {
  const double played = static_cast<double>(kBlocks) * kBlock / kOut;
  return seconds > 0 ? kVoices * played / seconds : -1.0;
}

// Every voice at its own rate when `spread`: 44100 + i Hz for voice i.
double Ours(const std::vector<int16_t>& noise, bool spread) {
  AudioLibrary* library = AudioLibraryLoad("DSOUND.DLL");
  AudioDeviceCreateFn create = library ? AudioLibraryEntry(library, "DirectSoundCreate") : nullptr;
  AudioDevice* device = nullptr;
  if (!create || create(nullptr, &device, nullptr) != AUDIO_OK) return -1.0;
  const WaveFormat f = WaveFormatOf(WAVE_FORMAT_PCM, 2, kIn, 16);
  const std::vector<AudioBuffer*> voices = StartLoopingVoices(device, f, noise, kVoices);
  if (voices.empty()) return -1.0;
  if (spread) {
    for (uint32_t i = 0; i < voices.size(); ++i) voices[i]->SetFrequency(kIn + i);
  }
  std::vector<float> out(2 * kBlock);
  for (int i = 0; i < 20; ++i) LinuxAudioStep(out.data(), kBlock);  // warm up
  const auto start = Clock::now();
  for (uint32_t i = 0; i < kBlocks; ++i) LinuxAudioStep(out.data(), kBlock);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (AudioBuffer* b : voices) b->Release();
  device->Release();
  AudioLibraryFree(library);
  return RealTimeVoices(seconds);
}

// OpenAL Soft through its loopback device; `resampler` < 0 keeps the default. Fills in
// the resampler's name.
double OpenAl(const std::vector<int16_t>& noise, int resampler, std::string* name,
              bool spread = false) {
  auto open = reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(
      alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
  auto render = reinterpret_cast<LPALCRENDERSAMPLESSOFT>(
      alcGetProcAddress(nullptr, "alcRenderSamplesSOFT"));
  if (!open || !render) return -1.0;
  ALCdevice* device = open(nullptr);
  if (!device) return -1.0;
  const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT,
                               ALC_FLOAT_SOFT, ALC_FREQUENCY, static_cast<ALCint>(kOut),
                               ALC_MONO_SOURCES, 0, ALC_STEREO_SOURCES, kVoices, 0};
  ALCcontext* context = alcCreateContext(device, attributes);
  if (!context || !alcMakeContextCurrent(context)) {
    alcCloseDevice(device);
    return -1.0;
  }
  auto string_i = reinterpret_cast<LPALGETSTRINGISOFT>(alGetProcAddress("alGetStringiSOFT"));
  const ALint chosen = resampler >= 0 ? resampler : alGetInteger(AL_DEFAULT_RESAMPLER_SOFT);
  if (string_i) *name = reinterpret_cast<const char*>(string_i(AL_RESAMPLER_NAME_SOFT, chosen));
  if (const ALchar* version = alGetString(AL_VERSION)) openal_version = version;
  ALuint buffer = 0;
  alGenBuffers(1, &buffer);
  alBufferData(buffer, AL_FORMAT_STEREO16, noise.data(), static_cast<ALsizei>(noise.size() * 2),
               static_cast<ALsizei>(kIn));
  std::vector<ALuint> sources(kVoices);
  alGenSources(kVoices, sources.data());
  double result = -1.0;
  if (alGetError() == AL_NO_ERROR) {
    for (int i = 0; i < kVoices; ++i) {
      alSourcei(sources[i], AL_BUFFER, static_cast<ALint>(buffer));
      alSourcei(sources[i], AL_LOOPING, AL_TRUE);
      alSourcef(sources[i], AL_GAIN, 0.5f);
      if (resampler >= 0) alSourcei(sources[i], AL_SOURCE_RESAMPLER_SOFT, resampler);
      if (spread) alSourcef(sources[i], AL_PITCH, static_cast<float>(kIn + i) / kIn);
      alSourcePlay(sources[i]);
      alSourcei(sources[i], AL_SAMPLE_OFFSET, i * 997 % static_cast<int>(kIn));
    }
    std::vector<float> out(2 * kBlock);
    for (int i = 0; i < 20; ++i) render(device, out.data(), kBlock);  // warm up
    ALint playing = 0;
    alGetSourcei(sources[kVoices - 1], AL_SOURCE_STATE, &playing);
    const auto start = Clock::now();
    for (uint32_t i = 0; i < kBlocks; ++i) render(device, out.data(), kBlock);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (playing == AL_PLAYING && alGetError() == AL_NO_ERROR) result = RealTimeVoices(seconds);
    alSourceStopv(kVoices, sources.data());
    alDeleteSources(kVoices, sources.data());
  }
  alDeleteBuffers(1, &buffer);
  alcMakeContextCurrent(nullptr);
  alcDestroyContext(context);
  alcCloseDevice(device);
  return result;
}

// The index of OpenAL Soft's resampler with the longest filter (the last one it lists).
int BestResampler() {
  auto open = reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(
      alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
  ALCdevice* device = open ? open(nullptr) : nullptr;
  if (!device) return -1;
  const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT,
                               ALC_FLOAT_SOFT, ALC_FREQUENCY, static_cast<ALCint>(kOut), 0};
  ALCcontext* context = alcCreateContext(device, attributes);
  int best = -1;
  if (context && alcMakeContextCurrent(context)) best = alGetInteger(AL_NUM_RESAMPLERS_SOFT) - 1;
  alcMakeContextCurrent(nullptr);
  if (context) alcDestroyContext(context);
  alcCloseDevice(device);
  return best;
}

double BestOf(double a, double b) { return a > b ? a : b; }

}  // namespace

int main() {
  LinuxAudioUseStepping(kOut);
  // One second of noise, the same for both.
  const std::vector<int16_t> noise = QuietNoise(2 * kIn);
  const int best = BestResampler();
  double ours = -1, theirs = -1, theirs_best = -1, ours_spread = -1, theirs_spread = -1;
  std::string default_name = "?", best_name = "?";
  for (int round = 0; round < 3; ++round) {  // interleaved, best of each
    ours = BestOf(ours, Ours(noise, false));
    theirs = BestOf(theirs, OpenAl(noise, -1, &default_name));
    ours_spread = BestOf(ours_spread, Ours(noise, true));
    theirs_spread = BestOf(theirs_spread, OpenAl(noise, -1, &default_name, true));
    if (best >= 0) theirs_best = BestOf(theirs_best, OpenAl(noise, best, &best_name));
  }
  bench::Row("mixer, 44.1k stereo voices / OpenAL Soft", bench::Fmt("%.0f", ours),
             bench::Fmt("%.0f", theirs), bench::Ratio(ours, theirs), 1.5, false);
  bench::Row("mixer, same / OpenAL Soft, best resampler", bench::Fmt("%.0f", ours),
             bench::Fmt("%.0f", theirs_best), bench::Ratio(ours, theirs_best), 0, false);
  bench::Row("mixer, every voice its own rate / OpenAL Soft", bench::Fmt("%.0f", ours_spread),
             bench::Fmt("%.0f", theirs_spread), bench::Ratio(ours_spread, theirs_spread), 0, false);
  std::printf("  (voices one core mixes in real time, %d rendered; OpenAL Soft %s, default resampler "
              "\"%s\", best \"%s\")\n",
              kVoices, openal_version.c_str(), default_name.c_str(),
              best_name.c_str());
  return bench::misses == 0 ? 0 : 1;
}
