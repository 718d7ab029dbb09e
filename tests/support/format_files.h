#pragma once
// Test files in the formats beyond Ogg Vorbis and PCM WAVE, made from PCM with Debian's
// encoders (flac, opusenc, lame, sox), and the library's own decode to compare against.
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

enum class Format {
  Flac,         // native FLAC (lossless)
  OggFlac,      // FLAC in Ogg (lossless)
  Opus,         // Ogg Opus, always decoded at 48 kHz
  Mp3,          // MP3 with its encoder's delay and padding in the header
  WaveMuLaw,
  WaveALaw,
  WaveImaAdpcm,
  WaveMsAdpcm,
  WaveMp3,      // MP3 data inside a WAVE container
  Wave12In16,   // 12 valid bits in 16-bit containers (lossless for such samples)
  Wave20In24,   // 20 valid bits in 24-bit containers (lossless for 16-bit samples)
  WaveOddGuid,  // EXTENSIBLE with a vendor GUID whose leading bytes say PCM (lossless)
};

const char* FormatName(Format format);
// Whether the decode gives back exactly the PCM that went in.
bool FormatLossless(Format format);

// The encoded file's bytes (empty when the encoder failed). The PCM is interleaved 16-bit;
// Wave12In16 keeps only the top 12 bits of each sample.
std::vector<uint8_t> EncodeFormat(Format format, const std::vector<int16_t>& pcm, int channels,
                                  int rate);

// What libsndfile (or, for FLAC in Ogg, libFLAC) decodes from the file at `path`: 16-bit
// interleaved PCM, with its channel count and rate. ok false when it cannot open it.
struct Decoded {
  bool ok = false;
  int channels = 0;
  int rate = 0;
  std::vector<int16_t> pcm;
};
Decoded LibraryDecode(const std::string& path);

// Runs a shell command quietly; true when it exited with 0.
bool RunQuiet(const std::string& command);

}  // namespace testsupport
