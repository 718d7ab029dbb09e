#pragma once
// One playing voice of the software mixer: its sample data, which duplicates share,
// and its own cursor, rate and levels.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include "mixer/sample_format.h"
#include "mixer/resample_kernel.h"

// Sample bytes come from calloc: fresh large blocks are then zero without being touched.
struct SampleBytesFree {
  void operator()(uint8_t* bytes) const { std::free(bytes); }
};

// The sample bytes of a buffer and of all its duplicates.
struct SampleData {
  SampleLayout layout;
  uint32_t bytes = 0;
  uint32_t frames = 0;
  std::unique_ptr<uint8_t[], SampleBytesFree> data;
  // Guards the state of every voice over this data. Lock and Unlock pass through it,
  // so bytes written between them are ordered before the mixer's next read.
  std::mutex mutex;
  // Frames from the start that hold their final data, for a buffer that is filled while
  // it may already play (a long sound decoded behind its playback); UINT32_MAX once the
  // whole buffer does, which is how every other buffer starts. Only grows; stored with
  // release after the bytes are written, so a reader that loads it with acquire may read
  // that many frames without the mutex of the writer.
  std::atomic<uint32_t> ready_frames{UINT32_MAX};
  // A ring that one writer refills half by half while it plays in a loop (a streamed
  // sound): a half is played only once it has been written since playback last moved
  // through it, and a half being written is out of playback (the buffer's Lock clears its
  // bit below, with the mutex held, and its Unlock sets it). Set once, under the mutex,
  // before it plays.
  bool ring = false;
  uint32_t ring_half_frames = 0;
  // Bit h (h = 0, 1): half h holds data written since playback last moved through it
  // ("fresh"); the bits above count the moves of the cursor that made every half wait for new
  // data, so that a write begun before a move is not taken as one made after it. Cleared
  // only with the mutex held (a Lock, a move, the mixer moving on); set by the writer's Unlock,
  // with release, so that playback that loads it with acquire reads what was written.
  std::atomic<uint32_t> ring_state{0};
  // Of a ring: mixes of it under way without the mutex (the mixer plays a voice's copy
  // while another thread holds the mutex). A writer that has taken halves out of playback
  // waits for them to end before it writes: a mix that began before may still read them.
  std::atomic<uint32_t> unlocked_reads{0};
  // Of a ring: false until playback wraps from its end to its start after a new position:
  // until then the filter's reach before frame 0 reads silence, not the second half.
  // Set by the mixing loops as they wrap (for any looping data), cleared by a move of the
  // cursor; atomic, as the mixer may wrap a voice while another thread holds the mutex.
  std::atomic<bool> ring_wrapped{false};
};

constexpr uint32_t kRingFreshBits = 3;
constexpr uint32_t kRingGenerationShift = 2;
// The fresh bit of the ring half holding frame `frame` (taken around the ring).
inline uint32_t SampleRingHalfBit(const SampleData& d, int64_t frame) {
  const int64_t frames = 2 * static_cast<int64_t>(d.ring_half_frames);
  const int64_t at = ((frame % frames) + frames) % frames;
  return at < static_cast<int64_t>(d.ring_half_frames) ? 1u : 2u;
}

// Guarded by data->mutex.
constexpr uint32_t kVoiceNoMark = UINT32_MAX;

struct VoiceState {
  bool playing = false;
  bool looping = false;
  bool released = false;
  uint32_t frame = 0;     // next input frame to mix, below data->frames
  uint64_t phase = 0;     // fraction of a frame beyond `frame`, in units of 1/step.den
  ResampleStep step{1, 0, 1, true};
  uint32_t frequency = 0;
  // The conversion's setting, which picks the kernel for any rate the voice takes.
  ResampleQuality quality = ResampleQuality::High;
  int32_t volume = 0;
  int32_t pan = 0;
  float gain_left = 1.0f;
  float gain_right = 1.0f;
  // Null when the voice plays at the output rate: its frames are copied as they are.
  std::shared_ptr<const ResampleKernel> kernel;
  // A change of level in progress: the gains move in a straight line from ramp_from_* to
  // gain_* over ramp_length output frames, of which ramp_left are still to come.
  float ramp_from_left = 0.0f;
  float ramp_from_right = 0.0f;
  uint32_t ramp_left = 0;
  uint32_t ramp_length = 0;
  // A copy left to fade out by a stop, a release or a change of frequency: it plays until
  // its ramp reaches silence, then it stops and the mixer drops it.
  bool fading_out = false;
  // Set by a fade that ends in a stop: when the ramp in progress ends, the voice stops
  // (cursor back to its start), as a stop at that moment would.
  bool stop_after_ramp = false;
  uint32_t last_advance = 0;  // input frames the last mixed block moved through
  // Input frames moved through since Play or SetCurrentPosition: the cursor never
  // reports a place before where playback began.
  uint64_t since_start = 0;
  // Output frames rendered since the voice last moved (held still while its data was not
  // there): the listener has heard that much more of what it mixed.
  uint32_t held_frames = 0;
  // Of a ring (SampleData::ring): the fresh bit of the half the filter's first input frame
  // stood in when the voice last moved, 0 when not known yet.
  uint32_t ring_half = 0;
  // Of a looping voice over a ring: the frame where the sound's data ends, once its writer
  // has written it (kVoiceNoMark before): the voice stops when its position next reaches
  // it, and its cursor stays there (VoiceStopAtMark).
  uint32_t stop_at = kVoiceNoMark;
  // Output frames of the last VoiceMix during which the voice sounded: all of them, or
  // those before it stopped by itself.
  uint32_t mixed_frames = 0;
  // Armed to start where the play of another voice ends (Voice::after_serial): the mixer
  // starts it at the output frame after that voice's last one.
  bool armed = false;
};

// A number no other voice of the process has (never 0).
uint64_t VoiceNextSerial();

struct Voice {
  std::shared_ptr<SampleData> data;
  VoiceState state;
  // Mirrors state.playing for the mixer's quick skip of idle voices.
  std::atomic<bool> playing_hint{false};
  // Where the voice stands in the mixer's list, so that removal needs no search. Set before
  // the voice enters the list and fixed while it is there.
  size_t mixer_slot = 0;
  // Names the voice for voices armed behind it, without keeping it (or its data) alive.
  const uint64_t serial = VoiceNextSerial();
  // Of an armed voice (state.armed): the serial of the voice whose end starts it. Written
  // with data->mutex held; atomic so that the mixer may look at it before it tries the
  // mutex. armed_hint mirrors state.armed for the mixer's quick skip.
  std::atomic<uint64_t> after_serial{0};
  std::atomic<bool> armed_hint{false};
  // Where the voice ended by itself in the piece the mixer renders (ended_piece), in output
  // frames from the piece's start. The mixer's thread only.
  uint64_t ended_piece = 0;
  uint32_t ended_at = 0;
  // Output frames during which the mixer held the voice still because another thread held
  // data->mutex as the block was mixed (the mixer never waits for it): added by the mixer
  // without the mutex, and taken into state.held_frames by its next block.
  std::atomic<uint32_t> held_pending{0};
  // Of an armed voice whose mutex was busy when the play it follows ended, and that the
  // mixer could not start from its own copy: that play's serial (0 when no start is owed).
  // It starts at the beginning of a later piece, if it is still armed behind the same play.
  // The mixer's thread only.
  uint64_t start_owed = 0;

  // The mixer's own copy of the voice, which it mixes (made by the mixer's list when the
  // voice joins it; its data is the voice's). Whenever the mixer holds data->mutex it first
  // takes the changes made to `state` since it last did (VoiceTakeEdits) and afterwards
  // puts back where playback stands (VoicePublishMixed); when another thread holds the
  // mutex it mixes the copy as it stands, and the changes reach it with a later block.
  std::unique_ptr<Voice> mixed;
  // What other threads changed in `state` since the mixer last took it (kVoiceEdit*).
  // Guarded by data->mutex.
  uint32_t edits = 0;
  // Counts replacements of state.kernel (changed with data->mutex held, before the old
  // kernel is retired): the copy borrows its kernel, and is not mixed without the mutex
  // once the kernel it borrowed may be gone.
  std::atomic<uint64_t> kernel_epoch{0};
  // The mixer's thread only: the copy has been taken from `state` at least once; blocks
  // mixed from it without the mutex since then; the kernel_epoch it was taken at.
  bool mixed_taken = false;
  uint32_t mixed_ahead = 0;
  uint64_t mixed_epoch = 0;
};

// What a change of a voice's state touched, for the mixer to take into its copy when it
// has mixed on from it meanwhile (Voice::edits).
enum : uint32_t {
  kVoiceEditLevels = 1u << 0,    // volume, pan and their ramp; a fade that stops
  kVoiceEditRate = 1u << 1,      // frequency, conversion, and the fade-in that follows
  kVoiceEditPlay = 1u << 2,      // played, stopped or released; looping
  kVoiceEditMark = 1u << 3,      // a ring's stop mark
  kVoiceEditPosition = 1u << 4,  // anything else: the copy is taken as `state` stands
};
// Records a change of voice->state of the given kinds. Call with data->mutex held.
inline void VoiceEdited(Voice* voice, uint32_t kinds) { voice->edits |= kinds; }
// The mixer's side of the copy (Voice::mixed), with data->mutex held: VoiceTakeEdits brings
// the copy up to the changes made to `state` (all of `state` when the copy has not moved on
// without the mutex since it was last taken); VoicePublishMixed puts back into `state`
// what mixing changed (the cursor, the ramps, whether it plays) and the hints.
void VoiceTakeEdits(Voice* voice);
void VoicePublishMixed(Voice* voice);

// Working memory of one mix, sized for the largest block of input one chunk needs.
struct MixScratch {
  static constexpr uint32_t kChunk = 256;  // output frames per inner step
  explicit MixScratch(uint32_t output_rate);
  uint32_t capacity;  // input frames per plane
  float* left;        // the planes, each aligned to 64 bytes (kResampleAlign floats)
  float* right;
  std::unique_ptr<float[]> left_storage, right_storage;
  std::unique_ptr<float[]> ramp;  // one chunk of interleaved stereo, mixed at unity gain
};

// Output frames over which a playing voice moves to new levels or crossfades to a new
// frequency (5 ms), and over which a stopped or released voice fades out (2.5 ms).
uint32_t VoiceRampFrames(uint32_t output_rate);
uint32_t VoiceFadeFrames(uint32_t output_rate);

// Levels in hundredths of a decibel to linear gains: the volume applies to both sides,
// the pan attenuates only the far side; -10000 is silence. With `ramp_frames` non-zero
// (a playing voice) the gains move there from where they stand over that many output
// frames; a voice that is not changed is mixed exactly as before.
void VoiceApplyLevels(VoiceState* state, uint32_t ramp_frames = 0);
// Memory for a fading copy, made before data->mutex is taken, so that nothing is allocated
// while it is held (the mixer takes it too): room for what a fade of the voice as it stands
// reads. Empty when the voice is not sounding.
struct VoiceFadeSpare {
  std::shared_ptr<Voice> voice;
  std::shared_ptr<SampleData> data;
  uint32_t capacity = 0;  // frames
};
// Holds data->mutex only to read what the copy needs: call without it.
VoiceFadeSpare VoiceFadeReserve(const Voice& voice, uint32_t frames);
// A copy of a sounding voice that fades from its present levels to silence over `frames`
// output frames and then stops, for the mixer to play in its place after a stop, a release
// or a change of frequency. Null when the voice is not sounding. Made in `spare` when it is
// large enough (the voice may have changed since it was reserved; else it is allocated
// here). Call with data->mutex held.
std::shared_ptr<Voice> VoiceFadeOut(const Voice& voice, uint32_t frames,
                                    VoiceFadeSpare* spare = nullptr);
// Brings a voice in from silence to its levels over `frames` output frames: the other half
// of a crossfade with VoiceFadeOut.
void VoiceFadeIn(VoiceState* state, uint32_t frames);
// Sets the playback rate and picks the conversion (of the voice's quality); the phase
// carries over. `ready`, when given, is the kernel already fetched for this rate and
// quality (so none is built here).
void VoiceSetFrequency(VoiceState* state, uint32_t frequency, uint32_t output_rate,
                       ResampleKernelCache* kernels,
                       std::shared_ptr<const ResampleKernel> ready = nullptr);
// The phase of a voice at step `from` carried over to step `to` (the same fraction of a
// frame, below to.den).
uint64_t VoiceCarryPhase(uint64_t phase, const ResampleStep& from, const ResampleStep& to);
// Input frames the filter reads before the position (0 without conversion).
uint32_t VoiceReach(const VoiceState& state);
// True when mixing the next `out_frames` output frames of the voice reads only frames
// that are ready (SampleData::ready_frames). With `loop_reach` false, the filter's reach
// before the start of a looping voice does not count: it then reads silence instead of
// the buffer's end that is not ready yet (VoiceSampleRead). Call with data->mutex held.
bool VoiceInputReady(const Voice& voice, uint32_t out_frames, bool loop_reach);
// SampleRead over the voice's data, except that frames before the start of a loop read
// as silence while the buffer's end is not ready.
void VoiceSampleRead(const SampleData& data, int64_t first, uint32_t count, bool looping,
                     float* left, float* right);

// Of a voice over a ring (SampleData::ring): the input frames it may read now, [*first,
// *end), counted from the start of the buffer and going on around it (so *first may be
// below 0 and *end beyond the buffer's end): from the filter's first frame to the end of
// the fresh halves that follow it without a break. Empty when the half it stands in is
// not fresh. Call with data->mutex held.
void VoiceRingReadable(const Voice& voice, int64_t* first, int64_t* end);
// Output frames, at most `out_frames`, that the voice can mix now reading only what
// VoiceRingReadable allows, and without its position reaching a half that is not fresh.
uint32_t VoiceRingMixable(const Voice& voice, uint32_t out_frames);
// After mixing: a half that the filter's first frame has left is no longer fresh.
void VoiceRingMoved(Voice* voice);

// The same frames added to `left` and `right` with gains (SampleAdd).
void VoiceSampleAdd(const SampleData& data, int64_t first, uint32_t count, bool looping,
                    float gain_left, float gain_right, float* left, float* right);

// Ends a non-looping voice that reached its last frame: stopped, cursor back to 0,
// phase cleared. Call with data->mutex held (the kernels call it from their loops).
void VoiceStopAtEnd(VoiceState* state, Voice* voice);
// Input frames a looping voice moves through before it reaches its stop mark
// (VoiceState::stop_at); UINT64_MAX when it has none or does not loop.
uint64_t VoiceFramesToMark(const SampleData& data, const VoiceState& state);
// Ends a looping voice that reached its stop mark: stopped, its cursor on the mark.
void VoiceStopAtMark(VoiceState* state, Voice* voice);

// Adds `frames` frames of the voice to interleaved stereo `out`, advancing it; stops
// a non-looping voice at its end (cursor back to 0) and a ring's voice at its stop mark.
// Sets state.mixed_frames. Call with data->mutex held.
// Returns true when the voice played during the block.
bool VoiceMix(Voice* voice, float* out, uint32_t frames, MixScratch* scratch);
