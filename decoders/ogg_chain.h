#pragma once
// Chained Ogg Vorbis files whose later links differ from the first in channel count or
// rate: such links are converted to the first link's layout (channels by the mixer's fold
// and spread weights, rate by libsoxr's band-limited resampler), so that every link plays.
// A stream whose links all share one layout never comes here and decodes as it always did.
#ifndef OV_EXCLUDE_STATIC_CALLBACKS
#define OV_EXCLUDE_STATIC_CALLBACKS
#endif
#include <vorbis/vorbisfile.h>

#include <cstdint>

struct OggChain;

// Looks at the links of a seekable stream whose first link has `channels` and `rate`.
// Returns null when all links share that layout (or the stream is not seekable); else a
// converter. *frames is the length in frames of what reads deliver: the first link's
// frames plus each later link's frames as converted. *limit is -1, or the frames after
// which the stream ends because a link cannot be converted (too many channels, a rate
// out of range).
OggChain* OggChainCreate(OggVorbis_File* vf, int channels, int rate, int64_t* frames,
                         int64_t* limit);
void OggChainDestroy(OggChain* chain);

// The next piece of PCM in the first link's layout, at most `bytes` bytes (whole frames;
// `bytes` is at least one frame). Returns the bytes written, 0 at the end of the stream,
// or ov_read's negative code.
long OggChainRead(OggChain* chain, OggVorbis_File* vf, char* out, int bytes);

// Forgets everything buffered: the next read starts afresh (after the caller's seek).
void OggChainReset(OggChain* chain);
