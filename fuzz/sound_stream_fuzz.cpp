// SoundLoadMemory over arbitrary bytes as a streamed sound. A sound that loads is decoded
// to its end through the ring refills the feeder uses, then rewound, played for a moment
// with its feeder thread running, and freed (which waits for the feeder).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_common.h"
#include "sound/sound_system.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::StartEngine();
  if (size > 1 << 20) return 0;
  std::vector<uint8_t> image(data, data + size);
  if (size < 4 || std::memcmp(data, "RIFF", 4) != 0) fuzzing::RepairOggChecksums(image);
  constexpr ObjectId kId = 2;
  if (SoundLoadMemory(kId, image.data(), static_cast<uint32_t>(image.size()), LOAD_STREAM) != 0) {
    SoundSlot* slot = static_cast<SoundSlot*>(ObjectTableLookup(SoundTable, kId));
    if (slot != nullptr && slot->stream != nullptr) {
      // No feeder runs yet, so the ring and the decoder are ours. A ring half holds at
      // least a few frames of audio; a stream that never ends (looped decodes) is cut off.
      const uint32_t half = slot->stream_buffer_bytes / 2;
      for (int refill = 0; refill < 256; ++refill) {
        if (StreamRefill(slot, (refill & 1) ? half : 0) == 0) break;
      }
    }
    SoundPlay(kId, 0);
    fuzzing::Render(2048);
    SoundGetPosition(kId, SOUND_POSITION_FRAMES);
    SoundStop(kId);
    SoundPlay(kId, SOUND_PLAY_LOOP);
    fuzzing::Render(256);
  }
  SoundFree(kId);
  return 0;
}
