#pragma once
// Damaged Ogg Vorbis images for the reliability tests, made from valid encodes, and the
// page checksum for the tests that rewrite pages.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace testsupport {

// The Ogg page checksum (CRC-32, polynomial 0x04C11DB7, no reflection) of the `bytes`
// bytes of a page, its own checksum field counted as zero.
uint32_t OggPageCrc(const uint8_t* page, size_t bytes);

// Rewrites the checksum of every complete Ogg page, so that a page whose bytes were
// changed on purpose still reaches the decoder.
void RepairOggChecksums(std::vector<uint8_t>& image);

// Gives the first codebook of the setup header three codewords of length 1, a code no
// prefix tree can hold: the header still parses, but the library cannot set up decoding
// from it. False when the image's first codebook is not laid out as expected (unordered,
// not sparse, at least three entries).
bool BreakFirstCodebook(std::vector<uint8_t>& image);

}  // namespace testsupport
