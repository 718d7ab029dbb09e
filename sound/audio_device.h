#pragma once
// The audio device and its sound buffers, as the sound engine uses them.
// Every operation returns AUDIO_OK (0) on success and a non-zero code otherwise.
// The Linux implementation is a software mixer over SDL2 (platform/linux); the
// Windows implementation wraps DirectSound (platform/win32).
#include <cstdint>
#include "sound/wave_format.h"

constexpr int32_t AUDIO_OK = 0;
constexpr int32_t AUDIO_ERR_GENERIC = -1;
constexpr int32_t AUDIO_ERR_INVALID = -2;
constexpr int32_t AUDIO_ERR_BAD_FORMAT = -3;
constexpr int32_t AUDIO_ERR_NO_DEVICE = -4;
constexpr int32_t AUDIO_ERR_NO_MEMORY = -5;
constexpr int32_t AUDIO_ERR_NOT_PLAYING = -6;

struct AudioGuid {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
};

// Buffer capabilities.
constexpr uint32_t AUDIO_BUFFER_PRIMARY = 0x1;
constexpr uint32_t AUDIO_BUFFER_STATIC = 0x2;
constexpr uint32_t AUDIO_BUFFER_CTRL_FREQUENCY = 0x20;
constexpr uint32_t AUDIO_BUFFER_CTRL_PAN = 0x40;
constexpr uint32_t AUDIO_BUFFER_CTRL_VOLUME = 0x80;
constexpr uint32_t AUDIO_BUFFER_GLOBAL_FOCUS = 0x8000;
constexpr uint32_t AUDIO_BUFFER_GET_CURRENT_POSITION2 = 0x10000;

// Play flags, status bits, levels and ranges.
constexpr uint32_t AUDIO_PLAY_LOOPING = 0x1;
// PlayAfter: arm even though the other buffer is stopped now (it is paused, and plays on).
constexpr uint32_t AUDIO_PLAY_AFTER_STOPPED = 0x2;
constexpr uint32_t AUDIO_STATUS_PLAYING = 0x1;
constexpr uint32_t AUDIO_STATUS_LOOPING = 0x4;
constexpr uint32_t AUDIO_STATUS_ARMED = 0x100;  // waiting for another buffer's end (PlayAfter)
constexpr uint32_t AUDIO_COOPERATIVE_PRIORITY = 2;
constexpr int32_t AUDIO_VOLUME_MIN = -10000;
constexpr int32_t AUDIO_VOLUME_MAX = 0;
constexpr int32_t AUDIO_PAN_LEFT = -10000;
constexpr int32_t AUDIO_PAN_RIGHT = 10000;
// How a buffer played at another rate than the output's is converted (SetConversion).
constexpr uint32_t AUDIO_CONVERSION_HIGH = 0;  // the default: the images far below hearing
constexpr uint32_t AUDIO_CONVERSION_FAST = 1;  // for many voices: images 60 dB down

// dwSize of a buffer description: the record's size in the 32-bit layout.
constexpr uint32_t AUDIO_BUFFER_DESC_BYTES = 36;

struct AudioBufferDesc {
  uint32_t dwSize;  // AUDIO_BUFFER_DESC_BYTES; not checked
  uint32_t dwFlags;
  uint32_t dwBufferBytes;
  uint32_t dwReserved;
  const WaveFormat* lpwfxFormat;  // may point at a WaveFormatExtensible
  AudioGuid guid3DAlgorithm;
};
static_assert(sizeof(void*) != 4 || sizeof(AudioBufferDesc) == 36,
              "AudioBufferDesc has the 36-byte layout on 32-bit machines");

// The description of a buffer of `bytes` bytes in `format` (borrowed, not copied) with the
// capability bits `flags`; null format and 0 bytes for the primary buffer.
inline AudioBufferDesc AudioBufferDescribe(const WaveFormat* format, uint32_t bytes,
                                           uint32_t flags) {
  AudioBufferDesc desc = {};
  desc.dwSize = AUDIO_BUFFER_DESC_BYTES;
  desc.dwFlags = flags;
  desc.dwBufferBytes = bytes;
  desc.lpwfxFormat = format;
  return desc;
}

class AudioBuffer {
 public:
  // One region only: region2/bytes2 may be null and are then not filled.
  virtual int32_t Lock(uint32_t offset, uint32_t bytes, void** region1, uint32_t* bytes1,
                       void** region2, uint32_t* bytes2, uint32_t flags) = 0;
  virtual int32_t Unlock(void* region1, uint32_t bytes1, void* region2, uint32_t bytes2) = 0;
  virtual int32_t Play(uint32_t reserved1, uint32_t priority, uint32_t flags) = 0;
  virtual int32_t Stop() = 0;
  virtual int32_t SetCurrentPosition(uint32_t byte_offset) = 0;
  // play and write may each be null.
  virtual int32_t GetCurrentPosition(uint32_t* play, uint32_t* write) = 0;
  // Copies up to `bytes` bytes of the buffer's format; written may be null.
  virtual int32_t GetFormat(WaveFormat* format, uint32_t bytes, uint32_t* written) = 0;
  virtual int32_t GetFrequency(uint32_t* hz) = 0;
  virtual int32_t SetFrequency(uint32_t hz) = 0;
  virtual int32_t GetPan(int32_t* pan) = 0;
  virtual int32_t SetPan(int32_t pan) = 0;
  virtual int32_t GetVolume(int32_t* volume) = 0;
  virtual int32_t SetVolume(int32_t volume) = 0;
  // AUDIO_STATUS_* bits.
  virtual int32_t GetStatus(uint32_t* status) = 0;
  // Frees the buffer and ends its playback; returns the remaining reference count.
  virtual uint32_t Release() = 0;
  // For a buffer that is filled while it may already play (a long sound decoded behind
  // its playback): the bytes from its start that hold their final data, a count that only
  // grows; `bytes` at or past the buffer's size makes it whole. Playback never reads
  // past them (a voice that reaches them holds still there or, on an output without a
  // clock, the mix waits), and a Lock waits until the buffer is whole. A buffer counts as
  // whole until this is first called. Any thread. A buffer that cannot hold its playback
  // so answers AUDIO_ERR_GENERIC, and the caller then fills it completely before it plays.
  virtual int32_t SetReadyBytes(uint32_t bytes) {
    (void)bytes;
    return AUDIO_ERR_GENERIC;
  }
  // Moves the volume (as SetVolume) to `volume` in a straight line of gain over `frames`
  // output frames, and with `stop` stops the buffer (cursor back to its start) when it
  // gets there. Another SetVolume, Play or Stop ends it where it stands. A device that
  // cannot ramp its levels answers AUDIO_ERR_GENERIC.
  virtual int32_t SetVolumeOver(int32_t volume, uint32_t frames, bool stop) {
    (void)volume;
    (void)frames;
    (void)stop;
    return AUDIO_ERR_GENERIC;
  }
  // The output's frames per second, the rate fades are counted in; 0 when unknown.
  virtual uint32_t OutputRate() { return 0; }
  // For a buffer that plays in a loop while one writer refills its two halves in turn (a
  // streamed sound's ring). From now on a half plays only once it has been written since
  // playback last moved through it: playback that comes to a half not written yet holds
  // still before it, silent, until its Unlock (or, on an output without a clock, the mix
  // waits for it), and never plays a half twice or one that is being written. A Lock takes
  // the halves it covers out of playback until its Unlock, so the writer and playback never
  // touch the same bytes; Stop makes both halves wait for a new write. One writer; call
  // before the buffer first plays. A buffer that cannot work so answers AUDIO_ERR_GENERIC
  // and plays whatever its bytes hold.
  virtual int32_t MakeRing() { return AUDIO_ERR_GENERIC; }
  // Of a ring (MakeRing), from its writer while it holds the half that `byte_offset` lies
  // in locked: the sound's data ends there. Playback stops when its cursor next reaches it
  // and the cursor stays there, as at the end of a buffer played once. SetCurrentPosition
  // forgets it. A buffer that cannot answers AUDIO_ERR_GENERIC and plays on (its writer
  // then stops it).
  virtual int32_t SetRingEnd(uint32_t byte_offset) {
    (void)byte_offset;
    return AUDIO_ERR_GENERIC;
  }
  // Arms the stopped buffer to play (as Play with `flags`, AUDIO_PLAY_LOOPING) from its
  // cursor at the output frame right after the last one of `after`'s play, when that play
  // ends by itself (its last frame, or a SetVolumeOver that stops): in the same mix, with
  // no frame between them. A Stop or a new play of `after` does not start it. Until it
  // starts GetStatus shows AUDIO_STATUS_ARMED; Play, Stop or another PlayAfter ends the
  // arming. AUDIO_ERR_NOT_PLAYING when `after` is not playing (unless `flags` holds
  // AUDIO_PLAY_AFTER_STOPPED), AUDIO_ERR_INVALID for a buffer of another device, the same
  // sample data or a playing buffer. A device that cannot answers AUDIO_ERR_GENERIC.
  virtual int32_t PlayAfter(AudioBuffer* after, uint32_t flags) {
    (void)after;
    (void)flags;
    return AUDIO_ERR_GENERIC;
  }
  // Chooses how the buffer is converted to the output's rate (AUDIO_CONVERSION_*), from
  // the next mixed block on; duplicates made afterwards take it too. A playing buffer
  // crossfades to the new conversion, as at a change of frequency. AUDIO_ERR_INVALID for
  // another value; a device that has no choice (its conversion is its own) answers
  // AUDIO_ERR_GENERIC and converts as it does.
  virtual int32_t SetConversion(uint32_t conversion) {
    (void)conversion;
    return AUDIO_ERR_GENERIC;
  }

 protected:
  virtual ~AudioBuffer() = default;
};

class AudioDevice {
 public:
  virtual int32_t SetCooperativeLevel(void* window, uint32_t level) = 0;
  virtual int32_t CreateSoundBuffer(const AudioBufferDesc* desc, AudioBuffer** buffer,
                                    void* outer) = 0;
  virtual int32_t DuplicateSoundBuffer(AudioBuffer* original, AudioBuffer** duplicate) = 0;
  virtual uint32_t Release() = 0;
  // How many times the device's output has gone away (the sound server died, the card
  // disappeared) or come back since the device was made: even while it plays, odd while
  // it is lost. While lost, every buffer holds the place it stands at; once an output is
  // there again, playback goes on from there. 0 for a device that never loses its output.
  virtual uint32_t OutputChanges() { return 0; }

 protected:
  virtual ~AudioDevice() = default;
};

// The device library's entry: device id null = default device; outer must be null.
using AudioDeviceCreateFn = int32_t (*)(const AudioGuid* device_id, AudioDevice** device,
                                        void* outer);
