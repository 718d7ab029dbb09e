#pragma once
// The sound buffers of the Linux audio device: sample data in memory, played by the
// software mixer. Every operation may be called from any thread.
#include <atomic>
#include <memory>
#include <optional>
#include "mixer/voice.h"
#include "platform/linux/audio/audio_device.h"
#include "sound/audio_device.h"

class LinuxSoundBuffer final : public AudioBuffer {
 public:
  // The primary buffer: accepted and inert.
  static LinuxSoundBuffer* CreatePrimary(std::shared_ptr<AudioDeviceCore> core);
  // A stopped sound buffer of desc->dwBufferBytes silent bytes, cursor 0.
  static int32_t Create(std::shared_ptr<AudioDeviceCore> core, const AudioBufferDesc& desc,
                        LinuxSoundBuffer** buffer);
  // A new stopped buffer over the same sample data, with this one's rate and levels.
  int32_t Duplicate(LinuxSoundBuffer** duplicate);

  int32_t Lock(uint32_t offset, uint32_t bytes, void** region1, uint32_t* bytes1, void** region2,
               uint32_t* bytes2, uint32_t flags) override;
  int32_t Unlock(void* region1, uint32_t bytes1, void* region2, uint32_t bytes2) override;
  int32_t Play(uint32_t reserved1, uint32_t priority, uint32_t flags) override;
  int32_t Stop() override;
  int32_t SetCurrentPosition(uint32_t byte_offset) override;
  int32_t GetCurrentPosition(uint32_t* play, uint32_t* write) override;
  int32_t GetFormat(WaveFormat* format, uint32_t bytes, uint32_t* written) override;
  int32_t GetFrequency(uint32_t* hz) override;
  int32_t SetFrequency(uint32_t hz) override;
  int32_t GetPan(int32_t* pan) override;
  int32_t SetPan(int32_t pan) override;
  int32_t GetVolume(int32_t* volume) override;
  int32_t SetVolume(int32_t volume) override;
  int32_t GetStatus(uint32_t* status) override;
  uint32_t Release() override;
  int32_t SetReadyBytes(uint32_t bytes) override;
  int32_t SetVolumeOver(int32_t volume, uint32_t frames, bool stop) override;
  uint32_t OutputRate() override;
  int32_t MakeRing() override;
  int32_t SetRingEnd(uint32_t byte_offset) override;
  int32_t PlayAfter(AudioBuffer* after, uint32_t flags) override;
  int32_t SetConversion(uint32_t conversion) override;

 private:
  LinuxSoundBuffer(std::shared_ptr<AudioDeviceCore> core, std::shared_ptr<Voice> voice);
  ~LinuxSoundBuffer() override = default;
  // A voice that starts (played from stopped, or armed): its counts since the start begin
  // again, and it is heard from its first frame at full gain. Under the data's mutex.
  void BeginStart();
  // Gives the voice a new rate or conversion (the one not given stays), crossfading a
  // sounding voice when either changes.
  int32_t ChangeConversion(std::optional<uint32_t> hz, std::optional<ResampleQuality> quality);

  std::shared_ptr<AudioDeviceCore> core_;
  SoftwareMixer* mixer_;  // core_->mixer, which lives as long as core_
  std::shared_ptr<Voice> voice_;  // null for the primary buffer
  std::atomic<uint32_t> references_{1};
  // Of a ring: the stops counted (SampleData::ring_state) when the region now locked was
  // handed out; its Unlock publishes it only if no stop came between.
  std::atomic<uint32_t> ring_lock_generation_{0};
  // Set once by MakeRing, before the buffer plays, by the thread that then hands it on.
  bool ring_ = false;
  // The furthest frame reported as heard since the voice last started or moved,
  // counted from that start (VoiceState::since_start's count); under the data's mutex.
  uint64_t heard_mark_ = 0;
};

// Lock flags.
constexpr uint32_t AUDIO_LOCK_FROM_WRITE_CURSOR = 0x1;
constexpr uint32_t AUDIO_LOCK_ENTIRE_BUFFER = 0x2;
