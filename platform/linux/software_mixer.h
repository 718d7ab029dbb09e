#pragma once
// The software mixer: sums every playing voice into float stereo at the output rate.
// Render runs on the output's thread (or a test's, when stepping); the buffer
// operations of other threads touch a voice only under its data's mutex, which
// Render holds just while it mixes that one voice.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>
#include "platform/linux/mixer_voice.h"
#include "platform/linux/resample_kernel.h"

class SoftwareMixer {
 public:
  // `paced`: the output plays each block in real time after it is mixed, so the
  // reported cursors move through the last block as it plays; otherwise (stepping)
  // they stand exactly at what has been rendered.
  SoftwareMixer(uint32_t output_rate, bool paced);

  uint32_t rate() const { return rate_; }
  ResampleKernelCache* kernels() { return &kernels_; }

  void AddVoice(const std::shared_ptr<Voice>& voice);
  void RemoveVoice(const Voice* voice);

  // Renders `frames` frames of interleaved stereo into `out`, clipped to [-1, 1].
  // Returns true when any voice played during the block.
  bool Render(float* out, uint32_t frames);
  // From now on Render gives silence and moves no voice (the output is closing).
  void Silence() { silenced_.store(true, std::memory_order_release); }
  // Stops every voice where it stands (the output was lost under it).
  void StopVoices();
  // Output frames between the block being mixed and the one heard (the output's own
  // buffer); the play cursors stand that much behind what has been mixed.
  void SetOutputLatency(uint32_t frames) {
    latency_frames_.store(frames, std::memory_order_relaxed);
  }

  // The play cursor of a voice in frames, as close to what is heard as the output
  // lets us know and never ahead of what has been mixed. Call with data->mutex held.
  uint32_t PlayFrame(const VoiceState& state, uint32_t frames) const;

 private:
  const uint32_t rate_;
  const bool paced_;
  ResampleKernelCache kernels_;
  std::mutex voices_mutex_;
  std::vector<std::shared_ptr<Voice>> voices_;
  std::mutex render_mutex_;  // one Render at a time
  std::vector<std::shared_ptr<Voice>> snapshot_;
  MixScratch scratch_;
  std::atomic<bool> silenced_{false};
  std::atomic<int64_t> block_end_ns_{0};   // steady clock when the last block was mixed
  std::atomic<int64_t> block_span_ns_{0};  // its duration at the output rate
  std::atomic<uint32_t> latency_frames_{0};
};
