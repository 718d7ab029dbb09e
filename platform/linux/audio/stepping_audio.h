#pragma once
// Linux only: chooses the output of new audio devices, and drives the software mixer
// without a sound card.
//
// After LinuxAudioUseStepping(rate), every audio device that the audio library creates
// (AudioLibraryLoad / AudioLibraryEntry / the creation entry) is a stepping device: it
// opens no output, and its mixer advances only when LinuxAudioStep is called. This makes
// playback deterministic for tests of the device and of the sound engine:
//
//   LinuxAudioUseStepping(48000);
//   SoundSystemInit();                  // the device it makes is a stepping device
//   ... load and play sounds ...
//   std::vector<float> out(2 * 480);
//   LinuxAudioStep(out.data(), 480);    // 10 ms of interleaved float stereo
//
// Positions reported by the buffers of a stepping device are exactly what has been
// rendered (no output latency).
#include <cstdint>

// Makes the devices created from now on stepping devices at `output_rate` Hz
// (8000 to 192000; anything else selects 48000). Call before the device is created.
void LinuxAudioUseStepping(uint32_t output_rate);
// Makes the devices created from now on open the real output through SDL again (the
// default).
void LinuxAudioUseOutput();
// Makes the devices created from now on play to the null output at `output_rate` Hz (the
// same range): mixed in real time and thrown away, no sound card needed.
void LinuxAudioUseNull(uint32_t output_rate);

// Renders `frames` frames of interleaved float stereo (2 * frames floats) from the
// stepping device created most recently, advancing every playing buffer as the real
// output would. Returns false and writes silence when no stepping device exists (never
// created, or released). While its output is lost it writes silence and moves nothing.
bool LinuxAudioStep(float* out, uint32_t frames);
// A fault on command: the output of the stepping device created most recently goes away
// (Lose), as a sound card does when its server dies, or comes back (Recover). While it is
// lost every voice holds the frame it stands at and the steps render nothing; after the
// return the mix goes on from exactly there. The device counts each change as a real
// output's loss and return (AudioDevice::OutputChanges). False when there is no such
// device, or the output already stands so.
bool LinuxAudioStepLoseOutput();
bool LinuxAudioStepRecoverOutput();
// Makes the stepping device created most recently report `frames` frames of output still
// ahead of the listener, as a real output does with blocks queued (0 at first): positions
// then stand that far behind what has been rendered. A real output's figure moves as
// blocks come and go; a test may change it between any two steps. False when there is no
// such device.
bool LinuxAudioStepSetLatency(uint32_t frames);
// Makes the stepping device created most recently render as an output with a clock does
// (true) or as one without (false, how it starts): with a clock, a voice whose data is not
// there yet when a block is rendered holds still, silent, for the block, as on a sound
// card; without one, the block waits for the data.
void LinuxAudioStepLikeAClock(bool clock);
// The output rate of the stepping device created most recently, 0 when there is none.
uint32_t LinuxAudioStepRate();
// True while voices stopped or released on the stepping device created most recently are
// still fading out (a few milliseconds of output), so still to be heard in the next steps.
bool LinuxAudioStepFadesPending();
