// Ogg Opus, MP3 and WAVE encodings through libsndfile's virtual I/O over a ByteSource, so
// that file mode and memory mode read through the same bounded callbacks.
#include "decoders/sndfile_decoder.h"

#include <sndfile.h>

#include <atomic>
#include <cstring>

#include "decoders/byte_source.h"
#include "runtime/private_heap.h"

DecoderOps SndfileDecoderOps = {SndfileDecoderOpen,     SndfileDecoderRead,   SndfileDecoderRewind,
                                SndfileDecoderChannels, SndfileDecoderLength, SndfileDecoderRate,
                                SndfileDecoderClose};

namespace {

std::atomic<int> installed{0};

// Frames handed to one sf_readf_short.
constexpr sf_count_t kPieceFrames = 4096;
// Consecutive reads that gave nothing after which the data counts as ended.
constexpr int kMaxFailures = 8;
// Most channels a decoded sound may have (what the device can play and the fold covers).
constexpr int kMaxChannels = 8;
constexpr int kMaxRate = 768000;

struct SndfileHandle {
  const DecoderOps* ops;  // DecoderHandle header, filled by DecoderOpen
  FILE* file;             // DecoderHandle header, filled by DecoderOpen
  SNDFILE* sound;
  ByteSource source;
  int32_t channels;
  int32_t rate;
  int32_t length;  // frames, 0 when the data does not tell
};

SndfileHandle* AsSndfile(DecoderHandle* handle) { return reinterpret_cast<SndfileHandle*>(handle); }
ByteSource* SourceOf(void* user) { return &static_cast<SndfileHandle*>(user)->source; }

sf_count_t IoLength(void* user) { return static_cast<sf_count_t>(SourceOf(user)->size); }
sf_count_t IoSeek(sf_count_t offset, int whence, void* user) {
  ByteSource* source = SourceOf(user);
  if (!ByteSourceSeek(source, offset, whence)) return -1;
  return static_cast<sf_count_t>(ByteSourceTell(source));
}
sf_count_t IoRead(void* destination, sf_count_t count, void* user) {
  if (count <= 0) return 0;
  return static_cast<sf_count_t>(
      ByteSourceRead(SourceOf(user), destination, static_cast<uint64_t>(count)));
}
sf_count_t IoWrite(const void*, sf_count_t, void*) { return 0; }
sf_count_t IoTell(void* user) { return static_cast<sf_count_t>(ByteSourceTell(SourceOf(user))); }

SF_VIRTUAL_IO virtual_io = {IoLength, IoSeek, IoRead, IoWrite, IoTell};

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The tail of the PCM and float sub-format GUIDs, after their two-byte format tag.
constexpr uint8_t kSubFormatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                        0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Some writers put a GUID of their own in an EXTENSIBLE record while its leading bytes
// still name PCM or float; the data is the plain samples. The library knows only the
// standard GUIDs, so the standard tail is shown in place of the odd one.
void PatchSubFormat(ByteSource* source) {
  uint8_t head[12];
  if (ByteSourcePeek(source, 0, head, 12) != 12) return;
  if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0) return;
  uint64_t offset = 12;
  for (int chunk = 0; chunk < 64; ++chunk) {
    uint8_t header[8];
    if (ByteSourcePeek(source, offset, header, 8) != 8) return;
    const uint32_t bytes = Le32(header + 4);
    if (std::memcmp(header, "fmt ", 4) == 0) {
      uint8_t record[40];
      if (bytes < 40 || ByteSourcePeek(source, offset + 8, record, 40) != 40) return;
      const uint16_t tag = static_cast<uint16_t>(record[0] | record[1] << 8);
      const uint16_t sub = static_cast<uint16_t>(record[24] | record[25] << 8);
      if (tag != 0xFFFE || (sub != 1 && sub != 3)) return;
      if (std::memcmp(record + 26, kSubFormatTail, sizeof(kSubFormatTail)) == 0) return;
      source->patch_offset = offset + 8 + 26;
      source->patch_bytes = sizeof(kSubFormatTail);
      std::memcpy(source->patch, kSubFormatTail, sizeof(kSubFormatTail));
      return;
    }
    offset += 8 + static_cast<uint64_t>(bytes) + (bytes & 1);
    if (offset >= source->size) return;
  }
}

// The containers and encodings this decoder stands for; others are left to their own
// decoders (or refused).
bool Wanted(int format) {
  switch (format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
    case SF_FORMAT_RF64:
    case SF_FORMAT_MPEG:
      return true;
    case SF_FORMAT_OGG:
      return (format & SF_FORMAT_SUBMASK) == SF_FORMAT_OPUS;
    default:
      return false;
  }
}

// Opens the library over the handle's source from byte 0. False when it refuses.
bool OpenSound(SndfileHandle* handle) {
  ByteSourceSeek(&handle->source, 0, SEEK_SET);
  SF_INFO info = {};
  handle->sound = sf_open_virtual(&virtual_io, SFM_READ, &info, handle);
  if (handle->sound == nullptr) return false;
  if (!Wanted(info.format) || info.channels <= 0 || info.channels > kMaxChannels ||
      info.samplerate <= 0 || info.samplerate > kMaxRate) {
    sf_close(handle->sound);
    handle->sound = nullptr;
    return false;
  }
  // Float data beyond full scale is clipped rather than wrapped.
  sf_command(handle->sound, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  handle->channels = info.channels;
  handle->rate = info.samplerate;
  sf_count_t frames = info.frames;
  if (frames <= 0 || frames == SF_COUNT_MAX) frames = 0;
  if (frames > INT32_MAX) frames = INT32_MAX;
  handle->length = static_cast<int32_t>(frames);
  return true;
}

}  // namespace

void SndfileDecoderInstall() {
  if (installed.exchange(1, std::memory_order_acq_rel)) return;
  DecoderRegister(&SndfileDecoderOps);
}

DecoderHandle* SndfileDecoderOpen(FILE* file, const void* base, uint32_t size, uint32_t flags) {
  (void)flags;
  auto* handle = static_cast<SndfileHandle*>(PrivateHeapAlloc(sizeof(SndfileHandle), true));
  if (handle == nullptr) return nullptr;
  bool ok = true;
  if (file != nullptr) {
    ok = ByteSourceOpenFile(&handle->source, file);
  } else {
    ByteSourceOpenMemory(&handle->source, base, size);
  }
  if (ok) {
    PatchSubFormat(&handle->source);
    ok = OpenSound(handle);
  }
  if (!ok) {
    PrivateHeapFree(handle);  // the C stream stays open for DecoderOpen
    return nullptr;
  }
  return reinterpret_cast<DecoderHandle*>(handle);
}

int32_t SndfileDecoderRead(DecoderHandle* decoder, void* buffer, int32_t bytes, int32_t reserved,
                           uint32_t flags) {
  (void)reserved;
  SndfileHandle* handle = AsSndfile(decoder);
  if (handle->sound == nullptr || bytes <= 0) return 0;
  const int32_t frame_bytes = 2 * handle->channels;
  const bool loop = (flags & DECODER_READ_LOOP) != 0;
  auto* out = static_cast<char*>(buffer);
  int32_t done = 0;
  int failures = 0;
  bool progressed = true;  // frames came since the last wrap-around inside this read
  while (bytes - done >= frame_bytes) {
    sf_count_t frames = (bytes - done) / frame_bytes;
    if (frames > kPieceFrames) frames = kPieceFrames;
    const sf_count_t got =
        sf_readf_short(handle->sound, reinterpret_cast<short*>(out + done), frames);
    if (got > 0) {
      done += static_cast<int32_t>(got) * frame_bytes;
      progressed = true;
      failures = 0;
      continue;
    }
    // The end of the data (or an error the library does not get past).
    if (loop && progressed) {
      if (SndfileDecoderRewind(decoder) != 0) break;
      progressed = false;
      continue;
    }
    if (!loop || ++failures >= kMaxFailures) break;
  }
  return done;
}

int32_t SndfileDecoderRewind(DecoderHandle* decoder) {
  SndfileHandle* handle = AsSndfile(decoder);
  if (handle->sound != nullptr && sf_seek(handle->sound, 0, SEEK_SET) == 0) return 0;
  // A stream the library cannot seek in is opened again from its first byte.
  if (handle->sound != nullptr) sf_close(handle->sound);
  handle->sound = nullptr;
  const int32_t channels = handle->channels, rate = handle->rate;
  if (!OpenSound(handle) || handle->channels != channels || handle->rate != rate) {
    if (handle->sound != nullptr) sf_close(handle->sound);
    handle->sound = nullptr;
    handle->channels = channels;
    handle->rate = rate;
    return -1;
  }
  return 0;
}

int32_t SndfileDecoderChannels(DecoderHandle* decoder) { return AsSndfile(decoder)->channels; }
int32_t SndfileDecoderLength(DecoderHandle* decoder) { return AsSndfile(decoder)->length; }
int32_t SndfileDecoderRate(DecoderHandle* decoder) { return AsSndfile(decoder)->rate; }

int32_t SndfileDecoderClose(DecoderHandle* decoder) {
  SndfileHandle* handle = AsSndfile(decoder);
  if (handle->sound != nullptr) sf_close(handle->sound);
  // The virtual I/O never closes the stream: in file mode it is closed here.
  if (handle->file != nullptr) std::fclose(handle->file);
  PrivateHeapFree(handle);
  return 1;
}
