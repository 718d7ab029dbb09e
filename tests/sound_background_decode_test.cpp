// Long static sounds that start to play after their first part while the rest is decoded
// behind them, over the stepping output (no clock: a block waits for data still being
// decoded): what a caller sees is what a whole decode gives (the length, the bytes, the
// rendered output, positions, loops, instances and replays), for every decoder and for
// file and memory loads; and a free, a load over the id or a shutdown while the decode
// runs stops it safely.
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "decoders/flac_decoder.h"
#include "decoders/mp3_decoder.h"
#include "decoders/sndfile_decoder.h"
#include "tests/support/format_files.h"
#include "platform/sleep.h"
#include "tests/support/sound_test_env.h"
#include "tools/testdata/testdata.h"

namespace {

using soundtest::BufferBytes;
using soundtest::Render;
using soundtest::Slot;
using soundtest::ThreadCount;
using testsupport::Format;
using Bytes = std::vector<uint8_t>;

constexpr int kRate = 44100;

// An encoded image, the PCM a whole decode of it gives (what the decoder delivers, then
// silence up to its length), and that PCM as a WAVE image, which loads whole at once.
struct Sound {
  std::string name;
  Bytes image;
  Bytes pcm;
  Bytes wave;
};

Sound MakeSound(const std::string& name, Bytes image) {
  Sound s{name, std::move(image), {}, {}};
  DecoderHandle* decoder =
      DecoderOpen(nullptr, s.image.data(), static_cast<uint32_t>(s.image.size()), 0);
  if (decoder == nullptr) return s;
  const int32_t channels = DecoderChannels(decoder);
  const int32_t rate = DecoderRate(decoder);
  s.pcm.assign(static_cast<size_t>(DecoderLength(decoder)) * 2 * channels, 0);
  DecoderRead(decoder, s.pcm.data(), static_cast<int32_t>(s.pcm.size()), 0, 0);
  DecoderClose(decoder);
  std::vector<int16_t> samples(s.pcm.size() / 2);
  std::memcpy(samples.data(), s.pcm.data(), s.pcm.size());
  s.wave = testdata::MakeWave16(samples, channels, rate);
  return s;
}

// 20 s of Ogg Vorbis, and a few seconds in each decoder's formats (the WAVE encodings
// reach the decoders through the loader's second offer).
const std::vector<Sound>& Sounds() {
  static const std::vector<Sound> sounds = [] {
    soundtest::StartEngine();
    FlacDecoderInstall();
    Mp3DecoderInstall();
    SndfileDecoderInstall();
    std::vector<Sound> all;
    all.push_back(MakeSound(
        "ogg", testdata::EncodeVorbis(testdata::MusicLike(2, kRate, 20 * kRate + 123, 5), 2, kRate)));
    for (Format f : {Format::Flac, Format::Mp3, Format::WaveImaAdpcm}) {
      const auto pcm = testdata::MusicLike(2, kRate, 6 * kRate + 77, 9);
      all.push_back(MakeSound(testsupport::FormatName(f), testsupport::EncodeFormat(f, pcm, 2, kRate)));
    }
    return all;
  }();
  return sounds;
}

class SoundBackgroundDecodeTest : public soundtest::SoundTest {};

// Loaded from memory or from a file, the sound is handed out before its decode is
// through, with the whole length; played at once (plainly, at another frequency, as a
// looping instance across the seam, or replayed) it renders sample for sample what the
// wholly loaded sound renders, positions alike, and ends with the bytes of a whole decode.
TEST_F(SoundBackgroundDecodeTest, PlaysWhatTheWholeDecodePlays) {
  struct Case {
    const char* name;
    uint32_t flags;
    uint32_t frequency;  // 0: the sound's own
    double seconds;      // rendered, in units of the sound's length
    bool replay = false;  // played again from the start after a moment
    bool from_file = false;
    double start = 0;  // where the buffer's cursor is set before the play, in its length
  };
  const Case cases[] = {
      {"plain play to the end", 0, 0, 1.05},
      {"from a file", 0, 0, 1.05, false, true},
      {"at twice the frequency", 0, 2 * kRate, 0.55},
      {"looping instance across the seam", SOUND_PLAY_INSTANCE | SOUND_PLAY_LOOP, 0, 1.1},
      {"replayed after a moment", 0, 0, 0.3, true},
      {"started three quarters in", 0, 0, 0.3, false, false, 0.75},
  };
  const std::string path = testdata::TempPath(".snd");
  for (const Sound& sound : Sounds()) {
    ASSERT_FALSE(sound.pcm.empty()) << sound.name << ": no decoder took it";
    const uint32_t frames = static_cast<uint32_t>(sound.pcm.size() / 4);
    for (const Case& c : cases) {
      SCOPED_TRACE(sound.name + ": " + c.name);
      if (c.from_file) {
        ASSERT_TRUE(testdata::WriteFile(path, sound.image));
      }
      std::vector<std::vector<float>> outputs;
      std::vector<std::vector<int32_t>> positions;
      for (bool background : {true, false}) {
        const Bytes& image = background ? sound.image : sound.wave;
        if (background && c.from_file) {
          ASSERT_NE(SoundLoadFile(1, path.c_str()), 0);
        } else {
          ASSERT_NE(SoundLoadMemory(1, image.data(), static_cast<uint32_t>(image.size())), 0);
        }
        if (background) {
          EXPECT_NE(Slot(1)->background_decode, nullptr) << "decoded behind the sound";
        }
        if (c.frequency != 0) Slot(1)->buffer->SetFrequency(c.frequency);
        const intptr_t played = SoundPlay(1, c.flags);
        ASSERT_NE(played, 0);
        const uint32_t start = static_cast<uint32_t>(c.start * frames) * 4;
        if (start != 0) {
          // Far beyond what the decode has reached yet.
          ASSERT_EQ(Slot(1)->buffer->SetCurrentPosition(start), AUDIO_OK);
        }
        const intptr_t instance = (c.flags & SOUND_PLAY_INSTANCE) ? played : SOUND_INSTANCE_MAIN;
        std::vector<float> out;
        positions.emplace_back();
        const uint32_t total = static_cast<uint32_t>(c.seconds * frames);
        for (uint32_t done = 0; done < total; done += 4096) {
          const std::vector<float> block = Render(4096);
          out.insert(out.end(), block.begin(), block.end());
          if (done == 8192) positions.back().push_back(SoundGetPosition(1, SOUND_POSITION_FRAMES, instance));
          if (done == 12288 && c.replay) {
            ASSERT_EQ(SoundPlay(1, c.flags), 1);
          }
        }
        positions.back().push_back(SoundGetPosition(1, SOUND_POSITION_FRAMES, instance));
        outputs.push_back(std::move(out));
        if (background) {
          EXPECT_TRUE(BufferBytes(Slot(1)->buffer, static_cast<uint32_t>(sound.pcm.size())) ==
                      sound.pcm);
        }
        SoundFree(1);
        Render(4096);  // a sounding voice fades out after its free: let it go before the next
      }
      EXPECT_TRUE(outputs[0] == outputs[1]);
      EXPECT_EQ(positions[0], positions[1]) << "positions alike";
    }
  }
  unlink(path.c_str());
}

// A free, a load over the id or a free of every sound right after the load, or while the
// sound plays, ends the decode and its thread; nothing is left behind.
TEST_F(SoundBackgroundDecodeTest, FreeOrReloadWhileDecodingIsSafe) {
  const Sound& sound = Sounds()[0];
  const uint32_t size = static_cast<uint32_t>(sound.image.size());
  const int threads = ThreadCount();
  enum class End { Free, LoadOver, FreeAll, FreeDynamic };
  for (End end : {End::Free, End::LoadOver, End::FreeAll, End::FreeDynamic}) {
    for (int rendered : {0, 1, 8}) {
      SCOPED_TRACE(static_cast<int>(end) * 100 + rendered);
      const ObjectId id = end == End::FreeDynamic
                              ? SoundLoadMemory(OBJECT_ANY, sound.image.data(), size)
                              : (SoundLoadMemory(2, sound.image.data(), size) != 0 ? 2 : 0);
      ASSERT_NE(id, 0);
      SoundPlay(id, SOUND_PLAY_LOOP);
      SoundPlay(id, SOUND_PLAY_INSTANCE);
      for (int i = 0; i < rendered; ++i) Render(1024);
      switch (end) {
        case End::Free:
        case End::FreeDynamic:
          SoundFree(id);
          break;
        case End::LoadOver:
          ASSERT_NE(SoundLoadMemory(2, sound.wave.data(), static_cast<uint32_t>(sound.wave.size())), 0);
          EXPECT_EQ(Slot(2)->background_decode, nullptr);
          SoundFree(2);
          break;
        case End::FreeAll:
          SoundFree(OBJECT_ANY);
          break;
      }
      EXPECT_EQ(ObjectTableLookup(SoundTable, id), nullptr);
      Render(1024);
    }
  }
  // A joined thread may still be listed for a moment (under user-mode emulation).
  for (int i = 0; i < 200 && ThreadCount() > threads; ++i) PlatformSleep(10);
  EXPECT_EQ(ThreadCount(), threads);
}

// A caller's image may go as soon as the load returns: the decode behind the sound reads
// a copy of its own (the WAVE encodings too, which reach a decoder on the second offer).
TEST_F(SoundBackgroundDecodeTest, TheCallersImageMayGoAfterTheLoad) {
  for (const Sound& sound : Sounds()) {
    SCOPED_TRACE(sound.name);
    {
      Bytes image = sound.image;
      ASSERT_NE(SoundLoadMemory(4, image.data(), static_cast<uint32_t>(image.size())), 0);
      EXPECT_NE(Slot(4)->background_decode, nullptr);
      std::fill(image.begin(), image.end(), 0x5A);
    }
    EXPECT_TRUE(BufferBytes(Slot(4)->buffer, static_cast<uint32_t>(sound.pcm.size())) == sound.pcm);
    SoundFree(4);
  }
}

// Shutdown with decodes still running stops them and frees the sounds. (Last: the engine
// is closed for the rest of the process.)
TEST(SoundBackgroundDecodeShutdown, ShutdownWhileDecodingStopsTheDecode) {
  const Sound& sound = Sounds()[0];
  const int threads = ThreadCount();
  ASSERT_NE(SoundLoadMemory(5, sound.image.data(), static_cast<uint32_t>(sound.image.size())), 0);
  ASSERT_NE(SoundLoadMemory(OBJECT_ANY, sound.image.data(), static_cast<uint32_t>(sound.image.size())), 0);
  SoundPlay(5, 0);
  Render(1024);
  SoundSystemShutdown();
  EXPECT_EQ(Slot(5), nullptr);
  // A joined thread may still be listed for a moment (under user-mode emulation).
  for (int i = 0; i < 200 && ThreadCount() > threads; ++i) PlatformSleep(10);
  EXPECT_EQ(ThreadCount(), threads);
}

}  // namespace
