#pragma once
// Run-time loading of the audio device library and its creation entry.
#include "sound/audio_device.h"

struct AudioLibrary;

// Windows: LoadLibraryA(name). Linux: the software mixer layer; fails (null) when
// the audio subsystem cannot be initialised at all.
AudioLibrary* AudioLibraryLoad(const char* name);
// Windows: GetProcAddress(entry), adapted to the AudioDevice interface.
// Linux: the mixer's device creation. Null when the entry is unknown.
AudioDeviceCreateFn AudioLibraryEntry(AudioLibrary* library, const char* entry);
void AudioLibraryFree(AudioLibrary* library);
