#pragma once
// The voices the mixer benchmarks play: quiet noise, looped, on the stepping device.
#include <cstdint>
#include <cstring>
#include <vector>

#include "sound/audio_device.h"
#include "sound/sound_system.h"

// `samples` samples of quiet noise (so that a sum of hundreds rarely clips), the same
// every time.
inline std::vector<int16_t> QuietNoise(size_t samples) {
  std::vector<int16_t> noise(samples);
  uint32_t seed = 99;
  for (int16_t& v : noise) {
    seed = seed * 1664525u + 1013904223u;
    v = static_cast<int16_t>(static_cast<int32_t>(seed >> 16) / 64 - 512);
  }
  return noise;
}

// Starts `count` looping voices of `pcm` (in `format`) on `device`, each from its own
// place so they are out of step, at -6 dB, converted as `conversion` asks
// (AUDIO_CONVERSION_*). Empty when a buffer cannot be made; the caller releases the
// buffers.
inline std::vector<AudioBuffer*> StartLoopingVoices(AudioDevice* device, const WaveFormat& format,
                                                    const std::vector<int16_t>& pcm, uint32_t count,
                                                    uint32_t conversion = AUDIO_CONVERSION_HIGH) {
  const uint32_t bytes = static_cast<uint32_t>(pcm.size() * sizeof(int16_t));
  const uint32_t frames = bytes / format.nBlockAlign;
  const AudioBufferDesc desc = AudioBufferDescribe(&format, bytes, SOUND_BUFFER_FLAGS);
  std::vector<AudioBuffer*> voices;
  for (uint32_t i = 0; i < count; ++i) {
    AudioBuffer* b = nullptr;
    if (device->CreateSoundBuffer(&desc, &b, nullptr) != AUDIO_OK ||
        b->SetConversion(conversion) != AUDIO_OK) {
      if (b) b->Release();
      for (AudioBuffer* v : voices) v->Release();
      return {};
    }
    void* region = nullptr;
    uint32_t got = 0;
    b->Lock(0, bytes, &region, &got, nullptr, nullptr, 0);
    std::memcpy(region, pcm.data(), got);
    b->Unlock(region, got, nullptr, 0);
    b->SetCurrentPosition(i * 997 % frames * format.nBlockAlign);
    b->SetVolume(-600);
    b->Play(0, 0, AUDIO_PLAY_LOOPING);
    voices.push_back(b);
  }
  return voices;
}
