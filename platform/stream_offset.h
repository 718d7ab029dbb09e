#pragma once
// 64-bit positions in a C stream: long, which fseek and ftell use, has 32 bits on
// Windows and on 32-bit Linux, and a file may be larger than 2 GiB.
#include <cstdint>
#include <cstdio>

// Moves the stream to `offset` bytes from its start; false when the stream refuses.
bool PlatformStreamSeek(FILE* stream, int64_t offset);
// Moves the stream to its end and returns that offset, the stream's size; -1 on failure.
int64_t PlatformStreamSeekEnd(FILE* stream);
// The stream's position in bytes from its start; -1 on failure.
int64_t PlatformStreamTell(FILE* stream);
