// Loading sounds from files and memory images: RIFF/WAVE sample data as it stands,
// anything else through the decoders, whole or streamed.
#include <cstring>
#include "platform/file.h"
#include "runtime/private_heap.h"
#include "sound/background_decode.h"
#include "sound/sound_internal.h"
#include "sound/sound_system.h"

namespace {

AudioBuffer* CreateSoundBuffer(const WaveFormat* format, uint32_t bytes) {
  const AudioBufferDesc desc = AudioBufferDescribe(format, bytes, SOUND_BUFFER_FLAGS);
  AudioBuffer* buffer = nullptr;
  if (sound_device->CreateSoundBuffer(&desc, &buffer, nullptr) != AUDIO_OK) return nullptr;
  return buffer;
}

// Attaches an open decoder to the id as a streamed sound. The id's earlier sound is freed
// when its record is acquired. Takes the decoder in every case.
intptr_t AttachStream(ObjectId id, DecoderHandle* decoder) {
  int32_t channels = DecoderChannels(decoder);
  int32_t rate = DecoderRate(decoder);
  SoundSlot* slot = SoundSlotAcquire(id);
  if (slot == nullptr) {
    DecoderClose(decoder);
    return 0;
  }
  ObjectId slot_id = id == OBJECT_ANY ? reinterpret_cast<ObjectId>(slot) : id;
  AudioBuffer* ring = nullptr;
  uint32_t ring_bytes = 0;
  if (channels > 0 && rate > 0) {
    ring_bytes = StreamRingBytes(static_cast<uint32_t>(channels));
    ring = StreamBufferCreate(channels, rate, ring_bytes);
  }
  if (ring == nullptr) {
    DecoderClose(decoder);
    // The record stays empty; a dynamic one is given back rather than left in the table.
    ObjectTableRelease(SoundTable, slot_id);
    return 0;
  }
  // Where the device can, playback never reaches a half the feeder has not refilled yet;
  // elsewhere the ring plays whatever it holds.
  ring->MakeRing();
  slot->stream_buffer_bytes = ring_bytes;
  slot->stream_frame_bytes = 2 * static_cast<uint32_t>(channels);
  slot->stream_rate = rate;
  const int32_t length = DecoderLength(decoder);
  slot->stream_length = length > 0 ? length : 0;
  StreamResetPlace(slot);
  slot->length_frames = length > 0 ? length : -1;
  slot->source_rate = rate;
  slot->block_align = slot->stream_frame_bytes;
  slot->stream = decoder;
  slot->buffer = ring;
  slot->live = 1;
  return reinterpret_cast<intptr_t>(slot);
}

// Size and format of a whole decode: 2 x channels x length bytes, capped at
// MAX_DECODED_BYTES (whole frames). False when the decoder has nothing to give.
bool WholeDecodeSize(DecoderHandle* decoder, uint32_t* bytes, WaveFormat* format) {
  int32_t channels = DecoderChannels(decoder);
  int32_t rate = DecoderRate(decoder);
  int32_t frames = DecoderLength(decoder);
  if (channels <= 0 || rate <= 0 || frames <= 0) return false;
  uint64_t frame_bytes = 2 * static_cast<uint64_t>(channels);
  uint64_t wanted = frame_bytes * static_cast<uint64_t>(frames);
  if (wanted > MAX_DECODED_BYTES) wanted = MAX_DECODED_BYTES - MAX_DECODED_BYTES % frame_bytes;
  if (wanted == 0) return false;
  *bytes = static_cast<uint32_t>(wanted);
  *format = PcmFormat(static_cast<uint32_t>(channels), static_cast<uint32_t>(rate));
  return true;
}

// Decodes a whole sound straight into the locked buffer, so that the PCM is written once
// and no second block of its size is needed. Whatever the decoder does not deliver (a
// damaged stream gives fewer frames than its length promised) becomes silence.
void DecodeWholeInto(DecoderHandle* decoder, void* region, uint32_t bytes) {
  int32_t got = DecoderRead(decoder, region, static_cast<int32_t>(bytes), 0, 0);
  uint32_t filled = got > 0 ? static_cast<uint32_t>(got) : 0;
  if (filled > bytes) filled = bytes;
  std::memset(static_cast<uint8_t*>(region) + filled, 0, bytes - filled);
}

// A decode longer than twice this many frames starts to play after its first part (a
// quarter of a second at 44.1 kHz): the rest is decoded behind the returned sound.
constexpr uint32_t kFirstPartFrames = 11025;

// Decodes the first part of a static sound into the locked region and hands the rest to
// a background decode, which it returns; that takes the decoder, `image` (the block the
// decoder reads) and the buffer's lock. Null when the sound is short or its buffer cannot
// hold playback where its data ends (*decoded false: nothing done), or when the sound was
// decoded whole here after all for want of a thread (*decoded true).
SoundBackgroundDecode* DecodeFirstPart(DecoderHandle* decoder, void* image, AudioBuffer* buffer,
                                       void* region, uint32_t region_bytes, uint32_t bytes,
                                       bool* decoded) {
  *decoded = false;
  const int32_t channels = DecoderChannels(decoder);
  if (channels <= 0) return nullptr;
  const uint32_t frame_bytes = 2 * static_cast<uint32_t>(channels);
  const uint64_t first = static_cast<uint64_t>(kFirstPartFrames) * frame_bytes;
  if (bytes / 2 <= first || region_bytes < bytes) return nullptr;
  // From here the mixer reads no further than the bytes marked ready.
  if (buffer->SetReadyBytes(0) != AUDIO_OK) return nullptr;
  *decoded = true;
  auto* out = static_cast<uint8_t*>(region);
  const int32_t got = DecoderRead(decoder, out, static_cast<int32_t>(first), 0, 0);
  uint32_t done = got > 0 ? static_cast<uint32_t>(got) : 0;
  if (done > first) done = static_cast<uint32_t>(first);
  buffer->SetReadyBytes(done);
  const BackgroundDecodeRequest request = {decoder, image, buffer, out, region_bytes, bytes, done};
  SoundBackgroundDecode* decode = SoundBackgroundDecodeStart(request);
  if (decode == nullptr) {
    // No thread to be had: the rest is decoded here, as a whole decode would.
    DecodeWholeInto(decoder, out + done, bytes - done);
    buffer->SetReadyBytes(region_bytes);
  }
  return decode;
}

// The image a decoder of a static sound reads from: the decode may go on after the load
// returns, so it needs a block it can keep. That is the caller's block when it is handed
// over (`*owned`, a private-heap block), otherwise a copy. Sets *keep to that block, or
// to null when there is none (no room for a copy: the sound is then decoded whole).
const void* ImageToKeep(const void* image, uint32_t size, void** owned, void** keep) {
  if (owned != nullptr && *owned != nullptr) {
    *keep = *owned;
    return image;
  }
  *keep = PrivateHeapAlloc(size > 0 ? size : 1, false);
  if (*keep == nullptr) return image;
  std::memcpy(*keep, image, size);
  return *keep;
}

}  // namespace

WaveFormat PcmFormat(uint32_t channels, uint32_t rate) {
  return WaveFormatOf(WAVE_FORMAT_PCM, static_cast<uint16_t>(channels), rate, 16);
}

AudioBuffer* StreamBufferCreate(int32_t channels, int32_t rate, uint32_t bytes) {
  if (!SoundDeviceUsable() || channels <= 0 || channels > 0xFFFF || rate <= 0) return nullptr;
  WaveFormat format = PcmFormat(static_cast<uint32_t>(channels), static_cast<uint32_t>(rate));
  return CreateSoundBuffer(&format, bytes);
}

// Loads an image. `owned`, when not null, points at the private-heap block holding the
// image, which the load may keep for a decode that goes on behind the returned sound; it
// then sets *owned to null. Otherwise the image stays the caller's.
static intptr_t SoundLoadImage(ObjectId id, const void* image, uint32_t size, uint32_t flags,
                               void** owned) {
  if (image == nullptr || SoundTable == nullptr || !SoundDeviceUsable()) return 0;

  WaveImage wave;
  const WaveFormat* format = nullptr;
  WaveFormat pcm_format;
  const void* source = nullptr;
  uint32_t bytes = 0;
  DecoderHandle* decoder = nullptr;  // a whole decode, made once the buffer is locked
  // The block that decoder reads when the load may hand it on (see ImageToKeep).
  void* keep = nullptr;
  // Gives back a copy made for the decoder once nothing reads it (a caller's block stays
  // with the caller).
  auto drop_keep = [&] {
    if (keep != nullptr && (owned == nullptr || keep != *owned)) PrivateHeapFree(keep);
    keep = nullptr;
  };

  switch (WaveImageParse(image, size, &wave)) {
    case WaveParseResult::Invalid:
      return 0;
    case WaveParseResult::Ok:
      // A WAVE image is always a static sound; the load flags do not matter.
      format = &wave.format.Format;
      source = wave.data;
      bytes = wave.data_bytes;
      if (bytes == 0) return 0;
      break;
    case WaveParseResult::NotRiff: {
      if (flags & LOAD_STREAM) {
        decoder = DecoderOpen(nullptr, image, size, flags);
        if (decoder == nullptr) return 0;
        return AttachStream(id, decoder);
      }
      decoder = DecoderOpen(nullptr, ImageToKeep(image, size, owned, &keep), size, flags);
      if (decoder == nullptr) {
        drop_keep();
        return 0;
      }
      if (!WholeDecodeSize(decoder, &bytes, &pcm_format)) {
        DecoderClose(decoder);
        drop_keep();
        return 0;
      }
      format = &pcm_format;
      break;
    }
  }

  AudioBuffer* buffer = CreateSoundBuffer(format, bytes);
  if (buffer == nullptr && decoder == nullptr) {
    // A WAVE encoding the device does not take as it stands (compressed, or samples
    // narrower than their containers) is offered to the decoders. Like every WAVE image
    // it becomes a static sound, whatever the flags: the caller need not keep the image.
    decoder = DecoderOpen(nullptr, ImageToKeep(image, size, owned, &keep), size, 0);
    if (decoder == nullptr) {
      drop_keep();
      return 0;
    }
    if (!WholeDecodeSize(decoder, &bytes, &pcm_format)) {
      DecoderClose(decoder);
      drop_keep();
      return 0;
    }
    format = &pcm_format;
    buffer = CreateSoundBuffer(format, bytes);
  }
  if (buffer == nullptr) {
    if (decoder != nullptr) DecoderClose(decoder);
    drop_keep();
    return 0;
  }
  void* region = nullptr;
  uint32_t region_bytes = 0;
  if (buffer->Lock(0, bytes, &region, &region_bytes, nullptr, nullptr, 0) != AUDIO_OK ||
      region == nullptr) {
    buffer->Release();
    if (decoder != nullptr) DecoderClose(decoder);
    drop_keep();
    return 0;
  }
  const uint32_t fill = region_bytes < bytes ? region_bytes : bytes;
  SoundBackgroundDecode* background = nullptr;
  bool unlocked = false;  // the buffer's lock is over (or is the background decode's)
  if (decoder != nullptr) {
    // A long sound decoded from a block it may keep plays after its first part.
    bool decoded = false;
    if (keep != nullptr) {
      background = DecodeFirstPart(decoder, keep, buffer, region, region_bytes, fill, &decoded);
    }
    if (background != nullptr) {
      // The decode took the decoder, the block and the buffer's lock.
      if (owned != nullptr && keep == *owned) *owned = nullptr;
      keep = nullptr;
      unlocked = true;
    } else {
      if (!decoded) DecodeWholeInto(decoder, region, fill);
      DecoderClose(decoder);
      drop_keep();
    }
  } else {
    std::memcpy(region, source, fill);
  }

  // Only now, with the new buffer made and filled, does the id's earlier sound go.
  SoundSlot* slot = SoundSlotAcquire(id);
  if (slot == nullptr) {
    SoundBackgroundDecodeEnd(background);
    if (!unlocked) buffer->Unlock(region, region_bytes, nullptr, 0);
    buffer->Release();
    return 0;
  }
  slot->buffer = buffer;
  slot->live = 1;
  slot->length_frames = format->nBlockAlign != 0 ? bytes / format->nBlockAlign : -1;
  slot->source_rate = static_cast<int32_t>(format->nSamplesPerSec);
  slot->block_align = format->nBlockAlign;
  buffer->GetPan(&slot->pan);
  buffer->GetFrequency(&slot->frequency);
  buffer->GetVolume(&slot->volume);
  slot->background_decode = background;
  if (!unlocked) buffer->Unlock(region, region_bytes, nullptr, 0);
  if (id == OBJECT_ANY) return reinterpret_cast<intptr_t>(slot);
  return reinterpret_cast<intptr_t>(buffer);
}

intptr_t SoundLoadMemory(ObjectId id, const void* image, uint32_t size, uint32_t flags) {
  return SoundLoadImage(id, image, size, flags, nullptr);
}

intptr_t SoundLoadFile(ObjectId id, const char* path, uint32_t flags) {
  if (path == nullptr || SoundTable == nullptr || !SoundDeviceUsable()) return 0;
  FileHandle file = PlatformFileOpenRead(path);
  if (file == nullptr) return 0;
  int64_t size = PlatformFileSize(file);
  intptr_t result = 0;
  if (size < 0 || size > static_cast<int64_t>(UINT32_MAX)) {
    // Not a regular file, or larger than an image can be.
  } else if (flags & LOAD_STREAM) {
    // The decoder opens the file again by its path and keeps its own stream on it.
    DecoderHandle* decoder = DecoderOpen(path, nullptr, 0, 0);
    if (decoder != nullptr) result = AttachStream(id, decoder);
  } else {
    uint32_t bytes = static_cast<uint32_t>(size);
    void* block = PrivateHeapAlloc(bytes > 0 ? bytes : 1, false);
    if (block != nullptr) {
      uint32_t read = 0;
      if (PlatformFileRead(file, block, bytes, &read) && read == bytes) {
        result = SoundLoadImage(id, block, bytes, 0, &block);
      }
      if (block != nullptr) PrivateHeapFree(block);
    }
  }
  PlatformFileClose(file);
  return result;
}
