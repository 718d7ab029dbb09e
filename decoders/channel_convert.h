#pragma once
// Turns 16-bit interleaved PCM of one channel count into another by the weights the mixer
// folds and spreads channels with: the source is placed on a stereo pair as the mixer
// would play it, and the pair becomes the target's front left and right (both halves
// averaged for a mono target).
#include <cstddef>
#include <cstdint>

// True when ConvertChannels can turn `from` channels into `to` channels.
bool ChannelConvertible(int from, int to);

// Converts `frames` frames from `in` (from channels) to `out` (to channels). Rounds to the
// nearest value and clips to the 16-bit range.
void ConvertChannels(const int16_t* in, int from, int16_t* out, int to, size_t frames);
