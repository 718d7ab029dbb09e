/*
 * Builds damaged Ogg Vorbis images that still frame correctly. BreakFirstCodebook finds the Vorbis
 * setup header in the raw bytes and rewrites the first codebook's lengths using the bit helpers.
 * It then has RepairOggChecksums walk every page and recompute its CRC with OggPageCrc, so the
 * edited page still passes the page check. The bit helpers count bits from the least significant
 * end of each byte.
 */
#include "tests/support/ogg_damage.h"

#include <cstring>

namespace testsupport {

namespace {

// Vorbis packs bits from the least significant end of each byte.
uint32_t ReadBits(const uint8_t* p, size_t bit, int count) {
  uint32_t v = 0;
  // Stream bit n is bit n % 8 of byte n / 8, and the i-th bit read lands in bit i of the result,
  // so a 24-bit field at bit 104 reads bytes 13 to 15, low byte first.
  for (int i = 0; i < count; ++i, ++bit) v |= ((p[bit / 8] >> (bit % 8)) & 1u) << i;
  return v;
}
void WriteBits(uint8_t* p, size_t bit, int count, uint32_t v) {
  for (int i = 0; i < count; ++i, ++bit) {
    const uint8_t mask = static_cast<uint8_t>(1u << (bit % 8));
    // Sets or clears only the one bit, so the neighbouring bits of the same byte keep their
    // values.
    p[bit / 8] = static_cast<uint8_t>(((v >> i) & 1u) ? p[bit / 8] | mask : p[bit / 8] & ~mask);
  }
}

}  // namespace

uint32_t OggPageCrc(const uint8_t* page, size_t bytes) {
  // Built once, on the first call: entry i is the CRC of byte i alone, shifted in from the top
  // with no reflection.
  static const auto table = [] {
    std::vector<uint32_t> t(256);
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t r = i << 24;
      for (int bit = 0; bit < 8; ++bit) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
      t[i] = r;
    }
    return t;
  }();
  uint32_t crc = 0;
  for (size_t i = 0; i < bytes; ++i) {
    // Bytes 22 to 25 are the page's own checksum field, fed in as zeros so the result does not
    // depend on what they held; the start value is 0 and there is no final inversion.
    const uint8_t byte = (i >= 22 && i < 26) ? 0 : page[i];
    crc = (crc << 8) ^ table[((crc >> 24) & 0xFF) ^ byte];
  }
  return crc;
}

void RepairOggChecksums(std::vector<uint8_t>& image) {
  size_t offset = 0;
  // Stops once fewer bytes remain than a 27-byte page header; a byte that does not begin "OggS" is
  // stepped over one at a time.
  while (image.size() - offset >= 27) {
    uint8_t* page = image.data() + offset;
    if (std::memcmp(page, "OggS", 4) != 0) {
      ++offset;
      continue;
    }
    const size_t segments = page[26];
    if (image.size() - offset - 27 < segments) break;
    size_t body = 0;
    // Byte 26 counts the lacing values that follow the header, and their sum is the body: values
    // 255 and 10 give 27 + 2 + 265 = 294 bytes.
    for (size_t i = 0; i < segments; ++i) body += page[27 + i];
    const size_t bytes = 27 + segments + body;
    // A page cut short by the end of the image ends the walk unrewritten.
    if (image.size() - offset < bytes) break;
    const uint32_t crc = OggPageCrc(page, bytes);
    // Stored little-endian over bytes 22 to 25.
    for (int i = 0; i < 4; ++i) page[22 + i] = static_cast<uint8_t>(crc >> (8 * i));
    offset += bytes;
  }
}

bool BreakFirstCodebook(std::vector<uint8_t>& image) {
  static const uint8_t kSetup[] = {5, 'v', 'o', 'r', 'b', 'i', 's'};
  for (size_t i = 0; i + 24 <= image.size(); ++i) {
    uint8_t* packet = image.data() + i;
    // The setup header: its id, the codebook count, then the first codebook's sync word.
    if (std::memcmp(packet, kSetup, sizeof kSetup) != 0) continue;
    if (packet[8] != 'B' || packet[9] != 'C' || packet[10] != 'V') continue;
    // After seven id bytes, one count byte and the three sync bytes (bits 64 to 87) come 16 bits
    // of dimensions and then the 24-bit entry count at bit 104; bit 128 is the ordered flag and
    // bit 129 the sparse flag.
    const uint32_t entries = ReadBits(packet, 104, 24);
    const bool ordered = ReadBits(packet, 128, 1) != 0;
    const bool sparse = ReadBits(packet, 129, 1) != 0;
    if (ordered || sparse || entries < 3) return false;
    // In an unordered, non-sparse codebook each length is stored in 5 bits as length minus one,
    // from bit 130 on; writing 0 makes the first three lengths 1.
    for (int entry = 0; entry < 3; ++entry) WriteBits(packet, 130 + 5 * entry, 5, 0);
    RepairOggChecksums(image);
    return true;
  }
  return false;
}

}  // namespace testsupport
