/*
 * Converts interleaved 16-bit PCM between channel counts by folding each source frame onto a
 * weighted left/right pair, then writing that pair out; equal counts are copied unchanged.
 */
#include "decoders/channel_convert.h"

#include <cmath>
#include <cstring>

#include "mixer/channel_fold.h"

namespace {

// lrint rounds to nearest, then the result is clamped, so 40000.4 becomes 32767 rather than
// wrapping.
int16_t Clip16(float value) {
  const long rounded = std::lrint(value);
  return static_cast<int16_t>(rounded > 32767 ? 32767 : rounded < -32768 ? -32768 : rounded);
}

}  // namespace

bool ChannelConvertible(int from, int to) {
  return from >= 1 && to >= 1 && from <= static_cast<int>(CHANNEL_FOLD_MAX_CHANNELS) &&
         to <= static_cast<int>(CHANNEL_FOLD_MAX_CHANNELS);
}

void ConvertChannels(const int16_t* in, int from, int16_t* out, int to, size_t frames) {
  if (from == to) {
    std::memcpy(out, in, frames * static_cast<size_t>(from) * sizeof(int16_t));
    return;
  }
  // The weights are filled for `from` channels; entries beyond it stay zero.
  float left[CHANNEL_FOLD_MAX_CHANNELS] = {}, right[CHANNEL_FOLD_MAX_CHANNELS] = {};
  ChannelFoldWeights(static_cast<uint16_t>(from), 0, left, right);
  for (size_t i = 0; i < frames; ++i) {
    const int16_t* frame = in + i * static_cast<size_t>(from);
    float l = 0.0f, r = 0.0f;
    for (int c = 0; c < from; ++c) {
      l += left[c] * frame[c];
      r += right[c] * frame[c];
    }
    int16_t* target = out + i * static_cast<size_t>(to);
    if (to == 1) {
      target[0] = Clip16(0.5f * (l + r));
    } else {
      target[0] = Clip16(l);
      target[1] = Clip16(r);
      // Target channels past the front pair are silent.
      for (int c = 2; c < to; ++c) target[c] = 0;
    }
  }
}
