// The converting decoder: reads the wrapped decoder in pieces, converts them with libsoxr
// (16-bit interleaved in and out) and hands on exactly the converted length.
#include "decoders/rate_convert.h"

#include <soxr.h>

#include <algorithm>
#include <cstring>

#include "runtime/private_heap.h"

namespace {

int32_t ConvertRead(DecoderHandle* handle, void* buffer, int32_t bytes, int32_t reserved,
                    uint32_t flags);
int32_t ConvertRewind(DecoderHandle* handle);
int32_t ConvertChannels(DecoderHandle* handle);
int32_t ConvertLength(DecoderHandle* handle);
int32_t ConvertRate(DecoderHandle* handle);
int32_t ConvertClose(DecoderHandle* handle);

// Never probed: the wrapper is made only by RateConvertWrap.
const DecoderOps kConvertOps = {nullptr,         ConvertRead,   ConvertRewind, ConvertChannels,
                                ConvertLength,   ConvertRate,   ConvertClose};

// Input frames read from the wrapped decoder at a time.
constexpr int32_t kPieceFrames = 4096;
// A sound whose whole converted pass is no longer than this is kept once a pass from the
// start has given all of it: later passes copy it. A looping read of a tiny sound wraps
// thousands of times, and each pass from the wrapped decoder costs the resampler's start
// and drain, far more than its few frames.
constexpr int32_t kKeptFrames = kPieceFrames;

struct ConvertHandle {
  const DecoderOps* ops;  // DecoderHandle header
  FILE* file;             // always null: the wrapped decoder owns its stream
  DecoderHandle* inner;
  soxr_t resampler;
  int32_t channels;
  int32_t rate;    // the converted rate
  int32_t length;  // converted frames, 0 when the wrapped decoder does not tell
  int64_t delivered;  // frames handed on since the start or the last rewind
  int16_t* piece;     // input not yet taken by the resampler
  int32_t piece_frames;
  int32_t piece_used;
  int16_t* block;  // converted frames not yet handed on
  int32_t block_frames;
  int32_t block_used;
  bool ended;  // the wrapped decoder gave its last frame; the resampler is being drained
  int16_t* kept;       // the pass from the start as converted so far (kKeptFrames)
  bool keeping;        // this pass began at the start and still fits in `kept`
  bool kept_whole;     // `kept` holds a whole pass: passes are copied from it
  int32_t kept_frames;
};

ConvertHandle* AsConvert(DecoderHandle* handle) { return reinterpret_cast<ConvertHandle*>(handle); }

void Start(ConvertHandle* c) {
  soxr_clear(c->resampler);
  c->delivered = 0;
  c->piece_frames = c->piece_used = 0;
  c->block_frames = c->block_used = 0;
  c->ended = false;
  c->keeping = c->kept != nullptr;
}

// Refills the converted block: the resampler always writes whole blocks of the same size,
// however the reads are cut, so that every pass converts alike. False when nothing more
// comes.
bool Refill(ConvertHandle* c) {
  const int32_t frame_bytes = 2 * c->channels;
  c->block_frames = c->block_used = 0;
  for (int idle = 0; idle < 8 && c->block_frames == 0;) {
    if (!c->ended && c->piece_used == c->piece_frames) {
      const int32_t got = DecoderRead(c->inner, c->piece, kPieceFrames * frame_bytes, 0, 0);
      c->piece_frames = got > 0 ? got / frame_bytes : 0;
      c->piece_used = 0;
      if (c->piece_frames == 0) c->ended = true;
    }
    size_t used = 0, made = 0;
    const int16_t* in =
        c->ended ? nullptr : c->piece + static_cast<size_t>(c->piece_used) * c->channels;
    const size_t in_frames = c->ended ? 0 : static_cast<size_t>(c->piece_frames - c->piece_used);
    if (soxr_process(c->resampler, in, in_frames, &used, c->block, kPieceFrames, &made) != nullptr) {
      return false;
    }
    c->piece_used += static_cast<int32_t>(used);
    c->block_frames = static_cast<int32_t>(made);
    // Drained: nothing more comes once the input has ended and no output came.
    if (c->ended && made == 0) ++idle;
  }
  return c->block_frames > 0;
}

// Converted frames into `out`, at most `wanted`, up to the end of the sound.
int64_t ConvertPass(ConvertHandle* c, int16_t* out, int64_t wanted) {
  if (c->length > 0 && wanted > c->length - c->delivered) wanted = c->length - c->delivered;
  const size_t channels = static_cast<size_t>(c->channels);
  if (c->kept_whole) {
    const int64_t take = std::min<int64_t>(wanted, c->kept_frames - c->delivered);
    std::memcpy(out, c->kept + static_cast<size_t>(c->delivered) * channels,
                sizeof(int16_t) * static_cast<size_t>(take) * channels);
    c->delivered += take;
    return take;
  }
  int64_t done = 0;
  bool over = c->length > 0 && c->delivered >= c->length;  // the pass has ended
  while (done < wanted) {
    if (c->block_used == c->block_frames && !Refill(c)) {
      over = true;
      break;
    }
    int64_t take = c->block_frames - c->block_used;
    if (take > wanted - done) take = wanted - done;
    const int16_t* from = c->block + static_cast<size_t>(c->block_used) * channels;
    std::memcpy(out + static_cast<size_t>(done) * channels, from,
                sizeof(int16_t) * static_cast<size_t>(take) * channels);
    const int64_t at = c->delivered + done;
    if (c->keeping && at + take <= kKeptFrames) {
      std::memcpy(c->kept + static_cast<size_t>(at) * channels, from,
                  sizeof(int16_t) * static_cast<size_t>(take) * channels);
    } else {
      c->keeping = false;
    }
    c->block_used += static_cast<int32_t>(take);
    done += take;
  }
  c->delivered += done;
  if (c->length > 0 && c->delivered >= c->length) over = true;
  if (over && c->keeping && c->delivered > 0) {
    c->kept_whole = true;
    c->kept_frames = static_cast<int32_t>(c->delivered);
  }
  return done;
}

int32_t ConvertRead(DecoderHandle* handle, void* buffer, int32_t bytes, int32_t reserved,
                    uint32_t flags) {
  (void)reserved;
  ConvertHandle* c = AsConvert(handle);
  const int32_t frame_bytes = 2 * c->channels;
  const int64_t wanted = bytes > 0 ? bytes / frame_bytes : 0;
  auto* out = static_cast<int16_t*>(buffer);
  int64_t done = ConvertPass(c, out, wanted);
  // A looping read goes on from the start at the end; a pass that gives nothing ends it.
  while ((flags & DECODER_READ_LOOP) != 0 && done < wanted) {
    if (ConvertRewind(handle) != 0) break;
    const int64_t more = ConvertPass(c, out + static_cast<size_t>(done) * c->channels, wanted - done);
    if (more == 0) break;
    done += more;
  }
  return static_cast<int32_t>(done * frame_bytes);
}

int32_t ConvertRewind(DecoderHandle* handle) {
  ConvertHandle* c = AsConvert(handle);
  if (c->kept_whole) {
    c->delivered = 0;
    return 0;
  }
  if (DecoderRewind(c->inner) != 0) return -1;
  Start(c);
  return 0;
}

int32_t ConvertChannels(DecoderHandle* handle) { return AsConvert(handle)->channels; }
int32_t ConvertLength(DecoderHandle* handle) { return AsConvert(handle)->length; }
int32_t ConvertRate(DecoderHandle* handle) { return AsConvert(handle)->rate; }

void Release(ConvertHandle* c) {
  if (c->resampler != nullptr) soxr_delete(c->resampler);
  if (c->piece != nullptr) PrivateHeapFree(c->piece);
  if (c->block != nullptr) PrivateHeapFree(c->block);
  if (c->kept != nullptr) PrivateHeapFree(c->kept);
  PrivateHeapFree(c);
}

int32_t ConvertClose(DecoderHandle* handle) {
  ConvertHandle* c = AsConvert(handle);
  DecoderClose(c->inner);
  Release(c);
  return 1;
}

}  // namespace

DecoderHandle* RateConvertWrap(DecoderHandle* inner) {
  const int32_t rate = DecoderRate(inner);
  const int32_t channels = DecoderChannels(inner);
  if (rate <= DECODER_MAX_PLAYABLE_RATE) return inner;
  auto* c = static_cast<ConvertHandle*>(PrivateHeapAlloc(sizeof(ConvertHandle), true));
  if (c == nullptr || channels <= 0 || channels > 8) {
    if (c != nullptr) PrivateHeapFree(c);
    DecoderClose(inner);
    return nullptr;
  }
  c->ops = &kConvertOps;
  c->inner = inner;
  c->channels = channels;
  c->rate = rate;
  while (c->rate > DECODER_MAX_PLAYABLE_RATE) c->rate /= 2;
  const int64_t length = DecoderLength(inner);
  c->length = static_cast<int32_t>((length * c->rate + rate / 2) / rate);
  c->piece = static_cast<int16_t*>(
      PrivateHeapAlloc(static_cast<size_t>(kPieceFrames) * channels * sizeof(int16_t), false));
  const soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  soxr_error_t error = nullptr;
  c->block = static_cast<int16_t*>(
      PrivateHeapAlloc(static_cast<size_t>(kPieceFrames) * channels * sizeof(int16_t), false));
  c->kept = static_cast<int16_t*>(
      PrivateHeapAlloc(static_cast<size_t>(kKeptFrames) * channels * sizeof(int16_t), false));
  if (c->piece != nullptr && c->block != nullptr && c->kept != nullptr) {
    c->resampler = soxr_create(rate, c->rate, static_cast<unsigned>(channels), &error, &io,
                               &quality, &runtime);
  }
  if (c->resampler == nullptr || error != nullptr) {
    Release(c);
    DecoderClose(inner);
    return nullptr;
  }
  Start(c);
  return reinterpret_cast<DecoderHandle*>(c);
}
