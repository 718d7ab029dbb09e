// Mixing cost of the software mixer: nanoseconds per voice-frame for voices at the
// output rate and for 44.1 kHz voices converted to 48 kHz, how many voices one core
// mixes in real time, and the CPU share of 256 voices. Prints ratios to the targets.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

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
  const auto start = std::chrono::steady_clock::now();
  for (uint32_t i = 0; i < blocks; ++i) LinuxAudioStep(out.data(), kBlock);
  const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  for (AudioBuffer* b : voices) b->Release();
  return ns / (static_cast<double>(blocks) * kBlock * kVoices);
}

void Report(const char* name, double ns) {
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

int main() {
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
  Report("48 kHz stereo (no conversion)", MeasureNsPerVoiceFrame(device, 48000, 2));
  Report("44.1 kHz stereo (converted)", MeasureNsPerVoiceFrame(device, 44100, 2));
  Report("44.1 kHz mono (converted)", MeasureNsPerVoiceFrame(device, 44100, 1));
  Report("22.05 kHz stereo (converted)", MeasureNsPerVoiceFrame(device, 22050, 2));
  device->Release();
  AudioLibraryFree(library);
  return 0;
}
