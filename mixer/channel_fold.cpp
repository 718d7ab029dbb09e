/*
 * Works out how much of each input channel goes to the left and right outputs. Mono and stereo are
 * set directly. For more channels, a mask whose BitCount differs from the channel count gives way
 * to kDefaultMask. The mask's set bits, lowest first, are then handed to channels 0, 1, 2 in turn,
 * and each channel gets its pair from SpeakerWeights.
 */
#include "mixer/channel_fold.h"

namespace {

// Speaker positions in channel-mask bit order.
constexpr uint32_t kFrontLeft = 0x1, kFrontRight = 0x2, kFrontCenter = 0x4, kLowFrequency = 0x8,
                   kBackLeft = 0x10, kBackRight = 0x20, kFrontLeftOfCenter = 0x40,
                   kFrontRightOfCenter = 0x80, kBackCenter = 0x100, kSideLeft = 0x200,
                   kSideRight = 0x400, kTopCenter = 0x800, kTopFrontLeft = 0x1000,
                   kTopFrontCenter = 0x2000, kTopFrontRight = 0x4000, kTopBackLeft = 0x8000,
                   kTopBackCenter = 0x10000, kTopBackRight = 0x20000;

// The usual layouts when no mask says otherwise, indexed by channel count.
constexpr uint32_t kDefaultMask[CHANNEL_FOLD_MAX_CHANNELS + 1] = {
    0,
    kFrontCenter,
    kFrontLeft | kFrontRight,
    kFrontLeft | kFrontRight | kFrontCenter,
    kFrontLeft | kFrontRight | kBackLeft | kBackRight,
    kFrontLeft | kFrontRight | kFrontCenter | kBackLeft | kBackRight,
    kFrontLeft | kFrontRight | kFrontCenter | kLowFrequency | kBackLeft | kBackRight,
    kFrontLeft | kFrontRight | kFrontCenter | kLowFrequency | kBackCenter | kSideLeft | kSideRight,
    kFrontLeft | kFrontRight | kFrontCenter | kLowFrequency | kBackLeft | kBackRight | kSideLeft |
        kSideRight,
};

constexpr float kMinus3dB = 0.70710678f;

// Stereo weights of one speaker position: centre and surround channels at -3 dB,
// the low-frequency channel left out.
void SpeakerWeights(uint32_t speaker, float* left, float* right) {
  switch (speaker) {
    case kFrontLeft: case kFrontLeftOfCenter: *left = 1.0f; *right = 0.0f; return;
    case kFrontRight: case kFrontRightOfCenter: *left = 0.0f; *right = 1.0f; return;
    case kFrontCenter: case kBackCenter: case kTopCenter: case kTopFrontCenter:
    case kTopBackCenter:
      *left = kMinus3dB; *right = kMinus3dB; return;
    case kBackLeft: case kSideLeft: case kTopFrontLeft: case kTopBackLeft:
      *left = kMinus3dB; *right = 0.0f; return;
    case kBackRight: case kSideRight: case kTopFrontRight: case kTopBackRight:
      *left = 0.0f; *right = kMinus3dB; return;
    default: *left = 0.0f; *right = 0.0f; return;  // low frequency, unknown positions
  }
}

int BitCount(uint32_t v) {
  int n = 0;
  // Each pass clears the lowest set bit, so the loop runs once per set bit: 0x13, then 0x12, then
  // 0x10, then 0 counts 3.
  for (; v; v &= v - 1) ++n;
  return n;
}

}  // namespace

void ChannelFoldWeights(uint16_t channels, uint32_t mask, float* left, float* right) {
  if (channels < 1 || channels > CHANNEL_FOLD_MAX_CHANNELS) return;
  if (channels == 1) {
    left[0] = right[0] = 1.0f;
    return;
  }
  if (channels == 2) {
    left[0] = 1.0f; right[0] = 0.0f;
    left[1] = 0.0f; right[1] = 1.0f;
    return;
  }
  // For instance, 6 channels with mask 0 count 0 bits and take the 5.1 layout from kDefaultMask.
  if (BitCount(mask) != channels) mask = kDefaultMask[channels];
  uint32_t c = 0;
  // The walk ends once every channel is assigned, or once the top bit shifts out and bit becomes
  // 0. With mask 0x7 and 3 channels, channel 0 is front left (1, 0), channel 1 is front right (0,
  // 1), and channel 2 is the centre (0.707, 0.707).
  for (uint32_t bit = 1; bit != 0 && c < channels; bit <<= 1) {
    if (mask & bit) {
      SpeakerWeights(bit, &left[c], &right[c]);
      ++c;
    }
  }
}

