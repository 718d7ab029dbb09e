#pragma once
// The rest of a long static sound decoded on a thread of its own while the sound may
// already play: the loader decodes the first part, hands the sound out, and this fills
// the rest of the buffer in order, publishing how far it is ready (the buffer holds
// playback there until the data is in).
#include <cstdint>
#include "decoders/decoder_registry.h"
#include "sound/audio_device.h"

struct SoundBackgroundDecode;

struct BackgroundDecodeRequest {
  DecoderHandle* decoder;  // taken: closed when the decode ends
  void* image;             // private-heap block the decoder reads, taken; may be null
  AudioBuffer* buffer;     // locked; Unlock(region, region_bytes) is called at the end
  uint8_t* region;
  uint32_t region_bytes;
  uint32_t bytes;  // bytes of the region to fill
  uint32_t done;   // bytes already decoded (and marked ready) from its start
};

// Starts the decode of the rest. Null when no thread can be started: the request is then
// untouched and the caller finishes the decode itself.
SoundBackgroundDecode* SoundBackgroundDecodeStart(const BackgroundDecodeRequest& request);
// Stops the decode where it stands (what is not decoded stays as it is), waits for its
// thread, marks the buffer whole and frees the decode. Does nothing for null. Safe to
// call once the decode has ended on its own.
void SoundBackgroundDecodeEnd(SoundBackgroundDecode* decode);
