/*
 * Implements the Linux AudioDevice over an AudioOutput and a SoftwareMixer held together in a
 * shared core. Create builds the mixer at the output's rate, sets its wait for sample data from
 * whether the output keeps real time, and starts the output only once the device exists. Buffers
 * are created or duplicated through LinuxSoundBuffer with that same core, not the device. The
 * reference count starts at one, and the last Release deletes the device, whose destructor closes
 * the output.
 */
#include "platform/linux/audio/audio_device.h"

#include <new>

#include "platform/linux/audio/sound_buffer.h"

LinuxAudioDevice* LinuxAudioDevice::Create(std::shared_ptr<AudioOutput> output) {
  if (!output) return nullptr;
  auto core = std::make_shared<AudioDeviceCore>();
  core->mixer = std::make_shared<SoftwareMixer>(output->rate());
  // Without a clock, a block waits for sample data still being decoded rather than let a
  // voice hold still: no one is listening, and the output is then what the whole data gives.
  core->mixer->WaitForData(!output->RealTime());
  core->output = std::move(output);
  // The device is allocated before Start, so when allocation fails the output has never been
  // started.
  LinuxAudioDevice* device = new (std::nothrow) LinuxAudioDevice(core);
  if (!device) return nullptr;
  core->output->Start(core->mixer);
  return device;
}

LinuxAudioDevice::LinuxAudioDevice(std::shared_ptr<AudioDeviceCore> core)
    : core_(std::move(core)) {}

LinuxAudioDevice::~LinuxAudioDevice() { core_->output->Close(); }

int32_t LinuxAudioDevice::SetCooperativeLevel(void*, uint32_t) { return AUDIO_OK; }

int32_t LinuxAudioDevice::CreateSoundBuffer(const AudioBufferDesc* desc, AudioBuffer** buffer,
                                            void* outer) {
  // Aggregation is not supported, so any non-null outer is rejected.
  if (!desc || !buffer || outer) return AUDIO_ERR_INVALID;
  *buffer = nullptr;
  if (desc->dwFlags & AUDIO_BUFFER_PRIMARY) {
    // A primary buffer takes no size or format of its own; giving either is invalid.
    if (desc->dwBufferBytes != 0 || desc->lpwfxFormat) return AUDIO_ERR_INVALID;
    LinuxSoundBuffer* primary = LinuxSoundBuffer::CreatePrimary(core_);
    if (!primary) return AUDIO_ERR_NO_MEMORY;
    *buffer = primary;
    return AUDIO_OK;
  }
  LinuxSoundBuffer* created = nullptr;
  const int32_t result = LinuxSoundBuffer::Create(core_, *desc, &created);
  // On failure *buffer stays null, as set above.
  if (result == AUDIO_OK) *buffer = created;
  return result;
}

int32_t LinuxAudioDevice::DuplicateSoundBuffer(AudioBuffer* original, AudioBuffer** duplicate) {
  if (!duplicate) return AUDIO_ERR_INVALID;
  *duplicate = nullptr;
  // Only buffers made by this implementation can be duplicated; any other AudioBuffer, or null,
  // fails the cast.
  LinuxSoundBuffer* from = dynamic_cast<LinuxSoundBuffer*>(original);
  if (!from) return AUDIO_ERR_INVALID;
  LinuxSoundBuffer* created = nullptr;
  const int32_t result = from->Duplicate(&created);
  if (result == AUDIO_OK) *duplicate = created;
  return result;
}

uint32_t LinuxAudioDevice::OutputChanges() { return core_->output->Changes(); }

uint32_t LinuxAudioDevice::Release() {
  // fetch_sub returns the count before the decrement, so a count of 1 becomes 0 and the device is
  // deleted; acq_rel lets the deleting thread see every earlier release's writes.
  const uint32_t left = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete this;
  return left;
}
