#pragma once
// One piece of 16-bit PCM from a libvorbisfile state, byte for byte what ov_read gives
// (little-endian, signed), made faster where the conversion allows.
#include <vorbis/vorbisfile.h>

// Reads up to `piece_bytes` bytes (whole frames of `channels` channels) into `out`, as
// ov_read(vf, out, piece_bytes, 0, 2, 1, bitstream) would, with the same result: the bytes
// read, 0 at the end, or the library's error. A link of another channel count comes back
// as a count of bytes whose content is not written: the caller, which checks the layout of
// what it read, gives up on it before using them.
long OggReadPcm16(OggVorbis_File* vf, char* out, int piece_bytes, int channels, int* bitstream);
