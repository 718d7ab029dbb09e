#include "mixer/software_mixer.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "mixer/mix_kernels.h"


namespace {
uint32_t SaturatingAdd(uint32_t a, uint32_t b) { return a > UINT32_MAX - b ? UINT32_MAX : a + b; }
}  // namespace

SoftwareMixer::Slots::Slots(uint32_t n)
    : capacity(n), voice(new std::atomic<Voice*>[n]), order(new Voice*[n]) {
  for (uint32_t i = 0; i < n; ++i) voice[i].store(nullptr, std::memory_order_relaxed);
}

SoftwareMixer::SoftwareMixer(uint32_t output_rate)
    : rate_(output_rate), slots_owner_(std::make_unique<Slots>(64)), scratch_(output_rate) {
  slots_.store(slots_owner_.get(), std::memory_order_release);
}

SoftwareMixer::~SoftwareMixer() = default;

uint64_t SoftwareMixer::RenderBegunSince() {
  // The change was stored seq_cst, and Render counts itself and reads the list seq_cst:
  // either that Render counted itself before this load, and is waited for, or it reads
  // the list after the change.
  return renders_begun_.load(std::memory_order_seq_cst);
}

void SoftwareMixer::AddVoice(const std::shared_ptr<Voice>& voice) {
  std::lock_guard<std::mutex> lock(list_mutex_);
  CollectLocked();
  Slots* slots = slots_owner_.get();
  const uint32_t used = used_.load(std::memory_order_relaxed);
  uint32_t slot;
  if (!free_slots_.empty()) {
    slot = free_slots_.back();
    free_slots_.pop_back();
  } else {
    if (used == slots->capacity) {
      // A larger list, published before the count that reaches into it: a Render that
      // reads the new count reads the new list.
      auto larger = std::make_unique<Slots>(2 * slots->capacity);
      for (uint32_t i = 0; i < used; ++i) {
        larger->voice[i].store(slots->voice[i].load(std::memory_order_relaxed),
                               std::memory_order_relaxed);
      }
      slots_.store(larger.get(), std::memory_order_seq_cst);
      Retired old;
      old.slots = std::move(slots_owner_);
      RetireLocked(std::move(old));
      slots_owner_ = std::move(larger);
      slots = slots_owner_.get();
    }
    slot = used;
    owners_.emplace_back();
  }
  if (!voice->mixed) {
    voice->mixed = std::make_unique<Voice>();
    voice->mixed->data = voice->data;
  }
  voice->mixer_slot = slot;
  owners_[slot] = voice;
  slots->voice[slot].store(voice.get(), std::memory_order_release);
  if (slot == used) used_.store(used + 1, std::memory_order_release);
}

void SoftwareMixer::RemoveVoice(const Voice* voice) {
  std::lock_guard<std::mutex> lock(list_mutex_);
  // The serial tells whether the slot holds this voice (a voice of another mixer, or one
  // removed already, finds it does not).
  RemoveLocked(voice->mixer_slot, voice->serial);
  CollectLocked();
}

void SoftwareMixer::RemoveLocked(size_t slot, uint64_t serial) {
  if (slot >= owners_.size() || !owners_[slot] || owners_[slot]->serial != serial) return;
  slots_owner_->voice[slot].store(nullptr, std::memory_order_seq_cst);
  Retired gone;
  gone.voice = std::move(owners_[slot]);
  RetireLocked(std::move(gone));
  free_slots_.push_back(static_cast<uint32_t>(slot));
}

void SoftwareMixer::RetireLocked(Retired retired) {
  retired.render = RenderBegunSince();
  retired_.push_back(std::move(retired));
}

void SoftwareMixer::AddFade(const std::shared_ptr<Voice>& fade) {
  if (!fade) return;
  fades_.fetch_add(1, std::memory_order_acq_rel);
  AddVoice(fade);
}

void SoftwareMixer::RetireKernel(std::shared_ptr<const ResampleKernel> kernel) {
  if (!kernel) return;
  std::lock_guard<std::mutex> lock(list_mutex_);
  Retired old;
  old.kernel = std::move(kernel);
  RetireLocked(std::move(old));
  CollectLocked();
}

void SoftwareMixer::Collect() {
  std::lock_guard<std::mutex> lock(list_mutex_);
  CollectLocked();
}

void SoftwareMixer::CollectLocked() {
  const uint32_t written = finished_written_.load(std::memory_order_acquire);
  uint32_t read = finished_read_.load(std::memory_order_relaxed);
  for (; read != written; ++read) {
    const Finished& f = finished_ring_[read % kFinishedRing];
    RemoveLocked(f.slot, f.serial);
  }
  finished_read_.store(read, std::memory_order_release);
  if (finished_lost_.load(std::memory_order_relaxed) &&
      finished_lost_.exchange(false, std::memory_order_acq_rel)) {
    // The ring was full: every fade that has gone silent is found by looking.
    for (size_t slot = 0; slot < owners_.size(); ++slot) {
      const std::shared_ptr<Voice>& v = owners_[slot];
      // fading_out is set before the copy is shared and never changes.
      if (v && v->state.fading_out && !v->playing_hint.load(std::memory_order_acquire)) {
        RemoveLocked(slot, v->serial);
      }
    }
  }
  // Freed here, with the list's mutex held: Render never takes it, and the other list
  // calls wait no longer than they would for the free itself.
  const uint64_t done = renders_done_.load(std::memory_order_acquire);
  auto keep = std::partition(retired_.begin(), retired_.end(),
                             [done](const Retired& r) { return r.render > done; });
  retired_.erase(keep, retired_.end());
}

void SoftwareMixer::ReportFinished(const Voice* fade) {
  fades_.fetch_sub(1, std::memory_order_acq_rel);
  const uint32_t written = finished_written_.load(std::memory_order_relaxed);
  if (written - finished_read_.load(std::memory_order_acquire) >= kFinishedRing) {
    finished_lost_.store(true, std::memory_order_release);
    return;
  }
  finished_ring_[written % kFinishedRing] = Finished{fade->mixer_slot, fade->serial};
  finished_written_.store(written + 1, std::memory_order_release);
}

bool SoftwareMixer::Render(float* out, uint32_t frames) {
  std::memset(out, 0, sizeof(float) * 2 * static_cast<size_t>(frames));
  if (silenced_.load(std::memory_order_acquire)) return false;
  std::lock_guard<std::mutex> render_lock(render_mutex_);
  // Counted, then the list read, all seq_cst (see RenderBegunSince).
  const uint64_t render = renders_begun_.fetch_add(1, std::memory_order_seq_cst) + 1;
  // The count first: a list grown to hold it is published before it.
  const uint32_t used = used_.load(std::memory_order_seq_cst);
  Slots* slots = slots_.load(std::memory_order_seq_cst);
  const uint32_t reach = std::min(used, slots->capacity);
  uint32_t count = 0;
  for (uint32_t i = 0; i < reach; ++i) {
    Voice* voice = slots->voice[i].load(std::memory_order_seq_cst);
    if (voice == nullptr) continue;
    // The copy may play on (or be armed) where the voice's own state, changed by a call
    // that held its mutex, no longer does; the mixer takes that change with its next block.
    const VoiceState& mixed = voice->mixed->state;
    if (voice->playing_hint.load(std::memory_order_relaxed) ||
        voice->armed_hint.load(std::memory_order_relaxed) || mixed.playing || mixed.armed) {
      slots->order[count++] = voice;
    }
  }
  std::sort(slots->order.get(), slots->order.get() + count,
            [](const Voice* a, const Voice* b) { return a->serial < b->serial; });
  render_voices_ = slots->order.get();
  render_count_ = count;
  bool audible = false;
  for (uint32_t done = 0; done < frames;) {
    const uint32_t n = std::min(frames - done, MixBuses::kMaxFrames);
    audible |= RenderPiece(out + 2 * static_cast<size_t>(done), n);
    done += n;
  }
  render_voices_ = nullptr;
  render_count_ = 0;
  renders_done_.store(render, std::memory_order_release);
  // The master gain moves to a new value in a straight line over the block.
  const float master = master_gain_.load(std::memory_order_relaxed);
  if (master != 1.0f || master_applied_ != 1.0f) {
    const float from = master_applied_;
    const float step = (master - from) / static_cast<float>(frames);
    for (uint32_t i = 0; i < frames; ++i) {
      const float gain = i + 1 == frames ? master : from + step * static_cast<float>(i + 1);
      out[2 * i] *= gain;
      out[2 * i + 1] *= gain;
    }
    master_applied_ = master;
  }
  // Held to full scale, NaN as silence.
  MixKernelsSelected().limit(out, 2 * static_cast<size_t>(frames));
  return audible;
}

bool SoftwareMixer::TakeVoice(std::unique_lock<std::mutex>* lock, bool wait) {
  if (wait) {
    lock->lock();
    return true;
  }
  return lock->try_lock();
}

bool SoftwareMixer::MixableWithoutLock(const Voice* voice) {
  // The copy's kernel is borrowed from the voice's state: once it has been replaced there,
  // it may have been freed (it is kept for the Renders begun before the replacement was
  // counted, this one among them when the count read here is the old one: see
  // RenderBegunSince).
  return voice->mixed_taken &&
         voice->kernel_epoch.load(std::memory_order_seq_cst) == voice->mixed_epoch;
}

bool SoftwareMixer::MixOne(Voice* voice, float* out, uint32_t frames, bool bus, bool wait) {
  std::unique_lock<std::mutex> lock(voice->data->mutex, std::defer_lock);
  if (TakeVoice(&lock, wait)) {
    VoiceTakeEdits(voice);
    const bool audible = MixVoice(voice, out, frames, &lock, bus, wait);
    VoicePublishMixed(voice);
    return audible;
  }
  // Another thread is changing the voice: the copy plays on as it stood, and the change is
  // heard from the next block that finds the mutex free.
  if (!MixableWithoutLock(voice)) {
    voice->held_pending.fetch_add(frames, std::memory_order_relaxed);
    return false;
  }
  if (voice->mixed_ahead != UINT32_MAX) ++voice->mixed_ahead;
  SampleData& d = *voice->data;
  if (!d.ring) return MixVoice(voice, out, frames, nullptr, bus, false);
  // Counted before the ring's fresh halves are read (seq_cst on both sides): a writer
  // that takes a half out of playback either is seen here to have done so, or sees this
  // mix and waits for it (LinuxSoundBuffer::Lock).
  d.unlocked_reads.fetch_add(1, std::memory_order_seq_cst);
  const bool audible = MixVoice(voice, out, frames, nullptr, bus, false);
  d.unlocked_reads.fetch_sub(1, std::memory_order_release);
  return audible;
}

bool SoftwareMixer::RenderPiece(float* out, uint32_t frames) {
  ++piece_;
  const bool wait = wait_for_data_.load(std::memory_order_relaxed);
  bool audible = false;
  bool ended = false;  // a voice ended by itself in this piece
  buses_.Begin(frames);
  for (uint32_t i = 0; i < render_count_; ++i) {
    Voice* voice = render_voices_[i];
    if (!voice->playing_hint.load(std::memory_order_relaxed) && !voice->mixed->state.playing) {
      continue;
    }
    audible |= MixOne(voice, out, frames, true, wait);
    ended |= voice->ended_piece == piece_;
  }
  if (ended || starts_owed_ != 0) audible |= StartArmed(out, frames, wait);
  buses_.Finish(out);
  return audible;
}

bool SoftwareMixer::StartArmed(float* out, uint32_t frames, bool wait) {
  // Voices armed behind one that ended start at the output frame after its last one, in
  // this same piece; one of them that ends within the piece starts those behind it in turn.
  bool audible = false;
  bool again = true;
  while (again) {
    again = false;
    for (uint32_t i = 0; i < render_count_; ++i) {
      Voice* voice = render_voices_[i];
      VoiceState& s = voice->mixed->state;
      if (!voice->armed_hint.load(std::memory_order_relaxed) && !s.armed) {
        voice->start_owed = 0;
        continue;
      }
      const Voice* after = EndedInPiece(voice->after_serial.load(std::memory_order_relaxed));
      if (after == nullptr && voice->start_owed == 0) continue;
      std::unique_lock<std::mutex> lock(voice->data->mutex, std::defer_lock);
      const bool held = TakeVoice(&lock, wait);
      if (held) {
        VoiceTakeEdits(voice);
      } else if (!MixableWithoutLock(voice)) {
        // Its start is owed: it comes at the beginning of the next piece that finds the
        // mutex free, if the voice is still armed behind the same play then.
        if (after != nullptr) voice->start_owed = after->serial;
        continue;
      }
      const uint64_t owed = voice->start_owed;
      voice->start_owed = 0;
      const uint64_t behind = voice->after_serial.load(std::memory_order_relaxed);
      uint32_t at = 0;
      bool start = s.armed;
      if (after != nullptr && after->serial == behind) {
        at = after->ended_at;
      } else if (owed == 0 || owed != behind) {
        start = false;  // armed again behind another play since its start was owed
      }
      if (start) {
        s.armed = false;
        s.playing = true;
        if (!held && voice->mixed_ahead != UINT32_MAX) ++voice->mixed_ahead;
        // An end on the piece's last frame: it starts with the next.
        if (at < frames) {
          audible |= MixVoice(voice, out + 2 * static_cast<size_t>(at), frames - at,
                              held ? &lock : nullptr, false, wait && held);
          if (voice->ended_piece == piece_) {
            voice->ended_at += at;
            again = true;
          }
        }
      }
      if (held) VoicePublishMixed(voice);
    }
  }
  starts_owed_ = 0;
  for (uint32_t i = 0; i < render_count_; ++i) starts_owed_ += render_voices_[i]->start_owed != 0;
  return audible;
}

const Voice* SoftwareMixer::EndedInPiece(uint64_t serial) const {
  for (uint32_t i = 0; i < render_count_; ++i) {
    const Voice* voice = render_voices_[i];
    if (voice->serial == serial) {
      return voice->ended_piece == piece_ ? voice : nullptr;
    }
  }
  return nullptr;
}

void SoftwareMixer::WaitForWriter(Voice* voice, std::unique_lock<std::mutex>* lock) {
  // What the block has done so far goes back into the voice's state, and the mutex is free
  // for the writer and for the voice's owner meanwhile; what they change is then taken.
  VoicePublishMixed(voice);
  lock->unlock();
  std::this_thread::sleep_for(std::chrono::microseconds(200));
  lock->lock();
  VoiceTakeEdits(voice);
}

bool SoftwareMixer::MixVoice(Voice* voice, float* out, uint32_t frames,
                             std::unique_lock<std::mutex>* lock, bool bus, bool wait) {
  Voice* mixed = voice->mixed.get();
  VoiceState& s = mixed->state;
  if (voice->held_pending.load(std::memory_order_relaxed) != 0) {
    s.held_frames = SaturatingAdd(s.held_frames,
                                  voice->held_pending.exchange(0, std::memory_order_relaxed));
  }
  bool audible = false;
  bool ended = false;  // mixing stopped it (not a stop while the mix waited for its data)
  uint32_t made = 0;   // output frames before it stopped
  if (voice->data->ring) {
    audible = MixRing(voice, out, frames, lock, wait, &ended, &made);
  } else {
    if (!VoiceInputReady(*mixed, frames, wait)) {
      if (!wait) {
        // An output with a clock never waits: the voice holds still for this block, as
        // in an underrun, and goes on from where it stands once its data is there. (The
        // reach of a converted loop's first block into the buffer's end, decoded last,
        // is not waited for: it reads as silence.)
        s.last_advance = 0;
        s.held_frames = SaturatingAdd(s.held_frames, frames);
        return false;
      }
      // No clock, so no listener to keep waiting: the block waits for the data (which a
      // decode always delivers, or marks as final when it stops).
      do {
        WaitForWriter(voice, lock);
      } while (!VoiceInputReady(*mixed, frames, true));
    }
    s.held_frames = 0;
    if (bus && buses_.Add(mixed)) return true;
    const bool sounding = s.playing && !s.released;
    audible = VoiceMix(mixed, out, frames, &scratch_);
    ended = sounding && !s.playing;
    made = s.mixed_frames;
    // Set before the copy was shared and never changed.
    if (s.fading_out && !s.playing) {
      ReportFinished(voice);
      return audible;
    }
  }
  // A play that ended by itself during the piece (its last frame, its stop mark, a fade
  // that stops): where, for the voices armed behind it.
  if (ended && !s.fading_out) {
    voice->ended_piece = piece_;
    voice->ended_at = made;
  }
  return audible;
}

bool SoftwareMixer::MixRing(Voice* voice, float* out, uint32_t frames,
                            std::unique_lock<std::mutex>* lock, bool wait, bool* ended,
                            uint32_t* made) {
  Voice* mixed = voice->mixed.get();
  VoiceState& s = mixed->state;
  bool audible = false;
  uint32_t done = 0;
  uint64_t advance = 0;
  while (done < frames && s.playing && !s.released) {
    const uint32_t n = VoiceRingMixable(*mixed, frames - done);
    if (n == 0) {
      // The next half is not written yet. With a clock the voice holds still, silent, for
      // the rest of the block (an underrun heard as a gap, never as a half played before
      // it is written); without one the block waits for the writer.
      if (!wait || silenced_.load(std::memory_order_acquire)) break;
      WaitForWriter(voice, lock);
      continue;
    }
    audible |= VoiceMix(mixed, out + 2 * static_cast<size_t>(done), n, &scratch_);
    if (!s.playing) {  // it was playing as the loop came round
      *ended = true;
      *made = done + s.mixed_frames;
    }
    advance += s.last_advance;
    VoiceRingMoved(mixed);
    s.held_frames = 0;
    done += n;
  }
  if (done < frames && s.playing) s.held_frames = SaturatingAdd(s.held_frames, frames - done);
  s.last_advance = static_cast<uint32_t>(std::min<uint64_t>(advance, UINT32_MAX));
  return audible;
}

uint32_t SoftwareMixer::PlayFrame(const VoiceState& s, uint32_t frames, uint32_t latency) const {
  if (!s.playing || frames == 0) return s.frame;
  // While the voice held still the output went on without it: of what the output still
  // holds, only what was mixed before that is the voice's.
  latency = latency > s.held_frames ? latency - s.held_frames : 0;
  uint64_t back = VoiceReach(s);
  // Output frames still ahead of the listener, in the voice's own frames.
  back += static_cast<uint64_t>(latency) * s.step.whole +
          static_cast<uint64_t>(latency) * s.step.remainder / s.step.den;
  back = std::min<uint64_t>(back, s.since_start);
  if (s.looping) {
    back %= frames;
    return static_cast<uint32_t>((s.frame + frames - back) % frames);
  }
  return s.frame > back ? static_cast<uint32_t>(s.frame - back) : 0;
}
