#include "mixer/voice.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include "mixer/mix_kernels.h"
#include "mixer/sample_reader.h"


namespace {

// The gains a voice applies at this moment: part way along its ramp, if it has one.
void CurrentGains(const VoiceState& s, float* left, float* right) {
  if (s.ramp_left == 0 || s.ramp_length == 0) {
    *left = s.gain_left;
    *right = s.gain_right;
    return;
  }
  const float t = static_cast<float>(s.ramp_length - s.ramp_left) / static_cast<float>(s.ramp_length);
  *left = s.ramp_from_left + (s.gain_left - s.ramp_from_left) * t;
  *right = s.ramp_from_right + (s.gain_right - s.ramp_from_right) * t;
}

float Attenuation(int32_t hundredths_db) {
  if (hundredths_db <= -10000) return 0.0f;
  if (hundredths_db >= 0) return 1.0f;
  return static_cast<float>(std::pow(10.0, hundredths_db / 2000.0));
}


// Frames at the output rate: copied with gains only, so 0 dB is bit-exact.
void MixDirect(Voice* voice, float* out, uint32_t frames, MixScratch* scratch) {
  VoiceState* s = &voice->state;
  const SampleData& d = *voice->data;
  const bool stereo = d.layout.channels != 1;
  const float gl = s->gain_left, gr = s->gain_right;
  uint32_t advance = 0;
  while (frames > 0 && s->playing) {
    const uint64_t to_mark = VoiceFramesToMark(d, *s);
    if (to_mark == 0) {
      VoiceStopAtMark(s, voice);
      break;
    }
    uint32_t n = std::min(frames, MixScratch::kChunk);
    if (!s->looping) n = std::min(n, d.frames - s->frame);
    n = static_cast<uint32_t>(std::min<uint64_t>(n, to_mark));
    float* l = scratch->left;
    float* r = stereo ? scratch->right : l;
    SampleRead(d.layout, d.data.get(), d.frames, s->frame, n, s->looping, l, r);
    for (uint32_t i = 0; i < n; ++i) {
      out[2 * i] += l[i] * gl;
      out[2 * i + 1] += r[i] * gr;
    }
    out += 2 * n;
    frames -= n;
    advance += n;
    s->frame += n;
    if (s->frame >= d.frames) {
      if (s->looping) {
        s->frame %= d.frames;
        voice->data->ring_wrapped.store(true, std::memory_order_relaxed);
      } else {
        VoiceStopAtEnd(s, voice);
      }
    }
    if (n == to_mark) VoiceStopAtMark(s, voice);
  }
  s->last_advance = advance;
  s->since_start += advance;
  s->mixed_frames = advance;  // one output frame per input frame
}

// Adds `frames` frames of the voice with its gains, at whatever rate it plays.
void MixAtRate(Voice* voice, float* out, uint32_t frames, MixScratch* scratch) {
  if (voice->state.kernel) {
    MixKernelsSelected().mix_converted(voice, out, frames, scratch);
  } else {
    MixDirect(voice, out, frames, scratch);
  }
}

// Frames at the start of [first, first + count) that lie before the start of a loop while the
// buffer's end, which they would wrap to, is not decoded yet: silence stands in for them.
// So do the frames before the start of a ring that playback has not wrapped round yet: its
// second half may still be being written.
uint32_t UnreadyLoopLead(const SampleData& d, int64_t first, uint32_t count, bool looping) {
  if (!looping || first >= 0) return 0;
  const bool unready = d.ring ? !d.ring_wrapped.load(std::memory_order_relaxed)
                              : d.ready_frames.load(std::memory_order_acquire) < d.frames;
  if (!unready) return 0;
  return static_cast<uint32_t>(std::min<int64_t>(-first, count));
}

// The first input frame the filter of a ring's voice reads: its reach before the position,
// except before the start of a first pass, which reads silence (UnreadyLoopLead).
int64_t RingFirstRead(const SampleData& d, const VoiceState& s) {
  const int64_t first = static_cast<int64_t>(s.frame) - static_cast<int64_t>(VoiceReach(s));
  return first < 0 && !d.ring_wrapped.load(std::memory_order_relaxed) ? 0 : first;
}

}  // namespace

void VoiceStopAtEnd(VoiceState* s, Voice* voice) {
  s->playing = false;
  s->frame = 0;
  s->phase = 0;
  voice->playing_hint.store(false, std::memory_order_relaxed);
}

uint64_t VoiceFramesToMark(const SampleData& d, const VoiceState& s) {
  if (!s.looping || s.stop_at == kVoiceNoMark || d.frames == 0) return UINT64_MAX;
  return (static_cast<uint64_t>(s.stop_at) + d.frames - s.frame) % d.frames;
}

void VoiceStopAtMark(VoiceState* s, Voice* voice) {
  s->playing = false;
  s->frame = s->stop_at;
  s->phase = 0;
  voice->playing_hint.store(false, std::memory_order_relaxed);
}

uint64_t VoiceNextSerial() {
  static std::atomic<uint64_t> next{0};
  return next.fetch_add(1, std::memory_order_relaxed) + 1;
}

MixScratch::MixScratch(uint32_t output_rate) {
  const uint64_t max_ratio = (AUDIO_MAX_FREQUENCY + output_rate - 1) / output_rate;
  capacity = static_cast<uint32_t>(kChunk * (max_ratio + 1) + kMaxTaps + kResampleAlign + 8);
  left_storage.reset(new float[capacity + 8 + kResampleAlign]());
  right_storage.reset(new float[capacity + 8 + kResampleAlign]());
  left = ResampleAligned(left_storage.get());
  right = ResampleAligned(right_storage.get());
  ramp.reset(new float[2 * kChunk]());
}

uint32_t VoiceRampFrames(uint32_t output_rate) { return std::max<uint32_t>(output_rate / 200, 1); }

uint32_t VoiceFadeFrames(uint32_t output_rate) { return std::max<uint32_t>(output_rate / 400, 1); }

void VoiceApplyLevels(VoiceState* s, uint32_t ramp_frames) {
  float from_left, from_right;
  CurrentGains(*s, &from_left, &from_right);
  const float gain = Attenuation(s->volume);
  s->gain_left = gain * (s->pan > 0 ? Attenuation(-s->pan) : 1.0f);
  s->gain_right = gain * (s->pan < 0 ? Attenuation(s->pan) : 1.0f);
  if (ramp_frames == 0 || (from_left == s->gain_left && from_right == s->gain_right)) {
    s->ramp_left = 0;
    return;
  }
  s->ramp_from_left = from_left;
  s->ramp_from_right = from_right;
  s->ramp_left = s->ramp_length = ramp_frames;
}

namespace {
// Input frames a fade of `frames` output frames reads at most: the filter's reach before
// the cursor and what it moves through after it.
uint64_t FadeReadsAtMost(const VoiceState& s, uint32_t frames) {
  const uint64_t reach = VoiceReach(s);
  return reach + (static_cast<uint64_t>(frames) + 1) * (s.step.whole + 1) + 2 * reach + 4;
}
}  // namespace

VoiceFadeSpare VoiceFadeReserve(const Voice& voice, uint32_t frames) {
  frames = std::max<uint32_t>(frames, 1);
  uint64_t count;
  uint32_t align;
  {
    std::lock_guard<std::mutex> lock(voice.data->mutex);
    const VoiceState& s = voice.state;
    if (!s.playing || s.released || voice.data->frames == 0) return {};
    count = FadeReadsAtMost(s, frames);
    if (!s.looping) count = std::min<uint64_t>(count, voice.data->frames);
    align = voice.data->layout.block_align;
  }
  VoiceFadeSpare spare;
  spare.voice = std::make_shared<Voice>();
  spare.data = std::make_shared<SampleData>();
  spare.data->data.reset(static_cast<uint8_t*>(std::malloc(count * align)));
  if (!spare.data->data) return {};
  spare.capacity = static_cast<uint32_t>(count);
  return spare;
}

std::shared_ptr<Voice> VoiceFadeOut(const Voice& voice, uint32_t frames, VoiceFadeSpare* spare) {
  const VoiceState& s = voice.state;
  const SampleData& d = *voice.data;
  if (!s.playing || s.released || d.frames == 0) return nullptr;
  float left, right;
  CurrentGains(s, &left, &right);
  if (left == 0.0f && right == 0.0f) return nullptr;
  frames = std::max<uint32_t>(frames, 1);
  // The fade gets its own copy of the frames it will read (the filter's reach before the
  // cursor, and what `frames` output frames move through after it), so that whatever is
  // written to the buffer or played from it next cannot change what fades out.
  const uint64_t reach = VoiceReach(s);
  const uint64_t ahead = FadeReadsAtMost(s, frames) - reach;
  int64_t first = static_cast<int64_t>(s.frame) - static_cast<int64_t>(reach);
  int64_t last = static_cast<int64_t>(s.frame) + static_cast<int64_t>(ahead);  // exclusive
  if (!s.looping) {
    // What lies outside the sound is silence to the filter and the end stops the fade.
    first = std::max<int64_t>(first, 0);
    last = std::min<int64_t>(last, d.frames);
  }
  const uint32_t ready = d.ready_frames.load(std::memory_order_acquire);
  if (ready < d.frames) {
    // The buffer is still being filled: beyond `ready` its bytes are not final (and may be
    // being written), so the copy ends there, and a loop does not reach back into its end.
    first = std::max<int64_t>(first, 0);
    last = std::min<int64_t>(last, ready);
  }
  if (d.ring) {
    // Only what playback may read: a half not written yet, or being written, is left out.
    int64_t readable_first = 0, readable_end = 0;
    VoiceRingReadable(voice, &readable_first, &readable_end);
    first = std::max(first, readable_first);
    last = std::min(last, readable_end);
  }
  if (last <= first) return nullptr;
  const uint32_t count = static_cast<uint32_t>(last - first);
  const uint32_t align = d.layout.block_align;
  std::shared_ptr<SampleData> copy;
  std::shared_ptr<Voice> fade;
  if (spare != nullptr && spare->data && spare->capacity >= count) {
    copy = std::move(spare->data);
    fade = std::move(spare->voice);
  } else {
    copy = std::make_shared<SampleData>();
    copy->data.reset(static_cast<uint8_t*>(std::malloc(static_cast<size_t>(count) * align)));
    if (!copy->data) return nullptr;
    fade = std::make_shared<Voice>();
  }
  copy->layout = d.layout;
  copy->frames = count;
  copy->bytes = count * align;
  for (uint32_t i = 0; i < count; ) {
    // Runs of whole frames, wrapping around a looping sound.
    const int64_t at = first + i;
    const uint32_t from = static_cast<uint32_t>(((at % d.frames) + d.frames) % d.frames);
    const uint32_t run = std::min(count - i, d.frames - from);
    std::memcpy(copy->data.get() + static_cast<size_t>(i) * align,
                d.data.get() + static_cast<size_t>(from) * align, static_cast<size_t>(run) * align);
    i += run;
  }
  fade->data = std::move(copy);
  fade->state = s;
  fade->state.frame = static_cast<uint32_t>(static_cast<int64_t>(s.frame) - first);
  fade->state.looping = false;
  fade->state.fading_out = true;
  fade->state.ramp_from_left = left;
  fade->state.ramp_from_right = right;
  fade->state.gain_left = fade->state.gain_right = 0.0f;
  fade->state.ramp_left = fade->state.ramp_length = frames;
  fade->playing_hint.store(true, std::memory_order_relaxed);
  return fade;
}

void VoiceFadeIn(VoiceState* s, uint32_t frames) {
  s->ramp_from_left = s->ramp_from_right = 0.0f;
  s->ramp_left = s->ramp_length = std::max<uint32_t>(frames, 1);
}

void VoiceSetFrequency(VoiceState* s, uint32_t frequency, uint32_t output_rate,
                       ResampleKernelCache* kernels, std::shared_ptr<const ResampleKernel> ready) {
  const ResampleStep old = s->step;
  s->frequency = frequency;
  if (frequency == output_rate) {
    s->kernel.reset();
    s->step = ResampleStep{1, 0, 1, true};
    s->phase = 0;
    return;
  }
  s->kernel = ready ? std::move(ready) : kernels->Get(frequency, output_rate, s->quality);
  s->step = ResampleStepFor(frequency, output_rate);
  s->phase = VoiceCarryPhase(s->phase, old, s->step);
}

uint64_t VoiceCarryPhase(uint64_t phase, const ResampleStep& from, const ResampleStep& to) {
  const double fraction = static_cast<double>(phase) / static_cast<double>(from.den);
  return std::min<uint64_t>(static_cast<uint64_t>(fraction * static_cast<double>(to.den)),
                            to.den - 1);
}

uint32_t VoiceReach(const VoiceState& s) { return s.kernel ? s.kernel->taps / 2 : 0; }

void VoiceSampleRead(const SampleData& d, int64_t first, uint32_t count, bool looping,
                     float* left, float* right) {
  const uint32_t lead = UnreadyLoopLead(d, first, count, looping);
  std::fill(left, left + lead, 0.0f);
  if (right != nullptr) std::fill(right, right + lead, 0.0f);
  if (lead == count) return;
  SampleRead(d.layout, d.data.get(), d.frames, first + lead, count - lead, looping, left + lead,
             right != nullptr ? right + lead : nullptr);
}

void VoiceSampleAdd(const SampleData& d, int64_t first, uint32_t count, bool looping,
                    float gain_left, float gain_right, float* left, float* right) {
  const uint32_t lead = UnreadyLoopLead(d, first, count, looping);
  if (lead == count) return;
  SampleAdd(d.layout, d.data.get(), d.frames, first + lead, count - lead, looping, gain_left,
            gain_right, left + lead, right + lead);
}

bool VoiceInputReady(const Voice& voice, uint32_t out_frames, bool loop_reach) {
  const SampleData& d = *voice.data;
  const VoiceState& s = voice.state;
  const uint32_t ready = d.ready_frames.load(std::memory_order_acquire);
  if (ready >= d.frames || !s.playing || s.released) return true;
  // The first frame past the last one the block reads: the input it moves through, and
  // with conversion the filter's reach beyond it (see ResampleMix).
  uint64_t end = static_cast<uint64_t>(s.frame) + out_frames;
  if (s.kernel) {
    const ResampleStep& step = s.step;
    end = static_cast<uint64_t>(s.frame) + step.whole * out_frames +
          (s.phase + step.remainder * out_frames) / step.den + s.kernel->taps / 2 + 2;
    // The filter's reach before the position wraps into the end of a looping sound.
    if (loop_reach && s.looping && s.frame < s.kernel->taps / 2) return false;
  }
  // Past the end a loop goes on at the start (but has read the whole buffer first), and
  // anything else stops.
  if (end > d.frames) end = d.frames;
  return end <= ready;
}

void VoiceRingReadable(const Voice& voice, int64_t* first, int64_t* end) {
  const SampleData& d = *voice.data;
  const int64_t half = d.ring_half_frames;
  // seq_cst, against a writer's Lock when the mix runs without the mutex (MixOne).
  const uint32_t fresh = d.ring_state.load(std::memory_order_seq_cst) & kRingFreshBits;
  const int64_t from = RingFirstRead(d, voice.state);
  *first = *end = from;
  const uint32_t bit = SampleRingHalfBit(d, from);
  if ((fresh & bit) == 0) return;
  const int64_t at = ((from % (2 * half)) + 2 * half) % (2 * half);
  int64_t stop = from - at % half + half;  // the end of the half it stands in
  if ((fresh & (bit ^ kRingFreshBits)) != 0) stop += half;
  *end = stop;
}

uint32_t VoiceRingMixable(const Voice& voice, uint32_t out_frames) {
  const VoiceState& s = voice.state;
  if (!s.playing || s.released) return out_frames;
  int64_t first = 0, end = 0;
  VoiceRingReadable(voice, &first, &end);
  if (end <= first) return 0;
  const int64_t frame = s.frame;
  if (!s.kernel) {
    // It reads the frames it moves through, and stops short of `end`: in the half it
    // reads from, so that its cursor never shows it past a half it may not play yet.
    const int64_t room = end - 1 - frame;
    return room <= 0 ? 0 : static_cast<uint32_t>(std::min<int64_t>(room, out_frames));
  }
  // With conversion the filter reads its reach (and an aligned load more) beyond the input
  // it moves through (ResampleMix): m output frames move through whole * m + (phase +
  // remainder * m) / den input frames, which must stay within `budget`.
  const int64_t budget = end - frame - static_cast<int64_t>(s.kernel->taps / 2 + 2 + kShiftAlign);
  if (budget <= 0) return 0;
  const uint64_t room = static_cast<uint64_t>(budget) * s.step.den;
  if (room < s.phase) return 0;
  const uint64_t per_frame = s.step.whole * s.step.den + s.step.remainder;
  return static_cast<uint32_t>(std::min<uint64_t>((room - s.phase) / per_frame, out_frames));
}

void VoiceRingMoved(Voice* voice) {
  SampleData& d = *voice->data;
  VoiceState& s = voice->state;
  const uint32_t bit = SampleRingHalfBit(d, RingFirstRead(d, s));
  if (s.ring_half != 0 && s.ring_half != bit) {
    d.ring_state.fetch_and(~s.ring_half, std::memory_order_acq_rel);
  }
  s.ring_half = bit;
}

bool VoiceMix(Voice* voice, float* out, uint32_t frames, MixScratch* scratch) {
  VoiceState* s = &voice->state;
  if (!s->playing || s->released || voice->data->frames == 0) {
    s->last_advance = 0;
    s->mixed_frames = 0;
    return false;
  }
  uint64_t advance = 0;
  uint32_t made = 0;  // output frames during which the voice sounded
  // A ramp in progress: the voice is mixed at unity gain into the scratch chunk, which is
  // added with gains that move a little every frame.
  while (s->ramp_left > 0 && frames > 0 && s->playing) {
    const uint32_t n = std::min({frames, s->ramp_left, MixScratch::kChunk});
    float* ramp = scratch->ramp.get();
    std::fill(ramp, ramp + 2 * static_cast<size_t>(n), 0.0f);
    const float to_left = s->gain_left, to_right = s->gain_right;
    s->gain_left = s->gain_right = 1.0f;
    MixAtRate(voice, ramp, n, scratch);
    s->gain_left = to_left;
    s->gain_right = to_right;
    advance += s->last_advance;
    made += s->mixed_frames;
    const float length = static_cast<float>(s->ramp_length);
    const uint32_t done = s->ramp_length - s->ramp_left;
    for (uint32_t i = 0; i < n; ++i) {
      const float t = static_cast<float>(done + i + 1) / length;
      out[2 * i] += ramp[2 * i] * (s->ramp_from_left + (to_left - s->ramp_from_left) * t);
      out[2 * i + 1] += ramp[2 * i + 1] * (s->ramp_from_right + (to_right - s->ramp_from_right) * t);
    }
    s->ramp_left -= n;
    out += 2 * static_cast<size_t>(n);
    frames -= n;
  }
  if (s->fading_out && s->ramp_left == 0 && s->playing) {
    s->playing = false;  // faded to silence: the copy has done its work
    voice->playing_hint.store(false, std::memory_order_relaxed);
  }
  if (s->stop_after_ramp && s->ramp_left == 0 && s->playing) {
    s->stop_after_ramp = false;
    VoiceStopAtEnd(s, voice);  // a fade that ends in a stop has ended
  }
  if (frames > 0 && s->playing) {
    MixAtRate(voice, out, frames, scratch);
    advance += s->last_advance;
    made += s->mixed_frames;
  }
  s->last_advance = static_cast<uint32_t>(std::min<uint64_t>(advance, UINT32_MAX));
  s->mixed_frames = made;
  return true;
}

namespace {
// The copy borrows the voice's kernel: it never holds the last reference to one, so the
// mixing thread never frees it.
void BorrowKernel(VoiceState* to, const VoiceState& from) {
  to->kernel = std::shared_ptr<const ResampleKernel>(std::shared_ptr<const ResampleKernel>(),
                                                     from.kernel.get());
}

void TakeLevels(VoiceState* m, const VoiceState& s) {
  m->volume = s.volume;
  m->pan = s.pan;
  m->gain_left = s.gain_left;
  m->gain_right = s.gain_right;
  m->ramp_from_left = s.ramp_from_left;
  m->ramp_from_right = s.ramp_from_right;
  m->ramp_left = s.ramp_left;
  m->ramp_length = s.ramp_length;
  m->stop_after_ramp = s.stop_after_ramp;
}
}  // namespace

void VoiceTakeEdits(Voice* voice) {
  Voice* mixed = voice->mixed.get();
  VoiceState& m = mixed->state;
  const VoiceState& s = voice->state;
  const uint32_t edits = voice->edits;
  voice->edits = 0;
  if (!voice->mixed_taken || (edits != 0 && voice->mixed_ahead == 0) ||
      (edits & kVoiceEditPosition) != 0) {
    // The copy stands where `state` does (or is to): it is `state`.
    m = s;
    BorrowKernel(&m, s);
  } else if (edits != 0) {
    // The copy has moved on without the mutex since `state` was last brought up to it: the
    // changes apply to where it stands now, a block or so after the caller saw it.
    if ((edits & kVoiceEditRate) != 0) {
      m.phase = s.kernel ? VoiceCarryPhase(m.phase, m.step, s.step) : 0;
      m.frequency = s.frequency;
      m.step = s.step;
      BorrowKernel(&m, s);
    }
    if ((edits & (kVoiceEditLevels | kVoiceEditRate)) != 0) TakeLevels(&m, s);
    if ((edits & kVoiceEditMark) != 0) m.stop_at = s.stop_at;
    if ((edits & kVoiceEditPlay) != 0) {
      m.looping = s.looping;
      m.released = s.released;
      m.armed = s.armed;
      m.stop_after_ramp = s.stop_after_ramp;
      if (!s.playing) {
        m.playing = false;
      } else if (!m.playing) {
        // Played again after the copy reached its end: a start, from where it stands.
        m.playing = true;
        m.since_start = s.since_start;
        m.held_frames = s.held_frames;
        m.last_advance = 0;
        m.ramp_left = s.ramp_left;
      }
    }
  }
  voice->mixed_taken = true;
  voice->mixed_ahead = 0;
  voice->mixed_epoch = voice->kernel_epoch.load(std::memory_order_relaxed);
}

void VoicePublishMixed(Voice* voice) {
  const VoiceState& m = voice->mixed->state;
  VoiceState& s = voice->state;
  s.frame = m.frame;
  s.phase = m.phase;
  s.since_start = m.since_start;
  s.held_frames = m.held_frames;
  s.ring_half = m.ring_half;
  s.last_advance = m.last_advance;
  s.mixed_frames = m.mixed_frames;
  s.playing = m.playing;
  s.armed = m.armed;
  s.stop_after_ramp = m.stop_after_ramp;
  s.ramp_left = m.ramp_left;
  voice->playing_hint.store(m.playing, std::memory_order_relaxed);
  voice->armed_hint.store(m.armed, std::memory_order_relaxed);
}
