// Playback control over a stepping device: plays, instances, volumes, stops and positions.
#include <vector>

#include "tests/support/sound_test_env.h"
#include "tools/testdata/testdata.h"

namespace {

using soundtest::IsPlaying;
using soundtest::PlayCursor;
using soundtest::Render;
using soundtest::Slot;
using soundtest::Volume;

class SoundPlaybackTest : public soundtest::SoundTest {
 protected:
  // Loads a WAVE sound of `frames` frames of 16-bit PCM at 44100 Hz under `id`.
  void LoadWave(ObjectId id, size_t frames, int channels = 2) {
    auto pcm = testdata::Sine(channels, 44100, frames, 440.0);
    auto image = testdata::MakeWave16(pcm, channels, 44100);
    ASSERT_NE(SoundLoadMemory(id, image.data(), static_cast<uint32_t>(image.size())), 0);
  }
  static SoundInstance* Instance(intptr_t handle) {
    return reinterpret_cast<SoundInstance*>(handle);
  }
  static int InstanceCount(ObjectId id) {
    int count = 0;
    for (BlockLink* link = Slot(id)->instances.head; link != nullptr; link = link->next) ++count;
    return count;
  }
};

TEST_F(SoundPlaybackTest, VolumeTableRows) {
  LoadWave(1, 1000);
  EXPECT_EQ(VolumeTable[0], 0);
  EXPECT_EQ(VolumeTable[100], 10000);
  struct Row {
    int32_t percent;
    int32_t volume;
  };
  for (Row row : {Row{0, -10000}, Row{1, -4000}, Row{10, -2000}, Row{50, -603}, Row{75, -250},
                  Row{90, -92}, Row{99, -9}, Row{100, 0}, Row{150, 0}, Row{-1, -10000},
                  Row{-5, -10000}}) {
    SCOPED_TRACE(row.percent);
    SoundSetVolume(1, row.percent);
    EXPECT_EQ(Volume(Slot(1)->buffer), row.volume);
  }
  // Each halving of the percent lowers the level by about 6 dB.
  for (int k = 2; k <= 50; ++k) {
    EXPECT_NEAR(VolumeTable[2 * k] - VolumeTable[k], 602, 1) << k;
  }
}

TEST_F(SoundPlaybackTest, PlayingAgainRestartsFromTheFirstFrame) {
  LoadWave(1, 44100);
  EXPECT_EQ(SoundPlay(1, 0), 1);
  EXPECT_EQ(Slot(1)->playing.load(), 1);
  EXPECT_EQ(Slot(1)->looping, 0);
  Render(1000);
  EXPECT_EQ(SoundGetPosition(1), 1000);
  EXPECT_EQ(SoundPlay(1, SOUND_PLAY_LOOP), 1);
  EXPECT_EQ(SoundGetPosition(1), 0);
  EXPECT_EQ(Slot(1)->looping, 1);
  Render(300);
  EXPECT_EQ(SoundGetPosition(1), 300);
  EXPECT_EQ(SoundPlay(7, 0), 0);  // no such sound
}

// The end of a sound played once: the position drops back and the sound reports that it
// no longer plays, though its playing flag stays set until a stop.
TEST_F(SoundPlaybackTest, SoundPlayedOnceEnds) {
  LoadWave(1, 4410);
  ASSERT_EQ(SoundPlay(1, 0), 1);
  Render(4000);
  EXPECT_EQ(SoundIsPlaying(1), 1);
  int32_t before = SoundGetPosition(1);
  Render(441);
  EXPECT_EQ(SoundIsPlaying(1), 0);
  EXPECT_LT(SoundGetPosition(1), before);
  EXPECT_EQ(Slot(1)->playing.load(), 1);
  EXPECT_EQ(SoundIsPlaying(2), 0);
}

TEST_F(SoundPlaybackTest, KeptVolumeDiffersForMainBufferAndNewInstance) {
  LoadWave(1, 44100);
  SoundSetVolume(1, 50);
  ASSERT_EQ(SoundPlay(1, 0), 1);  // SOUND_VOLUME_KEEP
  EXPECT_EQ(Volume(Slot(1)->buffer), -603);
  intptr_t kept = SoundPlay(1, SOUND_PLAY_INSTANCE);
  ASSERT_NE(kept, 0);
  EXPECT_EQ(Volume(Instance(kept)->buffer), 0);  // the level read at load
  intptr_t given = SoundPlay(1, SOUND_PLAY_INSTANCE, 90);
  EXPECT_EQ(Volume(Instance(given)->buffer), -92);
  EXPECT_EQ(Volume(Slot(1)->buffer), -603);
  ASSERT_EQ(SoundPlay(1, 0, 75), 1);
  EXPECT_EQ(Volume(Slot(1)->buffer), -250);
  EXPECT_EQ(Volume(Instance(kept)->buffer), 0);
}

TEST_F(SoundPlaybackTest, InstancesPlayTheirOwnCopies) {
  LoadWave(1, 44100);
  intptr_t first = SoundPlay(1, SOUND_PLAY_INSTANCE | SOUND_PLAY_LOOP);
  ASSERT_NE(first, 0);
  Render(500);
  intptr_t second = SoundPlay(1, SOUND_PLAY_INSTANCE);
  ASSERT_NE(second, 0);
  EXPECT_EQ(Slot(1)->instances.head, BlockOfPayload(Instance(second)));  // newest first
  EXPECT_EQ(Instance(first)->looping, 1);
  EXPECT_EQ(Instance(second)->looping, 0);
  Render(100);
  EXPECT_EQ(SoundGetPosition(1, SOUND_POSITION_FRAMES, first), 600);
  EXPECT_EQ(SoundGetPosition(1, SOUND_POSITION_FRAMES, second), 100);
  EXPECT_EQ(SoundGetPosition(1), 0);  // the main buffer was never played
  EXPECT_FALSE(IsPlaying(Slot(1)->buffer));
  EXPECT_EQ(Slot(1)->playing.load(), 0);

  // Stopping one instance leaves the other and the sound's flag alone.
  ASSERT_EQ(SoundPlay(1, 0), 1);
  SoundStop(1, first);
  EXPECT_EQ(Instance(first)->playing, 0);
  EXPECT_FALSE(IsPlaying(Instance(first)->buffer));
  EXPECT_EQ(PlayCursor(Instance(first)->buffer), 0u);
  EXPECT_TRUE(IsPlaying(Instance(second)->buffer));
  EXPECT_EQ(Slot(1)->playing.load(), 1);
  // Stopping the main buffer leaves the instances playing.
  SoundStop(1);
  EXPECT_FALSE(IsPlaying(Slot(1)->buffer));
  EXPECT_EQ(Slot(1)->playing.load(), 0);
  EXPECT_TRUE(IsPlaying(Instance(second)->buffer));
  EXPECT_EQ(Instance(second)->playing, 1);
}

// A handle of another sound's instance is no handle of this one.
TEST_F(SoundPlaybackTest, ForeignInstanceHandlesAreIgnored) {
  LoadWave(1, 44100);
  LoadWave(2, 44100);
  intptr_t mine = SoundPlay(1, SOUND_PLAY_INSTANCE);
  intptr_t foreign = SoundPlay(2, SOUND_PLAY_INSTANCE);
  ASSERT_NE(mine, 0);
  ASSERT_NE(foreign, 0);
  SoundStop(1, foreign);
  SoundSetVolume(1, 10, foreign);
  EXPECT_TRUE(IsPlaying(Instance(foreign)->buffer));
  EXPECT_EQ(Instance(foreign)->playing, 1);
  EXPECT_EQ(Volume(Instance(foreign)->buffer), 0);
  EXPECT_EQ(SoundGetPosition(1, SOUND_POSITION_FRAMES, foreign), -1);
  EXPECT_EQ(SoundGetPosition(1, SOUND_POSITION_FRAMES, SOUND_INSTANCE_ALL), -1);
  EXPECT_EQ(SoundGetPosition(1, SOUND_POSITION_FRAMES, mine), 0);
  EXPECT_EQ(SoundGetPosition(3), -1);
}

// OBJECT_ANY reaches the main buffers and instances of every sound, whatever instance is
// named with it.
TEST_F(SoundPlaybackTest, EverySoundVolumeAndStop) {
  LoadWave(1, 44100);
  LoadWave(2, 44100, 1);
  auto image = testdata::MakeWave16(testdata::Sine(2, 44100, 44100, 300.0), 2, 44100);
  intptr_t dynamic = SoundLoadMemory(OBJECT_ANY, image.data(), static_cast<uint32_t>(image.size()));
  ASSERT_NE(dynamic, 0);
  std::vector<AudioBuffer*> buffers;
  std::vector<SoundInstance*> instances;
  for (ObjectId id : {ObjectId{1}, ObjectId{2}, dynamic}) {
    ASSERT_EQ(SoundPlay(id, SOUND_PLAY_LOOP), 1);
    buffers.push_back(Slot(id)->buffer);
    for (int i = 0; i < 2; ++i) {
      intptr_t handle = SoundPlay(id, SOUND_PLAY_INSTANCE | SOUND_PLAY_LOOP);
      ASSERT_NE(handle, 0);
      instances.push_back(Instance(handle));
      buffers.push_back(Instance(handle)->buffer);
    }
  }
  Render(200);
  SoundSetVolume(OBJECT_ANY, 30, reinterpret_cast<intptr_t>(instances[0]));
  for (AudioBuffer* buffer : buffers) EXPECT_EQ(Volume(buffer), VolumeTable[30] - 10000);
  SoundStop(OBJECT_ANY, SOUND_INSTANCE_MAIN);
  for (AudioBuffer* buffer : buffers) {
    EXPECT_FALSE(IsPlaying(buffer));
    EXPECT_EQ(PlayCursor(buffer), 0u);
  }
  for (SoundInstance* instance : instances) EXPECT_EQ(instance->playing, 0);
  for (ObjectId id : {ObjectId{1}, ObjectId{2}, dynamic}) EXPECT_EQ(Slot(id)->playing.load(), 0);
}

// A stop of every buffer makes the earlier instances reclaimable at the next instance play;
// an instance that ended by itself was never stopped and stays.
TEST_F(SoundPlaybackTest, StoppedInstancesArePurgedAtTheNextInstancePlay) {
  LoadWave(1, 441);
  intptr_t ended = SoundPlay(1, SOUND_PLAY_INSTANCE);
  Render(1000);  // plays to its end by itself
  EXPECT_FALSE(IsPlaying(Instance(ended)->buffer));
  SoundStop(1, SOUND_INSTANCE_ALL);  // stops it too: every instance is reclaimable now
  intptr_t survivor = SoundPlay(1, SOUND_PLAY_INSTANCE);
  EXPECT_EQ(InstanceCount(1), 1);

  Render(1000);  // the survivor ends by itself, unstopped
  SoundPlay(1, SOUND_PLAY_INSTANCE);
  SoundPlay(1, SOUND_PLAY_INSTANCE);
  EXPECT_EQ(InstanceCount(1), 3);
  EXPECT_NE(BlockListContains(&Slot(1)->instances, Instance(survivor)), nullptr);
  SoundStop(1, survivor);
  intptr_t last = SoundPlay(1, SOUND_PLAY_INSTANCE);
  EXPECT_EQ(InstanceCount(1), 3);  // the stopped one went, the new one came
  EXPECT_EQ(Slot(1)->instances.head, BlockOfPayload(Instance(last)));
  for (BlockLink* link = Slot(1)->instances.head; link != nullptr; link = link->next) {
    EXPECT_EQ(static_cast<SoundInstance*>(BlockPayload(link))->playing, 1);
  }
}

// Positions in frames truncate; milliseconds are formed without 32-bit overflow.
TEST_F(SoundPlaybackTest, PositionsInFramesAndMilliseconds) {
  LoadWave(1, 44100);
  AudioBuffer* stereo = Slot(1)->buffer;
  ASSERT_EQ(stereo->SetCurrentPosition(882), AUDIO_OK);
  uint32_t cursor = PlayCursor(stereo);
  EXPECT_EQ(SoundGetPosition(1, SOUND_POSITION_FRAMES), static_cast<int32_t>(cursor / 4));
  EXPECT_EQ(SoundGetPosition(1, 7), static_cast<int32_t>(cursor * 1000ull / 4 / 44100));
  if (cursor == 882) {
    EXPECT_EQ(SoundGetPosition(1), 220);
    EXPECT_EQ(SoundGetPosition(1, 7), 5);
  }
  ASSERT_EQ(SoundPlay(1, 0), 1);
  Render(441);
  EXPECT_EQ(SoundGetPosition(1), 441);
  EXPECT_EQ(SoundGetPosition(1, SOUND_POSITION_MS), 10);

  LoadWave(2, 4410001, 1);  // just over 100 s of mono
  ASSERT_EQ(Slot(2)->buffer->SetCurrentPosition(8820000), AUDIO_OK);
  EXPECT_EQ(SoundGetPosition(2, SOUND_POSITION_FRAMES), 4410000);
  EXPECT_EQ(SoundGetPosition(2, SOUND_POSITION_MS), 100000);

  // An instance reports milliseconds at the frequency it plays at.
  intptr_t instance = SoundPlay(1, SOUND_PLAY_INSTANCE);
  ASSERT_EQ(Instance(instance)->buffer->SetFrequency(22050), AUDIO_OK);
  Render(4410);
  cursor = PlayCursor(Instance(instance)->buffer);
  EXPECT_GT(cursor, 4u * 2000);
  EXPECT_EQ(SoundGetPosition(1, SOUND_POSITION_FRAMES, instance),
            static_cast<int32_t>(cursor / 4));
  EXPECT_EQ(SoundGetPosition(1, SOUND_POSITION_MS, instance),
            static_cast<int32_t>(cursor * 1000ull / 4 / 22050));
}

}  // namespace
