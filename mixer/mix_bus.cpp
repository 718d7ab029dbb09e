/*
 * Sums the voices of each conversion into a bus for one block, then filters each bus once. Begin
 * sets the block length and frees every bus. Add finds or claims the bus whose kernel, step and
 * phase match the voice, adds the voice's input frames with its gains, and moves the voice on.
 * Finish runs the selected filter_bus over each bus in use and frees the buses again.
 */
#include "mixer/mix_bus.h"

#include <algorithm>
#include <cstring>
#include "mixer/mix_kernels.h"

namespace {

// Input frames a bus holds at most: two per output frame and the filter's reach.
constexpr uint32_t kBusCapacity = 2 * MixBuses::kMaxFrames + kMaxTaps + 8;

bool SameConversion(const MixBus& bus, const VoiceState& s) {
  return bus.kernel == s.kernel.get() && bus.phase == s.phase &&
         bus.step.whole == s.step.whole && bus.step.remainder == s.step.remainder &&
         bus.step.den == s.step.den;
}

}  // namespace

MixBuses::MixBuses() {
  for (MixBus& bus : buses_) {
    bus.left.reset(new float[kBusCapacity]());
    bus.right.reset(new float[kBusCapacity]());
  }
}

void MixBuses::Begin(uint32_t frames) {
  frames_ = std::min(frames, kMaxFrames);
  used_ = 0;
}

bool MixBuses::Add(Voice* voice) {
  VoiceState* s = &voice->state;
  const SampleData& d = *voice->data;
  if (frames_ == 0 || !s->kernel || !s->playing || s->released || d.frames == 0 ||
      s->ramp_left != 0 || s->fading_out || s->step.whole > 1) {
    return false;
  }
  const uint64_t den = s->step.den, whole = s->step.whole, rem = s->step.remainder;
  // With den 4, whole 1, remainder 1, phase 2 and 3 frames: total is 5, moved is 3 + 1 = 4, and
  // the new phase is 5 % 4 = 1.
  const uint64_t total = s->phase + rem * frames_;
  const uint64_t moved = whole * frames_ + total / den;
  if (!s->looping && s->frame + moved >= d.frames) return false;  // ends in this block
  const uint32_t taps = s->kernel->taps;
  const uint64_t last = whole * (frames_ - 1) + (s->phase + rem * (frames_ - 1)) / den;
  // last is the input offset of the block's final output frame; adding taps covers that frame's
  // filter.
  const uint64_t count = last + taps;
  if (count > kBusCapacity) return false;

  MixBus* bus = nullptr;
  for (uint32_t i = 0; i < used_; ++i) {
    if (SameConversion(buses_[i], *s)) {
      bus = &buses_[i];
      break;
    }
  }
  if (bus == nullptr) {
    if (used_ == kMaxBuses) return false;
    bus = &buses_[used_++];
    bus->kernel = s->kernel.get();
    bus->step = s->step;
    bus->phase = s->phase;
    bus->count = static_cast<uint32_t>(count);
    // Only the first count frames are cleared and read. Voices that join later share the step,
    // phase and block length, so they need the same count.
    std::fill(bus->left.get(), bus->left.get() + count, 0.0f);
    std::fill(bus->right.get(), bus->right.get() + count, 0.0f);
  }

  // The voice's frames, read as ResampleMix reads them, added with its gains.
  const int64_t first = static_cast<int64_t>(s->frame) - (taps / 2 - 1);
  VoiceSampleAdd(d, first, static_cast<uint32_t>(count), s->looping, s->gain_left,
                 s->gain_right, bus->left.get(), bus->right.get());

  s->phase = total % den;
  const uint64_t next = s->frame + moved;
  s->frame = static_cast<uint32_t>(s->looping ? next % d.frames : next);
  s->last_advance = static_cast<uint32_t>(std::min<uint64_t>(moved, UINT32_MAX));
  s->since_start += moved;
  return true;
}

void MixBuses::Finish(float* out) {
  const MixKernels& kernels = MixKernelsSelected();
  for (uint32_t i = 0; i < used_; ++i) {
    kernels.filter_bus(buses_[i], out, frames_);
    buses_[i].kernel = nullptr;
  }
  used_ = 0;
}
