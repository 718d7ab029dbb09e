// Whole-stream decode of an Ogg Vorbis image in memory, split over several threads.
//
// Why the PCM is the same as that of the sequential read: libvorbisfile's ov_pcm_seek is
// sample-accurate. It decodes the packets whose lapping reaches the target frame and then
// drops samples up to it, so the samples it hands out from there on are those a decode
// from the start hands out at the same frames. Each segment is decoded from its first
// frame for exactly its own frames, and turned into 16-bit little-endian signed PCM by the
// very steps ov_read takes.
//
// What is not split (the read is left to the sequential way): files read from a C stream,
// streams that are not seekable or whose links differ in channels or rate, and reads too
// short to be worth it. A read may begin where an earlier one ended (a long sound decoded
// piece by piece behind its playback). When any segment meets damaged data (a hole, an
// error, an early end), the read is redone sequentially from where it began, with the
// handle brought there by a sequential decode from the start, so damaged streams decode
// exactly as they always did.
#include "decoders/ogg_parallel_decode.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "decoders/ogg_decoder.h"
#include "decoders/ogg_read_pcm16.h"

namespace {

// More threads than this gain little for one file and cost a library state each.
constexpr unsigned kMaxThreads = 8;
// Largest piece handed to one ov_read, as in the sequential read.
constexpr int64_t kPieceBytes = 4096;

std::atomic<unsigned> thread_setting{0};
std::atomic<uint64_t> reads_served{0};

struct Layout {
  int channels;
  long rate;
};

// Decodes exactly `bytes` bytes (whole frames) from the state's current position into
// `out`. False when the library reports a hole or an error, the data ends early, or a link
// of another layout turns up. *broken is set when the library could not set up decoding:
// the state must not be read again.
bool DecodeExactly(OggVorbis_File* vf, char* out, int64_t bytes, Layout layout,
                   bool* broken = nullptr) {
  int64_t done = 0;
  while (done < bytes) {
    int piece = static_cast<int>(std::min(kPieceBytes, bytes - done));
    int bitstream = 0;
    long got = OggReadPcm16(vf, out + done, piece, layout.channels, &bitstream);
    if (got < 0 && got != OV_HOLE && broken != nullptr) *broken = true;
    if (got <= 0) return false;
    const vorbis_info* info = ov_info(vf, -1);
    if (info == nullptr || info->channels != layout.channels || info->rate != layout.rate) {
      return false;
    }
    done += got;
  }
  return true;
}

// True when every link of the stream has the given layout.
bool LinksShareLayout(OggVorbis_File* vf, Layout layout) {
  const long links = ov_streams(vf);
  if (links <= 0) return false;
  for (long i = 0; i < links; ++i) {
    const vorbis_info* info = ov_info(vf, static_cast<int>(i));
    if (info == nullptr || info->channels != layout.channels || info->rate != layout.rate) {
      return false;
    }
  }
  return true;
}

// One segment beyond the first: decoded by a library state of its own over the image.
struct Segment {
  const uint8_t* image;
  uint32_t image_size;
  Layout layout;
  int64_t total_frames;  // what the stream as a whole must measure
  int64_t first_frame;
  char* out;
  int64_t bytes;
  bool ok;
};

void DecodeSegment(Segment* segment) {
  segment->ok = false;
  // The state lives in a handle of its own so that the memory callbacks find its reader.
  std::unique_ptr<OggDecoderHandle> state(new (std::nothrow) OggDecoderHandle());
  if (!state) return;
  state->memory.base = segment->image;
  state->memory.position = 0;
  state->memory.size = segment->image_size;
  OggVorbis_File* vf = &state->vorbis_file;
  if (ov_open_callbacks(state.get(), vf, nullptr, 0, MemoryCallbacks) < 0) return;
  segment->ok = ov_seekable(vf) && ov_pcm_total(vf, -1) == segment->total_frames &&
                ov_pcm_seek(vf, segment->first_frame) == 0 &&
                DecodeExactly(vf, segment->out, segment->bytes, segment->layout);
  ov_clear(vf);
}

// Decodes the first `frames` frames from the start of the stream sequentially and drops
// them, in reads too small to be split.
void SkipSequentially(OggDecoderHandle* ogg, int64_t frames, int64_t frame_bytes) {
  constexpr int64_t kSkipFrames = OGG_PARALLEL_MIN_SEGMENT_FRAMES;
  std::unique_ptr<char[]> scratch(new (std::nothrow) char[kSkipFrames * frame_bytes]);
  if (!scratch) {
    ogg->frame_limit = 0;  // nowhere to decode to: the stream ends here
    return;
  }
  while (ogg->frames_read < frames) {
    const int64_t piece = std::min(frames - ogg->frames_read, kSkipFrames) * frame_bytes;
    const int32_t got = OggDecoderRead(reinterpret_cast<DecoderHandle*>(ogg), scratch.get(),
                                       static_cast<int32_t>(piece), 0, 0);
    if (got < piece) break;
  }
}

}  // namespace

void OggParallelSetThreads(unsigned threads) {
  thread_setting.store(threads, std::memory_order_relaxed);
}

uint64_t OggParallelReadsServed() { return reads_served.load(std::memory_order_relaxed); }

unsigned OggParallelThreads() {
  unsigned threads = thread_setting.load(std::memory_order_relaxed);
  if (threads == 0) {
    static const unsigned cores = std::thread::hardware_concurrency();
    threads = cores;
  }
  if (threads == 0) threads = 1;
  return std::min(threads, kMaxThreads);
}

int32_t OggParallelRead(OggDecoderHandle* ogg, void* buffer, int32_t bytes) {
  // Small reads (a streamed sound's refills among them) are not worth splitting.
  if (buffer == nullptr || ogg->channels <= 0 ||
      bytes / (2 * static_cast<int64_t>(ogg->channels)) < 2 * OGG_PARALLEL_MIN_SEGMENT_FRAMES) {
    return -1;
  }
  const unsigned threads = OggParallelThreads();
  if (threads < 2) return -1;
  OggVorbis_File* vf = &ogg->vorbis_file;
  // Memory mode only: the extra states need the image, and a C stream has one position.
  if (vf->datasource != ogg || vf->callbacks.read_func != MemoryRead ||
      ogg->memory.base == nullptr) {
    return -1;
  }
  // A read from where the handle stands (the start, or where an earlier read of the
  // same stream ended), over a stream whose links all share one layout.
  if (!ov_seekable(vf) || ogg->frames_read < 0 || ogg->frame_limit >= 0) return -1;
  const int64_t start = ogg->frames_read;
  if (start > 0 && ogg->split_refused) return -1;
  // The frames delivered so far must be the stream's own position: a hole met by an
  // earlier sequential read drops samples, and the segments' seeks would then land on
  // other frames than the sequential read reaches.
  if (start > 0 && ov_pcm_tell(vf) != start) return -1;
  const Layout layout = {ogg->channels, ogg->rate};
  if (layout.channels <= 0 || !LinksShareLayout(vf, layout)) return -1;
  const int64_t total = ov_pcm_total(vf, -1);
  if (total <= 0) return -1;

  const int64_t frame_bytes = 2 * static_cast<int64_t>(layout.channels);
  const int64_t frames = std::min<int64_t>(bytes / frame_bytes, total - start);
  const int64_t count =
      std::min<int64_t>(threads, frames / OGG_PARALLEL_MIN_SEGMENT_FRAMES);
  if (count < 2) return -1;

  char* out = static_cast<char*>(buffer);
  auto first_of = [&](int64_t k) { return start + frames * k / count; };
  std::vector<Segment> segments(static_cast<size_t>(count - 1));
  for (int64_t k = 1; k < count; ++k) {
    Segment& s = segments[static_cast<size_t>(k - 1)];
    s.image = ogg->memory.base;
    s.image_size = ogg->memory.size;
    s.layout = layout;
    s.total_frames = total;
    s.first_frame = first_of(k);
    s.out = out + (s.first_frame - start) * frame_bytes;
    s.bytes = (first_of(k + 1) - s.first_frame) * frame_bytes;
    s.ok = false;
  }

  // Extra segments on threads of their own; one that cannot be started runs here later.
  std::vector<std::thread> workers;
  std::vector<Segment*> inline_segments;
  workers.reserve(segments.size());
  for (Segment& s : segments) {
    try {
      workers.emplace_back(DecodeSegment, &s);
    } catch (...) {  // no thread to be had (std::system_error, or out of memory)
      inline_segments.push_back(&s);
    }
  }
  // The first segment with the handle's own state, which stands at the start.
  bool broken = false;
  bool ok = DecodeExactly(vf, out, (first_of(1) - start) * frame_bytes, layout, &broken);
  for (std::thread& worker : workers) worker.join();
  for (Segment* s : inline_segments) DecodeSegment(s);
  for (const Segment& s : segments) ok = ok && s.ok;

  // Leave the handle where the sequential read would have: right after the frames it
  // delivered, so that the next read goes on from there (or finds the end).
  if (ok && ov_pcm_seek(vf, start + frames) != 0) ok = false;
  if (broken) {
    // Another ov_read on this state could crash inside the library: nothing more comes.
    ogg->frame_limit = 0;
    return 0;
  }
  if (!ok) {
    // Back to where the read began, in the state a sequential decode from the start has
    // there, for the sequential read, which then decodes the stream as it is.
    ov_raw_seek(vf, 0);
    ogg->frames_read = 0;
    if (start > 0) {
      ogg->split_refused = true;
      SkipSequentially(ogg, start, frame_bytes);
    }
    return -1;
  }
  ogg->frames_read = start + frames;
  reads_served.fetch_add(1, std::memory_order_relaxed);
  return static_cast<int32_t>(frames * frame_bytes);
}
