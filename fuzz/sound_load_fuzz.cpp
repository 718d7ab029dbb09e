// SoundLoadMemory over arbitrary bytes as a static sound: the RIFF/WAVE walk, the device's
// handling of whatever format record the image carries, and whole decodes of Ogg Vorbis
// images. A sound that loads is played for a moment through the stepping mixer and freed.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_common.h"
#include "sound/sound_system.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::StartEngine();
  if (size > 1 << 20) return 0;
  // An image of exactly the input's size, so that any read past it is caught.
  std::vector<uint8_t> image(data, data + size);
  if (size < 4 || std::memcmp(data, "RIFF", 4) != 0) fuzzing::RepairOggChecksums(image);
  constexpr ObjectId kId = 1;
  if (SoundLoadMemory(kId, image.data(), static_cast<uint32_t>(image.size()), 0) != 0) {
    SoundPlay(kId, 0);
    fuzzing::Render(512);
    SoundGetPosition(kId, SOUND_POSITION_MS);
    SoundPlay(kId, SOUND_PLAY_INSTANCE | SOUND_PLAY_LOOP, 50);
    fuzzing::Render(512);
  }
  SoundFree(kId);
  return 0;
}
