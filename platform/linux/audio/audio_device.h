#pragma once
// The Linux audio device: owns the output and the mixer it plays, and creates the sound
// buffers the mixer reads.
#include <atomic>
#include <memory>
#include "mixer/software_mixer.h"
#include "platform/linux/audio/audio_output.h"
#include "sound/audio_device.h"

// What the device's buffers share with it: they may outlive the device's last reference,
// so they hold this rather than the device.
struct AudioDeviceCore {
  std::shared_ptr<SoftwareMixer> mixer;
  std::shared_ptr<AudioOutput> output;
};

class LinuxAudioDevice final : public AudioDevice {
 public:
  // Creates the mixer at the output's rate and starts the output with it. Null when
  // memory runs out.
  static LinuxAudioDevice* Create(std::shared_ptr<AudioOutput> output);

  int32_t SetCooperativeLevel(void* window, uint32_t level) override;
  int32_t CreateSoundBuffer(const AudioBufferDesc* desc, AudioBuffer** buffer,
                            void* outer) override;
  int32_t DuplicateSoundBuffer(AudioBuffer* original, AudioBuffer** duplicate) override;
  // The last release drains and closes the output.
  uint32_t Release() override;
  uint32_t OutputChanges() override;

 private:
  explicit LinuxAudioDevice(std::shared_ptr<AudioDeviceCore> core);
  ~LinuxAudioDevice() override;

  std::shared_ptr<AudioDeviceCore> core_;
  std::atomic<uint32_t> references_{1};
};
