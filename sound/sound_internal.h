#pragma once
// Helpers shared by the sound engine's own sources; not part of its public face.
#include <atomic>
#include <cstdint>
#include "sound/audio_device.h"
#include "sound/sound_system.h"

// Fills VolumeTable: entry k is the attenuation base for volume percent k.
void VolumeTableBuild(int32_t table[101]);

// A RIFF/WAVE image as the loader uses it.
struct WaveImage {
  // The format record, copied out of the image: zero-filled past what the image holds,
  // and cbSize limited to the bytes that really follow the 18-byte header, so that the
  // device never reads beyond the record.
  WaveFormatExtensible format;
  const uint8_t* data;  // first sample byte, inside the image
  uint32_t data_bytes;  // sample bytes present in the image (whole frames when truncated)
};

enum class WaveParseResult {
  NotRiff,  // the image does not begin with "RIFF": offer it to the decoders
  Invalid,  // a RIFF image that cannot be loaded
  Ok,
};

// Walks a RIFF/WAVE image of `size` bytes; every read stays inside the image.
WaveParseResult WaveImageParse(const void* image, uint64_t size, WaveImage* out);

// The 16-bit PCM format of decoded sounds and streaming buffers.
WaveFormat PcmFormat(uint32_t channels, uint32_t rate);

// Size of a streamed sound's ring buffer: two halves of whole frames, as close to
// STREAM_BUFFER_BYTES as the frame size allows (exactly STREAM_BUFFER_BYTES for 1, 2, 4
// and 8 channels).
uint32_t StreamRingBytes(uint32_t channels);

// For tests: when set, StreamRefill calls it with its half locked, before it decodes into
// it, so that a test can hold the feeder back there.
extern std::atomic<void (*)()> stream_refill_hook;

// True when loads may create buffers (the device exists and the engine is not closed).
bool SoundDeviceUsable();

// Acquires the table's record for `id` (the sound it held is freed first) and constructs
// an empty SoundSlot in it, its flags as atomics proper. Null when the table cannot give
// a record.
SoundSlot* SoundSlotAcquire(ObjectId id);
