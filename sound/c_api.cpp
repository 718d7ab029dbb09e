// The engine's C API (include/lumrix/lumrix.h): plain types in, the engine's operations
// behind, every argument checked before the engine sees it.
#include "lumrix/lumrix.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <new>

#include "decoders/format_decoders.h"
#include "decoders/ogg_decoder.h"
#include "runtime/private_heap.h"
#include "sound/sound_system.h"
#include "ui/message_box.h"

namespace {

enum class ApiState : int { kNotStarted, kRunning, kShutDown };
std::atomic<ApiState> api_state{ApiState::kNotStarted};
int api_device_ready = 0;

// Images of sounds streamed from memory: the decoder reads them while the sound lives,
// so the engine keeps a copy of its own, by id, until the sound is freed or replaced.
std::map<int32_t, std::unique_ptr<uint8_t[]>>& StreamImages() {
  static auto* images = new std::map<int32_t, std::unique_ptr<uint8_t[]>>();
  return *images;
}

bool Running() { return api_state.load(std::memory_order_acquire) == ApiState::kRunning; }

bool ValidId(int32_t id) { return id >= 0 && id <= LUMRIX_MAX_ID; }

SoundSlot* Lookup(int32_t id) {
  if (SoundTable == nullptr) return nullptr;
  return static_cast<SoundSlot*>(ObjectTableLookup(SoundTable, id));
}

// Ids that name sounds, or every sound where the call allows it.
bool ValidTarget(int32_t id) { return ValidId(id) || id == LUMRIX_ALL_SOUNDS; }

void ForgetImage(int32_t id) {
  if (id == LUMRIX_ALL_SOUNDS) {
    StreamImages().clear();
  } else {
    StreamImages().erase(id);
  }
}

bool KnownLoadFlags(uint32_t flags) { return (flags & ~uint32_t{LUMRIX_LOAD_STREAM}) == 0; }
bool KnownPlayFlags(uint32_t flags) {
  return (flags & ~uint32_t{LUMRIX_PLAY_LOOP | LUMRIX_PLAY_INSTANCE}) == 0;
}

uint32_t EngineLoadFlags(uint32_t flags) { return (flags & LUMRIX_LOAD_STREAM) ? LOAD_STREAM : 0; }

}  // namespace

extern "C" {

int lumrix_init(void) {
  const ApiState state = api_state.load(std::memory_order_acquire);
  if (state == ApiState::kRunning) return api_device_ready;
  if (state == ApiState::kShutDown) return 0;
  if (PrivateHeap == nullptr) PrivateHeap = PlatformHeapCreate(4096, 0);
  if (PrivateHeap == nullptr) return 0;
  WindowingInit();
  SoundSystemInit();
  OggDecoderInstall();
  FormatDecodersInstall();
  api_device_ready = sound_system_state == SoundSystemState::Ready ? 1 : 0;
  api_state.store(ApiState::kRunning, std::memory_order_release);
  return api_device_ready;
}

void lumrix_shutdown(void) {
  if (!Running()) return;
  SoundSystemShutdown();
  StreamImages().clear();
  api_state.store(ApiState::kShutDown, std::memory_order_release);
}

int lumrix_load_file(int32_t id, const char* path, uint32_t flags) {
  if (!Running() || !ValidId(id) || path == nullptr || !KnownLoadFlags(flags)) return 0;
  // The engine replaces the id's sound only once the new one is made; a failed load
  // leaves it as it was.
  if (SoundLoadFile(id, path, EngineLoadFlags(flags)) == 0) return 0;
  ForgetImage(id);
  return 1;
}

int lumrix_load_memory(int32_t id, const void* data, size_t bytes, uint32_t flags) {
  if (!Running() || !ValidId(id) || data == nullptr || bytes == 0 || bytes > UINT32_MAX ||
      !KnownLoadFlags(flags)) {
    return 0;
  }
  // No image runs past the end of the address space: on 32-bit machines a size_t of -1
  // is within UINT32_MAX, and only this tells it from a real size.
  if (bytes > UINTPTR_MAX - reinterpret_cast<uintptr_t>(data)) return 0;
  // A failed load leaves the id's sound (and the image it streams from) as it was; a
  // successful one has freed that sound, and so its image may go.
  const uint32_t size = static_cast<uint32_t>(bytes);
  if ((flags & LUMRIX_LOAD_STREAM) == 0) {
    if (SoundLoadMemory(id, data, size, 0) == 0) return 0;
    ForgetImage(id);
    return 1;
  }
  std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[bytes]);
  if (!copy) return 0;
  std::memcpy(copy.get(), data, bytes);
  if (SoundLoadMemory(id, copy.get(), size, LOAD_STREAM) == 0) return 0;
  StreamImages()[id] = std::move(copy);
  return 1;
}

int lumrix_play(int32_t id, uint32_t flags) {
  if (!Running() || !ValidId(id) || !KnownPlayFlags(flags)) return 0;
  SoundSlot* slot = Lookup(id);
  if (slot == nullptr) return 0;
  // A stream has one ring and one cursor: it has no extra instances (and a play that asks
  // for one must not restart it).
  if (slot->stream != nullptr && (flags & LUMRIX_PLAY_INSTANCE) != 0) return 0;
  uint32_t engine_flags = 0;
  if (flags & LUMRIX_PLAY_LOOP) engine_flags |= SOUND_PLAY_LOOP;
  if (flags & LUMRIX_PLAY_INSTANCE) engine_flags |= SOUND_PLAY_INSTANCE;
  if (SoundPlay(id, engine_flags) != 0) return 1;
  // A streamed sound answers 0 from SoundPlay; it plays when its feeder runs.
  return SoundIsPlaying(id) != 0 ? 1 : 0;
}

void lumrix_stop(int32_t id) {
  if (!Running() || !ValidTarget(id)) return;
  SoundStop(id, SOUND_INSTANCE_ALL);
}

void lumrix_set_volume(int32_t id, int32_t percent) {
  if (!Running() || !ValidTarget(id)) return;
  if (percent < 0) percent = 0;
  if (percent > 100) percent = 100;
  SoundSetVolume(id, percent, SOUND_INSTANCE_ALL);
}

int32_t lumrix_position_ms(int32_t id) {
  if (!Running() || !ValidId(id)) return -1;
  SoundSlot* slot = Lookup(id);
  if (slot == nullptr) return -1;
  if (slot->stream == nullptr) return SoundGetPosition(id, SOUND_POSITION_MS);
  int64_t frame = StreamHeardFrame(slot);
  if (frame < 0) frame = 0;  // the sound exists: its cursor could not be read just now
  // A loop counts from its last start.
  if ((slot->stream_flags & SOUND_PLAY_LOOP) != 0 && slot->stream_length > 0) {
    frame %= slot->stream_length;
  }
  if (slot->stream_rate <= 0) return 0;
  return static_cast<int32_t>(frame * 1000 / slot->stream_rate);
}

int lumrix_is_playing(int32_t id) {
  if (!Running() || !ValidId(id)) return 0;
  SoundSlot* slot = Lookup(id);
  if (slot == nullptr) return 0;
  // A stream has ended for the listener once its last frame is heard, before its feeder
  // stops the ring at its next look.
  if (slot->stream != nullptr && StreamHeardToEnd(slot)) return 0;
  return SoundIsPlaying(id) != 0 ? 1 : 0;
}

void lumrix_free(int32_t id) {
  if (!Running() || !ValidTarget(id)) return;
  SoundFree(id);
  ForgetImage(id);
}

}  // extern "C"
