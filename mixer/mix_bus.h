#pragma once
// Voices that share a conversion, mixed through one filter. Filtering is linear, so voices
// that play at the same rate and stand at the same phase of the conversion can be summed
// at their own rate, with their gains, and filtered once: a voice then costs the reading
// and adding of its frames, and only each distinct conversion pays for the filter. A block
// made this way equals the sum of the voices filtered one by one, up to the rounding of
// the order of the sums.
#include <cstdint>
#include <memory>
#include "mixer/resample_kernel.h"
#include "mixer/voice.h"

// The sum of the voices of one conversion over one block: input frames at the voices' rate
// whose frame 0 lies `kernel->taps / 2 - 1` frames before where the block starts.
struct MixBus {
  // The conversion of the voices summed, held by them (and kept alive past the block by the
  // mixer's retirement of replaced kernels): the bus never owns it, so the mixing thread
  // never frees one.
  const ResampleKernel* kernel = nullptr;
  ResampleStep step{};
  uint64_t phase = 0;  // where the block starts, in units of 1/step.den of an input frame
  uint32_t count = 0;  // input frames the block reads
  std::unique_ptr<float[]> left, right;
};

// The buses of one mix. Used by one thread (the mixer's), one block at a time.
class MixBuses {
 public:
  static constexpr uint32_t kMaxBuses = 8;
  // Output frames of the largest block; the mixer renders longer ones in pieces.
  static constexpr uint32_t kMaxFrames = 1024;

  MixBuses();
  // Starts a block of `frames` output frames (at most kMaxFrames), with no bus in use.
  void Begin(uint32_t frames);
  // Adds the block of a playing, converted voice to the bus of its conversion and moves the
  // voice on as mixing it would. False, with nothing done, when the voice has to be mixed
  // on its own: it changes its levels or fades during the block, reaches its end, reads
  // more than two input frames per output frame, or every bus is in use for other
  // conversions. Call with data->mutex held.
  bool Add(Voice* voice);
  // Adds every bus in use, filtered, to the block's interleaved stereo `out`.
  void Finish(float* out);

 private:
  uint32_t frames_ = 0;
  uint32_t used_ = 0;
  MixBus buses_[kMaxBuses];
};
