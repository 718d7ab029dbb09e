// The Ogg Vorbis decoder: libvorbisfile over a C stream (file mode) or over a file image
// held by the caller (memory mode, read through MemoryCallbacks without a copy).
#include "decoders/ogg_decoder.h"

#include <atomic>
#include <cstdint>
#include <cstring>

#include "decoders/ogg_chain.h"
#include "decoders/ogg_parallel_decode.h"
#include "decoders/ogg_read_pcm16.h"
#include "runtime/private_heap.h"

DecoderOps OggDecoderOps = {OggDecoderOpen,     OggDecoderRead,   OggDecoderRewind,
                            OggDecoderChannels, OggDecoderLength, OggDecoderRate,
                            OggDecoderClose};

ov_callbacks MemoryCallbacks = {MemoryRead, MemorySeek, MemoryClose, MemoryTell};

namespace {

std::atomic<int> installed{0};

// Largest piece read at once (as ov_read would hand it out).
constexpr int32_t kPieceBytes = 4096;
// Consecutive failed ov_read calls after which a read gives up on the stream.
constexpr int kMaxFailures = 32;

OggDecoderHandle* AsOgg(DecoderHandle* handle) {
  return reinterpret_cast<OggDecoderHandle*>(handle);
}

bool SameLayout(const vorbis_info* info, const OggDecoderHandle* ogg) {
  return info != nullptr && info->channels == ogg->channels && info->rate == ogg->rate;
}

// Length in frames of what reads deliver from the start, and the converter of chained
// links whose channel count or rate differs from the first link's.
void MeasureStream(OggDecoderHandle* ogg) {
  OggVorbis_File* vf = &ogg->vorbis_file;
  int64_t total = ov_pcm_total(vf, -1);
  int64_t limit = -1;
  ogg->chain = nullptr;
  if (ov_seekable(vf)) ogg->chain = OggChainCreate(vf, ogg->channels, ogg->rate, &total, &limit);
  ogg->frame_limit = limit;
  if (total < 0) total = 0;
  if (total > INT32_MAX) total = INT32_MAX;
  ogg->length = static_cast<int32_t>(total);
  ogg->frames_read = 0;
  ogg->split_refused = false;
}

}  // namespace

void OggDecoderInstall() {
  if (installed.load(std::memory_order_acquire)) return;
  OggDecoderOps = {OggDecoderOpen,     OggDecoderRead,   OggDecoderRewind, OggDecoderChannels,
                   OggDecoderLength,   OggDecoderRate,   OggDecoderClose};
  MemoryCallbacks = {MemoryRead, MemorySeek, MemoryClose, MemoryTell};
  DecoderRegister(&OggDecoderOps);
  installed.store(1, std::memory_order_release);
}

DecoderHandle* OggDecoderOpen(FILE* file, const void* base, uint32_t size, uint32_t flags) {
  (void)flags;
  auto* ogg = static_cast<OggDecoderHandle*>(PrivateHeapAlloc(sizeof(OggDecoderHandle), false));
  if (ogg == nullptr) return nullptr;
  OggVorbis_File* vf = &ogg->vorbis_file;

  int opened;
  if (file != nullptr) {
    opened = ov_open(file, vf, nullptr, 0);
  } else {
    ogg->memory.base = static_cast<const uint8_t*>(base);
    ogg->memory.position = 0;
    ogg->memory.size = size;
    opened = ov_open_callbacks(ogg, vf, nullptr, 0, MemoryCallbacks);
  }
  if (opened < 0) {
    // The library has cleaned up after itself and left a C stream open.
    PrivateHeapFree(ogg);
    return nullptr;
  }

  // Opening a seekable chained stream leaves the library positioned past its first link;
  // decoding must begin with the first sample of the first link.
  if (ov_seekable(vf)) ov_raw_seek(vf, 0);

  vorbis_info* info = ov_info(vf, -1);
  if (info == nullptr || info->channels <= 0 || info->rate <= 0 || info->rate > INT32_MAX) {
    // Refused after all: tear the library state down without closing the caller's C
    // stream, which DecoderOpen still owns and may offer to the next decoder.
    vf->callbacks.close_func = nullptr;
    ov_clear(vf);
    PrivateHeapFree(ogg);
    return nullptr;
  }
  ogg->channels = info->channels;
  ogg->rate = static_cast<int32_t>(info->rate);
  MeasureStream(ogg);
  return reinterpret_cast<DecoderHandle*>(ogg);
}

int32_t OggDecoderRead(DecoderHandle* handle, void* buffer, int32_t bytes, int32_t reserved,
                       uint32_t flags) {
  (void)reserved;
  OggDecoderHandle* ogg = AsOgg(handle);
  OggVorbis_File* vf = &ogg->vorbis_file;
  char* out = static_cast<char*>(buffer);
  const int32_t frame_bytes = 2 * ogg->channels;
  const bool loop = (flags & DECODER_READ_LOOP) != 0;

  // A whole decode of an image in memory is shared among the cores when it can be.
  if (!loop) {
    int32_t parallel = OggParallelRead(ogg, buffer, bytes);
    if (parallel >= 0) return parallel;
  }

  int32_t done = 0;
  int failures = 0;        // consecutive ov_read calls that gave nothing
  bool progressed = true;  // samples came since the last wrap-around inside this read
  while (done < bytes) {
    int32_t piece = bytes - done;
    // ov_read cannot hand out less than one whole frame: the request is as full as it gets.
    if (piece < frame_bytes) break;
    if (piece > kPieceBytes) piece = kPieceBytes;

    bool at_end = false;
    long got = 0;
    if (ogg->frame_limit >= 0) {
      int64_t left = ogg->frame_limit - ogg->frames_read;
      if (left <= 0) {
        at_end = true;
      } else if (left * frame_bytes < piece) {
        piece = static_cast<int32_t>(left * frame_bytes);
      }
    }
    if (!at_end) {
      int bitstream = 0;
      if (ogg->chain != nullptr) {
        got = OggChainRead(ogg->chain, vf, out + done, piece);
      } else {
        got = OggReadPcm16(vf, out + done, piece, ogg->channels, &bitstream);
      }
      if (got == 0) {
        at_end = true;
      } else if (got < 0 && got != OV_HOLE) {
        // The library could not set up decoding (a broken codebook, say). Decoding that
        // spot again would go on with half-made tables and can crash inside the library,
        // so the stream ends here: what came before it is its intact part, which a rewind
        // plays again.
        ogg->frame_limit = ogg->frames_read;
        break;
      } else if (got > 0 && ogg->chain == nullptr && !SameLayout(ov_info(vf, -1), ogg)) {
        // A chained link of another channel count or rate: its PCM does not belong in this
        // stream's layout, so the stream ends here.
        got = 0;
        at_end = true;
      }
    }

    if (at_end) {
      // Wrap around only when the pass that just ended gave samples; a stream that
      // yields none would otherwise spin forever.
      if (!loop || !progressed) break;
      OggDecoderRewind(handle);
      progressed = false;
      continue;
    }
    if (got > 0) {
      done += static_cast<int32_t>(got);
      ogg->frames_read += got / frame_bytes;
      progressed = true;
      failures = 0;
    } else if (++failures >= kMaxFailures) {
      break;  // the data is damaged beyond what the library can step over
    }
  }
  return done;
}

int32_t OggDecoderRewind(DecoderHandle* handle) {
  OggDecoderHandle* ogg = AsOgg(handle);
  int result = ov_raw_seek(&ogg->vorbis_file, 0);
  if (result == 0) {
    ogg->frames_read = 0;
    if (ogg->chain != nullptr) OggChainReset(ogg->chain);
  }
  return result;
}

int32_t OggDecoderChannels(DecoderHandle* handle) { return AsOgg(handle)->channels; }

int32_t OggDecoderLength(DecoderHandle* handle) { return AsOgg(handle)->length; }

int32_t OggDecoderRate(DecoderHandle* handle) { return AsOgg(handle)->rate; }

int32_t OggDecoderClose(DecoderHandle* handle) {
  OggDecoderHandle* ogg = AsOgg(handle);
  // Closes the C stream in file mode (through fclose) and calls MemoryClose in memory mode.
  ov_clear(&ogg->vorbis_file);
  OggChainDestroy(ogg->chain);
  return PlatformHeapFree(PrivateHeap, ogg) ? 1 : 0;
}

size_t MemoryRead(void* destination, size_t item_size, size_t count, void* source) {
  (void)item_size;  // the library always asks with an item size of 1
  MemoryReader* memory = &static_cast<OggDecoderHandle*>(source)->memory;
  // A position at or beyond the end (a seek may put it there) has nothing left to copy.
  if (memory->base == nullptr || memory->position >= memory->size) return 0;
  size_t left = memory->size - memory->position;
  if (count > left) count = left;
  std::memcpy(destination, memory->base + memory->position, count);
  memory->position += static_cast<uint32_t>(count);
  return count;
}

int MemorySeek(void* source, ogg_int64_t offset, int whence) {
  MemoryReader* memory = &static_cast<OggDecoderHandle*>(source)->memory;
  const uint32_t low = static_cast<uint32_t>(offset);
  switch (whence) {
    case SEEK_SET: memory->position = low; break;
    case SEEK_CUR: memory->position += low; break;
    case SEEK_END: memory->position = memory->size + low; break;
    default: break;
  }
  return 0;
}

int MemoryClose(void* source) {
  static_cast<OggDecoderHandle*>(source)->memory.position = 0;
  return 0;
}

long MemoryTell(void* source) {
  return static_cast<long>(static_cast<OggDecoderHandle*>(source)->memory.position);
}
