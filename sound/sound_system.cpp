// The sound engine's process-wide state, opening and closing the audio device, and
// freeing sounds.
#include "sound/sound_system.h"

#include <new>

#include "platform/audio_library.h"
#include "platform/sleep.h"
#include "sound/background_decode.h"
#include "sound/sound_internal.h"
#include "ui/multimedia_window.h"

SoundSystemState sound_system_state = SoundSystemState::NotStarted;
ObjectTable* SoundTable = nullptr;
int32_t VolumeTable[101];
AudioDevice* sound_device = nullptr;
AudioLibrary* sound_library = nullptr;

namespace {
// The device's primary buffer. Like the device, it lives to the end of the process where
// the platform allows it; it is held here so that it stays reachable rather than lost.
AudioBuffer* sound_primary_buffer = nullptr;

// Releases the primary buffer and the device, the buffer first.
void ReleaseDevice() {
  if (sound_primary_buffer != nullptr) {
    sound_primary_buffer->Release();
    sound_primary_buffer = nullptr;
  }
  if (sound_device != nullptr) {
    sound_device->Release();
    sound_device = nullptr;
  }
}
}  // namespace

bool SoundDeviceUsable() {
  return sound_device != nullptr && sound_system_state != SoundSystemState::Closed;
}

ObjectTable* SoundSystemInit(const char* output_name) {
  // A repeated init keeps the table it made before, so that no sound becomes unreachable.
  if (SoundTable == nullptr) {
    SoundTable = ObjectTableCreate(sizeof(SoundSlot), 64, SoundFree);
    if (SoundTable == nullptr) return nullptr;
  }
  VolumeTableBuild(VolumeTable);
  if (sound_system_state == SoundSystemState::NotStarted) {
    sound_system_state = SoundSystemState::TableOnly;
  }

  if (!MultimediaWindowCreate()) return nullptr;
  if (sound_device != nullptr) return SoundTable;

  if (sound_library == nullptr) {
    sound_library = AudioLibraryLoad("DSOUND.DLL");
    if (sound_library == nullptr) return nullptr;
  }
  AudioDeviceCreateFn create = AudioLibraryEntry(sound_library, "DirectSoundCreate");
  if (create == nullptr) return nullptr;
  if (AudioLibraryUseOutput(output_name) != AUDIO_OK) return nullptr;
  AudioDevice* device = nullptr;
  if (create(nullptr, &device, nullptr) != AUDIO_OK || device == nullptr) return nullptr;
  sound_device = device;
  sound_system_state = SoundSystemState::DeviceWithoutSetup;

  if (sound_device->SetCooperativeLevel(multimedia_window, AUDIO_COOPERATIVE_PRIORITY) !=
      AUDIO_OK) {
    return nullptr;
  }
  const AudioBufferDesc desc = AudioBufferDescribe(nullptr, 0, AUDIO_BUFFER_PRIMARY);
  AudioBuffer* primary = nullptr;  // never used or released here
  if (sound_device->CreateSoundBuffer(&desc, &primary, nullptr) != AUDIO_OK) return nullptr;
  sound_primary_buffer = primary;
  sound_system_state = SoundSystemState::Ready;
  return SoundTable;
}

void SoundSystemShutdown() {
  if (SoundTable == nullptr) return;
  ObjectTableFreeAll(SoundTable);
  // The Linux layer plays out what is still queued before it lets the library go.
  if (sound_library != nullptr && sound_system_state != SoundSystemState::Closed) {
    AudioLibraryFree(sound_library);
    // Where the device may not outlive its library, it goes now, after what it mixed has
    // played (the library stays loaded while the device holds it).
    if (!AudioLibraryDeviceMayOutliveIt()) ReleaseDevice();
  }
  sound_system_state = SoundSystemState::Closed;
}

bool SoundSetMasterVolume(int32_t volume) {
  return sound_primary_buffer != nullptr && sound_primary_buffer->SetVolume(volume) == AUDIO_OK;
}

uint32_t SoundOutputChanges() {
  if (sound_device == nullptr || sound_system_state == SoundSystemState::Closed) return 0;
  return sound_device->OutputChanges();
}

void SoundSystemClose() {
  if (SoundTable != nullptr) ObjectTableFreeAll(SoundTable);
  // The device goes before its library: its last release lets what was mixed play out.
  ReleaseDevice();
  if (sound_library != nullptr) {
    AudioLibraryFree(sound_library);
    sound_library = nullptr;
  }
  sound_system_state = SoundSystemState::NotStarted;
}

SoundSlot* SoundSlotAcquire(ObjectId id) {
  void* record = ObjectTableAcquire(SoundTable, id);
  if (record == nullptr) return nullptr;
  return new (record) SoundSlot();
}

void SoundFree(ObjectId id) {
  if (SoundTable == nullptr) return;
  if (id == OBJECT_ANY) {
    ObjectTableFreeAll(SoundTable);
    return;
  }
  SoundSlot* slot = static_cast<SoundSlot*>(ObjectTableLookup(SoundTable, id));
  if (slot == nullptr) return;
  // A decode still filling the buffer stops before the buffer goes.
  SoundBackgroundDecodeEnd(slot->background_decode);
  slot->background_decode = nullptr;
  if (slot->stream != nullptr) {
    // Tell the feeder to end and wait until it has let go of the decoder and the ring.
    slot->playing.store(0, std::memory_order_release);
    while (slot->feeder_running.load(std::memory_order_acquire) != 0) PlatformSleep(0);
    DecoderClose(slot->stream);
    slot->stream = nullptr;
  }
  while (slot->instances.head != nullptr) {
    SoundInstance* instance = static_cast<SoundInstance*>(BlockPayload(slot->instances.head));
    if (instance->buffer != nullptr) instance->buffer->Release();
    BlockListRemove(&slot->instances, instance);
  }
  slot->buffer->Release();
  slot->buffer = nullptr;
  slot->live = 0;
  ObjectTableRelease(SoundTable, id);
}
