#pragma once
// Validation of a buffer's wave format, and the layout the mixer reads it with.
#include <cstdint>
#include "sound/wave_format.h"

enum class SampleEncoding : uint8_t { kU8, kS16, kS24, kS32, kF32 };

constexpr uint32_t AUDIO_MIN_FREQUENCY = 100;
constexpr uint32_t AUDIO_MAX_FREQUENCY = 200000;
constexpr uint32_t AUDIO_MAX_CHANNELS = 8;
constexpr uint32_t AUDIO_MAX_BUFFER_BYTES = 0x0FFFFFFF;

struct SampleLayout {
  SampleEncoding encoding;
  uint16_t channels;      // 1 to 8
  uint16_t block_align;   // bytes per frame
  uint16_t sample_bytes;  // bytes per sample of one channel
  uint32_t rate;          // frames per second as created
  // Mono plays on both sides; two channels play left and right; more are folded to
  // stereo with these weights (left[c], right[c]).
  float left[AUDIO_MAX_CHANNELS];
  float right[AUDIO_MAX_CHANNELS];
  // The format record as given (18 bytes, or 40 for WAVE_FORMAT_EXTENSIBLE).
  WaveFormatExtensible record;
  uint32_t record_bytes;
};

// Checks `format` and fills `layout`. Refuses (false) anything the mixer cannot play
// exactly: unknown tags or sub-formats, 0 or more than 8 channels, sizes other than
// 8/16/24/32-bit integer or 32-bit float, a block align other than channels * bytes,
// or a rate outside 100..200000 Hz.
bool AudioFormatParse(const WaveFormat* format, SampleLayout* layout);

// True when `bytes` is a size a sound buffer of `layout` can have: non-zero, a whole
// number of frames, and at most AUDIO_MAX_BUFFER_BYTES.
bool AudioBufferSizeValid(const SampleLayout& layout, uint32_t bytes);
