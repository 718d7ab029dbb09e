// The engine's C API (include/lumrix/lumrix.h): plain types in, the engine's operations
// behind, every argument checked before the engine sees it. One mutex makes the calls
// of any threads take turns; the engine's own threads (the mix, the feeders, background
// decodes) never take it.
#include "lumrix/lumrix.h"

#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "decoders/format_decoders.h"
#include "decoders/ogg_decoder.h"
#include "platform/audio_library.h"
#include "platform/process.h"
#include "runtime/instance_handle.h"
#include "runtime/private_heap.h"
#include "sound/c_api_errors.h"
#include "sound/sound_system.h"
#include "ui/message_box.h"

namespace {

// Guards everything below and every call into the engine.
std::mutex& ApiMutex() {
  static auto* mutex = new std::mutex();  // lives to the process's end
  return *mutex;
}
using ApiLock = std::lock_guard<std::mutex>;

bool api_running = false;
std::deque<lumrix_event>& Events() {
  static auto* events = new std::deque<lumrix_event>();
  return *events;
}
int api_device_ready = 0;
// The output the engine was started on by name (lumrix_init_output); none: the default.
bool api_output_named = false;
std::string& ApiOutputName() {
  static auto* name = new std::string();
  return *name;
}

// The outputs as the calling thread's last lumrix_output_count found them: its indexes
// stay those of that list whatever other threads list meanwhile.
thread_local AudioOutputList thread_outputs;
// The device's output changes (SoundOutputChanges) already given as events.
uint32_t api_output_changes_seen = 0;

// Images of sounds streamed from memory: the decoder reads them while the sound lives,
// so the engine keeps a copy of its own, by id, until the sound is freed or replaced.
std::map<int32_t, std::unique_ptr<uint8_t[]>>& StreamImages() {
  static auto* images = new std::map<int32_t, std::unique_ptr<uint8_t[]>>();
  return *images;
}

// Sounds armed behind another (lumrix_play_after): armed id -> the id whose end starts it.
// An entry may outlive the arming (the sound has started since); only a sound still armed
// is acted on.
std::map<int32_t, int32_t>& Armings() {
  static auto* armings = new std::map<int32_t, int32_t>();
  return *armings;
}

bool ValidId(int32_t id) { return id >= 0 && id <= LUMRIX_MAX_ID; }

// Ids that name sounds, or every sound where the call allows it.
bool ValidTarget(int32_t id) { return ValidId(id) || id == LUMRIX_ALL_SOUNDS; }

SoundSlot* Lookup(int32_t id) {
  if (SoundTable == nullptr) return nullptr;
  return static_cast<SoundSlot*>(ObjectTableLookup(SoundTable, id));
}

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

// The checks every call on one sound makes first, in this order: the engine runs, the id
// is one (or, with `all`, LUMRIX_ALL_SOUNDS). Records the failure and returns false.
bool CheckCall(int32_t id, bool all) {
  if (!api_running) return ApiFail(LUMRIX_ERROR_NOT_STARTED) != 0;
  if (!(all ? ValidTarget(id) : ValidId(id))) return ApiFail(LUMRIX_ERROR_BAD_ARGUMENT) != 0;
  return true;
}

// As CheckCall, and the sound exists. Null (the failure recorded) otherwise.
SoundSlot* CheckSound(int32_t id) {
  if (!CheckCall(id, false)) return nullptr;
  SoundSlot* slot = Lookup(id);
  if (slot == nullptr) ApiFail(LUMRIX_ERROR_NO_SUCH_SOUND);
  return slot;
}

// Whether a load may go ahead: the engine runs with a device, and the id and flags are
// good. Records the failure otherwise.
bool CheckLoad(int32_t id, uint32_t flags) {
  if (!CheckCall(id, false)) return false;
  if (!KnownLoadFlags(flags)) return ApiFail(LUMRIX_ERROR_BAD_ARGUMENT) != 0;
  if (api_device_ready == 0) return ApiFail(LUMRIX_ERROR_NO_DEVICE) != 0;
  return true;
}

int32_t FramesToMs(int64_t frames, int32_t rate) {
  if (rate <= 0 || frames < 0) return frames < 0 ? -1 : 0;
  const int64_t ms = frames * 1000 / rate;
  return ms > INT32_MAX ? INT32_MAX : static_cast<int32_t>(ms);
}

// Ends a pause: a play, a stop or a seek decides afresh what sounds.
void ForgetPause(SoundSlot* slot) {
  slot->paused = 0;
  slot->paused_main = 0;
  for (BlockLink* link = slot->instances.head; link != nullptr; link = link->next) {
    static_cast<SoundInstance*>(BlockPayload(link))->paused = 0;
  }
}

bool IsArmed(SoundSlot* slot) {
  uint32_t status = 0;
  return slot->buffer->GetStatus(&status) == AUDIO_OK && (status & AUDIO_STATUS_ARMED) != 0;
}

bool IsPlaying(int32_t id, SoundSlot* slot) {
  if (slot->paused) return true;
  if (slot->stream == nullptr) return SoundIsPlaying(id) != 0;
  // A stream has ended for the listener once its last frame is heard, before its feeder
  // stops the ring at its next look; and a fade that ended in a stop stopped the ring.
  if (SoundIsPlaying(id) == 0 || StreamHeardToEnd(slot)) return false;
  uint32_t status = 0;
  return slot->buffer->GetStatus(&status) == AUDIO_OK && (status & AUDIO_STATUS_PLAYING) != 0;
}

// Stops watching the plays of a sound for their ends: they were stopped, not ended.
void Unwatch(SoundSlot* slot) {
  slot->watch_end = 0;
  for (BlockLink* link = slot->instances.head; link != nullptr; link = link->next) {
    static_cast<SoundInstance*>(BlockPayload(link))->watch_end = 0;
  }
}

// Queues an ENDED event for every watched play that is over now.
void CollectEnds() {
  ObjectTableResetIteration(SoundTable);
  ObjectId id = 0;
  while (void* record = ObjectTableNext(SoundTable, &id)) {
    SoundSlot* slot = static_cast<SoundSlot*>(record);
    const int32_t api_id = static_cast<int32_t>(id);
    // An armed sound has not started yet, so has not ended either.
    if (slot->watch_end && !IsArmed(slot) && !IsPlaying(api_id, slot)) {
      slot->watch_end = 0;
      Events().push_back({LUMRIX_EVENT_ENDED, api_id});
    }
    for (BlockLink* link = slot->instances.head; link != nullptr; link = link->next) {
      SoundInstance* instance = static_cast<SoundInstance*>(BlockPayload(link));
      if (!instance->watch_end || instance->paused) continue;
      uint32_t status = 0;
      if (instance->buffer->GetStatus(&status) == AUDIO_OK && (status & AUDIO_STATUS_PLAYING)) {
        continue;
      }
      instance->watch_end = 0;
      Events().push_back({LUMRIX_EVENT_ENDED, api_id});
    }
  }
}

// Queues an OUTPUT_LOST or OUTPUT_BACK event for each change of the output not yet told,
// in the order they came: a loss and a return between two calls give both.
void CollectOutputChanges() {
  const uint32_t changes = SoundOutputChanges();
  while (api_output_changes_seen != changes) {
    const bool lost = (api_output_changes_seen & 1u) == 0;
    Events().push_back({lost ? LUMRIX_EVENT_OUTPUT_LOST : LUMRIX_EVENT_OUTPUT_BACK, -1});
    ++api_output_changes_seen;
  }
}

// The play of `after` (LUMRIX_ALL_SOUNDS: of every sound) was cut short, by a stop, a new
// play, a free or a load, after the engine was done with it: the sounds armed behind it
// that have not started stay stopped.
void DisarmBehind(int32_t after) {
  for (auto it = Armings().begin(); it != Armings().end();) {
    if (after != LUMRIX_ALL_SOUNDS && it->second != after) {
      ++it;
      continue;
    }
    if (SoundSlot* armed = Lookup(it->first); armed != nullptr && IsArmed(armed)) {
      armed->watch_end = 0;
      SoundStop(it->first, SOUND_INSTANCE_MAIN);
    }
    it = Armings().erase(it);
  }
}

// Sound `id` (or every sound) was played, stopped, freed or replaced: its own arming, if
// any, is over (the buffer's Play, Stop or Release ended it).
void ForgetArming(int32_t id) {
  if (id == LUMRIX_ALL_SOUNDS) {
    Armings().clear();
  } else {
    Armings().erase(id);
  }
}

// What a play, stop, free or load of `id` does to the arming around it.
void PlayCut(int32_t id) {
  DisarmBehind(id);
  ForgetArming(id);
}

// The buffers' volume for `percent` (0 to 100, clamped).
int32_t BufferVolume(int32_t percent) {
  if (percent < 0) percent = 0;
  if (percent > 100) percent = 100;
  return VolumeTable[percent] - 10000;
}

}  // namespace

extern "C" {

int lumrix_version(void) { return LUMRIX_VERSION; }

}  // extern "C"

namespace {

// lumrix_init (`output` null) and lumrix_init_output, with the API's lock held.
int StartLocked(const char* output) {
  if (api_running) {
    // Started already: the same answer, unless another output is asked for by name.
    if (output != nullptr && (!api_output_named || ApiOutputName() != output)) {
      return ApiFail(LUMRIX_ERROR_NOT_SUPPORTED);
    }
  } else {
    // Where outputs cannot be chosen, a name is refused before anything starts.
    if (output != nullptr && AudioLibraryUseOutput(output) != AUDIO_OK) {
      return ApiFail(LUMRIX_ERROR_NOT_SUPPORTED);
    }
    if (PrivateHeap == nullptr) PrivateHeap = PlatformHeapCreate(4096, 0);
    if (PrivateHeap == nullptr) return ApiFail(LUMRIX_ERROR_OUT_OF_MEMORY);
    // The engine's hidden window belongs to the program's module, as the player's does;
    // without it the window was made with no module at all.
    if (instance_handle == nullptr) instance_handle = PlatformModuleHandle();
    WindowingInit();
    SoundSystemInit(output);
    const bool ready = sound_system_state == SoundSystemState::Ready;
    if (output != nullptr && !ready) {
      // The output asked for is not there: the engine does not start, on it or any other.
      SoundSystemClose();
      AudioLibraryUseOutput(nullptr);
      return ApiFail(LUMRIX_ERROR_NO_DEVICE);
    }
    OggDecoderInstall();
    FormatDecodersInstall();
    api_device_ready = ready ? 1 : 0;
    api_output_changes_seen = SoundOutputChanges();
    api_output_named = output != nullptr;
    ApiOutputName() = output != nullptr ? output : "";
    api_running = true;
  }
  if (api_device_ready == 0) return ApiFail(LUMRIX_ERROR_NO_DEVICE);
  ApiSucceed();
  return 1;
}

// The entry of the calling thread's list at `index`, or null (the failure recorded).
const std::string* ListedOutput(int index) {
  if (index < 0 || static_cast<size_t>(index) >= thread_outputs.names.size()) {
    ApiFail(LUMRIX_ERROR_BAD_ARGUMENT);
    return nullptr;
  }
  return &thread_outputs.names[static_cast<size_t>(index)];
}

}  // namespace

extern "C" {

int lumrix_init(void) {
  ApiLock lock(ApiMutex());
  return StartLocked(nullptr);
}

int lumrix_init_output(const char* name) {
  ApiLock lock(ApiMutex());
  return StartLocked(name);
}

int lumrix_output_count(void) {
  ApiLock lock(ApiMutex());
  AudioOutputList list;
  const int32_t listed = AudioLibraryListOutputs(&list);
  if (listed != AUDIO_OK) {
    thread_outputs = AudioOutputList{};
    ApiFail(listed == AUDIO_ERR_GENERIC ? LUMRIX_ERROR_NOT_SUPPORTED : LUMRIX_ERROR_NO_DEVICE);
    return -1;
  }
  if (list.default_index >= static_cast<int>(list.names.size())) list.default_index = -1;
  thread_outputs = std::move(list);
  ApiSucceed();
  return static_cast<int>(thread_outputs.names.size());
}

int lumrix_output_name(int index, char* buffer, size_t size) {
  const std::string* name = ListedOutput(index);
  if (name == nullptr) return -1;
  if (buffer == nullptr && size == 0) {
    ApiSucceed();
    return static_cast<int>(name->size());
  }
  if (buffer == nullptr) return ApiFail(LUMRIX_ERROR_BAD_ARGUMENT) - 1;
  if (size <= name->size()) {
    if (size > 0) buffer[0] = '\0';
    return ApiFail(LUMRIX_ERROR_BAD_ARGUMENT) - 1;
  }
  std::memcpy(buffer, name->data(), name->size());
  buffer[name->size()] = '\0';
  ApiSucceed();
  return static_cast<int>(name->size());
}

int lumrix_output_is_default(int index) {
  if (ListedOutput(index) == nullptr) return 0;
  ApiSucceed();
  return index == thread_outputs.default_index ? 1 : 0;
}

void lumrix_shutdown(void) {
  ApiLock lock(ApiMutex());
  if (!api_running) {
    ApiFail(LUMRIX_ERROR_NOT_STARTED);
    return;
  }
  SoundSystemClose();
  StreamImages().clear();
  Events().clear();
  Armings().clear();
  api_running = false;
  api_device_ready = 0;
  api_output_named = false;
  ApiOutputName().clear();
  AudioLibraryUseOutput(nullptr);  // devices made later (outside the API) open the default
  ApiSucceed();
}

int lumrix_load_file(int32_t id, const char* path, uint32_t flags) {
  ApiLock lock(ApiMutex());
  if (!CheckLoad(id, flags)) return 0;
  if (path == nullptr) return ApiFail(LUMRIX_ERROR_BAD_ARGUMENT);
  // The engine replaces the id's sound only once the new one is made; a failed load
  // leaves it as it was.
  if (SoundLoadFile(id, path, EngineLoadFlags(flags)) == 0) return ApiFail(ApiFileLoadError(path));
  ForgetImage(id);
  PlayCut(id);
  ApiSucceed();
  return 1;
}

int lumrix_load_memory(int32_t id, const void* data, size_t bytes, uint32_t flags) {
  ApiLock lock(ApiMutex());
  if (!CheckLoad(id, flags)) return 0;
  if (data == nullptr || bytes == 0 || bytes > UINT32_MAX) {
    return ApiFail(LUMRIX_ERROR_BAD_ARGUMENT);
  }
  // No image runs past the end of the address space: on 32-bit machines a size_t of -1
  // is within UINT32_MAX, and only this tells it from a real size.
  if (bytes > UINTPTR_MAX - reinterpret_cast<uintptr_t>(data)) {
    return ApiFail(LUMRIX_ERROR_BAD_ARGUMENT);
  }
  // A failed load leaves the id's sound (and the image it streams from) as it was; a
  // successful one has freed that sound, and so its image may go.
  const uint32_t size = static_cast<uint32_t>(bytes);
  if ((flags & LUMRIX_LOAD_STREAM) == 0) {
    if (SoundLoadMemory(id, data, size, 0) == 0) return ApiFail(ApiImageLoadError(data, bytes));
    ForgetImage(id);
    PlayCut(id);
    ApiSucceed();
    return 1;
  }
  std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[bytes]);
  if (!copy) return ApiFail(LUMRIX_ERROR_OUT_OF_MEMORY);
  std::memcpy(copy.get(), data, bytes);
  if (SoundLoadMemory(id, copy.get(), size, LOAD_STREAM) == 0) {
    return ApiFail(ApiImageLoadError(data, bytes));
  }
  StreamImages()[id] = std::move(copy);
  PlayCut(id);
  ApiSucceed();
  return 1;
}

int lumrix_play(int32_t id, uint32_t flags) {
  ApiLock lock(ApiMutex());
  if (!CheckCall(id, false)) return 0;
  if (!KnownPlayFlags(flags)) return ApiFail(LUMRIX_ERROR_BAD_ARGUMENT);
  SoundSlot* slot = Lookup(id);
  if (slot == nullptr) return ApiFail(LUMRIX_ERROR_NO_SUCH_SOUND);
  // A stream has one ring and one cursor: it has no extra instances (and a play that asks
  // for one must not restart it).
  if (slot->stream != nullptr && (flags & LUMRIX_PLAY_INSTANCE) != 0) {
    return ApiFail(LUMRIX_ERROR_NOT_SUPPORTED);
  }
  ForgetPause(slot);
  if ((flags & LUMRIX_PLAY_INSTANCE) == 0) slot->watch_end = 0;  // the old play is cut
  uint32_t engine_flags = 0;
  if (flags & LUMRIX_PLAY_LOOP) engine_flags |= SOUND_PLAY_LOOP;
  if (flags & LUMRIX_PLAY_INSTANCE) engine_flags |= SOUND_PLAY_INSTANCE;
  // A streamed sound answers 0 from SoundPlay; it plays when its feeder runs. An instance
  // answers its handle.
  const intptr_t played = SoundPlay(id, engine_flags);
  if (played == 0 && ((flags & LUMRIX_PLAY_INSTANCE) != 0 || SoundIsPlaying(id) == 0)) {
    return ApiFail(LUMRIX_ERROR_OUT_OF_MEMORY);  // no buffer or thread to be had
  }
  if (flags & LUMRIX_PLAY_INSTANCE) {
    reinterpret_cast<SoundInstance*>(played)->watch_end = 1;
  } else {
    slot->watch_end = 1;
    PlayCut(id);
  }
  ApiSucceed();
  return 1;
}

int lumrix_play_after(int32_t id, int32_t after_id, uint32_t flags) {
  ApiLock lock(ApiMutex());
  if (!CheckCall(id, false)) return 0;
  if (!ValidId(after_id) || after_id == id || !KnownPlayFlags(flags)) {
    return ApiFail(LUMRIX_ERROR_BAD_ARGUMENT);
  }
  SoundSlot* slot = Lookup(id);
  SoundSlot* after = Lookup(after_id);
  if (slot == nullptr || after == nullptr) return ApiFail(LUMRIX_ERROR_NO_SUCH_SOUND);
  if (flags & LUMRIX_PLAY_INSTANCE) return ApiFail(LUMRIX_ERROR_NOT_SUPPORTED);
  // The play behind which it is armed: one that goes on (paused or not). The engine checks
  // again as it arms, so that an end in between is not missed.
  const bool after_paused = after->paused_main != 0;
  if (!after_paused && !IsPlaying(after_id, after)) return ApiFail(LUMRIX_ERROR_NOT_PLAYING);
  ForgetPause(slot);
  slot->watch_end = 0;  // the old play is cut
  const int32_t armed = SoundPlayAfter(id, after_id, (flags & LUMRIX_PLAY_LOOP) ? SOUND_PLAY_LOOP : 0,
                                       after_paused);
  PlayCut(id);
  if (armed == AUDIO_ERR_NOT_PLAYING) return ApiFail(LUMRIX_ERROR_NOT_PLAYING);
  if (armed != AUDIO_OK) return ApiFail(LUMRIX_ERROR_NOT_SUPPORTED);  // the output cannot
  slot->watch_end = 1;
  Armings()[id] = after_id;
  ApiSucceed();
  return 1;
}

void lumrix_stop(int32_t id) {
  ApiLock lock(ApiMutex());
  if (!CheckCall(id, true)) return;
  if (id == LUMRIX_ALL_SOUNDS) {
    ObjectTableResetIteration(SoundTable);
    ObjectId each = 0;
    while (void* record = ObjectTableNext(SoundTable, &each)) {
      ForgetPause(static_cast<SoundSlot*>(record));
      Unwatch(static_cast<SoundSlot*>(record));
    }
  } else if (SoundSlot* slot = Lookup(id)) {
    ForgetPause(slot);
    Unwatch(slot);
  }
  SoundStop(id, SOUND_INSTANCE_ALL);
  PlayCut(id);
  ApiSucceed();
}

void lumrix_set_volume(int32_t id, int32_t percent) {
  ApiLock lock(ApiMutex());
  if (!CheckCall(id, true)) return;
  if (percent < 0) percent = 0;
  if (percent > 100) percent = 100;
  SoundSetVolume(id, percent, SOUND_INSTANCE_ALL);
  ApiSucceed();
}

int32_t lumrix_position_ms(int32_t id) {
  ApiLock lock(ApiMutex());
  SoundSlot* slot = CheckSound(id);
  if (slot == nullptr) return -1;
  ApiSucceed();
  return FramesToMs(SoundHeardFrame(id, slot), slot->source_rate);
}

int lumrix_is_playing(int32_t id) {
  ApiLock lock(ApiMutex());
  SoundSlot* slot = CheckSound(id);
  if (slot == nullptr) return 0;
  ApiSucceed();
  return IsPlaying(id, slot) ? 1 : 0;
}

void lumrix_free(int32_t id) {
  ApiLock lock(ApiMutex());
  if (!CheckCall(id, true)) return;
  SoundFree(id);
  ForgetImage(id);
  PlayCut(id);
  ApiSucceed();
}

int lumrix_pause(int32_t id) {
  ApiLock lock(ApiMutex());
  SoundSlot* slot = CheckSound(id);
  if (slot == nullptr) return 0;
  SoundPause(slot);
  ApiSucceed();
  return 1;
}

int lumrix_resume(int32_t id) {
  ApiLock lock(ApiMutex());
  SoundSlot* slot = CheckSound(id);
  if (slot == nullptr) return 0;
  SoundResume(slot);
  ApiSucceed();
  return 1;
}

}  // extern "C"

namespace {

int SeekLocked(int32_t id, SoundSlot* slot, int64_t frame) {
  if (frame < 0 || (slot->length_frames >= 0 && frame >= slot->length_frames)) {
    return ApiFail(LUMRIX_ERROR_BAD_ARGUMENT);
  }
  // A seek moves the sound itself, not its instances.
  const bool main_playing =
      slot->stream != nullptr ? IsPlaying(id, slot) : slot->paused_main || SoundIsPlaying(id);
  if (!main_playing) return ApiFail(LUMRIX_ERROR_NOT_PLAYING);
  // The decoders read from the start again: one that cannot has damaged data.
  if (!SoundSeek(id, slot, frame)) return ApiFail(LUMRIX_ERROR_DAMAGED_DATA);
  ApiSucceed();
  return 1;
}

}  // namespace

extern "C" {

int lumrix_seek_frames(int32_t id, int64_t frame) {
  ApiLock lock(ApiMutex());
  SoundSlot* slot = CheckSound(id);
  if (slot == nullptr) return 0;
  return SeekLocked(id, slot, frame);
}

int lumrix_seek_ms(int32_t id, int32_t ms) {
  ApiLock lock(ApiMutex());
  SoundSlot* slot = CheckSound(id);
  if (slot == nullptr) return 0;
  if (ms < 0) return ApiFail(LUMRIX_ERROR_BAD_ARGUMENT);
  return SeekLocked(id, slot, static_cast<int64_t>(ms) * slot->source_rate / 1000);
}

int64_t lumrix_length_frames(int32_t id) {
  ApiLock lock(ApiMutex());
  SoundSlot* slot = CheckSound(id);
  if (slot == nullptr) return -1;
  ApiSucceed();
  return slot->length_frames;
}

int32_t lumrix_length_ms(int32_t id) {
  ApiLock lock(ApiMutex());
  SoundSlot* slot = CheckSound(id);
  if (slot == nullptr) return -1;
  ApiSucceed();
  return FramesToMs(slot->length_frames, slot->source_rate);
}

int lumrix_set_pan(int32_t id, int32_t pan) {
  ApiLock lock(ApiMutex());
  SoundSlot* slot = CheckSound(id);
  if (slot == nullptr) return 0;
  if (pan < -100) pan = -100;
  if (pan > 100) pan = 100;
  // The far side is turned down as the volume scale would turn down a sound: to silence
  // at the end of the range.
  const int32_t far_side = BufferVolume(100 - (pan < 0 ? -pan : pan));
  if (!SoundSetPanAll(slot, pan < 0 ? far_side : -far_side)) {
    return ApiFail(LUMRIX_ERROR_NOT_SUPPORTED);
  }
  ApiSucceed();
  return 1;
}

int lumrix_set_rate(int32_t id, double ratio) {
  ApiLock lock(ApiMutex());
  SoundSlot* slot = CheckSound(id);
  if (slot == nullptr) return 0;
  const double hz = ratio * slot->source_rate;
  if (!(hz >= LUMRIX_MIN_RATE_HZ && hz <= LUMRIX_MAX_RATE_HZ)) {
    return ApiFail(LUMRIX_ERROR_BAD_ARGUMENT);
  }
  if (!SoundSetRateAll(slot, static_cast<uint32_t>(hz + 0.5))) {
    return ApiFail(LUMRIX_ERROR_NOT_SUPPORTED);
  }
  ApiSucceed();
  return 1;
}

int lumrix_set_conversion(int32_t id, int conversion) {
  ApiLock lock(ApiMutex());
  SoundSlot* slot = CheckSound(id);
  if (slot == nullptr) return 0;
  if (conversion != LUMRIX_CONVERSION_HIGH && conversion != LUMRIX_CONVERSION_FAST) {
    return ApiFail(LUMRIX_ERROR_BAD_ARGUMENT);
  }
  const uint32_t to = conversion == LUMRIX_CONVERSION_FAST ? AUDIO_CONVERSION_FAST
                                                            : AUDIO_CONVERSION_HIGH;
  if (!SoundSetConversionAll(slot, to)) return ApiFail(LUMRIX_ERROR_NOT_SUPPORTED);
  ApiSucceed();
  return 1;
}

int lumrix_fade(int32_t id, int32_t percent, int32_t ms, uint32_t flags) {
  ApiLock lock(ApiMutex());
  SoundSlot* slot = CheckSound(id);
  if (slot == nullptr) return 0;
  if (ms < 0 || (flags & ~uint32_t{LUMRIX_FADE_STOP}) != 0) {
    return ApiFail(LUMRIX_ERROR_BAD_ARGUMENT);
  }
  if (!SoundFadeAll(slot, BufferVolume(percent), static_cast<uint32_t>(ms),
                    (flags & LUMRIX_FADE_STOP) != 0)) {
    return ApiFail(LUMRIX_ERROR_NOT_SUPPORTED);
  }
  // A fade too short for one output frame stops the sound here, not in the mix: like a
  // stop, it leaves the sounds armed behind it stopped.
  if ((flags & LUMRIX_FADE_STOP) != 0 && !IsPlaying(id, slot)) DisarmBehind(id);
  ApiSucceed();
  return 1;
}

int lumrix_set_master_volume(int32_t percent) {
  ApiLock lock(ApiMutex());
  if (!api_running) return ApiFail(LUMRIX_ERROR_NOT_STARTED);
  if (api_device_ready == 0) return ApiFail(LUMRIX_ERROR_NO_DEVICE);
  if (!SoundSetMasterVolume(BufferVolume(percent))) return ApiFail(LUMRIX_ERROR_NOT_SUPPORTED);
  ApiSucceed();
  return 1;
}

int lumrix_next_event(lumrix_event* event) {
  ApiLock lock(ApiMutex());
  if (event == nullptr) return ApiFail(LUMRIX_ERROR_BAD_ARGUMENT);
  if (!api_running) return ApiFail(LUMRIX_ERROR_NOT_STARTED);
  CollectOutputChanges();
  if (Events().empty()) CollectEnds();
  ApiSucceed();
  if (Events().empty()) return 0;
  *event = Events().front();
  Events().pop_front();
  return 1;
}

}  // extern "C"
