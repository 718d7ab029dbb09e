// Loading sounds: WAVE images as they stand, Ogg Vorbis decoded whole or streamed, the cap
// on decoded sizes, which sound an id holds after a load, and files that must not load.
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "sound/sound_internal.h"
#include "tests/support/sound_test_env.h"
#include "tests/support/ogg_damage.h"
#include "tools/testdata/testdata.h"

namespace {

using soundtest::BufferBytes;
using soundtest::BufferSizeIs;
using soundtest::IsPlaying;
using soundtest::Slot;
using Bytes = std::vector<uint8_t>;

class SoundLoadTest : public soundtest::SoundTest {};

Bytes Stereo16(size_t frames, double freq = 440.0) {
  return testdata::PcmBytes(testdata::Sine(2, 44100, frames, freq));
}

Bytes WaveOf(const Bytes& samples) {
  testdata::WaveLayout layout;
  return testdata::MakeWave(layout, samples);
}

int CountDynamicSounds() {
  int count = 0;
  ObjectId id = 0;
  ObjectTableResetIteration(SoundTable);
  while (ObjectTableNext(SoundTable, &id) != nullptr) {
    if (id < 0 || id >= SoundTable->slot_count) ++count;
  }
  return count;
}

// ---- WAVE ----------------------------------------------------------------------------

TEST_F(SoundLoadTest, WaveImageBecomesAStaticSoundOfItsDataChunk) {
  const Bytes samples = Stereo16(1000);
  testdata::WaveLayout odd_unpadded;
  odd_unpadded.before_data = {{"junk", Bytes(7, 1), false}, {"LIST", Bytes(12, 2), true}};
  testdata::WaveLayout odd_padded = odd_unpadded;
  odd_padded.before_data[0].pad = true;
  for (const testdata::WaveLayout& layout : {testdata::WaveLayout{}, odd_unpadded, odd_padded}) {
    Bytes image = testdata::MakeWave(layout, samples);
    // A WAVE image is static even when streaming is asked for.
    intptr_t result = SoundLoadMemory(1, image.data(), static_cast<uint32_t>(image.size()),
                                      LOAD_STREAM);
    ASSERT_NE(result, 0);
    SoundSlot* slot = Slot(1);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(result, reinterpret_cast<intptr_t>(slot->buffer));
    EXPECT_EQ(slot->stream, nullptr);
    EXPECT_TRUE(BufferSizeIs(slot->buffer, static_cast<uint32_t>(samples.size())));
    EXPECT_EQ(BufferBytes(slot->buffer, static_cast<uint32_t>(samples.size())), samples);
    EXPECT_FALSE(IsPlaying(slot->buffer));
    EXPECT_EQ(soundtest::PlayCursor(slot->buffer), 0u);
    WaveFormat format = {};
    ASSERT_EQ(slot->buffer->GetFormat(&format, sizeof format, nullptr), AUDIO_OK);
    EXPECT_EQ(format.nChannels, 2);
    EXPECT_EQ(format.nSamplesPerSec, 44100u);
    EXPECT_EQ(slot->frequency, 44100u);
  }
}

// Loads that fail leave the id's earlier sound as it was, playing on.
TEST_F(SoundLoadTest, FailedLoadsKeepTheEarlierSound) {
  const Bytes earlier = WaveOf(Stereo16(44100));
  ASSERT_NE(SoundLoadMemory(0, earlier.data(), static_cast<uint32_t>(earlier.size())), 0);
  AudioBuffer* old_buffer = Slot(0)->buffer;
  ASSERT_EQ(SoundPlay(0, SOUND_PLAY_LOOP), 1);

  testdata::WaveLayout refused;  // 12-bit samples: the device cannot play them
  refused.bits = 12;
  const Bytes refused_image = testdata::MakeWave(refused, Bytes(400, 0));
  Bytes small_format = WaveOf(Stereo16(100));
  small_format[16] = 14;
  const Bytes ragged = WaveOf(Bytes(401, 0));  // not a whole number of frames
  const Bytes empty_data = WaveOf(Bytes());
  const Bytes not_audio = {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'};
  const Bytes riff_without_fmt = [] {
    Bytes image = WaveOf(Stereo16(100));
    std::memcpy(&image[12], "LIST", 4);
    return image;
  }();
  const std::string wave_path = testdata::TempPath(".wav");
  ASSERT_TRUE(testdata::WriteFile(wave_path, WaveOf(Stereo16(100))));

  struct Case {
    const char* name;
    const Bytes* image;
    uint32_t flags;
  };
  for (const Case& c : {Case{"refused format", &refused_image, 0},
                        Case{"format record of 14 bytes", &small_format, 0},
                        Case{"ragged data", &ragged, 0}, Case{"empty data", &empty_data, 0},
                        Case{"no decoder", &not_audio, 0},
                        Case{"no decoder, streamed", &not_audio, LOAD_STREAM},
                        Case{"RIFF without fmt", &riff_without_fmt, 0}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SoundLoadMemory(0, c.image->data(), static_cast<uint32_t>(c.image->size()),
                              c.flags),
              0);
    ASSERT_NE(Slot(0), nullptr);
    EXPECT_EQ(Slot(0)->buffer, old_buffer);
    EXPECT_TRUE(IsPlaying(old_buffer));
  }
  // A WAVE file cannot be streamed: no decoder takes it.
  EXPECT_EQ(SoundLoadFile(0, wave_path.c_str(), LOAD_STREAM), 0);
  EXPECT_EQ(SoundLoadFile(0, "/nonexistent/lumrix.ogg"), 0);
  EXPECT_EQ(SoundLoadFile(0, ""), 0);
  EXPECT_EQ(SoundLoadMemory(0, nullptr, 100), 0);
  EXPECT_EQ(Slot(0)->buffer, old_buffer);
  EXPECT_TRUE(IsPlaying(old_buffer));

  // A good load replaces it.
  EXPECT_NE(SoundLoadFile(0, wave_path.c_str()), 0);
  EXPECT_NE(Slot(0)->buffer, old_buffer);
  EXPECT_TRUE(BufferSizeIs(Slot(0)->buffer, 400));
  unlink(wave_path.c_str());
}

// Files that are not regular, or too large for an image, fail. The large file holds a good
// WAVE image in the low 32 bits of its size, which a truncated size would load.
TEST_F(SoundLoadTest, FilesThatCannotBeImagesFail) {
  EXPECT_EQ(SoundLoadFile(1, "/dev/zero"), 0);
  EXPECT_EQ(SoundLoadFile(1, "/tmp"), 0);

  const Bytes image = WaveOf(Stereo16(100));
  const std::string path = testdata::TempPath(".wav");
  ASSERT_TRUE(testdata::WriteFile(path, image));
  EXPECT_NE(SoundLoadFile(1, path.c_str()), 0);
  int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  const off_t huge = (off_t{1} << 32) + static_cast<off_t>(image.size());
  if (ftruncate(fd, huge) != 0) {
    close(fd);
    unlink(path.c_str());
    GTEST_SKIP() << "no sparse file of 4 GiB here";
  }
  close(fd);
  EXPECT_EQ(SoundLoadFile(2, path.c_str()), 0);
  EXPECT_EQ(Slot(2), nullptr);
  unlink(path.c_str());
}

// ---- Ogg Vorbis --------------------------------------------------------------------------

TEST_F(SoundLoadTest, OggDecodesWholeIntoPcm) {
  const size_t frames = 30000;
  const Bytes ogg = testdata::EncodeVorbis(testdata::MusicLike(2, 32000, frames), 2, 32000);
  const testdata::VorbisDecoded reference = testdata::DecodeVorbis(ogg);
  ASSERT_TRUE(reference.ok);
  ASSERT_EQ(reference.total_frames, static_cast<int64_t>(frames));

  intptr_t result = SoundLoadMemory(4, ogg.data(), static_cast<uint32_t>(ogg.size()));
  ASSERT_NE(result, 0);
  SoundSlot* slot = Slot(4);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(result, reinterpret_cast<intptr_t>(slot->buffer));
  EXPECT_EQ(slot->stream, nullptr);
  ASSERT_TRUE(BufferSizeIs(slot->buffer, 4 * frames));
  EXPECT_EQ(BufferBytes(slot->buffer, 4 * frames), testdata::PcmBytes(reference.links[0].pcm));
  WaveFormat format = {};
  ASSERT_EQ(slot->buffer->GetFormat(&format, sizeof format, nullptr), AUDIO_OK);
  EXPECT_EQ(format.wFormatTag, WAVE_FORMAT_PCM);
  EXPECT_EQ(format.nChannels, 2);
  EXPECT_EQ(format.nSamplesPerSec, 32000u);
  EXPECT_EQ(format.nAvgBytesPerSec, 128000u);
  EXPECT_EQ(format.nBlockAlign, 4);
  EXPECT_EQ(format.wBitsPerSample, 16);
  EXPECT_EQ(slot->frequency, 32000u);
  EXPECT_EQ(slot->volume, 0);
  EXPECT_EQ(slot->pan, 0);

  // Through a file, the same.
  const std::string path = testdata::TempPath(".ogg");
  ASSERT_TRUE(testdata::WriteFile(path, ogg));
  ASSERT_NE(SoundLoadFile(5, path.c_str()), 0);
  EXPECT_EQ(BufferBytes(Slot(5)->buffer, 4 * frames), testdata::PcmBytes(reference.links[0].pcm));
  unlink(path.c_str());
}

// The same stream under another serial number, in every page.
Bytes WithSerial(Bytes ogg, uint32_t serial) {
  size_t at = 0;
  while (at + 27 <= ogg.size() && std::memcmp(&ogg[at], "OggS", 4) == 0) {
    uint8_t* page = &ogg[at];
    size_t bytes = 27 + page[26];
    for (int s = 0; s < page[26]; ++s) bytes += page[27 + s];
    std::memcpy(page + 14, &serial, 4);
    uint32_t crc = testsupport::OggPageCrc(page, bytes);
    std::memcpy(page + 22, &crc, 4);
    at += bytes;
  }
  return ogg;
}

// A sound longer than the cap keeps its first 64,000,000 bytes. The long sound is one second
// chained to itself under a new serial number each time, so it encodes quickly.
TEST_F(SoundLoadTest, DecodeIsCappedAt64MillionBytes) {
  const auto pcm = testdata::MusicLike(2, 44100, 44100);
  const Bytes one_second = testdata::EncodeVorbis(pcm, 2, 44100, 0.0f, 1);
  const testdata::VorbisDecoded one = testdata::DecodeVorbis(one_second);
  ASSERT_TRUE(one.ok);
  const Bytes link = testdata::PcmBytes(one.links[0].pcm);
  std::vector<Bytes> links;
  for (uint32_t i = 0; i < 370; ++i) links.push_back(WithSerial(one_second, i + 1));  // 65 MB
  const Bytes chain = testdata::Chain(links);

  ASSERT_NE(SoundLoadMemory(6, chain.data(), static_cast<uint32_t>(chain.size())), 0);
  AudioBuffer* buffer = Slot(6)->buffer;
  ASSERT_TRUE(BufferSizeIs(buffer, 64000000));
  const Bytes held = BufferBytes(buffer, 64000000);
  ASSERT_EQ(held.size(), 64000000u);
  size_t mismatches = 0;
  for (size_t i = 0; i < held.size(); ++i) mismatches += held[i] != link[i % link.size()];
  EXPECT_EQ(mismatches, 0u);
}

// A decoder that delivers less than its length leaves silence, not stale memory, after
// what it delivered. A damaged page in the middle of the stream is skipped by the library,
// so the stream delivers fewer frames than its last granule position promises.
TEST_F(SoundLoadTest, ShortDecodeLeavesSilence) {
  const size_t frames = 60000;
  Bytes ogg = testdata::EncodeVorbis(testdata::MusicLike(1, 22050, frames), 1, 22050);
  std::vector<size_t> pages;
  for (size_t i = 0; i + 27 <= ogg.size(); ++i) {
    if (std::memcmp(&ogg[i], "OggS", 4) == 0) pages.push_back(i);
  }
  ASSERT_GE(pages.size(), 5u);
  const size_t damaged = pages[3];
  ogg[damaged + 27 + ogg[damaged + 26] + 10] ^= 0x55;
  const testdata::VorbisDecoded reference = testdata::DecodeVorbis(ogg);
  ASSERT_TRUE(reference.ok);
  ASSERT_EQ(reference.total_frames, static_cast<int64_t>(frames));
  Bytes expected = testdata::PcmBytes(reference.links[0].pcm);
  ASSERT_LT(expected.size(), 2 * frames);
  expected.resize(2 * frames, 0);

  // Leave a dirty block of the decoded size for the loader to be given.
  const uint32_t bytes = static_cast<uint32_t>(2 * frames);
  void* dirty = PrivateHeapAlloc(bytes, false);
  std::memset(dirty, 0x5A, bytes);
  PrivateHeapFree(dirty);

  ASSERT_NE(SoundLoadMemory(7, ogg.data(), static_cast<uint32_t>(ogg.size())), 0);
  ASSERT_TRUE(BufferSizeIs(Slot(7)->buffer, bytes));
  EXPECT_EQ(BufferBytes(Slot(7)->buffer, bytes), expected);
}

TEST_F(SoundLoadTest, StreamedLoadsKeepTheirDecoder) {
  const Bytes ogg = testdata::EncodeVorbis(testdata::Sine(2, 44100, 20000, 440.0), 2, 44100);
  intptr_t result = SoundLoadMemory(8, ogg.data(), static_cast<uint32_t>(ogg.size()), LOAD_STREAM);
  ASSERT_NE(result, 0);
  SoundSlot* slot = Slot(8);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(result, reinterpret_cast<intptr_t>(slot));
  EXPECT_NE(slot->stream, nullptr);
  EXPECT_EQ(slot->stream_buffer_bytes, STREAM_BUFFER_BYTES);
  EXPECT_TRUE(BufferSizeIs(slot->buffer, STREAM_BUFFER_BYTES));

  const std::string path = testdata::TempPath(".ogg");
  ASSERT_TRUE(testdata::WriteFile(path, ogg));
  intptr_t dynamic = SoundLoadFile(OBJECT_ANY, path.c_str(), LOAD_STREAM);
  ASSERT_NE(dynamic, 0);
  EXPECT_NE(Slot(dynamic)->stream, nullptr);
  unlink(path.c_str());
}

// Rings hold two halves of whole frames for every channel count.
TEST(StreamRing, HalvesHoldWholeFrames) {
  for (uint32_t channels = 1; channels <= 8; ++channels) {
    SCOPED_TRACE(channels);
    uint32_t ring = StreamRingBytes(channels);
    EXPECT_EQ(ring % (4 * channels), 0u);
    EXPECT_LE(ring, STREAM_BUFFER_BYTES);
    EXPECT_GT(ring + 4 * channels, STREAM_BUFFER_BYTES);
    if (channels == 1 || channels == 2 || channels == 4 || channels == 8) {
      EXPECT_EQ(ring, STREAM_BUFFER_BYTES);
    }
  }
}

// A sound the device refuses (nine channels): a numbered id is left empty, a dynamic
// record is given back, and a static load changes nothing.
TEST_F(SoundLoadTest, StreamWithoutRingLeavesNoRecord) {
  const Bytes nine = testdata::EncodeVorbis(testdata::Sine(9, 44100, 4410, 500.0), 9, 44100);
  if (nine.empty()) GTEST_SKIP() << "libvorbisenc takes no nine-channel stream here";
  const uint32_t size = static_cast<uint32_t>(nine.size());
  const int before = CountDynamicSounds();
  EXPECT_EQ(SoundLoadMemory(OBJECT_ANY, nine.data(), size, LOAD_STREAM), 0);
  EXPECT_EQ(CountDynamicSounds(), before);
  EXPECT_EQ(SoundLoadMemory(OBJECT_ANY, nine.data(), size), 0);
  EXPECT_EQ(CountDynamicSounds(), before);

  const Bytes wave = WaveOf(Stereo16(100));
  ASSERT_NE(SoundLoadMemory(9, wave.data(), static_cast<uint32_t>(wave.size())), 0);
  EXPECT_EQ(SoundLoadMemory(9, nine.data(), size), 0);
  EXPECT_NE(Slot(9), nullptr);
  // A streaming load frees the id's sound once a decoder has taken the input.
  EXPECT_EQ(SoundLoadMemory(9, nine.data(), size, LOAD_STREAM), 0);
  EXPECT_EQ(Slot(9), nullptr);
}

// A dynamic sound's id is its record's address, and every operation takes it.
TEST_F(SoundLoadTest, DynamicIdsWorkEverywhere) {
  const Bytes samples = Stereo16(4410);
  const Bytes image = WaveOf(samples);
  intptr_t id = SoundLoadMemory(OBJECT_ANY, image.data(), static_cast<uint32_t>(image.size()));
  ASSERT_NE(id, 0);
  SoundSlot* slot = Slot(id);
  ASSERT_EQ(reinterpret_cast<intptr_t>(slot), id);
  EXPECT_EQ(SoundPlay(id, 0), 1);
  EXPECT_EQ(SoundIsPlaying(id), 1);
  soundtest::Render(441);
  EXPECT_EQ(SoundGetPosition(id), 441);
  SoundSetVolume(id, 50);
  EXPECT_EQ(soundtest::Volume(slot->buffer), -603);
  intptr_t instance = SoundPlay(id, SOUND_PLAY_INSTANCE);
  EXPECT_NE(instance, 0);
  SoundStop(id, SOUND_INSTANCE_ALL);
  EXPECT_EQ(SoundIsPlaying(id), 0);
  SoundFree(id);
  EXPECT_EQ(CountDynamicSounds(), 0);
}

}  // namespace
