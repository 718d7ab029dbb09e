// 64-bit stream positions through fseeko/ftello (off_t has 64 bits in every build).
#include "platform/stream_offset.h"

#include <sys/types.h>

static_assert(sizeof(off_t) == 8, "the build must have 64-bit file offsets");

bool PlatformStreamSeek(FILE* stream, int64_t offset) {
  // A negative offset is refused before fseeko is called, so it returns false like a failed seek.
  return offset >= 0 && fseeko(stream, static_cast<off_t>(offset), SEEK_SET) == 0;
}

int64_t PlatformStreamSeekEnd(FILE* stream) {
  // The stream is left at its end. The result is -1 if either the seek or the tell fails.
  if (fseeko(stream, 0, SEEK_END) != 0) return -1;
  return PlatformStreamTell(stream);
}

int64_t PlatformStreamTell(FILE* stream) {
  const off_t at = ftello(stream);
  return at < 0 ? -1 : static_cast<int64_t>(at);
}
