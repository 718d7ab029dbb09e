// Mixing cost of the software mixer: nanoseconds per voice-frame for voices at the
// output rate and for 44.1 kHz voices converted to 48 kHz, how many voices one core
// mixes in real time, and the CPU share of 256 voices. Prints ratios to the targets.
// Timed as the rendering thread's processor time; exits non-zero when a measurement failed.
//
//   mixer_bench [--converted-stereo-only]   (only the 44.1 kHz stereo case, for load_bench)
#include <cmath>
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

constexpr uint32_t kOutputRate = 48000;
constexpr uint32_t kVoices = 256;
constexpr uint32_t kBlock = 1024;
constexpr double kTargetNsPerVoiceFrame = 20.0;
constexpr double kTargetVoices = 256.0;
constexpr double kTargetShare = 0.25;

double MeasureNsPerVoiceFrame(AudioDevice* device, uint32_t rate, uint16_t channels) {
  const WaveFormat f = WaveFormatOf(WAVE_FORMAT_PCM, channels, rate, 16);
  // One second, looped.
  const std::vector<AudioBuffer*> voices =
      StartLoopingVoices(device, f, QuietNoise(static_cast<size_t>(rate) * channels), kVoices);
  if (voices.empty()) return -1.0;
  std::vector<float> out(2 * kBlock);
  for (int i = 0; i < 20; ++i) LinuxAudioStep(out.data(), kBlock);  // warm up
  const uint32_t blocks = 3 * kOutputRate / kBlock;                 // three seconds of output
  bool stepped = true;
  const double start = bench::ThreadCpu();
  for (uint32_t i = 0; i < blocks; ++i) stepped = LinuxAudioStep(out.data(), kBlock) && stepped;
  const double ns = 1e9 * (bench::ThreadCpu() - start);
  for (AudioBuffer* b : voices) b->Release();
  if (!stepped || !(ns > 0)) return -1.0;
  return ns / (static_cast<double>(blocks) * kBlock * kVoices);
}

bool failed = false;

void Report(const char* name, double ns) {
  if (!(ns > 0)) {
    std::printf("%-34s failed\n", name);
    failed = true;
    return;
  }
  const double realtime_voices = 1e9 / (ns * kOutputRate);
  const double share = kVoices * kOutputRate * ns / 1e9;
  std::printf("%-34s %7.2f ns/voice-frame (target <= %.0f, ratio %.2f)\n", name, ns,
              kTargetNsPerVoiceFrame, ns / kTargetNsPerVoiceFrame);
  std::printf("%-34s %7.0f voices in real time on one core (target >= %.0f, ratio %.2f)\n", "",
              realtime_voices, kTargetVoices, realtime_voices / kTargetVoices);
  std::printf("%-34s %6.1f %% of one core for %u voices (target <= %.0f %%, ratio %.2f)\n", "",
              100.0 * share, kVoices, 100.0 * kTargetShare, share / kTargetShare);
}

}  // namespace

int main(int argc, char** argv) {
  const bool only_converted_stereo = argc > 1 && std::string(argv[1]) == "--converted-stereo-only";
  LinuxAudioUseStepping(kOutputRate);
  AudioLibrary* library = AudioLibraryLoad("DSOUND.DLL");
  AudioDeviceCreateFn create = library ? AudioLibraryEntry(library, "DirectSoundCreate") : nullptr;
  AudioDevice* device = nullptr;
  if (!create || create(nullptr, &device, nullptr) != AUDIO_OK) {
    std::printf("no mixer\n");
    return 1;
  }
  std::printf("software mixer, %u looping 16-bit voices mixed to %u Hz float stereo, %u-frame blocks\n",
              kVoices, kOutputRate, kBlock);
  if (!only_converted_stereo) Report("48 kHz stereo (no conversion)", MeasureNsPerVoiceFrame(device, 48000, 2));
  Report("44.1 kHz stereo (converted)", MeasureNsPerVoiceFrame(device, 44100, 2));
  if (!only_converted_stereo) {
    Report("44.1 kHz mono (converted)", MeasureNsPerVoiceFrame(device, 44100, 1));
    Report("22.05 kHz stereo (converted)", MeasureNsPerVoiceFrame(device, 22050, 2));
  }
  device->Release();
  AudioLibraryFree(library);
  return failed ? 1 : 0;
}
