#pragma once
// The sound engine's records, process-wide state and operations.
#include <atomic>
#include <cstdint>
#include "decoders/decoder_registry.h"
#include "runtime/block_list.h"
#include "runtime/object_table.h"
#include "sound/audio_device.h"

struct SoundSlot {
  // First field: the record's liveness mark, non-zero while the slot holds a sound (the
  // table reads a record's first 32-bit word; the low half of a buffer's address may be 0).
  uint32_t live;
  AudioBuffer* buffer;
  BlockList instances;
  int32_t pan;
  uint32_t frequency;
  int32_t volume;
  DecoderHandle* stream;
  uint32_t stream_buffer_bytes;
  std::atomic<uint8_t> playing;
  std::atomic<uint8_t> feeder_running;
  uint8_t looping;
  uint32_t stream_flags;
  // A static sound whose rest is still being decoded behind its playback; null otherwise.
  struct SoundBackgroundDecode* background_decode;
  // A streamed sound's place in its stream, kept by StreamRefill: the stream frames
  // delivered before the first frame of each ring half, all delivered since the play,
  // and where the stream's data ends (-1 while more is to come). With the ring's cursor
  // they give the frame being heard (StreamHeardFrame).
  uint32_t stream_frame_bytes;
  int32_t stream_rate;
  int64_t stream_length;  // frames, from the decoder; 0 when it cannot say
  std::atomic<uint64_t> stream_half_start[2];
  std::atomic<uint64_t> stream_delivered;
  std::atomic<int64_t> stream_end;
  // What the sound holds, from its load: frames (-1 when the decoder cannot say), the
  // frames per second it was made at, and the bytes of one frame in its buffer.
  int64_t length_frames;
  int32_t source_rate;
  uint32_t block_align;
  // Paused by SoundPause: the main buffer was playing (and looping) when it was.
  uint8_t paused;
  uint8_t paused_main;
  uint8_t paused_main_looping;
  // The main buffer's play is watched for its end (the C API's events).
  uint8_t watch_end;
};

struct SoundInstance {
  AudioBuffer* buffer;
  uint8_t playing;
  uint8_t looping;
  uint8_t paused;  // stopped by SoundPause while it played
  uint8_t watch_end;  // its play is watched for its end (the C API's events)
};

// Process-wide state.
enum class SoundSystemState : uint8_t {
  NotStarted,          // before the first SoundSystemInit
  TableOnly,           // the table exists, the audio device could not be made
  DeviceWithoutSetup,  // the device exists, its cooperation level or primary buffer failed
  Ready,               // sounds can be loaded and played
  Closed,              // after SoundSystemShutdown
};
extern SoundSystemState sound_system_state;
extern ObjectTable* SoundTable;
extern int32_t VolumeTable[101];
extern AudioDevice* sound_device;
extern struct AudioLibrary* sound_library;

// Lifecycle (sound_system.cpp).
// Opens the device on the output named `output_name` (AudioLibraryUseOutput; null: the
// system's default). A named output that cannot be opened leaves the engine without a
// device, as any failed open does.
ObjectTable* SoundSystemInit(const char* output_name = nullptr);
void SoundSystemShutdown();
// Frees every sound and releases the device and its library, so that a later
// SoundSystemInit opens them anew (the sound table stays). For engines started again
// within one process; SoundSystemShutdown keeps the device to the process's end where the
// platform allows it (AudioLibraryDeviceMayOutliveIt).
void SoundSystemClose();
void SoundFree(ObjectId id);
// How many times the device's output has been lost or come back (odd while it is lost;
// AudioDevice::OutputChanges); 0 without a device.
uint32_t SoundOutputChanges();

// Loading (sound_load.cpp).
constexpr uint32_t LOAD_STREAM = 1;
constexpr uint32_t STREAM_BUFFER_BYTES = 65536;
constexpr uint64_t MAX_DECODED_BYTES = 64000000;
// Every sound buffer: static, with frequency, pan and volume control, audible without
// focus, with the precise play cursor.
constexpr uint32_t SOUND_BUFFER_FLAGS = AUDIO_BUFFER_STATIC | AUDIO_BUFFER_CTRL_FREQUENCY |
                                        AUDIO_BUFFER_CTRL_PAN | AUDIO_BUFFER_CTRL_VOLUME |
                                        AUDIO_BUFFER_GLOBAL_FOCUS |
                                        AUDIO_BUFFER_GET_CURRENT_POSITION2;
static_assert(SOUND_BUFFER_FLAGS == 0x180E2, "the sound buffers' capabilities");
intptr_t SoundLoadFile(ObjectId id, const char* path, uint32_t flags = 0);
intptr_t SoundLoadMemory(ObjectId id, const void* image, uint32_t size, uint32_t flags = 0);
AudioBuffer* StreamBufferCreate(int32_t channels, int32_t rate, uint32_t bytes);

// Playback control (sound_playback.cpp).
constexpr uint32_t SOUND_PLAY_LOOP = 1;
constexpr uint32_t SOUND_PLAY_INSTANCE = 2;
constexpr int32_t SOUND_VOLUME_KEEP = -1;
constexpr intptr_t SOUND_INSTANCE_MAIN = 0;
constexpr intptr_t SOUND_INSTANCE_ALL = -1;
constexpr int32_t SOUND_POSITION_FRAMES = 0;
constexpr int32_t SOUND_POSITION_MS = 1;
using SoundBufferStep = int32_t (*)(AudioBuffer* buffer, SoundInstance* instance, int32_t user);

intptr_t SoundPlay(ObjectId id, uint32_t flags, int32_t volume = SOUND_VOLUME_KEEP);
// Arms the sound's main buffer (stopped first, from its start; a stream decoded up to its
// first ring half) to start where the play of `after_id`'s main buffer ends
// (AudioBuffer::PlayAfter, whose answer it returns; AUDIO_ERR_INVALID for a missing sound
// or the same one). `after_paused`: that buffer is paused and may be stopped now.
int32_t SoundPlayAfter(ObjectId id, ObjectId after_id, uint32_t flags, bool after_paused);
// Plays a streamed sound from stream frame `first` (decoded again from its start up to
// there) with the play flags it was last played with. False when the decoder cannot
// give that frame.
bool StreamPlayFrom(ObjectId id, SoundSlot* slot, int64_t first);
void SoundStop(ObjectId id, intptr_t instance = SOUND_INSTANCE_MAIN);
void SoundSetVolume(ObjectId id, int32_t volume, intptr_t instance = SOUND_INSTANCE_MAIN);
int32_t SoundGetPosition(ObjectId id, int32_t mode = SOUND_POSITION_FRAMES,
                         intptr_t instance = SOUND_INSTANCE_MAIN);
// 1 while the sound's main buffer (or, streamed, the sound) is playing; 0 otherwise
// or when there is no such sound.
int32_t SoundIsPlaying(ObjectId id);
void SoundPurgeInstances(SoundSlot* slot);
void SoundForEachBuffer(SoundSlot* slot, SoundBufferStep step, int32_t user);
int32_t StopBuffer(AudioBuffer* buffer, SoundInstance* instance, int32_t user);
int32_t ApplyBufferVolume(AudioBuffer* buffer, SoundInstance* instance, int32_t user);

// Pausing, seeking and the levels and rate of every buffer of a sound
// (sound_control.cpp).
// Stops the sound's playing buffers where they stand; SoundResume plays them on. Both do
// nothing (and return false) when the sound is not playing, or not paused.
bool SoundPause(SoundSlot* slot);
bool SoundResume(SoundSlot* slot);
// Moves the main buffer of a playing or paused sound to `frame` (below its length; a
// streamed sound is decoded again from its start to there). False when it cannot.
bool SoundSeek(ObjectId id, SoundSlot* slot, int64_t frame);
// The frame of the main buffer being heard now (of a stream, counted from its start).
int64_t SoundHeardFrame(ObjectId id, SoundSlot* slot);
// Pan (-10000 left .. 10000 right), playback rate in Hz, and a volume fade over `frames`
// output frames, applied to every buffer of the sound. False when a buffer refuses.
bool SoundSetPanAll(SoundSlot* slot, int32_t pan);
bool SoundSetRateAll(SoundSlot* slot, uint32_t hz);
// The conversion (AUDIO_CONVERSION_*) of the sound and its instances; instances made later
// inherit it from the sound's buffer. False when any buffer refused.
bool SoundSetConversionAll(SoundSlot* slot, uint32_t conversion);
bool SoundFadeAll(SoundSlot* slot, int32_t volume, uint32_t milliseconds, bool stop);
// The volume of the whole mix, in the buffers' hundredths of a decibel. False when the
// device cannot set it.
bool SoundSetMasterVolume(int32_t volume);

// Streaming feeder (stream_feeder.cpp).
int32_t StreamRefill(SoundSlot* slot, uint32_t offset);
uint32_t StreamFeeder(void* slot);
// Sets a streamed sound's place back to its start, before its first refill of a play.
void StreamResetPlace(SoundSlot* slot);
// The frame of a streamed sound being heard now, counted from the start of its play, or
// -1 when the ring's cursor cannot be read. Never past the end of the stream's data once
// that is known.
int64_t StreamHeardFrame(SoundSlot* slot);
// True once the last frame of a streamed sound's data has been heard.
bool StreamHeardToEnd(SoundSlot* slot);
