#pragma once
// How the mixer places the channels of a sound on its stereo output: mono plays on both
// sides, two channels play left and right, more are folded down with the centre and
// surround channels at -3 dB and the low-frequency channel left out.
#include <cstdint>

constexpr uint32_t CHANNEL_FOLD_MAX_CHANNELS = 8;

// Fills left[c] and right[c] (c below `channels`, 1 to CHANNEL_FOLD_MAX_CHANNELS) with
// the stereo weights of channel c. `mask` holds the speaker positions in channel-mask bit
// order; a mask whose bit count differs from `channels` (0 among them) is replaced by the
// usual layout for that many channels. Out-of-range counts fill nothing.
void ChannelFoldWeights(uint16_t channels, uint32_t mask, float* left, float* right);
