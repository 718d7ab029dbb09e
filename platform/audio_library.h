#pragma once
// Run-time loading of the audio device library and its creation entry, and the outputs
// a device may be opened on.
#include <string>
#include <vector>

#include "sound/audio_device.h"

struct AudioLibrary;

// Windows: LoadLibraryA(name). Linux: the software mixer layer; fails (null) when
// the audio subsystem cannot be initialised at all.
AudioLibrary* AudioLibraryLoad(const char* name);
// Windows: GetProcAddress(entry), adapted to the AudioDevice interface.
// Linux: the mixer's device creation. Null when the entry is unknown.
AudioDeviceCreateFn AudioLibraryEntry(AudioLibrary* library, const char* entry);
void AudioLibraryFree(AudioLibrary* library);
// Whether a device may stay open after its library is let go, to the end of the process.
// Linux: yes (letting the library go has ended its outputs). Windows: no; a process that
// ends with a DirectSound device still playing crashes on its way out now and then under
// Wine, so the device is released once what it mixed has played.
bool AudioLibraryDeviceMayOutliveIt();

// The outputs the system offers, by name, in its own order; `default_index` is the one it
// plays on by default, or -1 when it does not say (with one output only, that one).
struct AudioOutputList {
  std::vector<std::string> names;
  int default_index = -1;
};
// Lists the outputs, starting the system's audio quietly for the while where nothing has
// started it. Linux: SDL's outputs; AUDIO_ERR_NO_DEVICE when SDL's audio cannot start.
// Windows: AUDIO_ERR_GENERIC (outputs cannot be chosen there). Any thread; it may wait for
// an output being opened on another thread (up to a few seconds, then fails).
int32_t AudioLibraryListOutputs(AudioOutputList* list);
// Names the output that devices created from now on open: one of AudioLibraryListOutputs'
// names, or null for the system's default (which the device then keeps following). A
// device over a name the system does not list fails with AUDIO_ERR_NO_DEVICE and never
// falls back to another output. Windows: AUDIO_ERR_GENERIC for any name but null.
int32_t AudioLibraryUseOutput(const char* name);
