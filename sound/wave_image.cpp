// The RIFF/WAVE walk: the format record, then chunks until "data".
#include <cstring>
#include "sound/sound_internal.h"

namespace {

uint32_t ReadU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

bool IsPrintableId(const uint8_t* p) {
  if (p[0] == ' ') return false;
  for (int i = 0; i < 4; ++i) {
    if (p[i] < 0x20 || p[i] > 0x7E) return false;
  }
  return true;
}

// How much a chunk header at `offset` looks like one: 2 for "data", 1 for any other id
// of printable characters, 0 for anything else or a header that does not fit.
int ChunkIdScore(const uint8_t* bytes, uint64_t size, uint64_t offset) {
  if (offset > size || size - offset < 8) return 0;
  const uint8_t* p = bytes + offset;
  if (std::memcmp(p, "data", 4) == 0) return 2;
  return IsPrintableId(p) ? 1 : 0;
}

// Offset of the chunk that follows one of `body_bytes` bytes whose header starts at
// `offset`. Chunks are word-aligned: a pad byte follows a body of odd size. Writers that
// leave the pad out exist too, so after an odd body both places are looked at and the one
// that holds the likelier chunk header wins. When both read as plausible ids the unpadded
// place is kept: in a padded image it would begin with the pad byte, which is zero. When
// neither does, the aligned place is taken (and the walk fails there).
uint64_t NextChunk(const uint8_t* bytes, uint64_t size, uint64_t offset, uint64_t body_bytes) {
  uint64_t next = offset + 8 + body_bytes;
  if (body_bytes & 1) {
    int unpadded = ChunkIdScore(bytes, size, next);
    int padded = ChunkIdScore(bytes, size, next + 1);
    if (padded > unpadded || (padded == 0 && unpadded == 0)) ++next;
  }
  return next;
}

}  // namespace

WaveParseResult WaveImageParse(const void* image, uint64_t size, WaveImage* out) {
  const uint8_t* bytes = static_cast<const uint8_t*>(image);
  if (size < 4 || std::memcmp(bytes, "RIFF", 4) != 0) return WaveParseResult::NotRiff;
  // "fmt " at 12 and its size at 16 must be there; neither the RIFF size nor the form
  // type is consulted.
  if (size < 20 || std::memcmp(bytes + 12, "fmt ", 4) != 0) return WaveParseResult::Invalid;
  uint64_t format_bytes = ReadU32(bytes + 16);
  // A format record needs at least the 16 bytes up to wBitsPerSample.
  if (format_bytes < 16 || format_bytes > size - 20) return WaveParseResult::Invalid;

  std::memset(&out->format, 0, sizeof(out->format));
  uint64_t copy = format_bytes < sizeof(out->format) ? format_bytes : sizeof(out->format);
  std::memcpy(&out->format, bytes + 20, copy);
  if (format_bytes < sizeof(WaveFormat)) {
    out->format.Format.cbSize = 0;
  } else {
    // The extra bytes the record really holds, and no more than our copy has room for.
    uint64_t extra = format_bytes - sizeof(WaveFormat);
    uint64_t room = sizeof(WaveFormatExtensible) - sizeof(WaveFormat);
    if (extra > room) extra = room;
    if (out->format.Format.cbSize > extra) out->format.Format.cbSize = static_cast<uint16_t>(extra);
  }

  uint64_t offset = NextChunk(bytes, size, 12, format_bytes);
  for (;;) {
    if (offset > size || size - offset < 8) return WaveParseResult::Invalid;
    const uint8_t* header = bytes + offset;
    uint64_t chunk_bytes = ReadU32(header + 4);
    if (std::memcmp(header, "data", 4) == 0) {
      uint64_t available = size - offset - 8;
      uint64_t data_bytes = chunk_bytes;
      if (data_bytes > available) {
        data_bytes = available;
        uint32_t block_align = out->format.Format.nBlockAlign;
        if (block_align > 1) data_bytes -= data_bytes % block_align;
      }
      out->data = header + 8;
      out->data_bytes = static_cast<uint32_t>(data_bytes);
      return WaveParseResult::Ok;
    }
    offset = NextChunk(bytes, size, offset, chunk_bytes);
  }
}
