#pragma once
// Shared by the sound fuzz targets: one engine per process over a stepping device (no
// real output), and an Ogg page checksum repair so that mutated pages reach the decoder
// instead of being dropped by libogg's CRC check.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzzing {

// Starts the engine once: private heap, stepping device at 44100 Hz, sound table, and the
// decoders the player registers (Ogg Vorbis, FLAC, MP3, libsndfile).
void StartEngine();

// Renders `frames` frames of the stepping device's output and returns them.
void Render(uint32_t frames);

// Rewrites the checksum of every complete Ogg page ("OggS", version 0, its segment table
// and body inside the image) so that libogg accepts the page as it stands.
void RepairOggChecksums(std::vector<uint8_t>& image);

}  // namespace fuzzing
