// 64-bit stream positions through the C runtime's _fseeki64/_ftelli64.
#include "platform/stream_offset.h"

// A negative offset is refused without seeking, so the position stays where it was.
bool PlatformStreamSeek(FILE* stream, int64_t offset) {
  return offset >= 0 && _fseeki64(stream, offset, SEEK_SET) == 0;
}

// Leaves the stream at its end, so the value returned is the stream's length.
int64_t PlatformStreamSeekEnd(FILE* stream) {
  if (_fseeki64(stream, 0, SEEK_END) != 0) return -1;
  return PlatformStreamTell(stream);
}

int64_t PlatformStreamTell(FILE* stream) {
  const int64_t at = _ftelli64(stream);
  return at < 0 ? -1 : at;
}
