// Ogg Opus and WAVE encodings through libsndfile's virtual I/O over a ByteSource, so
// that file mode and memory mode read through the same bounded callbacks.
#include "decoders/sndfile_decoder.h"

#include <sndfile.h>

#include <atomic>
#include <cmath>
#include <cstring>

#include "decoders/byte_source.h"
#include "decoders/loop_passes.h"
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
  // Ogg Opus of channel mapping family 1 comes from the library in the Vorbis channel
  // order; reads put it in the order of WAVE's channel mask, which the mixer's fold takes.
  bool vorbis_order;
  bool is_wave;  // a WAVE container (not Ogg)
  // Float samples (32 or 64 bits) are read as float and scaled here: the library's own
  // conversion to 16-bit does not scale them unless told to scale by the file's peak, and
  // hands on values of -1, 0 and 1. Null for other encodings.
  float* float_piece;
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

// Looks at the format record of a WAVE file before the library does. Refuses MPEG audio,
// and a PCM or float record whose block size does not hold one container per channel
// (the samples could not be found in it). Some writers put a GUID of their own in an EXTENSIBLE record
// while its leading bytes still name PCM or float, and the data is the plain samples; the
// library knows only the standard GUIDs, so the standard tail is shown in place of the
// odd one. Anything that is not a RIFF/WAVE file passes unchanged.
bool InspectWave(ByteSource* source) {
  uint8_t head[12];
  if (ByteSourcePeek(source, 0, head, 12) != 12) return true;
  if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0) return true;
  uint64_t offset = 12;
  for (int chunk = 0; chunk < 64; ++chunk) {
    uint8_t header[8];
    if (ByteSourcePeek(source, offset, header, 8) != 8) return true;
    const uint32_t bytes = Le32(header + 4);
    if (std::memcmp(header, "fmt ", 4) == 0) {
      uint8_t record[40] = {};
      if (bytes < 16 || ByteSourcePeek(source, offset + 8, record, bytes < 40 ? bytes : 40) < 16) {
        return true;  // the library judges what is left of it
      }
      uint16_t tag = static_cast<uint16_t>(record[0] | record[1] << 8);
      // MPEG audio inside WAVE is the MP3 decoder's, which keeps libmpg123 quiet.
      if (tag == 0x50 || tag == 0x55) return false;
      const bool extensible = tag == 0xFFFE && bytes >= 40;
      if (extensible) tag = static_cast<uint16_t>(record[24] | record[25] << 8);
      if (tag != 1 && tag != 3) return true;
      const uint32_t channels = record[2] | record[3] << 8;
      const uint32_t align = record[12] | record[13] << 8;
      const uint32_t bits = record[14] | record[15] << 8;
      if (bits == 0 || align != channels * ((bits + 7) / 8)) return false;
      if (extensible && std::memcmp(record + 26, kSubFormatTail, sizeof(kSubFormatTail)) != 0) {
        source->patch_offset = offset + 8 + 26;
        source->patch_bytes = sizeof(kSubFormatTail);
        std::memcpy(source->patch, kSubFormatTail, sizeof(kSubFormatTail));
      }
      return true;
    }
    offset += 8 + static_cast<uint64_t>(bytes) + (bytes & 1);
    if (offset >= source->size) return true;
  }
  return true;
}

// Where each channel of the WAVE order is found in the Vorbis order, by channel count
// (1 to 8): front left, centre, front right, then the surround pair(s), the LFE last.
constexpr int8_t kFromVorbisOrder[9][8] = {
    {},
    {0},
    {0, 1},
    {0, 2, 1},
    {0, 1, 2, 3},
    {0, 2, 1, 3, 4},
    {0, 2, 1, 5, 3, 4},
    {0, 2, 1, 6, 5, 3, 4},
    {0, 2, 1, 7, 5, 6, 3, 4},
};

// Whether the Ogg stream's first packet is an OpusHead of channel mapping family 1 with
// more than two channels: its channels come in the Vorbis order.
bool OpusInVorbisOrder(ByteSource* source) {
  uint8_t page[27 + 255 + 19];
  const uint64_t got = ByteSourcePeek(source, 0, page, sizeof(page));
  if (got < 27 || std::memcmp(page, "OggS", 4) != 0) return false;
  const uint64_t packet = 27 + static_cast<uint64_t>(page[26]);
  if (packet + 19 > got || std::memcmp(page + packet, "OpusHead", 8) != 0) return false;
  return page[packet + 18] == 1 && page[packet + 9] > 2;
}

// Puts `frames` frames of `channels` channels from the Vorbis order into the WAVE order.
void FromVorbisOrder(int16_t* pcm, sf_count_t frames, int channels) {
  const int8_t* from = kFromVorbisOrder[channels];
  int16_t frame[8];
  for (sf_count_t f = 0; f < frames; ++f, pcm += channels) {
    std::memcpy(frame, pcm, sizeof(int16_t) * static_cast<size_t>(channels));
    for (int c = 0; c < channels; ++c) pcm[c] = frame[from[c]];
  }
}

// Only data that is this decoder's is shown to the library: a RIFF or RF64 WAVE file, or
// an Ogg stream whose first packet is "OpusHead". Anything else never reaches it: the
// library would try its other readers on it, and its MPEG reader lets libmpg123 print
// warnings, its Vorbis reader leaks on damaged headers.
bool OursToShow(ByteSource* source) {
  uint8_t page[27 + 255 + 8];
  const uint64_t got = ByteSourcePeek(source, 0, page, sizeof(page));
  if (got >= 12 && (std::memcmp(page, "RIFF", 4) == 0 || std::memcmp(page, "RF64", 4) == 0)) {
    return std::memcmp(page + 8, "WAVE", 4) == 0;
  }
  if (got < 27 || std::memcmp(page, "OggS", 4) != 0) return false;
  const uint64_t packet = 27 + static_cast<uint64_t>(page[26]);
  return packet + 8 <= got && std::memcmp(page + packet, "OpusHead", 8) == 0;
}

// The containers and encodings this decoder stands for; others are left to their own
// decoders (or refused).
bool Wanted(int format) {
  switch (format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
    case SF_FORMAT_RF64:
      // MPEG audio inside WAVE goes to the MP3 decoder, which keeps its library quiet.
      return (format & SF_FORMAT_SUBMASK) != SF_FORMAT_MPEG_LAYER_III;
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
  handle->is_wave = (info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_OGG;
  const int sub = info.format & SF_FORMAT_SUBMASK;
  if ((sub == SF_FORMAT_FLOAT || sub == SF_FORMAT_DOUBLE) && handle->float_piece == nullptr) {
    handle->float_piece = static_cast<float*>(PrivateHeapAlloc(
        sizeof(float) * static_cast<size_t>(kPieceFrames) * info.channels, false));
    if (handle->float_piece == nullptr) {
      sf_close(handle->sound);
      handle->sound = nullptr;
      return false;
    }
  }
  handle->vorbis_order = (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG &&
                         info.channels <= 8 && OpusInVorbisOrder(&handle->source);
  return true;
}

// Reads up to `frames` frames as 16-bit: float data through the float piece, scaled to full
// scale, rounded and clipped.
sf_count_t ReadShorts(SndfileHandle* handle, short* out, sf_count_t frames) {
  if (handle->float_piece == nullptr) return sf_readf_short(handle->sound, out, frames);
  const sf_count_t got = sf_readf_float(handle->sound, handle->float_piece, frames);
  for (sf_count_t i = 0; i < got * handle->channels; ++i) {
    const float v = std::nearbyint(handle->float_piece[i] * 32768.0f);
    // Beyond full scale is clipped; a sample that is not a number is silence.
    if (std::isnan(v)) out[i] = 0;
    else out[i] = v >= 32767.0f ? short{32767} : v <= -32768.0f ? short{-32768} : static_cast<short>(v);
  }
  return got;
}

// The frames a straight decode of the sound gives, counted by decoding it: for an Ogg Opus
// stream whose last pages are damaged or missing the library cannot tell its length, yet
// the pages before them play. Leaves the sound at its end.
int64_t CountByDecoding(SndfileHandle* handle) {
  auto* scratch = static_cast<short*>(
      PrivateHeapAlloc(sizeof(short) * static_cast<size_t>(kPieceFrames) * handle->channels, false));
  if (scratch == nullptr) return 0;
  int64_t frames = 0;
  for (;;) {
    const sf_count_t got = ReadShorts(handle, scratch, kPieceFrames);
    if (got <= 0) break;
    frames += got;
    if (frames >= INT32_MAX) break;
  }
  PrivateHeapFree(scratch);
  return frames;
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
  ok = ok && OursToShow(&handle->source) && InspectWave(&handle->source) &&
       OpenSound(handle);
  if (ok && handle->length == 0 && !handle->is_wave) {
    // The length the library could not tell, counted; then the sound from its start.
    const int64_t frames = CountByDecoding(handle);
    handle->length = static_cast<int32_t>(frames < INT32_MAX ? frames : INT32_MAX);
    ok = handle->length > 0 && SndfileDecoderRewind(reinterpret_cast<DecoderHandle*>(handle)) == 0;
    if (!ok && handle->sound != nullptr) sf_close(handle->sound);
  }
  if (!ok) {
    if (handle->float_piece != nullptr) PrivateHeapFree(handle->float_piece);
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
  auto* out = static_cast<uint8_t*>(buffer);
  const int32_t wanted = bytes - bytes % frame_bytes;
  int32_t done = 0;
  int failures = 0;
  bool progressed = true;  // frames came since the last wrap-around inside this read
  int32_t pass_begin = -1;  // where a pass that began at a wrap inside this read begins
  while (bytes - done >= frame_bytes) {
    sf_count_t frames = (bytes - done) / frame_bytes;
    if (frames > kPieceFrames) frames = kPieceFrames;
    const sf_count_t got =
        ReadShorts(handle, reinterpret_cast<short*>(out + done), frames);
    if (got > 0) {
      if (handle->vorbis_order) {
        FromVorbisOrder(reinterpret_cast<int16_t*>(out + done), got, handle->channels);
      }
      done += static_cast<int32_t>(got) * frame_bytes;
      progressed = true;
      failures = 0;
      continue;
    }
    // The end of the data (or an error the library does not get past).
    if (loop && progressed) {
      if (pass_begin >= 0) {
        // A whole pass lies in this read already: a short sound (see loop_passes.h).
        done = RepeatWholePasses(out, pass_begin, done, wanted);
        if (done == wanted) break;  // at the end of a pass: the next read wraps
      }
      if (SndfileDecoderRewind(decoder) != 0) break;
      pass_begin = done;
      progressed = false;
      continue;
    }
    if (!loop || ++failures >= kMaxFailures) break;
  }
  return done;
}

int32_t SndfileDecoderRewind(DecoderHandle* decoder) {
  SndfileHandle* handle = AsSndfile(decoder);
  // The library is opened again from the first byte rather than asked to seek: its Ogg
  // Opus seek can search a damaged stream without end. Opening reads only the headers
  // (and, for Opus, the last pages for the length).
  if (handle->sound != nullptr) sf_close(handle->sound);
  handle->sound = nullptr;
  const int32_t channels = handle->channels, rate = handle->rate, length = handle->length;
  const bool same = OpenSound(handle) && handle->channels == channels && handle->rate == rate;
  handle->channels = channels;
  handle->rate = rate;
  handle->length = length;
  if (!same) {
    if (handle->sound != nullptr) sf_close(handle->sound);
    handle->sound = nullptr;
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
  if (handle->float_piece != nullptr) PrivateHeapFree(handle->float_piece);
  PrivateHeapFree(handle);
  return 1;
}
