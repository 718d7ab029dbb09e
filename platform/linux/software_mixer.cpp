/*
 * Voices are shared pointers in a list guarded by voices_mutex_. Render copies that list into a
 * reused snapshot, mixes each voice while holding that voice's data mutex, then clamps the sum. In
 * paced mode Render also stamps when the block ended and how long it lasts. PlayFrame combines
 * those stamps with the output latency to place a voice's cursor behind what was mixed.
 */
#include "platform/linux/software_mixer.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

SoftwareMixer::SoftwareMixer(uint32_t output_rate, bool paced)
    : rate_(output_rate), paced_(paced), scratch_(output_rate) {}

void SoftwareMixer::AddVoice(const std::shared_ptr<Voice>& voice) {
  std::lock_guard<std::mutex> lock(voices_mutex_);
  voices_.push_back(voice);
}

void SoftwareMixer::RemoveVoice(const Voice* voice) {
  std::lock_guard<std::mutex> lock(voices_mutex_);
  for (size_t i = 0; i < voices_.size(); ++i) {
    if (voices_[i].get() == voice) {
      // The last voice fills the gap, so the list's order is not kept. Only the first matching
      // entry is removed.
      voices_[i] = std::move(voices_.back());
      voices_.pop_back();
      return;
    }
  }
}

void SoftwareMixer::StopVoices() {
  std::vector<std::shared_ptr<Voice>> voices;
  {
    std::lock_guard<std::mutex> lock(voices_mutex_);
    // Copying the list lets each voice's mutex be taken without voices_mutex_ held.
    voices = voices_;
  }
  for (const std::shared_ptr<Voice>& voice : voices) {
    std::lock_guard<std::mutex> lock(voice->data->mutex);
    voice->state.playing = false;
    voice->playing_hint.store(false, std::memory_order_relaxed);
  }
}

bool SoftwareMixer::Render(float* out, uint32_t frames) {
  std::memset(out, 0, sizeof(float) * 2 * static_cast<size_t>(frames));
  // The block is zeroed before this check, so a silenced mixer still hands back silence.
  if (silenced_.load(std::memory_order_acquire)) return false;
  std::lock_guard<std::mutex> render_lock(render_mutex_);
  {
    std::lock_guard<std::mutex> lock(voices_mutex_);
    snapshot_.assign(voices_.begin(), voices_.end());
  }
  bool audible = false;
  for (const std::shared_ptr<Voice>& voice : snapshot_) {
    // A voice whose hint says stopped is skipped without taking its mutex.
    if (!voice->playing_hint.load(std::memory_order_relaxed)) continue;
    std::lock_guard<std::mutex> lock(voice->data->mutex);
    audible |= VoiceMix(voice.get(), out, frames, &scratch_);
  }
  snapshot_.clear();
  for (size_t i = 0; i < 2 * static_cast<size_t>(frames); ++i) {
    float v = out[i];
    if (v > 1.0f) {
      v = 1.0f;
    } else if (v < -1.0f) {
      v = -1.0f;
    } else if (v != v) {
      v = 0.0f;
    }
    out[i] = v;
  }
  if (paced_) {
    // For example, 480 frames at 48000 Hz gives a span of 10,000,000 ns.
    block_span_ns_.store(static_cast<int64_t>(frames) * 1000000000 / rate_,
                         std::memory_order_relaxed);
    block_end_ns_.store(NowNs(), std::memory_order_relaxed);
  }
  return audible;
}

uint32_t SoftwareMixer::PlayFrame(const VoiceState& s, uint32_t frames) const {
  if (!s.playing || frames == 0) return s.frame;
  uint64_t back = VoiceReach(s);
  if (paced_) {
    const int64_t span = block_span_ns_.load(std::memory_order_relaxed);
    const int64_t since = NowNs() - block_end_ns_.load(std::memory_order_relaxed);
    // Adds the part of the last advance not yet heard. With a 10 ms span, 4 ms elapsed and
    // last_advance 480, back grows by 288.
    if (span > 0 && since < span) {
      back += static_cast<uint64_t>(static_cast<double>(s.last_advance) *
                                    static_cast<double>(span - std::max<int64_t>(since, 0)) /
                                    static_cast<double>(span));
    }
    // The output's buffer, in the voice's own frames.
    const uint64_t latency = latency_frames_.load(std::memory_order_relaxed);
    const uint64_t frequency = s.frequency != 0 ? s.frequency : rate_;
    // Converts output frames to voice frames. For example, 1024 latency frames with a 24000 Hz
    // voice on a 48000 Hz output gives 512.
    back += latency * frequency / rate_;
  }
  // The cursor is never placed before where the voice started.
  back = std::min<uint64_t>(back, s.since_start);
  if (s.looping) {
    back %= frames;
    // Looping wraps backwards. With frame 10, frames 100 and back 30, the result is 80.
    return static_cast<uint32_t>((s.frame + frames - back) % frames);
  }
  return s.frame > back ? static_cast<uint32_t>(s.frame - back) : 0;
}
