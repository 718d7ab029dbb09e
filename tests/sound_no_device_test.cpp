// The sound engine on a machine where the audio device cannot be opened: init reports
// failure, and loads fail without creating anything.
#include <gtest/gtest.h>

#include <cstdlib>

#include "decoders/ogg_decoder.h"
#include "platform/heap.h"
#include "runtime/private_heap.h"
#include "sound/sound_system.h"
#include "tools/testdata/testdata.h"

namespace {

// Counts the sounds the table holds by resetting its iteration and stepping until ObjectTableNext
// returns null.
int LiveSounds() {
  int count = 0;
  ObjectId id = 0;
  ObjectTableResetIteration(SoundTable);
  while (ObjectTableNext(SoundTable, &id) != nullptr) ++count;
  return count;
}

TEST(SoundWithoutDevice, InitFailsAndNothingLoads) {
  // Names an audio driver that cannot exist, so the device open inside SoundSystemInit fails; it
  // must be set before that call.
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  // The heap is created only when absent, so an existing one is kept.
  if (PrivateHeap == nullptr) PrivateHeap = PlatformHeapCreate(4096, 0);
  EXPECT_EQ(SoundSystemInit(), nullptr);
  ASSERT_NE(SoundTable, nullptr);
  EXPECT_EQ(sound_device, nullptr);
  EXPECT_NE(sound_library, nullptr);  // loaded, and left loaded
  EXPECT_EQ(sound_system_state, SoundSystemState::TableOnly);
  // Init fills the volume table even though no device opened.
  EXPECT_EQ(VolumeTable[1], 6000);
  OggDecoderInstall();

  // Kept so the failed loads below can be shown not to grow the table.
  const int32_t slots = SoundTable->slot_count;
  auto wave = testdata::MakeWave16(testdata::Sine(2, 44100, 100, 440.0), 2, 44100);
  auto ogg = testdata::EncodeVorbis(testdata::Sine(2, 44100, 4410, 440.0), 2, 44100);
  const std::string path = testdata::TempPath(".ogg");
  ASSERT_TRUE(testdata::WriteFile(path, ogg));
  // A zero id, a fixed id and OBJECT_ANY are each tried, with in-memory and file loads, plain and
  // streamed.
  for (ObjectId id : {ObjectId{0}, ObjectId{200}, OBJECT_ANY}) {
    EXPECT_EQ(SoundLoadMemory(id, wave.data(), static_cast<uint32_t>(wave.size())), 0);
    EXPECT_EQ(SoundLoadMemory(id, ogg.data(), static_cast<uint32_t>(ogg.size())), 0);
    EXPECT_EQ(SoundLoadMemory(id, ogg.data(), static_cast<uint32_t>(ogg.size()), LOAD_STREAM),
              0);
    EXPECT_EQ(SoundLoadFile(id, path.c_str()), 0);
    EXPECT_EQ(SoundLoadFile(id, path.c_str(), LOAD_STREAM), 0);
  }
  EXPECT_EQ(LiveSounds(), 0);
  EXPECT_EQ(SoundTable->slot_count, slots);
  // With nothing loaded, play reports 0, position -1 and playing 0.
  EXPECT_EQ(SoundPlay(0, 0), 0);
  EXPECT_EQ(SoundGetPosition(0), -1);
  EXPECT_EQ(SoundIsPlaying(0), 0);
  SoundSystemShutdown();
  EXPECT_EQ(sound_system_state, SoundSystemState::Closed);
  std::remove(path.c_str());
}

}  // namespace
