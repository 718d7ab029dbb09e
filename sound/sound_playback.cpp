// Starting, stopping and adjusting sounds, extra instances, and the play position.
#include "platform/sleep.h"
#include "platform/thread.h"
#include "sound/sound_system.h"

namespace {

// Stack size asked of PlatformThreadStart for each streamed sound's feeder thread.
constexpr size_t FEEDER_STACK_REQUEST = 8192;

// Null while no table exists, so every entry point below can be called before the engine is set
// up.
SoundSlot* LookupSound(ObjectId id) {
  if (SoundTable == nullptr) return nullptr;
  return static_cast<SoundSlot*>(ObjectTableLookup(SoundTable, id));
}

// An instance handle is the instance's own address as PlayInstance returns it; checking it against
// this sound's list makes a stale or foreign handle give null.
SoundInstance* FindInstance(SoundSlot* slot, intptr_t handle) {
  return static_cast<SoundInstance*>(
      BlockListContains(&slot->instances, reinterpret_cast<const void*>(handle)));
}

// Reads and drops `frames` frames of the stream (after a rewind): the decoders have no
// seek, and every one of them gives the same frames when it decodes from the start.
bool StreamSkip(SoundSlot* slot, int64_t frames) {
  uint8_t scratch[16384];
  const uint32_t frame_bytes = slot->stream_frame_bytes;
  // A frame larger than the scratch block cannot be read at all, so only a skip of nothing
  // succeeds.
  if (frame_bytes == 0 || frame_bytes > sizeof(scratch)) return frames == 0;
  // For example 2 channels give 4-byte frames and 4096 frames per read, so skipping 10000 frames
  // takes reads of 4096, 4096 and 1808.
  const int64_t per_read = sizeof(scratch) / frame_bytes;
  while (frames > 0) {
    const int64_t want = frames < per_read ? frames : per_read;
    const int32_t got = DecoderRead(slot->stream, scratch,
                                    static_cast<int32_t>(want * frame_bytes), 0, 0);
    // End of stream or a decoder error ends the skip early, with the stream left wherever it got
    // to.
    if (got <= 0) return false;
    frames -= got / frame_bytes;
  }
  return true;
}

// Starts a streamed sound (or, with `after`, arms it behind that buffer: AudioBuffer::
// PlayAfter, whose answer it returns) once its first ring half is decoded.
int32_t PlayStream(ObjectId id, SoundSlot* slot, uint32_t flags, int32_t volume,
                   int64_t first = 0, AudioBuffer* after = nullptr, uint32_t after_flags = 0) {
  // Stopping the main buffer also clears playing, the signal SoundFree gives a feeder to end,
  // which lets the wait below finish.
  SoundStop(id, SOUND_INSTANCE_MAIN);
  // The old feeder lets go of the decoder before it is rewound.
  while (slot->feeder_running.load(std::memory_order_acquire) != 0) PlatformSleep(10);
  DecoderRewind(slot->stream);
  slot->stream_flags = flags;
  StreamResetPlace(slot);
  // The skipped frames are counted as already delivered, so the stream's count starts at `first`
  // rather than at zero.
  if (first > 0) {
    StreamSkip(slot, first);
    slot->stream_delivered.store(static_cast<uint64_t>(first), std::memory_order_release);
  }
  // Set before the feeder starts, since a feeder that finds playing cleared ends.
  slot->playing.store(1, std::memory_order_release);
  // Moved to its start before the refill: what the ring held before is not played again.
  slot->buffer->SetCurrentPosition(0);
  // Fills the first ring half before playback begins, so the buffer does not start on silence or
  // old data.
  StreamRefill(slot, 0);
  // Marked before the thread exists, so that a later play or free waits for this feeder
  // even if it has not run yet.
  slot->feeder_running.store(1, std::memory_order_release);
  if (!PlatformThreadStart(StreamFeeder, slot, FEEDER_STACK_REQUEST)) {
    // With no thread, nothing is left for a later play or free to wait for; the sound still plays
    // whatever the ring now holds.
    slot->feeder_running.store(0, std::memory_order_release);
  }
  if (volume != SOUND_VOLUME_KEEP) SoundSetVolume(id, volume, SOUND_INSTANCE_MAIN);
  // A stream's ring always loops, whatever the flags: it is the feeder that decides what each pass
  // holds.
  if (after == nullptr) return slot->buffer->Play(0, 0, AUDIO_PLAY_LOOPING);
  const int32_t armed = slot->buffer->PlayAfter(after, AUDIO_PLAY_LOOPING | after_flags);
  if (armed != AUDIO_OK) SoundStop(id, SOUND_INSTANCE_MAIN);  // and its feeder with it
  return armed;
}

intptr_t PlayInstance(ObjectId id, SoundSlot* slot, uint8_t loop, int32_t volume) {
  // Stopped instances are released first, so repeated instance plays do not let the list grow
  // without end.
  SoundPurgeInstances(slot);
  SoundInstance* instance =
      static_cast<SoundInstance*>(BlockListAppend(&slot->instances, sizeof(SoundInstance)));
  if (instance == nullptr) return 0;
  AudioBuffer* copy = nullptr;
  if (sound_device->DuplicateSoundBuffer(slot->buffer, &copy) != AUDIO_OK || copy == nullptr) {
    // The list entry goes again, so no instance without a buffer is ever left in it.
    BlockListRemove(&slot->instances, instance);
    return 0;
  }
  instance->buffer = copy;
  instance->looping = loop;
  instance->playing = 1;
  // The copy takes the main sound's frequency and pan. A requested volume goes through
  // SoundSetVolume with the new handle, which FindInstance resolves because the instance is
  // already listed.
  copy->SetFrequency(slot->frequency);
  copy->SetPan(slot->pan);
  intptr_t handle = reinterpret_cast<intptr_t>(instance);
  if (volume == SOUND_VOLUME_KEEP) {
    copy->SetVolume(slot->volume);
  } else {
    SoundSetVolume(id, volume, handle);
  }
  copy->Play(0, 0, loop ? AUDIO_PLAY_LOOPING : 0);
  return handle;
}

}  // namespace

// Restarts the stream at frame `first` with the flags of its last play, keeping its volume.
bool StreamPlayFrom(ObjectId id, SoundSlot* slot, int64_t first) {
  if (slot->stream == nullptr || first < 0) return false;
  PlayStream(id, slot, slot->stream_flags, SOUND_VOLUME_KEEP, first);
  return true;
}

int32_t SoundPlayAfter(ObjectId id, ObjectId after_id, uint32_t flags, bool after_paused) {
  SoundSlot* slot = LookupSound(id);
  SoundSlot* after = LookupSound(after_id);
  // A sound cannot be queued behind itself, and both ids must name loaded sounds.
  if (slot == nullptr || after == nullptr || slot == after) return AUDIO_ERR_INVALID;
  const uint32_t after_flags = after_paused ? AUDIO_PLAY_AFTER_STOPPED : 0;
  if (slot->stream != nullptr) {
    return PlayStream(id, slot, flags, SOUND_VOLUME_KEEP, 0, after->buffer, after_flags);
  }
  const uint8_t loop = (flags & SOUND_PLAY_LOOP) ? 1 : 0;
  // A static sound is stopped and rewound first, and counts as not playing until the device
  // accepts the arming.
  slot->buffer->Stop();
  slot->buffer->SetCurrentPosition(0);
  slot->playing.store(0, std::memory_order_release);
  const int32_t armed =
      slot->buffer->PlayAfter(after->buffer, (loop ? AUDIO_PLAY_LOOPING : 0) | after_flags);
  if (armed != AUDIO_OK) return armed;
  slot->playing.store(1, std::memory_order_release);
  slot->looping = loop;
  return AUDIO_OK;
}

// Returns 1 for a main play, an instance handle for SOUND_PLAY_INSTANCE, and 0 on failure. A
// streamed sound always returns 0 and ignores the instance flag.
intptr_t SoundPlay(ObjectId id, uint32_t flags, int32_t volume) {
  SoundSlot* slot = LookupSound(id);
  if (slot == nullptr) return 0;
  if (slot->stream != nullptr) {
    PlayStream(id, slot, flags, volume);
    return 0;
  }
  uint8_t loop = (flags & SOUND_PLAY_LOOP) ? 1 : 0;
  if (flags & SOUND_PLAY_INSTANCE) return PlayInstance(id, slot, loop, volume);

  // Stopped and rewound first, so a play always starts from the beginning.
  slot->buffer->Stop();
  slot->buffer->SetCurrentPosition(0);
  if (volume != SOUND_VOLUME_KEEP) SoundSetVolume(id, volume, SOUND_INSTANCE_MAIN);
  if (slot->buffer->Play(0, 0, loop ? AUDIO_PLAY_LOOPING : 0) != AUDIO_OK) return 0;
  slot->playing.store(1, std::memory_order_release);
  slot->looping = loop;
  return 1;
}

void SoundStop(ObjectId id, intptr_t instance) {
  if (id == OBJECT_ANY) {
    if (SoundTable == nullptr) return;
    // Iteration is reset first so that the walk below visits every record in the table.
    ObjectTableResetIteration(SoundTable);
    ObjectId each = 0;
    while (ObjectTableNext(SoundTable, &each) != nullptr) SoundStop(each, SOUND_INSTANCE_ALL);
    return;
  }
  SoundSlot* slot = LookupSound(id);
  if (slot == nullptr) return;
  // Only ALL and MAIN clear the sound's own playing flag. A single instance handle clears just
  // that instance's flag, and an unknown handle does nothing.
  if (instance == SOUND_INSTANCE_ALL) {
    SoundForEachBuffer(slot, StopBuffer, 0);
    slot->playing.store(0, std::memory_order_release);
  } else if (instance == SOUND_INSTANCE_MAIN) {
    StopBuffer(slot->buffer, nullptr, 0);
    slot->playing.store(0, std::memory_order_release);
  } else if (SoundInstance* found = FindInstance(slot, instance)) {
    StopBuffer(found->buffer, found, 0);
  }
}

void SoundSetVolume(ObjectId id, int32_t volume, intptr_t instance) {
  if (id == OBJECT_ANY) {
    if (SoundTable == nullptr) return;
    ObjectTableResetIteration(SoundTable);
    ObjectId each = 0;
    while (ObjectTableNext(SoundTable, &each) != nullptr) {
      SoundSetVolume(each, volume, SOUND_INSTANCE_ALL);
    }
    return;
  }
  SoundSlot* slot = LookupSound(id);
  if (slot == nullptr) return;
  // Clamped so the percent is a valid VolumeTable index, 0 to 100.
  if (volume > 100) volume = 100;
  if (volume < 0) volume = 0;
  if (instance == SOUND_INSTANCE_ALL) {
    SoundForEachBuffer(slot, ApplyBufferVolume, volume);
  } else if (instance == SOUND_INSTANCE_MAIN) {
    ApplyBufferVolume(slot->buffer, nullptr, volume);
  } else if (SoundInstance* found = FindInstance(slot, instance)) {
    ApplyBufferVolume(found->buffer, found, volume);
  }
}

int32_t SoundGetPosition(ObjectId id, int32_t mode, intptr_t instance) {
  SoundSlot* slot = LookupSound(id);
  if (slot == nullptr || slot->stream != nullptr) return -1;
  AudioBuffer* buffer = slot->buffer;
  // Any handle other than MAIN must be one of this sound's listed instances, otherwise the answer
  // is -1.
  if (instance != SOUND_INSTANCE_MAIN) {
    SoundInstance* found = FindInstance(slot, instance);
    if (found == nullptr) return -1;
    buffer = found->buffer;
  }
  WaveFormat format = {};
  uint32_t cursor = 0;
  if (buffer->GetFormat(&format, sizeof(format), nullptr) != AUDIO_OK) return -1;
  if (buffer->GetCurrentPosition(&cursor, nullptr) != AUDIO_OK) return -1;
  // For 16-bit stereo at 44100 Hz, a cursor of 176400 gives 176400 / 2 / 2 = 44100 frames, and
  // 176400 * 1000 / 2 / 2 / 44100 = 1000 ms.
  uint32_t bytes_per_sample = format.wBitsPerSample / 8u;
  uint32_t channels = format.nChannels;
  if (bytes_per_sample == 0 || channels == 0) return -1;
  if (mode == SOUND_POSITION_FRAMES) {
    return static_cast<int32_t>(cursor / bytes_per_sample / channels);
  }
  uint32_t frequency = 0;
  if (buffer->GetFrequency(&frequency) != AUDIO_OK || frequency == 0) return -1;
  // Computed in 64 bits because cursor * 1000 can exceed 32 bits. The buffer's current frequency
  // is used, so a changed rate changes the answer.
  uint64_t ms = static_cast<uint64_t>(cursor) * 1000u / bytes_per_sample / channels / frequency;
  return static_cast<int32_t>(static_cast<uint32_t>(ms));
}

int32_t SoundIsPlaying(ObjectId id) {
  SoundSlot* slot = LookupSound(id);
  if (slot == nullptr) return 0;
  // A stream's ring loops endlessly, so its device status says nothing; the flag the stream keeps
  // answers instead.
  if (slot->stream != nullptr) return slot->playing.load(std::memory_order_acquire) ? 1 : 0;
  uint32_t status = 0;
  if (slot->buffer->GetStatus(&status) != AUDIO_OK) return 0;
  return (status & AUDIO_STATUS_PLAYING) ? 1 : 0;
}

void SoundPurgeInstances(SoundSlot* slot) {
  BlockLink* link = slot->instances.head;
  while (link != nullptr) {
    // The next link is taken before the entry is removed, so the walk never reads a removed entry.
    BlockLink* next = link->next;
    SoundInstance* instance = static_cast<SoundInstance*>(BlockPayload(link));
    if (instance->playing == 0) {
      if (instance->buffer != nullptr) instance->buffer->Release();
      BlockListRemove(&slot->instances, instance);
    }
    link = next;
  }
}

void SoundForEachBuffer(SoundSlot* slot, SoundBufferStep step, int32_t user) {
  // The main buffer goes first with a null instance, then each instance; the step's return value
  // is ignored.
  step(slot->buffer, nullptr, user);
  for (BlockLink* link = slot->instances.head; link != nullptr; link = link->next) {
    step(static_cast<SoundInstance*>(BlockPayload(link))->buffer,
         static_cast<SoundInstance*>(BlockPayload(link)), user);
  }
}

int32_t StopBuffer(AudioBuffer* buffer, SoundInstance* instance, int32_t /*user*/) {
  buffer->Stop();
  buffer->SetCurrentPosition(0);
  // Marking the instance stopped lets the next SoundPurgeInstances release its buffer.
  if (instance != nullptr) instance->playing = 0;
  return 1;
}

int32_t ApplyBufferVolume(AudioBuffer* buffer, SoundInstance* /*instance*/, int32_t user) {
  // Clamped again because SoundForEachBuffer passes the value through unchecked from any caller.
  if (user < 0) user = 0;
  if (user > 100) user = 100;
  buffer->SetVolume(VolumeTable[user] - 10000);
  return 1;
}
