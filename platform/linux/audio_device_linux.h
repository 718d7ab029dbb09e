#pragma once
// The Linux audio device: creates the mixer's sound buffers; owns the output.
#include <atomic>
#include <memory>
#include "platform/linux/sdl_output.h"
#include "platform/linux/software_mixer.h"
#include "sound/audio_device.h"

class LinuxAudioDevice final : public AudioDevice {
 public:
  // `output` is null for a stepping device.
  LinuxAudioDevice(std::shared_ptr<SoftwareMixer> mixer, std::shared_ptr<SdlOutput> output);

  int32_t SetCooperativeLevel(void* window, uint32_t level) override;
  int32_t CreateSoundBuffer(const AudioBufferDesc* desc, AudioBuffer** buffer,
                            void* outer) override;
  int32_t DuplicateSoundBuffer(AudioBuffer* original, AudioBuffer** duplicate) override;
  // The last release drains and closes the output.
  uint32_t Release() override;

 private:
  ~LinuxAudioDevice() override;

  std::shared_ptr<SoftwareMixer> mixer_;
  std::shared_ptr<SdlOutput> output_;
  std::atomic<uint32_t> references_{1};
};
