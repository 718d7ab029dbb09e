#pragma once
// The software mixer: sums every playing voice into float stereo at the output rate.
// It keeps no clock and knows no device: an output calls Render, and says how far behind
// the mix its listener is. Render runs on the output's thread (or a test's, when
// stepping); the buffer operations of other threads touch a voice only under its data's
// mutex, which Render holds just while it mixes that one voice.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>
#include "mixer/mix_bus.h"
#include "mixer/voice.h"
#include "mixer/resample_kernel.h"

class SoftwareMixer {
 public:
  explicit SoftwareMixer(uint32_t output_rate);

  uint32_t rate() const { return rate_; }
  ResampleKernelCache* kernels() { return &kernels_; }

  void AddVoice(const std::shared_ptr<Voice>& voice);
  void RemoveVoice(const Voice* voice);
  // Plays a fading copy (VoiceFadeOut) until it reaches silence, then drops it. Null is
  // ignored.
  void AddFade(const std::shared_ptr<Voice>& fade);
  // True while a fading copy still sounds: an output lets them finish before it closes.
  bool FadesPending() const { return fades_.load(std::memory_order_acquire) != 0; }

  // Renders `frames` frames of interleaved stereo into `out`, clipped to [-1, 1], in
  // pieces of up to MixBuses::kMaxFrames. Converted voices that share their conversion are
  // filtered together (mix_bus.h). Returns true when any voice played during the block.
  bool Render(float* out, uint32_t frames);
  // From now on Render gives silence and moves no voice (the output is closing).
  void Silence() { silenced_.store(true, std::memory_order_release); }
  // The gain applied to the whole mix (0 to 1), reached from the present one over the
  // next rendered block. Any thread.
  void SetMasterGain(float gain) { master_gain_.store(gain, std::memory_order_relaxed); }
  // What Render does with a voice whose next block is not ready yet (its buffer is still
  // being filled behind its playback, SampleData::ready_frames, or the next half of its
  // ring is not written yet, SampleData::ring). By default, for an output paced by a
  // clock, the voice holds still for the block, silent, and goes on once the data is
  // there: nothing in Render ever waits. WaitForData(true), for an output without a clock
  // and so without a listener, makes Render wait for the data: what it renders is then
  // exactly what the whole buffer gives. Set before the output starts (a test driving the
  // output by hand may change it between blocks).
  void WaitForData(bool wait) { wait_for_data_.store(wait, std::memory_order_relaxed); }

  // The play cursor of a voice in frames: what the listener hears now, given that the
  // output still holds `latency` output frames mixed but not yet heard (its own figure),
  // and never ahead of what has been mixed. Call with data->mutex held.
  uint32_t PlayFrame(const VoiceState& state, uint32_t frames, uint32_t latency) const;

 private:
  // One piece of Render, with render_mutex_ held and snapshot_ taken.
  bool RenderPiece(float* out, uint32_t frames);
  // Mixes one playing voice into `frames` frames of `out` (through a bus when `bus` allows
  // and the voice fits one); a voice that ends by itself is marked with where
  // (Voice::ended_piece, ended_at). `lock` holds the voice's data mutex.
  bool MixVoice(Voice* voice, float* out, uint32_t frames, std::unique_lock<std::mutex>* lock,
                bool bus);
  // The voice of the snapshot named `serial` if it ended in this piece, else null.
  const Voice* EndedInPiece(uint64_t serial) const;
  // Mixes a voice over a ring (SampleData::ring) as far as its fresh halves reach; the
  // rest of the block it holds still or, with `wait`, waits for the writer. `lock` holds
  // the voice's data mutex. Sets `*ended` when the mix stopped the voice (its stop mark, a
  // fade that stops), `*made` to the output frames before that.
  bool MixRing(Voice* voice, float* out, uint32_t frames, std::unique_lock<std::mutex>* lock,
               bool wait, bool* ended, uint32_t* made);

  const uint32_t rate_;
  ResampleKernelCache kernels_;
  std::mutex voices_mutex_;
  std::vector<std::shared_ptr<Voice>> voices_;
  std::mutex render_mutex_;  // one Render at a time
  std::vector<std::shared_ptr<Voice>> snapshot_;
  MixScratch scratch_;
  MixBuses buses_;
  std::atomic<bool> silenced_{false};
  std::atomic<bool> wait_for_data_{false};
  std::atomic<uint32_t> fades_{0};
  std::atomic<float> master_gain_{1.0f};
  float master_applied_ = 1.0f;  // the gain at the end of the last block (Render only)
  std::vector<const Voice*> finished_;  // fades that reached silence in the last Render
  uint64_t piece_ = 0;  // pieces rendered (Render only)
};
