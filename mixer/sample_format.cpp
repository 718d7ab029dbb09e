/*
 * Turns a wave format record into the SampleLayout the mixer decodes a buffer with, refusing any
 * format it cannot play, and checks buffer sizes against such a layout. AudioFormatParse zeroes
 * the layout before anything else, so a refused format leaves it zeroed or partly filled, and
 * AudioBufferSizeValid reads only its block_align.
 */
#include "mixer/sample_format.h"

#include <cstring>

#include "mixer/channel_fold.h"

namespace {

// The tail shared by the PCM and float sub-format GUIDs; their first two bytes hold
// the format tag, little-endian.
constexpr uint8_t kSubFormatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                        0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

}  // namespace

bool AudioFormatParse(const WaveFormat* format, SampleLayout* layout) {
  if (format == nullptr || layout == nullptr) return false;
  std::memset(layout, 0, sizeof(*layout));
  WaveFormat base;
  // Copied rather than read through the pointer, so the record's alignment does not matter; only
  // the base fields are known to be present until the tag is checked.
  std::memcpy(&base, format, sizeof(base));
  uint16_t tag = base.wFormatTag;
  uint32_t mask = 0;
  uint16_t valid_bits = base.wBitsPerSample;
  layout->record_bytes = sizeof(WaveFormat);
  if (tag == WAVE_FORMAT_EXTENSIBLE) {
    // The extensible fields are copied only when cbSize says the record's extra bytes cover the
    // whole extension.
    if (base.cbSize < sizeof(WaveFormatExtensible) - sizeof(WaveFormat)) return false;
    WaveFormatExtensible ext;
    std::memcpy(&ext, format, sizeof(ext));
    if (std::memcmp(ext.SubFormat + 2, kSubFormatTail, sizeof(kSubFormatTail)) != 0) return false;
    // The sub-format's first two bytes, little-endian, become the tag that the switch below
    // decodes: bytes 01 00 give 1, and 03 00 give 3.
    tag = static_cast<uint16_t>(ext.SubFormat[0] | (ext.SubFormat[1] << 8));
    if (tag != WAVE_FORMAT_PCM && tag != WAVE_FORMAT_IEEE_FLOAT) return false;
    mask = ext.dwChannelMask;
    // Zero valid bits means every bit of the container is valid.
    if (ext.wValidBitsPerSample != 0) valid_bits = ext.wValidBitsPerSample;
    layout->record = ext;
    layout->record_bytes = sizeof(WaveFormatExtensible);
  } else {
    // A plain record is stored with cbSize 0, since its extra bytes are not kept.
    layout->record.Format = base;
    layout->record.Format.cbSize = 0;
  }
  if (base.nChannels < 1 || base.nChannels > AUDIO_MAX_CHANNELS) return false;
  if (base.nSamplesPerSec < AUDIO_MIN_FREQUENCY || base.nSamplesPerSec > AUDIO_MAX_FREQUENCY)
    return false;
  // Valid bits may be fewer than the container's bits but never more, and never zero.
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
      // Float needs a full 32-bit container with all 32 bits valid.
      if (base.wBitsPerSample != 32 || valid_bits != 32) return false;
      layout->encoding = SampleEncoding::kF32;
      break;
    default:
      return false;
  }
  layout->channels = base.nChannels;
  layout->sample_bytes = static_cast<uint16_t>(base.wBitsPerSample / 8);
  // For example, stereo 24-bit needs 2 * 3 = 6 bytes per frame; any other nBlockAlign is refused.
  if (base.nBlockAlign != layout->channels * layout->sample_bytes) return false;
  layout->block_align = base.nBlockAlign;
  layout->rate = base.nSamplesPerSec;
  // The channel mask, 0 for a plain record, picks the fold weights.
  ChannelFoldWeights(layout->channels, mask, layout->left, layout->right);
  return true;
}

bool AudioBufferSizeValid(const SampleLayout& layout, uint32_t bytes) {
  // Checking block_align for 0 makes a zeroed layout give false rather than divide by zero.
  return bytes != 0 && bytes <= AUDIO_MAX_BUFFER_BYTES && layout.block_align != 0 &&
         bytes % layout.block_align == 0;
}
