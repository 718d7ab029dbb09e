#pragma once
// The software mixer: sums every playing voice into float stereo at the output rate.
// It keeps no clock and knows no device: an output calls Render, and says how far behind
// the mix its listener is. Render runs on the output's thread (or a test's, when
// stepping).
//
// The mixing thread never waits for the voice list and never allocates or frees: voices
// are added to and removed from the list by other threads through atomic slots, and what
// they take out of it (removed voices, finished fades, replaced conversion kernels) is
// freed by a later call on a thread of theirs, once every Render that might still read it
// has returned.
//
// Nor does it wait for a voice. The buffer operations of other threads change a voice's
// state under its data's mutex (allocating and freeing nothing while they hold it: the
// memory of a fading copy is reserved before), and record what they changed. The mixer
// mixes a copy of its own (Voice::mixed): it only tries the mutex, and when it gets it,
// takes the changes into the copy before the block and puts back where playback stands
// after it. When another thread holds the mutex, the copy plays on as it stood and the
// change is heard a block later. An output without a clock (WaitForData) waits for the
// mutex instead, so that what it renders never depends on the timing of other threads.
#include <atomic>
#include <cstdint>
#include <array>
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

  // The list of voices. Any thread but the mixing one; the calls of several threads are
  // taken one at a time. A voice added is mixed from the next Render on; one removed is
  // kept alive until no Render can still read it, and freed by a later call of these.
  void AddVoice(const std::shared_ptr<Voice>& voice);
  void RemoveVoice(const Voice* voice);
  // Plays a fading copy (VoiceFadeOut) until it reaches silence, then drops it. Null is
  // ignored.
  void AddFade(const std::shared_ptr<Voice>& fade);
  // Keeps a conversion kernel that a voice no longer uses until no Render can still read
  // it (a voice's new frequency replaced it). Null is ignored. Any thread but the mixing one.
  void RetireKernel(std::shared_ptr<const ResampleKernel> kernel);
  // Frees what Render has finished with: fades that reached silence, removed voices and
  // retired kernels. The other list calls do it too; an output may call it from a thread
  // of its own when the list is left alone for long. Any thread but the mixing one.
  void Collect();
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

  ~SoftwareMixer();
  SoftwareMixer(const SoftwareMixer&) = delete;
  SoftwareMixer& operator=(const SoftwareMixer&) = delete;

 private:
  // The list as Render reads it: slot i holds a voice or null. Replaced by a larger one
  // when full; Render reads the slots below `used_`.
  struct Slots {
    explicit Slots(uint32_t capacity);
    const uint32_t capacity;
    std::unique_ptr<std::atomic<Voice*>[]> voice;
    // Render's own: the voices it mixes in this Render, oldest first.
    std::unique_ptr<Voice*[]> order;
  };
  // What waits to be freed until Render has finished every block begun before it left the
  // list: renders_done_ reaching `render`.
  struct Retired {
    uint64_t render = 0;
    std::shared_ptr<Voice> voice;
    std::unique_ptr<Slots> slots;
    std::shared_ptr<const ResampleKernel> kernel;
  };
  // The number of the last Render that may still read what leaves the list now. Call with
  // list_mutex_ held, after the change Render must see.
  uint64_t RenderBegunSince();
  // Takes the voice out of slot `slot` if it is the one of that serial (list_mutex_ held);
  // it is retired, not freed.
  void RemoveLocked(size_t slot, uint64_t serial);
  // Keeps what just left the list (list_mutex_ held, after the change Render must see)
  // until the Renders that may still read it have returned.
  void RetireLocked(Retired retired);
  // Removes the fades Render has reported finished, and frees whatever in retired_ Render
  // no longer reads (list_mutex_ held).
  void CollectLocked();
  // Render's end of the hand-over of finished fades (a fixed ring, one writer, one reader).
  void ReportFinished(const Voice* fade);
  // One piece of Render, with render_mutex_ held and the slots to read taken.
  bool RenderPiece(float* out, uint32_t frames);
  // Mixes one voice for the piece: with its mutex, taken as TakeVoice may, or else from
  // its copy as it stands (or not at all, counted as held still, when the copy cannot be
  // mixed without the mutex: MixableWithoutLock).
  bool MixOne(Voice* voice, float* out, uint32_t frames, bool bus, bool wait);
  static bool MixableWithoutLock(const Voice* voice);
  // Mixes the copy of one playing voice into `frames` frames of `out` (through a bus when
  // `bus` allows and the voice fits one); a voice that ends by itself is marked with where
  // (Voice::ended_piece, ended_at). `lock` holds the voice's data mutex, or is null when
  // the copy is mixed without it; `wait` (with a lock only) waits for data not ready.
  bool MixVoice(Voice* voice, float* out, uint32_t frames, std::unique_lock<std::mutex>* lock,
                bool bus, bool wait);
  // Lets the writer of data not ready in, with the copy's progress published, for a while.
  static void WaitForWriter(Voice* voice, std::unique_lock<std::mutex>* lock);
  // Takes a voice's data mutex: with `wait`, as long as it takes; else only if it is free.
  static bool TakeVoice(std::unique_lock<std::mutex>* lock, bool wait);
  // Starts the armed voices whose play to follow ended in this piece (or earlier, when
  // their mutex was busy then), each at the output frame after that end.
  bool StartArmed(float* out, uint32_t frames, bool wait);
  // The voice of the snapshot named `serial` if it ended in this piece, else null.
  const Voice* EndedInPiece(uint64_t serial) const;
  // Mixes a voice over a ring (SampleData::ring) as far as its fresh halves reach; the
  // rest of the block it holds still or, with `wait`, waits for the writer. `lock` as for
  // MixVoice. Sets `*ended` when the mix stopped the voice (its stop mark, a
  // fade that stops), `*made` to the output frames before that.
  bool MixRing(Voice* voice, float* out, uint32_t frames, std::unique_lock<std::mutex>* lock,
               bool wait, bool* ended, uint32_t* made);

  const uint32_t rate_;
  ResampleKernelCache kernels_;
  // The control side of the list; Render never takes list_mutex_.
  std::mutex list_mutex_;
  std::vector<std::shared_ptr<Voice>> owners_;  // by slot: what keeps each voice alive
  std::vector<uint32_t> free_slots_;
  std::vector<Retired> retired_;
  std::unique_ptr<Slots> slots_owner_;
  std::atomic<Slots*> slots_{nullptr};
  std::atomic<uint32_t> used_{0};
  // Renders begun and finished (numbered from 1; one at a time).
  std::atomic<uint64_t> renders_begun_{0};
  std::atomic<uint64_t> renders_done_{0};
  // Finished fades, from Render to the list's next caller. When the ring is full Render
  // sets finished_lost_ and the next Collect looks through the whole list for them.
  static constexpr uint32_t kFinishedRing = 256;
  struct Finished {
    size_t slot;
    uint64_t serial;
  };
  std::array<Finished, kFinishedRing> finished_ring_{};
  std::atomic<uint32_t> finished_written_{0};
  std::atomic<uint32_t> finished_read_{0};
  std::atomic<bool> finished_lost_{false};
  std::mutex render_mutex_;  // one Render at a time
  // The voices of the Render under way (Render only): those playing or armed as it began,
  // in the order they were made, so that the sum of a block does not depend on which
  // slots the list happened to give them.
  Voice* const* render_voices_ = nullptr;
  uint32_t render_count_ = 0;
  uint32_t starts_owed_ = 0;  // armed voices with Voice::start_owed (Render only)
  MixScratch scratch_;
  MixBuses buses_;
  std::atomic<bool> silenced_{false};
  std::atomic<bool> wait_for_data_{false};
  std::atomic<uint32_t> fades_{0};
  std::atomic<float> master_gain_{1.0f};
  float master_applied_ = 1.0f;  // the gain at the end of the last block (Render only)
  uint64_t piece_ = 0;  // pieces rendered (Render only)
};
