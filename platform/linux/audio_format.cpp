/*
 * Validates a wave format record and turns it into a SampleLayout: for an extensible record, the
 * encoding tag is read from its sub-format. The sample encoding, sizes and rate are checked
 * against the fixed limits. Each channel gets stereo downmix weights from its speaker position.
 * AudioBufferSizeValid then checks buffer sizes against the layout's frame size.
 */
#include "platform/linux/audio_format.h"

#include <cstring>

namespace {

// The tail shared by the PCM and float sub-format GUIDs; their first two bytes hold
// the format tag, little-endian.
constexpr uint8_t kSubFormatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                        0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Speaker positions in channel-mask bit order.
constexpr uint32_t kFrontLeft = 0x1, kFrontRight = 0x2, kFrontCenter = 0x4, kLowFrequency = 0x8,
                   kBackLeft = 0x10, kBackRight = 0x20, kFrontLeftOfCenter = 0x40,
                   kFrontRightOfCenter = 0x80, kBackCenter = 0x100, kSideLeft = 0x200,
                   kSideRight = 0x400, kTopCenter = 0x800, kTopFrontLeft = 0x1000,
                   kTopFrontCenter = 0x2000, kTopFrontRight = 0x4000, kTopBackLeft = 0x8000,
                   kTopBackCenter = 0x10000, kTopBackRight = 0x20000;

// The usual layouts when no mask says otherwise, indexed by channel count.
constexpr uint32_t kDefaultMask[AUDIO_MAX_CHANNELS + 1] = {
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

// Each pass clears the lowest set bit, so the loop runs once per set bit: 0x3F takes six passes.
int BitCount(uint32_t v) {
  int n = 0;
  for (; v; v &= v - 1) ++n;
  return n;
}

// Mono feeds both sides at full gain and stereo passes straight through. Wider layouts give
// channel c the c-th set bit of the mask in ascending order; for example, six channels with mask
// 0x3F map channel 2 to the front centre (0.707 each side) and channel 3 to low frequency
// (silent).
void FillWeights(uint32_t mask, SampleLayout* layout) {
  const uint16_t channels = layout->channels;
  if (channels == 1) {
    layout->left[0] = layout->right[0] = 1.0f;
    return;
  }
  if (channels == 2) {
    layout->left[0] = 1.0f; layout->right[0] = 0.0f;
    layout->left[1] = 0.0f; layout->right[1] = 1.0f;
    return;
  }
  // A mask whose bit count disagrees with the channel count cannot pair one position per channel,
  // so the usual layout replaces it; channels is already checked to be 3 or more and in range.
  if (BitCount(mask) != channels) mask = kDefaultMask[channels];
  uint32_t c = 0;
  for (uint32_t bit = 1; bit != 0 && c < channels; bit <<= 1) {
    if (mask & bit) {
      SpeakerWeights(bit, &layout->left[c], &layout->right[c]);
      ++c;
    }
  }
}

}  // namespace

bool AudioFormatParse(const WaveFormat* format, SampleLayout* layout) {
  if (format == nullptr || layout == nullptr) return false;
  // Zeroed first, so a rejected format leaves no partial layout behind.
  std::memset(layout, 0, sizeof(*layout));
  WaveFormat base;
  std::memcpy(&base, format, sizeof(base));
  uint16_t tag = base.wFormatTag;
  uint32_t mask = 0;
  uint16_t valid_bits = base.wBitsPerSample;
  layout->record_bytes = sizeof(WaveFormat);
  if (tag == WAVE_FORMAT_EXTENSIBLE) {
    // cbSize counts the bytes after the base record; the extensible record is copied only once
    // that count shows it is really there.
    if (base.cbSize < sizeof(WaveFormatExtensible) - sizeof(WaveFormat)) return false;
    WaveFormatExtensible ext;
    std::memcpy(&ext, format, sizeof(ext));
    if (std::memcmp(ext.SubFormat + 2, kSubFormatTail, sizeof(kSubFormatTail)) != 0) return false;
    tag = static_cast<uint16_t>(ext.SubFormat[0] | (ext.SubFormat[1] << 8));
    if (tag != WAVE_FORMAT_PCM && tag != WAVE_FORMAT_IEEE_FLOAT) return false;
    mask = ext.dwChannelMask;
    // A valid-bit count of zero means every container bit is used.
    if (ext.wValidBitsPerSample != 0) valid_bits = ext.wValidBitsPerSample;
    layout->record = ext;
    layout->record_bytes = sizeof(WaveFormatExtensible);
  } else {
    layout->record.Format = base;
    // A plain record is stored as the base record alone, so no extra bytes are claimed beyond
    // record_bytes.
    layout->record.Format.cbSize = 0;
  }
  if (base.nChannels < 1 || base.nChannels > AUDIO_MAX_CHANNELS) return false;
  if (base.nSamplesPerSec < AUDIO_MIN_FREQUENCY || base.nSamplesPerSec > AUDIO_MAX_FREQUENCY)
    return false;
  if (valid_bits > base.wBitsPerSample || valid_bits == 0) return false;
  switch (tag) {
    case WAVE_FORMAT_PCM:
      switch (base.wBitsPerSample) {
        case 8: layout->encoding = SampleEncoding::kU8; break;
        case 16: layout->encoding = SampleEncoding::kS16; break;
        case 24: layout->encoding = SampleEncoding::kS24; break;
        case 32: layout->encoding = SampleEncoding::kS32; break;
        default: return false;
      }
      break;
    case WAVE_FORMAT_IEEE_FLOAT:
      // Float samples must be full 32-bit containers with every bit valid.
      if (base.wBitsPerSample != 32 || valid_bits != 32) return false;
      layout->encoding = SampleEncoding::kF32;
      break;
    default:
      return false;
  }
  layout->channels = base.nChannels;
  layout->sample_bytes = static_cast<uint16_t>(base.wBitsPerSample / 8);
  // The frame size must be exact: 16-bit stereo needs a block align of 4.
  if (base.nBlockAlign != layout->channels * layout->sample_bytes) return false;
  layout->block_align = base.nBlockAlign;
  layout->rate = base.nSamplesPerSec;
  FillWeights(mask, layout);
  return true;
}

// The size must be a whole number of frames: with a block align of 4, 1000 bytes passes and 1002
// fails. The zero check keeps an unfilled layout from dividing by zero.
bool AudioBufferSizeValid(const SampleLayout& layout, uint32_t bytes) {
  return bytes != 0 && bytes <= AUDIO_MAX_BUFFER_BYTES && layout.block_align != 0 &&
         bytes % layout.block_align == 0;
}
