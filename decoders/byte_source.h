#pragma once
// The input of a decoder over a library that reads through callbacks: either the C stream
// that DecoderOpen opened (file mode) or a file image the caller holds (memory mode). Every
// read is bounded by the size of the data; a position beyond the end reads nothing.
#include <cstdint>
#include <cstdio>

struct ByteSource {
  FILE* file;           // file mode: the stream (owned by the decoder's caller until accepted)
  const uint8_t* base;  // memory mode: the image
  uint64_t size;        // bytes of the image, or of the file as measured at open
  uint64_t position;    // memory mode: next byte to read (may lie beyond size after a seek)
  // Bytes shown in place of the data's own at `patch_offset` (a corrected header field);
  // patch_bytes 0 when there is none.
  uint64_t patch_offset;
  uint32_t patch_bytes;
  uint8_t patch[16];
};

// Sets the source up over a C stream (measured by seeking to its end, then put back at
// byte 0) or over an image. False when the stream cannot be measured.
bool ByteSourceOpenFile(ByteSource* source, FILE* file);
void ByteSourceOpenMemory(ByteSource* source, const void* base, uint32_t size);

// Copies up to `bytes` bytes from the current position; returns the count copied (0 at or
// beyond the end, or on a read error).
uint64_t ByteSourceRead(ByteSource* source, void* destination, uint64_t bytes);
// Moves the position (whence as fseek); false when the new position would be negative or
// the stream refuses.
bool ByteSourceSeek(ByteSource* source, int64_t offset, int whence);
uint64_t ByteSourceTell(const ByteSource* source);

// Reads up to `bytes` bytes from `offset` without moving the position; returns the count.
uint64_t ByteSourcePeek(ByteSource* source, uint64_t offset, void* destination, uint64_t bytes);
