// Pieces of a chained stream come from ov_read into a scratch block; those of links in the
// first link's layout are passed on as they are, the others are converted, and everything
// waits in a queue of frames until the caller's read takes it. A converted link gives
// exactly round(frames x rate / link rate) frames: the resampler's output is cut or padded
// with silence at the link's end, so that the length measured at open holds.
#include "decoders/ogg_chain.h"

#include <soxr.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "decoders/channel_convert.h"

namespace {

constexpr int kScratchBytes = 4096;
// Link rates the resampler is asked to handle.
constexpr long kMinRate = 1000;
constexpr long kMaxRate = 768000;
// A link's length comes from the granule positions of its pages, which a damaged file may
// set to anything. Lengths are held to this bound (over 200 days at 48 kHz) before they are
// scaled or summed, so that neither can overflow; the stream's length is cut far below it.
constexpr int64_t kMaxLinkFrames = int64_t{1} << 40;

int64_t ConvertedFrames(int64_t frames, long from_rate, long to_rate) {
  if (frames <= 0) return 0;
  frames = std::min(frames, kMaxLinkFrames);
  if (from_rate == to_rate) return frames;
  return (frames * to_rate + from_rate / 2) / from_rate;
}

bool Convertible(const vorbis_info* info, int channels) {
  if (info == nullptr || !ChannelConvertible(info->channels, channels)) return false;
  return info->rate >= kMinRate && info->rate <= kMaxRate;
}

}  // namespace

struct OggChain {
  int channels;
  long rate;
  std::vector<int16_t> queue;  // converted frames waiting for the caller
  size_t queue_used = 0;       // samples of the queue already handed out
  // The link being decoded now: -1 before the first piece.
  int link = -1;
  bool converting = false;     // the link differs from the first one
  bool ended = false;          // a link that cannot be converted was met
  soxr_t resampler = nullptr;  // when the link's rate differs
  long link_rate = 0;
  int64_t link_expected = -1;  // frames the converted link must give; -1: as they come
  int64_t link_given = 0;      // frames queued for it so far
  std::vector<int16_t> scratch = std::vector<int16_t>(kScratchBytes / 2);
  std::vector<int16_t> converted;
  std::vector<int16_t> resampled;
};

namespace {

// Queues frames of the converted link, no more than it must give.
void QueueLinkFrames(OggChain* chain, const int16_t* pcm, size_t frames) {
  if (chain->link_expected >= 0) {
    const int64_t room = chain->link_expected - chain->link_given;
    if (room <= 0) return;
    if (static_cast<int64_t>(frames) > room) frames = static_cast<size_t>(room);
  }
  chain->queue.insert(chain->queue.end(), pcm, pcm + frames * chain->channels);
  chain->link_given += static_cast<int64_t>(frames);
}

// Feeds converted frames through the resampler (null input flushes it) into the queue.
void Resample(OggChain* chain, const int16_t* pcm, size_t frames) {
  const size_t channels = static_cast<size_t>(chain->channels);
  size_t room = 4096;
  if (pcm != nullptr) {
    const double ratio = static_cast<double>(chain->rate) / static_cast<double>(chain->link_rate);
    room = static_cast<size_t>(static_cast<double>(frames) * ratio) + 256;
  }
  chain->resampled.resize(room * channels);
  for (;;) {
    size_t used = 0, made = 0;
    if (soxr_process(chain->resampler, pcm, pcm != nullptr ? frames : 0, &used,
                     chain->resampled.data(), room, &made) != nullptr) {
      return;
    }
    QueueLinkFrames(chain, chain->resampled.data(), made);
    if (pcm != nullptr) {
      pcm += used * channels;
      frames -= used;
      if (frames == 0 && made < room) return;
    } else if (made < room) {
      return;  // flushed
    }
  }
}

void DeleteResampler(OggChain* chain) {
  if (chain->resampler != nullptr) soxr_delete(chain->resampler);
  chain->resampler = nullptr;
}

// Ends the link being converted: the resampler's tail, then silence up to its length.
void FinishLink(OggChain* chain) {
  if (chain->resampler != nullptr) {
    Resample(chain, nullptr, 0);
    DeleteResampler(chain);
  }
  if (chain->converting && chain->link_expected > chain->link_given) {
    // Conversion leaves a link at most a few frames short of the length its last page
    // declares; a declared length far beyond what the link gave is damage, and the
    // silence stops after a second.
    const size_t missing = static_cast<size_t>(
        std::min<int64_t>(chain->link_expected - chain->link_given, chain->rate));
    chain->queue.insert(chain->queue.end(), missing * chain->channels, 0);
    chain->link_given = chain->link_expected;
  }
  chain->converting = false;
}

// Sets up the conversion of link `link`. False when it cannot be converted.
bool StartLink(OggChain* chain, OggVorbis_File* vf, int link) {
  chain->link = link;
  chain->link_given = 0;
  chain->link_expected = -1;
  const vorbis_info* info = ov_info(vf, link);
  if (info != nullptr && info->channels == chain->channels && info->rate == chain->rate) {
    chain->converting = false;
    return true;
  }
  if (!Convertible(info, chain->channels)) return false;
  chain->converting = true;
  chain->link_rate = info->rate;
  chain->link_expected = ConvertedFrames(ov_pcm_total(vf, link), info->rate, chain->rate);
  if (info->rate != chain->rate) {
    soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
    io.flags |= SOXR_NO_DITHER;  // the same input always gives the same output
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_error_t error = nullptr;
    chain->resampler = soxr_create(static_cast<double>(info->rate),
                                   static_cast<double>(chain->rate),
                                   static_cast<unsigned>(chain->channels), &error, &io, &quality,
                                   nullptr);
    if (chain->resampler == nullptr || error != nullptr) {
      DeleteResampler(chain);
      return false;
    }
  }
  return true;
}

// Hands out queued frames; 0 when the queue is empty.
long TakeQueued(OggChain* chain, char* out, int bytes) {
  const size_t available = chain->queue.size() - chain->queue_used;
  if (available == 0) return 0;
  const size_t frame_samples = static_cast<size_t>(chain->channels);
  size_t samples = static_cast<size_t>(bytes) / 2 / frame_samples * frame_samples;
  if (samples > available) samples = available;
  std::memcpy(out, chain->queue.data() + chain->queue_used, samples * sizeof(int16_t));
  chain->queue_used += samples;
  if (chain->queue_used == chain->queue.size()) {
    chain->queue.clear();
    chain->queue_used = 0;
  }
  return static_cast<long>(samples * sizeof(int16_t));
}

}  // namespace

OggChain* OggChainCreate(OggVorbis_File* vf, int channels, int rate, int64_t* frames,
                         int64_t* limit) {
  *limit = -1;
  if (!ov_seekable(vf)) return nullptr;
  const long links = ov_streams(vf);
  bool differ = false;
  int64_t total = 0;
  for (long i = 0; i < links; ++i) {
    const vorbis_info* info = ov_info(vf, static_cast<int>(i));
    const bool same = info != nullptr && info->channels == channels && info->rate == rate;
    if (!same && !Convertible(info, channels)) {
      *limit = total;
      break;
    }
    differ = differ || !same;
    const int64_t link_frames = ov_pcm_total(vf, static_cast<int>(i));
    // A term is at most kMaxLinkFrames x 768; the sum stops growing once it is past any
    // length a stream can report, so it cannot overflow.
    if (total < kMaxLinkFrames) {
      total += ConvertedFrames(link_frames, same ? rate : info->rate, rate);
    }
  }
  *frames = total;
  if (!differ) return nullptr;
  OggChain* chain = new (std::nothrow) OggChain();
  if (chain == nullptr) return nullptr;
  chain->channels = channels;
  chain->rate = rate;
  return chain;
}

void OggChainDestroy(OggChain* chain) {
  if (chain == nullptr) return;
  DeleteResampler(chain);
  delete chain;
}

void OggChainReset(OggChain* chain) {
  DeleteResampler(chain);
  chain->queue.clear();
  chain->queue_used = 0;
  chain->link = -1;
  chain->converting = false;
  chain->ended = false;
  chain->link_expected = -1;
  chain->link_given = 0;
}

long OggChainRead(OggChain* chain, OggVorbis_File* vf, char* out, int bytes) {
  for (;;) {
    const long queued = TakeQueued(chain, out, bytes);
    if (queued > 0) return queued;
    if (chain->ended) return 0;
    int bitstream = 0;
    const long got = ov_read(vf, reinterpret_cast<char*>(chain->scratch.data()), kScratchBytes, 0,
                             2, 1, &bitstream);
    if (got < 0) return got;
    if (got == 0 || bitstream != chain->link) {
      // The end of the link being decoded: its tail goes into the queue first.
      FinishLink(chain);
      if (got == 0) {
        chain->ended = true;
        continue;
      }
      if (!StartLink(chain, vf, bitstream)) {
        chain->ended = true;
        continue;
      }
    }
    const vorbis_info* info = ov_info(vf, bitstream);
    if (info == nullptr) return OV_EFAULT;
    const size_t frames = static_cast<size_t>(got) / 2 / static_cast<size_t>(info->channels);
    if (!chain->converting) {
      chain->queue.insert(chain->queue.end(), chain->scratch.data(),
                          chain->scratch.data() + frames * info->channels);
      continue;
    }
    chain->converted.resize(frames * static_cast<size_t>(chain->channels));
    ConvertChannels(chain->scratch.data(), info->channels, chain->converted.data(), chain->channels,
                    frames);
    if (chain->resampler != nullptr) {
      Resample(chain, chain->converted.data(), frames);
    } else {
      QueueLinkFrames(chain, chain->converted.data(), frames);
    }
  }
}
