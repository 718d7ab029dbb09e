// FLAC through libFLAC's stream decoder over a ByteSource. Each decoded frame is turned
// into 16-bit PCM in a block of its own, from which reads copy; a frame that does not fit
// the stream's own channel count ends the data.
#include "decoders/flac_decoder.h"

#include <FLAC/stream_decoder.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "decoders/byte_source.h"
#include "runtime/private_heap.h"

DecoderOps FlacDecoderOps = {FlacDecoderOpen,     FlacDecoderRead,   FlacDecoderRewind,
                             FlacDecoderChannels, FlacDecoderLength, FlacDecoderRate,
                             FlacDecoderClose};

namespace {

std::atomic<int> installed{0};

constexpr unsigned kMaxChannels = 8;
constexpr unsigned kMaxRate = 768000;
// Decoder steps in a row that give no audio and move no input before a read gives up.
constexpr int kMaxIdleSteps = 8;

struct FlacHandle {
  const DecoderOps* ops;  // DecoderHandle header, filled by DecoderOpen
  FILE* file;             // DecoderHandle header, filled by DecoderOpen
  FLAC__StreamDecoder* decoder;
  ByteSource source;
  bool ogg;
  int32_t channels;
  int32_t rate;
  int32_t length;          // frames, 0 when the stream does not say
  unsigned stream_bits;    // bits per sample of the stream information
  bool have_info;          // the stream information block has been seen
  bool ended;              // no more audio until a rewind
  int16_t* pending;        // the last decoded frame, 16-bit interleaved
  size_t pending_capacity; // samples the block holds
  size_t pending_samples;  // samples in it
  size_t pending_used;     // samples already handed out
};

FlacHandle* AsFlac(DecoderHandle* handle) { return reinterpret_cast<FlacHandle*>(handle); }
FlacHandle* AsFlac(void* user) { return static_cast<FlacHandle*>(user); }

FLAC__StreamDecoderReadStatus OnRead(const FLAC__StreamDecoder*, FLAC__byte buffer[],
                                     size_t* bytes, void* user) {
  if (*bytes == 0) return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
  *bytes = ByteSourceRead(&AsFlac(user)->source, buffer, *bytes);
  return *bytes == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM
                     : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__StreamDecoderSeekStatus OnSeek(const FLAC__StreamDecoder*, FLAC__uint64 offset, void* user) {
  if (offset > INT64_MAX) return FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
  return ByteSourceSeek(&AsFlac(user)->source, static_cast<int64_t>(offset), SEEK_SET)
             ? FLAC__STREAM_DECODER_SEEK_STATUS_OK
             : FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
}

FLAC__StreamDecoderTellStatus OnTell(const FLAC__StreamDecoder*, FLAC__uint64* offset,
                                     void* user) {
  *offset = ByteSourceTell(&AsFlac(user)->source);
  return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

FLAC__StreamDecoderLengthStatus OnLength(const FLAC__StreamDecoder*, FLAC__uint64* length,
                                         void* user) {
  *length = AsFlac(user)->source.size;
  return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
}

FLAC__bool OnEof(const FLAC__StreamDecoder*, void* user) {
  const ByteSource& source = AsFlac(user)->source;
  return ByteSourceTell(&source) >= source.size;
}

// One sample of `bits` bits as a 16-bit one: wider ones lose their low bits, narrower
// ones are scaled up.
int16_t To16(FLAC__int32 sample, unsigned bits) {
  if (bits > 16) return static_cast<int16_t>(sample >> (bits - 16));
  return static_cast<int16_t>(static_cast<uint32_t>(sample) << (16 - bits));
}

FLAC__StreamDecoderWriteStatus OnWrite(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                       const FLAC__int32* const buffer[], void* user) {
  FlacHandle* flac = AsFlac(user);
  const unsigned channels = frame->header.channels;
  const unsigned bits = frame->header.bits_per_sample;
  const size_t frames = frame->header.blocksize;
  if (!flac->have_info || channels != static_cast<unsigned>(flac->channels) || bits == 0 ||
      bits > 32) {
    flac->ended = true;
    return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
  }
  const size_t samples = frames * channels;
  if (samples > flac->pending_capacity) {
    void* grown = std::realloc(flac->pending, samples * sizeof(int16_t));
    if (grown == nullptr) {
      flac->ended = true;
      return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    flac->pending = static_cast<int16_t*>(grown);
    flac->pending_capacity = samples;
  }
  int16_t* out = flac->pending;
  for (size_t i = 0; i < frames; ++i) {
    for (unsigned c = 0; c < channels; ++c) *out++ = To16(buffer[c][i], bits);
  }
  flac->pending_samples = samples;
  flac->pending_used = 0;
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void OnMetadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* user) {
  if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO) return;
  FlacHandle* flac = AsFlac(user);
  const FLAC__StreamMetadata_StreamInfo& info = metadata->data.stream_info;
  if (flac->have_info) return;  // a rewind reads the headers again; the first ones hold
  flac->have_info = true;
  flac->channels = static_cast<int32_t>(info.channels);
  flac->rate = static_cast<int32_t>(info.sample_rate);
  flac->stream_bits = info.bits_per_sample;
  FLAC__uint64 total = info.total_samples;
  if (total > INT32_MAX) total = INT32_MAX;
  flac->length = static_cast<int32_t>(total);
}

// Damaged frames are reported here; the library goes on with the next frame it finds.
void OnError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}

bool LooksLikeFlac(ByteSource* source, bool* ogg) {
  uint8_t head[27 + 255 + 5];
  const uint64_t got = ByteSourcePeek(source, 0, head, sizeof(head));
  uint64_t start = 0;
  // An ID3v2 tag may stand in front of a native stream (its size is four 7-bit bytes,
  // and a footer adds ten more).
  if (got >= 10 && std::memcmp(head, "ID3", 3) == 0) {
    start = 10 + ((static_cast<uint64_t>(head[6] & 0x7F) << 21) | ((head[7] & 0x7F) << 14) |
                  ((head[8] & 0x7F) << 7) | (head[9] & 0x7F));
    if (head[5] & 0x10) start += 10;
  }
  uint8_t magic[4];
  if (ByteSourcePeek(source, start, magic, 4) == 4 && std::memcmp(magic, "fLaC", 4) == 0) {
    *ogg = false;
    return true;
  }
  // The first page of FLAC in Ogg carries the mapping's first packet: 0x7F "FLAC".
  if (got >= 27 && std::memcmp(head, "OggS", 4) == 0) {
    const uint64_t packet = 27 + static_cast<uint64_t>(head[26]);
    if (packet + 5 <= got && std::memcmp(head + packet, "\x7F" "FLAC", 5) == 0) {
      *ogg = true;
      return true;
    }
  }
  return false;
}

bool InitDecoder(FlacHandle* flac) {
  const FLAC__StreamDecoderInitStatus status =
      flac->ogg ? FLAC__stream_decoder_init_ogg_stream(flac->decoder, OnRead, OnSeek, OnTell,
                                                       OnLength, OnEof, OnWrite, OnMetadata,
                                                       OnError, flac)
                : FLAC__stream_decoder_init_stream(flac->decoder, OnRead, OnSeek, OnTell, OnLength,
                                                   OnEof, OnWrite, OnMetadata, OnError, flac);
  return status == FLAC__STREAM_DECODER_INIT_STATUS_OK;
}

void Release(FlacHandle* flac) {
  if (flac->decoder != nullptr) {
    FLAC__stream_decoder_finish(flac->decoder);
    FLAC__stream_decoder_delete(flac->decoder);
  }
  std::free(flac->pending);
  PrivateHeapFree(flac);
}

// Decodes the next frame into the pending block. False when no more audio comes.
bool DecodeNextFrame(FlacHandle* flac) {
  int idle = 0;
  while (!flac->ended) {
    const uint64_t before = ByteSourceTell(&flac->source);
    const bool ok = FLAC__stream_decoder_process_single(flac->decoder);
    if (flac->pending_used < flac->pending_samples) return true;
    const FLAC__StreamDecoderState state = FLAC__stream_decoder_get_state(flac->decoder);
    if (!ok || state == FLAC__STREAM_DECODER_END_OF_STREAM ||
        state >= FLAC__STREAM_DECODER_OGG_ERROR) {
      flac->ended = true;
      break;
    }
    if (ByteSourceTell(&flac->source) == before && ++idle >= kMaxIdleSteps) {
      flac->ended = true;
      break;
    }
  }
  return false;
}

}  // namespace

void FlacDecoderInstall() {
  if (installed.exchange(1, std::memory_order_acq_rel)) return;
  DecoderRegister(&FlacDecoderOps);
}

DecoderHandle* FlacDecoderOpen(FILE* file, const void* base, uint32_t size, uint32_t flags) {
  (void)flags;
  auto* flac = static_cast<FlacHandle*>(PrivateHeapAlloc(sizeof(FlacHandle), true));
  if (flac == nullptr) return nullptr;
  bool ok = true;
  if (file != nullptr) {
    ok = ByteSourceOpenFile(&flac->source, file);
  } else {
    ByteSourceOpenMemory(&flac->source, base, size);
  }
  ok = ok && LooksLikeFlac(&flac->source, &flac->ogg);
  if (ok) flac->decoder = FLAC__stream_decoder_new();
  ok = ok && flac->decoder != nullptr && InitDecoder(flac) &&
       FLAC__stream_decoder_process_until_end_of_metadata(flac->decoder);
  ok = ok && flac->have_info && flac->channels >= 1 &&
       flac->channels <= static_cast<int32_t>(kMaxChannels) && flac->rate >= 1 &&
       flac->rate <= static_cast<int32_t>(kMaxRate) && flac->stream_bits >= 4 &&
       flac->stream_bits <= 32;
  if (!ok) {
    Release(flac);  // the C stream stays open for DecoderOpen
    return nullptr;
  }
  return reinterpret_cast<DecoderHandle*>(flac);
}

int32_t FlacDecoderRead(DecoderHandle* handle, void* buffer, int32_t bytes, int32_t reserved,
                        uint32_t flags) {
  (void)reserved;
  FlacHandle* flac = AsFlac(handle);
  const int32_t channels = flac->channels;
  const bool loop = (flags & DECODER_READ_LOOP) != 0;
  auto* out = static_cast<int16_t*>(buffer);
  const int64_t wanted = bytes > 0 ? (bytes / (2 * channels)) * channels : 0;  // samples
  int64_t done = 0;
  bool progressed = true;  // audio came since the last wrap-around inside this read
  while (done < wanted) {
    if (flac->pending_used >= flac->pending_samples && !DecodeNextFrame(flac)) {
      if (!loop || !progressed || FlacDecoderRewind(handle) != 0) break;
      progressed = false;
      continue;
    }
    size_t count = flac->pending_samples - flac->pending_used;
    if (static_cast<int64_t>(count) > wanted - done) count = static_cast<size_t>(wanted - done);
    std::memcpy(out + done, flac->pending + flac->pending_used, count * sizeof(int16_t));
    flac->pending_used += count;
    done += static_cast<int64_t>(count);
    progressed = true;
  }
  return static_cast<int32_t>(done * 2);
}

int32_t FlacDecoderRewind(DecoderHandle* handle) {
  FlacHandle* flac = AsFlac(handle);
  flac->pending_samples = flac->pending_used = 0;
  flac->ended = false;
  // The reset puts the source back at byte 0 through the seek callback and reads the
  // headers again before the first frame.
  if (!FLAC__stream_decoder_reset(flac->decoder)) {
    flac->ended = true;
    return -1;
  }
  return 0;
}

int32_t FlacDecoderChannels(DecoderHandle* handle) { return AsFlac(handle)->channels; }
int32_t FlacDecoderLength(DecoderHandle* handle) { return AsFlac(handle)->length; }
int32_t FlacDecoderRate(DecoderHandle* handle) { return AsFlac(handle)->rate; }

int32_t FlacDecoderClose(DecoderHandle* handle) {
  FlacHandle* flac = AsFlac(handle);
  FILE* file = flac->file;
  Release(flac);
  if (file != nullptr) std::fclose(file);
  return 1;
}
