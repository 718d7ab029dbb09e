#pragma once
// Reading a buffer's frames as float, folded to mono or stereo planes.
#include <cstdint>
#include "mixer/sample_format.h"

// Converts `count` frames starting at frame `first` (which may lie before 0 or past
// the end) into `left` (and `right` unless the layout is mono). Frames outside the
// buffer repeat it when `looping`, and are silence otherwise. Every byte read lies
// inside data[0, frames * block_align).
void SampleRead(const SampleLayout& layout, const uint8_t* data, uint32_t frames, int64_t first,
                uint32_t count, bool looping, float* left, float* right);
// Adds the same frames, with gains, to `left` and `right` (a mono layout adds its one
// channel to both); silence adds nothing.
void SampleAdd(const SampleLayout& layout, const uint8_t* data, uint32_t frames, int64_t first,
               uint32_t count, bool looping, float gain_left, float gain_right, float* left,
               float* right);
