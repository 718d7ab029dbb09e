#pragma once
// The engine's AudioBuffer over one DirectSound buffer (made in audio_library.cpp): a
// buffer the system takes away (DSERR_BUFFERLOST) is restored, filled again with what was
// written into it, and put back where it stood.
// The engine's records come first: the system's audio headers name WAVE_FORMAT_PCM too.
#include "sound/audio_device.h"

#include <windows.h>
#include <mmsystem.h>
#include <dsound.h>

#include <cstdint>

// Adapts `buffer`, of `bytes` bytes in frames of `frame_bytes`, taking over the caller's
// reference on it. Null, with `buffer` released, when memory runs out.
AudioBuffer* AdaptSoundBuffer(IDirectSoundBuffer* buffer, uint32_t bytes, uint32_t frame_bytes);
