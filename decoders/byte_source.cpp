// Bounded reading over a C stream or a file image, with an optional patch of a few bytes.
#include "decoders/byte_source.h"

#include <cstring>

#include "platform/stream_offset.h"

namespace {

// Overlays the patch on bytes just read from [offset, offset + count).
void ApplyPatch(const ByteSource* source, uint64_t offset, uint8_t* bytes, uint64_t count) {
  // With no patch bytes the read is left as it came.
  if (source->patch_bytes == 0) return;
  const uint64_t begin = source->patch_offset, end = begin + source->patch_bytes;
  // Only the overlap of the read and the patch is written: a 4-byte patch at 10 and an 8-byte read
  // at 12 write bytes[0..1] from patch[2..3].
  for (uint64_t at = offset > begin ? offset : begin; at < end && at < offset + count; ++at) {
    bytes[at - offset] = source->patch[at - begin];
  }
}

}  // namespace

// The source is zeroed first, so a file source starts with no patch. The size comes from seeking
// to the end, then the stream is rewound; either failing gives false.
bool ByteSourceOpenFile(ByteSource* source, FILE* file) {
  std::memset(source, 0, sizeof(*source));
  source->file = file;
  // 64-bit offsets: a file beyond 2 GiB is measured and read where long has 32 bits too.
  const int64_t end = PlatformStreamSeekEnd(file);
  if (end < 0 || !PlatformStreamSeek(file, 0)) return false;
  source->size = static_cast<uint64_t>(end);
  return true;
}

void ByteSourceOpenMemory(ByteSource* source, const void* base, uint32_t size) {
  std::memset(source, 0, sizeof(*source));
  source->base = static_cast<const uint8_t*>(base);
  // A null image counts as empty, so every read of it returns 0.
  source->size = base != nullptr ? size : 0;
}

uint64_t ByteSourceRead(ByteSource* source, void* destination, uint64_t bytes) {
  // The offset is taken before reading so that the patch lines up with the bytes read.
  const uint64_t at = ByteSourceTell(source);
  uint64_t count = 0;
  if (source->file != nullptr) {
    count = std::fread(destination, 1, bytes, source->file);
  } else {
    // A position at or past the end, which a seek may set, reads nothing.
    if (source->position >= source->size) return 0;
    const uint64_t left = source->size - source->position;
    count = bytes < left ? bytes : left;
    std::memcpy(destination, source->base + source->position, count);
    source->position += count;
  }
  ApplyPatch(source, at, static_cast<uint8_t*>(destination), count);
  return count;
}

bool ByteSourceSeek(ByteSource* source, int64_t offset, int whence) {
  int64_t from = 0;
  switch (whence) {
    case SEEK_SET: from = 0; break;
    case SEEK_CUR: from = static_cast<int64_t>(ByteSourceTell(source)); break;
    case SEEK_END: from = static_cast<int64_t>(source->size); break;
    default: return false;
  }
  // Targets below 0 or beyond INT64_MAX are refused. A memory target past the size is still
  // accepted.
  if ((offset < 0 && from + offset < 0) || (offset > 0 && from > INT64_MAX - offset)) return false;
  const int64_t target = from + offset;
  if (source->file != nullptr) {
    return PlatformStreamSeek(source->file, target);
  }
  source->position = static_cast<uint64_t>(target);
  return true;
}

uint64_t ByteSourceTell(const ByteSource* source) {
  if (source->file != nullptr) {
    const int64_t at = PlatformStreamTell(source->file);
    // A failed tell is reported as offset 0.
    return at < 0 ? 0 : static_cast<uint64_t>(at);
  }
  return source->position;
}

uint64_t ByteSourcePeek(ByteSource* source, uint64_t offset, void* destination, uint64_t bytes) {
  const uint64_t saved = ByteSourceTell(source);
  // Offsets too large for a signed seek read nothing.
  if (offset > INT64_MAX || !ByteSourceSeek(source, static_cast<int64_t>(offset), SEEK_SET)) {
    return 0;
  }
  const uint64_t count = ByteSourceRead(source, destination, bytes);
  // The earlier position is restored, so a peek leaves later reads where they were.
  ByteSourceSeek(source, static_cast<int64_t>(saved), SEEK_SET);
  return count;
}
