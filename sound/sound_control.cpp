// Pausing and seeking sounds, and the pan, rate and fades of all their buffers at once.
#include "sound/sound_system.h"

namespace {

// Null buffer and a failed GetStatus both give 0, so callers read either as not playing.
uint32_t BufferStatus(AudioBuffer* buffer) {
  uint32_t status = 0;
  if (buffer == nullptr || buffer->GetStatus(&status) != AUDIO_OK) return 0;
  return status;
}

}  // namespace

// Stops only buffers that are playing and marks each one it stops; a sound with nothing playing
// gets no pause, so this returns false and a later resume does nothing.
bool SoundPause(SoundSlot* slot) {
  if (slot->paused) return false;
  const uint32_t status = BufferStatus(slot->buffer);
  bool any = false;
  if (status & AUDIO_STATUS_PLAYING) {
    slot->buffer->Stop();  // the cursor stays where it is
    slot->paused_main = 1;
    // Kept so that the resume restarts the main buffer with the looping it had, since Stop does
    // not keep it.
    slot->paused_main_looping = (status & AUDIO_STATUS_LOOPING) ? 1 : 0;
    any = true;
  }
  for (BlockLink* link = slot->instances.head; link != nullptr; link = link->next) {
    SoundInstance* instance = static_cast<SoundInstance*>(BlockPayload(link));
    if (BufferStatus(instance->buffer) & AUDIO_STATUS_PLAYING) {
      instance->buffer->Stop();
      instance->paused = 1;
      any = true;
    }
  }
  slot->paused = any ? 1 : 0;
  return any;
}

// Restarts only the buffers that SoundPause marked, each from where its Stop left the cursor, and
// clears the marks so a second resume is refused.
bool SoundResume(SoundSlot* slot) {
  if (!slot->paused) return false;
  slot->paused = 0;
  if (slot->paused_main) {
    slot->buffer->Play(0, 0, slot->paused_main_looping ? AUDIO_PLAY_LOOPING : 0);
    slot->paused_main = 0;
  }
  for (BlockLink* link = slot->instances.head; link != nullptr; link = link->next) {
    SoundInstance* instance = static_cast<SoundInstance*>(BlockPayload(link));
    if (instance->paused) {
      instance->buffer->Play(0, 0, instance->looping ? AUDIO_PLAY_LOOPING : 0);
      instance->paused = 0;
    }
  }
  return true;
}

// For a looping stream the heard frame counts from the loop's last start: with stream_length
// 44100, a heard frame of 100000 gives 11800. A negative frame gives 0.
int64_t SoundHeardFrame(ObjectId id, SoundSlot* slot) {
  if (slot->stream != nullptr) {
    int64_t frame = StreamHeardFrame(slot);
    if (frame < 0) return 0;
    // A loop counts from its last start.
    if ((slot->stream_flags & SOUND_PLAY_LOOP) != 0 && slot->stream_length > 0) {
      frame %= slot->stream_length;
    }
    return frame;
  }
  const int32_t frame = SoundGetPosition(id, SOUND_POSITION_FRAMES);
  return frame < 0 ? 0 : frame;
}

bool SoundSeek(ObjectId id, SoundSlot* slot, int64_t frame) {
  if (frame < 0 || (slot->length_frames >= 0 && frame >= slot->length_frames)) return false;
  if (slot->stream != nullptr) {
    // The pause flag is cleared so that StreamPlayFrom restarts the stream. If the stream was
    // paused before, it is paused again afterwards, which stops the new play at the sought frame.
    const bool was_paused = slot->paused != 0;
    if (!was_paused && slot->playing.load(std::memory_order_acquire) == 0) return false;
    slot->paused = 0;
    if (!StreamPlayFrom(id, slot, frame)) return false;
    if (was_paused) SoundPause(slot);
    return true;
  }
  const bool sounding = (BufferStatus(slot->buffer) & AUDIO_STATUS_PLAYING) != 0;
  if (!sounding && !slot->paused_main) return false;
  // With no block size, frames cannot be turned into bytes. Frame 1000 at block_align 4 is byte
  // 4000, and any offset that does not fit 32 bits is refused.
  if (slot->block_align == 0) return false;
  const uint64_t byte = static_cast<uint64_t>(frame) * slot->block_align;
  if (byte > UINT32_MAX) return false;
  return slot->buffer->SetCurrentPosition(static_cast<uint32_t>(byte)) == AUDIO_OK;
}

namespace {

int32_t SetPanStep(AudioBuffer* buffer, SoundInstance*, int32_t pan) {
  return buffer->SetPan(pan) == AUDIO_OK ? 1 : 0;
}

int32_t SetRateStep(AudioBuffer* buffer, SoundInstance*, int32_t hz) {
  return buffer->SetFrequency(static_cast<uint32_t>(hz)) == AUDIO_OK ? 1 : 0;
}

// Applies `step` to every buffer of the sound; false when any refused.
bool EveryBuffer(SoundSlot* slot, SoundBufferStep step, int32_t value) {
  // The main buffer goes first, with no instance.
  bool all = step(slot->buffer, nullptr, value) != 0;
  for (BlockLink* link = slot->instances.head; link != nullptr; link = link->next) {
    SoundInstance* instance = static_cast<SoundInstance*>(BlockPayload(link));
    // The step is called before `&& all`, so every buffer is still tried after one refuses.
    all = step(instance->buffer, instance, value) != 0 && all;
  }
  return all;
}

}  // namespace

bool SoundSetPanAll(SoundSlot* slot, int32_t pan) {
  if (!EveryBuffer(slot, SetPanStep, pan)) return false;
  // This is stored only when every buffer took the pan.
  slot->pan = pan;  // new instances start with it
  return true;
}

int32_t SetConversionStep(AudioBuffer* buffer, SoundInstance*, int32_t conversion) {
  return buffer->SetConversion(static_cast<uint32_t>(conversion)) == AUDIO_OK ? 1 : 0;
}

bool SoundSetConversionAll(SoundSlot* slot, uint32_t conversion) {
  return EveryBuffer(slot, SetConversionStep, static_cast<int32_t>(conversion));
}

bool SoundSetRateAll(SoundSlot* slot, uint32_t hz) {
  if (!EveryBuffer(slot, SetRateStep, static_cast<int32_t>(hz))) return false;
  // As with the pan, the slot keeps the new rate only when every buffer took it.
  slot->frequency = hz;
  return true;
}

bool SoundFadeAll(SoundSlot* slot, int32_t volume, uint32_t milliseconds, bool stop) {
  // A fade is timed in output frames at the main buffer's output rate: 250 ms at 48000 Hz gives
  // 12000 frames. Rate 0 refuses before any buffer is touched.
  const uint32_t rate = slot->buffer->OutputRate();
  if (rate == 0) return false;
  const uint32_t frames =
      static_cast<uint32_t>(static_cast<uint64_t>(milliseconds) * rate / 1000);
  bool all = slot->buffer->SetVolumeOver(volume, frames, stop) == AUDIO_OK;
  for (BlockLink* link = slot->instances.head; link != nullptr; link = link->next) {
    SoundInstance* instance = static_cast<SoundInstance*>(BlockPayload(link));
    // Each instance is faded even after an earlier buffer refused.
    all = instance->buffer->SetVolumeOver(volume, frames, stop) == AUDIO_OK && all;
  }
  return all;
}
