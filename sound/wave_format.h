#pragma once
// The wave-format records of RIFF/WAVE files and sound buffers: what the sound engine
// hands the audio device and what the software mixer reads sample data with. Plain
// records, and one maker for the common case.
#include <cstdint>

constexpr uint16_t WAVE_FORMAT_PCM = 1;
constexpr uint16_t WAVE_FORMAT_IEEE_FLOAT = 3;
constexpr uint16_t WAVE_FORMAT_EXTENSIBLE = 0xFFFE;

#pragma pack(push, 1)
// 18 bytes, little-endian, as in a RIFF/WAVE "fmt " chunk.
struct WaveFormat {
  uint16_t wFormatTag;
  uint16_t nChannels;
  uint32_t nSamplesPerSec;
  uint32_t nAvgBytesPerSec;
  uint16_t nBlockAlign;
  uint16_t wBitsPerSample;
  uint16_t cbSize;
};
// WAVE_FORMAT_EXTENSIBLE: WaveFormat with cbSize >= 22, then these fields.
struct WaveFormatExtensible {
  WaveFormat Format;
  uint16_t wValidBitsPerSample;
  uint32_t dwChannelMask;
  uint8_t SubFormat[16];  // GUID bytes; first two little-endian bytes hold the format tag
};
#pragma pack(pop)
static_assert(sizeof(WaveFormat) == 18, "WaveFormat is 18 bytes");
static_assert(sizeof(WaveFormatExtensible) == 40, "WaveFormatExtensible is 40 bytes");

// The record of interleaved samples of `bits` bits (a whole number of bytes) in
// `channels` channels at `rate` frames per second; cbSize 0.
constexpr WaveFormat WaveFormatOf(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
  const uint16_t align = static_cast<uint16_t>(channels * (bits / 8));
  return WaveFormat{tag, channels, rate, rate * align, align, bits, 0};
}
