#pragma once
// Where the device's mix goes: one small interface, with one file per output.
//   output_sdl.cpp       the sound card, through SDL (PipeWire, PulseAudio, ALSA, ...)
//   output_stepping.cpp  no clock at all: a test renders blocks by hand (stepping_audio.h)
//   output_null.cpp      a real-time clock that mixes and discards (no sound card needed)
// The device creates the mixer at the output's rate and starts the output with it; from
// then on the output alone calls SoftwareMixer::Render (one call at a time), until Close.
#include <cstdint>
#include <memory>
#include "mixer/software_mixer.h"
#include "platform/audio_library.h"

class AudioOutput {
 public:
  virtual ~AudioOutput() = default;

  // Frames per second the output plays, fixed once it is open.
  virtual uint32_t rate() const = 0;
  // Starts taking blocks from `mixer`. Called once.
  virtual void Start(std::shared_ptr<SoftwareMixer> mixer) = 0;
  // How far the listener is behind the mix at this moment, in output frames: frames the
  // mixer has rendered that have not been heard yet. Any thread; 0 once closed.
  virtual uint32_t LatencyFrames() const = 0;
  // True when blocks are taken at the pace of a clock, as a listener hears them; false
  // when they are taken as fast as they are mixed (no one listens as they come). The
  // device sets the mixer's wait for sample data still being filled from it
  // (SoftwareMixer::WaitForData). Fixed once the output is open.
  virtual bool RealTime() const = 0;
  // Lets every block already mixed be played, then stops taking blocks. Later calls do
  // nothing. Any thread.
  virtual void Close() = 0;
  // How many times the output has gone away or come back since it was opened: even
  // while it plays, odd while it is lost. While lost, the mixer is not run at all, so
  // every voice holds the frame it stands at; once an output accepts again, the mix goes
  // on from there. Any thread.
  virtual uint32_t Changes() const { return 0; }
};

// The outputs. Each returns null when it cannot open; none prints anything.
// The SDL output opens the output SDL lists under `name` (null: the default, followed as
// it changes); a name SDL does not list opens nothing.
std::shared_ptr<AudioOutput> AudioOutputOpenSdl(const char* name = nullptr);
// SDL's outputs (AudioLibraryListOutputs).
int32_t AudioOutputListSdl(AudioOutputList* list);
std::shared_ptr<AudioOutput> AudioOutputOpenStepping(uint32_t rate);
std::shared_ptr<AudioOutput> AudioOutputOpenNull(uint32_t rate);
