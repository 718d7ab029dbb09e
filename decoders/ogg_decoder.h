#pragma once
// The Ogg Vorbis decoder over libvorbisfile.
#ifndef OV_EXCLUDE_STATIC_CALLBACKS
#define OV_EXCLUDE_STATIC_CALLBACKS
#endif
#include <vorbis/vorbisfile.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "decoders/decoder_registry.h"

void OggDecoderInstall();

// A reader over a file image that the caller owns (memory mode).
struct MemoryReader {
  const uint8_t* base;
  uint32_t position;  // next byte to read; may lie beyond size after a seek
  uint32_t size;
};

struct OggDecoderHandle {
  const DecoderOps* ops;  // DecoderHandle header, filled by DecoderOpen
  FILE* file;             // DecoderHandle header, filled by DecoderOpen
  OggVorbis_File vorbis_file;
  int32_t channels;
  int32_t length;  // sample frames that reads deliver from the start (0 when unknown)
  int32_t rate;
  MemoryReader memory;  // memory mode only
  // Frames a read delivers before it treats the stream as ended, or -1 for "to the end of
  // the data". Set at open when a later chained link cannot be converted to the first
  // link's layout, and lowered to the frames delivered so far when the library fails to
  // set up decoding: reads never go past such a spot again, rewound or not.
  int64_t frame_limit;
  int64_t frames_read;  // frames delivered since the start or the last rewind
  // Set once a read split among threads from within the stream met data it could not
  // split over: later reads within the stream stay sequential, so that the way back to
  // where such a read began (a sequential decode from the start) is taken once at most.
  bool split_refused;
  // Converts later chained links of another channel count or rate; null when all links
  // share the first one's layout.
  struct OggChain* chain;
};

DecoderHandle* OggDecoderOpen(FILE* file, const void* base, uint32_t size, uint32_t flags);
int32_t OggDecoderRead(DecoderHandle* handle, void* buffer, int32_t bytes, int32_t reserved,
                       uint32_t flags);
int32_t OggDecoderRewind(DecoderHandle* handle);
int32_t OggDecoderChannels(DecoderHandle* handle);
int32_t OggDecoderLength(DecoderHandle* handle);
int32_t OggDecoderRate(DecoderHandle* handle);
int32_t OggDecoderClose(DecoderHandle* handle);

// The library's callbacks in memory mode; source is the OggDecoderHandle.
size_t MemoryRead(void* destination, size_t item_size, size_t count, void* source);
int MemorySeek(void* source, ogg_int64_t offset, int whence);
int MemoryClose(void* source);
long MemoryTell(void* source);

// The decoder's table and callbacks, filled by OggDecoderInstall.
extern DecoderOps OggDecoderOps;
extern ov_callbacks MemoryCallbacks;
