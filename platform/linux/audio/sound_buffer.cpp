#include "platform/linux/audio/sound_buffer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <thread>

#include "platform/linux/huge_pages.h"

namespace {

using Guard = std::lock_guard<std::mutex>;

bool InsideData(const SampleData& d, const void* region, uint32_t bytes) {
  const uint8_t* p = static_cast<const uint8_t*>(region);
  const uint8_t* begin = d.data.get();
  return p >= begin && p <= begin + d.bytes && bytes <= static_cast<size_t>(begin + d.bytes - p);
}

// The fresh bits (SampleData::ring_state) of the ring halves that `bytes` bytes from byte
// `offset` touch.
uint32_t RingHalvesOf(const SampleData& d, uint32_t offset, uint32_t bytes) {
  if (bytes == 0) return 0;
  const uint32_t half = d.ring_half_frames * d.layout.block_align;
  const uint32_t first = offset / half, last = (offset + bytes - 1) / half;
  return (first == 0 ? 1u : 2u) | (last == 0 ? 1u : 2u);
}

uint32_t RingHalvesOfRegion(const SampleData& d, const void* region, uint32_t bytes) {
  if (region == nullptr) return 0;
  const size_t offset = static_cast<const uint8_t*>(region) - d.data.get();
  return RingHalvesOf(d, static_cast<uint32_t>(offset), bytes);
}

}  // namespace

LinuxSoundBuffer::LinuxSoundBuffer(std::shared_ptr<AudioDeviceCore> core,
                                   std::shared_ptr<Voice> voice)
    : core_(std::move(core)), mixer_(core_->mixer.get()), voice_(std::move(voice)) {}

LinuxSoundBuffer* LinuxSoundBuffer::CreatePrimary(std::shared_ptr<AudioDeviceCore> core) {
  return new (std::nothrow) LinuxSoundBuffer(std::move(core), nullptr);
}

int32_t LinuxSoundBuffer::Create(std::shared_ptr<AudioDeviceCore> core,
                                 const AudioBufferDesc& desc, LinuxSoundBuffer** buffer) {
  SampleLayout layout;
  if (!AudioFormatParse(desc.lpwfxFormat, &layout)) return AUDIO_ERR_BAD_FORMAT;
  if (!AudioBufferSizeValid(layout, desc.dwBufferBytes)) return AUDIO_ERR_INVALID;
  auto data = std::make_shared<SampleData>();
  data->layout = layout;
  data->bytes = desc.dwBufferBytes;
  data->frames = desc.dwBufferBytes / layout.block_align;
  // A new buffer holds silence. calloc gives a large block as fresh zero pages, so the
  // first writer (a whole decode, spread over threads) is the first to touch them.
  data->data.reset(static_cast<uint8_t*>(std::calloc(desc.dwBufferBytes, 1)));
  if (!data->data) return AUDIO_ERR_NO_MEMORY;
  AdviseHugePages(data->data.get(), desc.dwBufferBytes);
  if (layout.encoding == SampleEncoding::kU8) std::memset(data->data.get(), 0x80, desc.dwBufferBytes);
  auto voice = std::make_shared<Voice>();
  voice->data = std::move(data);
  SoftwareMixer* mixer = core->mixer.get();
  VoiceSetFrequency(&voice->state, layout.rate, mixer->rate(), mixer->kernels());
  VoiceApplyLevels(&voice->state);
  LinuxSoundBuffer* created = new (std::nothrow) LinuxSoundBuffer(std::move(core), voice);
  if (!created) return AUDIO_ERR_NO_MEMORY;
  mixer->AddVoice(voice);
  *buffer = created;
  return AUDIO_OK;
}

int32_t LinuxSoundBuffer::Duplicate(LinuxSoundBuffer** duplicate) {
  if (!voice_) return AUDIO_ERR_INVALID;
  {
    // A ring is fed for the one voice that moves through it.
    Guard lock(voice_->data->mutex);
    if (voice_->data->ring) return AUDIO_ERR_INVALID;
  }
  auto voice = std::make_shared<Voice>();
  voice->data = voice_->data;
  {
    Guard lock(voice_->data->mutex);
    const VoiceState& from = voice_->state;
    voice->state.frequency = from.frequency;
    voice->state.quality = from.quality;
    voice->state.step = from.step;
    voice->state.kernel = from.kernel;
    voice->state.volume = from.volume;
    voice->state.pan = from.pan;
    VoiceApplyLevels(&voice->state);
  }
  LinuxSoundBuffer* created = new (std::nothrow) LinuxSoundBuffer(core_, voice);
  if (!created) return AUDIO_ERR_NO_MEMORY;
  mixer_->AddVoice(voice);
  *duplicate = created;
  return AUDIO_OK;
}

int32_t LinuxSoundBuffer::Lock(uint32_t offset, uint32_t bytes, void** region1, uint32_t* bytes1,
                               void** region2, uint32_t* bytes2, uint32_t flags) {
  if (!voice_ || !region1 || !bytes1) return AUDIO_ERR_INVALID;
  SampleData& d = *voice_->data;
  // A buffer still being filled behind its playback is handed out once it is whole. The
  // writer wakes this wait with each store (SetReadyBytes), so it costs no polling.
  for (uint32_t ready = d.ready_frames.load(std::memory_order_acquire); ready < d.frames;
       ready = d.ready_frames.load(std::memory_order_acquire)) {
    d.ready_frames.wait(ready, std::memory_order_acquire);
  }
  Guard lock(d.mutex);
  if (flags & AUDIO_LOCK_FROM_WRITE_CURSOR) {
    const VoiceState& s = voice_->state;
    offset = s.playing ? static_cast<uint32_t>(
                             (static_cast<uint64_t>(s.frame) + VoiceReach(s)) % d.frames *
                             d.layout.block_align)
                       : s.frame * d.layout.block_align;
  }
  if (flags & AUDIO_LOCK_ENTIRE_BUFFER) bytes = d.bytes;
  if (offset >= d.bytes || bytes == 0 || bytes > d.bytes) return AUDIO_ERR_INVALID;
  const uint32_t first = std::min(bytes, d.bytes - offset);
  const uint32_t second = bytes - first;
  if (second != 0 && (!region2 || !bytes2)) return AUDIO_ERR_INVALID;
  *region1 = d.data.get() + offset;
  *bytes1 = first;
  if (region2) *region2 = second ? d.data.get() : nullptr;
  if (bytes2) *bytes2 = second;
  if (d.ring) {
    // The halves written to are out of playback from now until the Unlock. A mix that
    // holds the mutex has finished with them before the writer begins; one that plays the
    // voice's copy without it (while this call holds the mutex) is waited for.
    const uint32_t taken = RingHalvesOf(d, offset, first) | (second ? 1u : 0u);
    const uint32_t state = d.ring_state.fetch_and(~taken, std::memory_order_seq_cst);
    ring_lock_generation_.store(state >> kRingGenerationShift, std::memory_order_relaxed);
    while (d.unlocked_reads.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
  }
  return AUDIO_OK;
}

int32_t LinuxSoundBuffer::Unlock(void* region1, uint32_t bytes1, void* region2, uint32_t bytes2) {
  if (!voice_) return AUDIO_ERR_INVALID;
  SampleData& d = *voice_->data;
  if (region1 && !InsideData(d, region1, bytes1)) return AUDIO_ERR_INVALID;
  if (region2 && !InsideData(d, region2, bytes2)) return AUDIO_ERR_INVALID;
  if (ring_) {
    // Published without the mutex: the halves become fresh, with release, unless a stop
    // came since the Lock (which asks for data written after it).
    const uint32_t written = RingHalvesOfRegion(d, region1, bytes1) |
                             RingHalvesOfRegion(d, region2, bytes2);
    const uint32_t generation = ring_lock_generation_.load(std::memory_order_relaxed);
    uint32_t state = d.ring_state.load(std::memory_order_relaxed);
    while ((state >> kRingGenerationShift) == generation &&
           !d.ring_state.compare_exchange_weak(state, state | written, std::memory_order_release,
                                               std::memory_order_relaxed)) {
    }
    return AUDIO_OK;
  }
  // Taking the mutex orders the bytes just written before the mixer's next read.
  Guard lock(d.mutex);
  return AUDIO_OK;
}

void LinuxSoundBuffer::BeginStart() {
  VoiceState& s = voice_->state;
  s.last_advance = 0;
  s.since_start = 0;
  heard_mark_ = 0;
  s.held_frames = 0;
  voice_->held_pending.store(0, std::memory_order_relaxed);
  s.ramp_left = 0;  // a start is heard as the sound begins
}

int32_t LinuxSoundBuffer::Play(uint32_t, uint32_t, uint32_t flags) {
  if (!voice_) return AUDIO_OK;
  Guard lock(voice_->data->mutex);
  VoiceState& s = voice_->state;
  if (s.released) return AUDIO_ERR_INVALID;
  s.looping = (flags & AUDIO_PLAY_LOOPING) != 0;
  s.stop_after_ramp = false;
  s.armed = false;
  voice_->armed_hint.store(false, std::memory_order_relaxed);
  if (!s.playing) BeginStart();
  s.playing = true;
  voice_->playing_hint.store(true, std::memory_order_relaxed);
  VoiceEdited(voice_.get(), kVoiceEditPlay);
  return AUDIO_OK;
}

int32_t LinuxSoundBuffer::Stop() {
  if (!voice_) return AUDIO_OK;
  const uint32_t fade_frames = VoiceFadeFrames(mixer_->rate());
  VoiceFadeSpare spare = VoiceFadeReserve(*voice_, fade_frames);
  std::shared_ptr<Voice> fade;
  {
    Guard lock(voice_->data->mutex);
    // The buffer stops at once, its cursor where it is; a copy fades out what was sounding.
    fade = VoiceFadeOut(*voice_, fade_frames, &spare);
    voice_->state.playing = false;
    voice_->state.stop_after_ramp = false;
    voice_->playing_hint.store(false, std::memory_order_relaxed);
    voice_->state.armed = false;
    voice_->armed_hint.store(false, std::memory_order_relaxed);
    VoiceEdited(voice_.get(), kVoiceEditPlay);
    // A ring keeps what it holds: a pause goes on from the same, written, bytes.
  }
  mixer_->AddFade(fade);
  return AUDIO_OK;
}

int32_t LinuxSoundBuffer::SetCurrentPosition(uint32_t byte_offset) {
  if (!voice_) return AUDIO_ERR_INVALID;
  SampleData& d = *voice_->data;
  Guard lock(d.mutex);
  if (byte_offset >= d.bytes) return AUDIO_ERR_INVALID;
  voice_->state.frame = byte_offset / d.layout.block_align;
  voice_->state.phase = 0;
  voice_->state.last_advance = 0;
  voice_->state.since_start = 0;
  heard_mark_ = 0;
  voice_->state.held_frames = 0;
  voice_->held_pending.store(0, std::memory_order_relaxed);
  voice_->state.ring_half = 0;
  voice_->state.stop_at = kVoiceNoMark;
  VoiceEdited(voice_.get(), kVoiceEditPosition);
  d.ring_wrapped.store(false, std::memory_order_relaxed);
  if (d.ring) {
    // A ring moved elsewhere holds nothing to play there yet: both halves wait for data
    // written from now on, and a write under way is not it.
    const uint32_t state = d.ring_state.load(std::memory_order_relaxed);
    d.ring_state.store(((state >> kRingGenerationShift) + 1) << kRingGenerationShift,
                       std::memory_order_release);
  }
  return AUDIO_OK;
}

int32_t LinuxSoundBuffer::GetCurrentPosition(uint32_t* play, uint32_t* write) {
  if (!voice_) {
    if (play) *play = 0;
    if (write) *write = 0;
    return AUDIO_OK;
  }
  SampleData& d = *voice_->data;
  Guard lock(d.mutex);
  const VoiceState& s = voice_->state;
  const uint32_t align = d.layout.block_align;
  if (play) {
    // Blocks the mixer held the voice still for, while this mutex was busy, count as heard.
    const uint32_t pending = voice_->held_pending.load(std::memory_order_relaxed);
    const uint32_t latency = core_->output->LatencyFrames();
    uint32_t frame = mixer_->PlayFrame(s, d.frames, latency > pending ? latency - pending : 0);
    if (s.playing && d.frames != 0) {
      // The cursor of a playing buffer never moves back: the output's latency is estimated
      // as blocks come and can grow between two readings (a late block, the end of a
      // hold). A ring's feeder refills the half this cursor has left, and would write over
      // the half the mixer is reading; a player that waits for the cursor to drop would
      // take the step back for the end of the sound.
      const uint64_t behind = (static_cast<uint64_t>(s.frame) + d.frames - frame) % d.frames;
      const uint64_t heard = s.since_start > behind ? s.since_start - behind : 0;
      if (heard >= heard_mark_) {
        heard_mark_ = heard;
      } else {
        const uint64_t back = (s.since_start - heard_mark_) % d.frames;
        frame = static_cast<uint32_t>((s.frame + d.frames - back) % d.frames);
      }
    }
    *play = frame * align;
  }
  if (write) {
    const uint64_t ahead = s.playing ? VoiceReach(s) : 0;
    *write = static_cast<uint32_t>((s.frame + ahead) % d.frames) * align;
  }
  return AUDIO_OK;
}

int32_t LinuxSoundBuffer::GetFormat(WaveFormat* format, uint32_t bytes, uint32_t* written) {
  WaveFormatExtensible record{};
  uint32_t size = sizeof(WaveFormat);
  if (voice_) {
    record = voice_->data->layout.record;
    size = voice_->data->layout.record_bytes;
  } else {
    // The primary buffer describes the output: float stereo at the mixer's rate.
    record.Format = WaveFormatOf(WAVE_FORMAT_IEEE_FLOAT, 2, mixer_->rate(), 32);
  }
  if (!format) {
    if (!written) return AUDIO_ERR_INVALID;
    *written = size;
    return AUDIO_OK;
  }
  const uint32_t copied = std::min(bytes, size);
  std::memcpy(format, &record, copied);
  if (written) *written = copied;
  return AUDIO_OK;
}

int32_t LinuxSoundBuffer::GetFrequency(uint32_t* hz) {
  if (!hz) return AUDIO_ERR_INVALID;
  if (!voice_) {
    *hz = mixer_->rate();
    return AUDIO_OK;
  }
  Guard lock(voice_->data->mutex);
  *hz = voice_->state.frequency;
  return AUDIO_OK;
}

int32_t LinuxSoundBuffer::SetFrequency(uint32_t hz) {
  if (!voice_) return AUDIO_ERR_INVALID;
  if (hz == 0) hz = voice_->data->layout.rate;  // 0 restores the format's own rate
  if (hz < AUDIO_MIN_FREQUENCY || hz > AUDIO_MAX_FREQUENCY) return AUDIO_ERR_INVALID;
  return ChangeConversion(hz, std::nullopt);
}

int32_t LinuxSoundBuffer::SetConversion(uint32_t conversion) {
  if (!voice_) return AUDIO_ERR_INVALID;
  if (conversion != AUDIO_CONVERSION_HIGH && conversion != AUDIO_CONVERSION_FAST) {
    return AUDIO_ERR_INVALID;
  }
  return ChangeConversion(std::nullopt, conversion == AUDIO_CONVERSION_FAST
                                            ? ResampleQuality::Fast
                                            : ResampleQuality::High);
}

int32_t LinuxSoundBuffer::ChangeConversion(std::optional<uint32_t> new_hz,
                                           std::optional<ResampleQuality> new_quality) {
  SampleData& d = *voice_->data;
  const uint32_t ramp = VoiceRampFrames(mixer_->rate());
  std::shared_ptr<Voice> fade;
  std::shared_ptr<const ResampleKernel> replaced;
  for (bool done = false; !done;) {
    uint32_t hz;
    ResampleQuality quality;
    {
      Guard lock(d.mutex);
      hz = new_hz.value_or(voice_->state.frequency);
      quality = new_quality.value_or(voice_->state.quality);
    }
    // The kernel is found (or built) before the mutex is taken, off the audio thread.
    std::shared_ptr<const ResampleKernel> kernel;
    if (hz != mixer_->rate()) kernel = mixer_->kernels()->Get(hz, mixer_->rate(), quality);
    VoiceFadeSpare spare = VoiceFadeReserve(*voice_, ramp);
    Guard lock(d.mutex);
    VoiceState& state = voice_->state;
    // The half of the change not asked for here stands as it did; when another thread
    // changed it meanwhile, the kernel is fetched again for what it set.
    if (new_hz.value_or(state.frequency) != hz || new_quality.value_or(state.quality) != quality) {
      continue;
    }
    // A sounding voice crossfades from its old conversion to the new one.
    if (state.frequency != hz || state.kernel != kernel) fade = VoiceFadeOut(*voice_, ramp, &spare);
    replaced = state.kernel;
    state.quality = quality;
    VoiceSetFrequency(&state, hz, mixer_->rate(), mixer_->kernels(), std::move(kernel));
    if (fade) VoiceFadeIn(&state, ramp);
    VoiceEdited(voice_.get(), kVoiceEditRate);
    if (replaced == state.kernel) {
      replaced.reset();
    } else {
      // Counted before the old kernel is retired: the mixer's copy borrows it.
      voice_->kernel_epoch.fetch_add(1, std::memory_order_seq_cst);
    }
    done = true;
  }
  // The mixer may still be reading the old kernel through this block.
  mixer_->RetireKernel(std::move(replaced));
  mixer_->AddFade(fade);
  return AUDIO_OK;
}

int32_t LinuxSoundBuffer::GetPan(int32_t* pan) {
  if (!pan) return AUDIO_ERR_INVALID;
  if (!voice_) {
    *pan = 0;
    return AUDIO_OK;
  }
  Guard lock(voice_->data->mutex);
  *pan = voice_->state.pan;
  return AUDIO_OK;
}

int32_t LinuxSoundBuffer::SetPan(int32_t pan) {
  if (!voice_ || pan < AUDIO_PAN_LEFT || pan > AUDIO_PAN_RIGHT) return AUDIO_ERR_INVALID;
  Guard lock(voice_->data->mutex);
  voice_->state.pan = pan;
  VoiceApplyLevels(&voice_->state, voice_->state.playing ? VoiceRampFrames(mixer_->rate()) : 0);
  VoiceEdited(voice_.get(), kVoiceEditLevels);
  return AUDIO_OK;
}

int32_t LinuxSoundBuffer::GetVolume(int32_t* volume) {
  if (!volume) return AUDIO_ERR_INVALID;
  if (!voice_) {
    *volume = 0;
    return AUDIO_OK;
  }
  Guard lock(voice_->data->mutex);
  *volume = voice_->state.volume;
  return AUDIO_OK;
}

int32_t LinuxSoundBuffer::SetVolume(int32_t volume) {
  if (volume < AUDIO_VOLUME_MIN || volume > AUDIO_VOLUME_MAX) return AUDIO_ERR_INVALID;
  if (!voice_) {
    // The primary buffer's volume is that of the whole mix.
    mixer_->SetMasterGain(volume <= AUDIO_VOLUME_MIN ? 0.0f
                                                     : static_cast<float>(std::pow(
                                                           10.0, volume / 2000.0)));
    return AUDIO_OK;
  }
  Guard lock(voice_->data->mutex);
  voice_->state.stop_after_ramp = false;
  voice_->state.volume = volume;
  VoiceApplyLevels(&voice_->state, voice_->state.playing ? VoiceRampFrames(mixer_->rate()) : 0);
  VoiceEdited(voice_.get(), kVoiceEditLevels);
  return AUDIO_OK;
}

int32_t LinuxSoundBuffer::GetStatus(uint32_t* status) {
  if (!status) return AUDIO_ERR_INVALID;
  *status = 0;
  if (!voice_) return AUDIO_OK;
  Guard lock(voice_->data->mutex);
  if (voice_->state.playing) {
    *status = AUDIO_STATUS_PLAYING | (voice_->state.looping ? AUDIO_STATUS_LOOPING : 0);
  }
  if (voice_->state.armed) *status |= AUDIO_STATUS_ARMED;
  return AUDIO_OK;
}

uint32_t LinuxSoundBuffer::Release() {
  const uint32_t left = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left != 0) return left;
  if (voice_) {
    const uint32_t fade_frames = VoiceFadeFrames(mixer_->rate());
    VoiceFadeSpare spare = VoiceFadeReserve(*voice_, fade_frames);
    std::shared_ptr<Voice> fade;
    {
      Guard lock(voice_->data->mutex);
      fade = VoiceFadeOut(*voice_, fade_frames, &spare);
      voice_->state.released = true;
      voice_->state.playing = false;
      voice_->playing_hint.store(false, std::memory_order_relaxed);
      voice_->state.armed = false;
      voice_->armed_hint.store(false, std::memory_order_relaxed);
      VoiceEdited(voice_.get(), kVoiceEditPlay);
    }
    mixer_->RemoveVoice(voice_.get());
    mixer_->AddFade(fade);
  }
  delete this;
  return 0;
}

int32_t LinuxSoundBuffer::SetVolumeOver(int32_t volume, uint32_t frames, bool stop) {
  if (!voice_ || volume < AUDIO_VOLUME_MIN || volume > AUDIO_VOLUME_MAX) return AUDIO_ERR_INVALID;
  Guard lock(voice_->data->mutex);
  VoiceState& s = voice_->state;
  s.volume = volume;
  // A stopped buffer takes the level at once; a fade of no length ends at once too.
  const uint32_t ramp = s.playing ? frames : 0;
  VoiceApplyLevels(&s, ramp);
  s.stop_after_ramp = false;
  uint32_t edits = kVoiceEditLevels;
  if (stop && s.playing) {
    if (s.ramp_left == 0) {
      VoiceStopAtEnd(&s, voice_.get());
      edits |= kVoiceEditPosition;
    } else {
      s.stop_after_ramp = true;
    }
  }
  VoiceEdited(voice_.get(), edits);
  return AUDIO_OK;
}

uint32_t LinuxSoundBuffer::OutputRate() { return mixer_->rate(); }

int32_t LinuxSoundBuffer::SetReadyBytes(uint32_t bytes) {
  if (!voice_) return AUDIO_ERR_INVALID;
  SampleData& d = *voice_->data;
  const uint32_t frames = bytes >= d.bytes ? UINT32_MAX : bytes / d.layout.block_align;
  d.ready_frames.store(frames, std::memory_order_release);
  d.ready_frames.notify_all();  // a Lock waiting for the whole buffer
  return AUDIO_OK;
}

int32_t LinuxSoundBuffer::MakeRing() {
  if (!voice_) return AUDIO_ERR_INVALID;
  SampleData& d = *voice_->data;
  Guard lock(d.mutex);
  // Two halves of whole frames, each long enough for the longest filter to read within the
  // half it stands in and the next one.
  if (d.frames % 2 != 0 || d.frames / 2 < kMaxTaps + 64 ||
      d.ready_frames.load(std::memory_order_acquire) < d.frames) {
    return AUDIO_ERR_INVALID;
  }
  if (d.ring) return AUDIO_OK;
  d.ring_half_frames = d.frames / 2;
  d.ring_state.store(0, std::memory_order_release);  // nothing written yet
  voice_->state.ring_half = 0;
  VoiceEdited(voice_.get(), kVoiceEditPosition);
  d.ring = true;
  ring_ = true;
  return AUDIO_OK;
}

int32_t LinuxSoundBuffer::SetRingEnd(uint32_t byte_offset) {
  if (!voice_) return AUDIO_ERR_INVALID;
  SampleData& d = *voice_->data;
  Guard lock(d.mutex);
  if (!d.ring || byte_offset >= d.bytes) return AUDIO_ERR_INVALID;
  voice_->state.stop_at = byte_offset / d.layout.block_align;
  VoiceEdited(voice_.get(), kVoiceEditMark);
  return AUDIO_OK;
}

int32_t LinuxSoundBuffer::PlayAfter(AudioBuffer* after, uint32_t flags) {
  if (!voice_ || after == nullptr || after == this) return AUDIO_ERR_INVALID;
  // Every buffer of this device is one of ours; one of another device plays in another mix.
  LinuxSoundBuffer* other = static_cast<LinuxSoundBuffer*>(after);
  if (!other->voice_ || other->mixer_ != mixer_ || other->voice_->data == voice_->data) {
    return AUDIO_ERR_INVALID;
  }
  Voice& first = *other->voice_;
  {
    Guard lock(voice_->data->mutex);
    VoiceState& s = voice_->state;
    if (s.released || s.playing) return AUDIO_ERR_INVALID;
    s.looping = (flags & AUDIO_PLAY_LOOPING) != 0;
    s.stop_after_ramp = false;
    BeginStart();
    s.armed = true;
    voice_->after_serial.store(first.serial, std::memory_order_relaxed);
    voice_->armed_hint.store(true, std::memory_order_relaxed);
    VoiceEdited(voice_.get(), kVoiceEditPosition);
  }
  // Armed first and the other play looked at after, one mutex at a time: if that play ends
  // in between, the mixer has started this one at its end already.
  bool going_on = false;
  {
    Guard lock(first.data->mutex);
    going_on = !first.state.released &&
               (first.state.playing || (flags & AUDIO_PLAY_AFTER_STOPPED) != 0);
  }
  if (going_on) return AUDIO_OK;
  Guard lock(voice_->data->mutex);
  if (!voice_->state.armed) return AUDIO_OK;  // started at that end
  voice_->state.armed = false;
  voice_->armed_hint.store(false, std::memory_order_relaxed);
  VoiceEdited(voice_.get(), kVoiceEditPlay);
  return AUDIO_ERR_NOT_PLAYING;
}
