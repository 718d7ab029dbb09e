// The software mixer through the audio device interface, stepped frame by frame.
#include <atomic>
#include <cmath>
#include <thread>

#include "tests/support/audio_device_fixture.h"

using namespace audiotest;

namespace {

// One format for the passthrough test: `name` becomes the test's name suffix, `tag` is the
// record's format tag, `sub` is the wrapped format when the tag is WAVE_FORMAT_EXTENSIBLE (0
// otherwise), and `bits` and `channels` describe each interleaved sample.
struct PassCase {
  const char* name;
  uint16_t tag;  // WAVE_FORMAT_EXTENSIBLE wraps `sub` in the extensible record
  uint16_t sub;
  uint16_t bits;
  uint16_t channels;
};

// Raw sample bytes for `count` samples and what each should read as.
void MakeSamples(const PassCase& c, size_t count, std::vector<uint8_t>* bytes,
                 std::vector<float>* expected) {
  // The encoding the bytes really use: an extensible record is judged by its wrapped format, so
  // "ext_f32_stereo" takes the float branch below.
  const uint16_t kind = c.tag == WAVE_FORMAT_EXTENSIBLE ? c.sub : c.tag;
  // A fixed seed makes every run produce the same samples; the xor folds high bits into the low
  // ones before each branch takes the bits it needs.
  uint32_t seed = 12345;
  for (size_t i = 0; i < count; ++i) {
    seed = seed * 1664525u + 1013904223u;
    const uint32_t r = seed ^ (seed >> 13);
    if (kind == WAVE_FORMAT_IEEE_FLOAT) {
      // The 32-bit value read as signed and scaled by 2^31 lands in [-1, 1). The first two samples
      // are forced to the two extremes of each encoding, so both ends of every range are checked.
      float v = static_cast<float>(static_cast<int32_t>(r)) / 2147483648.0f;
      if (i == 0) v = -1.0f;
      if (i == 1) v = 1.0f;
      uint8_t b[4];
      std::memcpy(b, &v, 4);
      bytes->insert(bytes->end(), b, b + 4);
      expected->push_back(v);
    } else if (c.bits == 8) {
      // Unsigned 8-bit centres on 128: 0 reads as -1.0 and 255 as 127/128 = 0.9921875.
      const uint8_t v = i == 0 ? 0 : i == 1 ? 255 : static_cast<uint8_t>(r >> 24);
      bytes->push_back(v);
      expected->push_back((static_cast<int>(v) - 128) / 128.0f);
    } else if (c.bits == 16) {
      // Signed 16-bit over 32768: -32768 reads as exactly -1.0 and 32767 as just under 1.0.
      const int16_t v = i == 0 ? -32768 : i == 1 ? 32767 : static_cast<int16_t>(r >> 16);
      uint8_t b[2];
      std::memcpy(b, &v, 2);
      bytes->insert(bytes->end(), b, b + 2);
      expected->push_back(v / 32768.0f);
    } else if (c.bits == 24) {
      // The arithmetic shift keeps the sign, giving a value in the 24-bit range; its three low
      // bytes are then stored low byte first.
      int32_t v = static_cast<int32_t>(r) >> 8;
      if (i == 0) v = -8388608;
      if (i == 1) v = 8388607;
      bytes->push_back(static_cast<uint8_t>(v));
      bytes->push_back(static_cast<uint8_t>(v >> 8));
      bytes->push_back(static_cast<uint8_t>(v >> 16));
      expected->push_back(static_cast<float>(v) / 8388608.0f);
    } else {
      // A value this close to INT32_MAX can round up to 2^31 when made a float, which would read
      // as just over 1.0; the expected value is therefore capped at 1.0.
      int32_t v = static_cast<int32_t>(r);
      if (i == 0) v = INT32_MIN;
      if (i == 1) v = INT32_MAX - 1000;
      uint8_t b[4];
      std::memcpy(b, &v, 4);
      bytes->insert(bytes->end(), b, b + 4);
      expected->push_back(std::min(static_cast<float>(v) / 2147483648.0f, 1.0f));
    }
  }
}

// A stepping-device fixture that also takes one PassCase per instantiation.
class MixerPassthrough : public SteppingDevice, public ::testing::WithParamInterface<PassCase> {};

// The buffer's 48000 Hz needs no rate conversion here, so each output sample must equal its input
// sample exactly rather than approximately.
TEST_P(MixerPassthrough, OutputRateBufferComesOutSampleForSample) {
  const PassCase& c = GetParam();
  const uint32_t frames = 3000;
  std::vector<uint8_t> bytes;
  std::vector<float> expected;
  MakeSamples(c, static_cast<size_t>(frames) * c.channels, &bytes, &expected);
  WaveFormatExtensible ext;
  if (c.tag == WAVE_FORMAT_EXTENSIBLE) {
    ext = Extensible(c.sub, c.channels, 48000, c.bits);
  } else {
    ext.Format = Format(c.tag, c.channels, 48000, c.bits);
  }
  // For an extensible case the address of `ext.Format` is passed, and the extensible fields follow
  // it in memory.
  AudioBuffer* buffer = Buffer(&ext.Format, bytes);
  ASSERT_NE(buffer, nullptr);
  ASSERT_EQ(buffer->Play(0, 0, 0), AUDIO_OK);
  // Blocks of uneven sizes, past the end of the data.
  std::vector<float> out;
  // The blocks add up to 3500 frames, 500 past the 3000 of data, and their boundaries fall at
  // uneven places inside the data.
  for (uint32_t block : {1u, 255u, 1000u, 1744u, 500u}) {
    std::vector<float> part = Render(block);
    out.insert(out.end(), part.begin(), part.end());
  }
  for (uint32_t i = 0; i < frames; ++i) {
    const float l = expected[static_cast<size_t>(i) * c.channels];
    // The output is interleaved stereo: a mono sample goes unchanged to both sides, and a stereo
    // pair keeps its left and right.
    const float r = c.channels == 1 ? l : expected[static_cast<size_t>(i) * c.channels + 1];
    ASSERT_EQ(out[2 * i], l) << "frame " << i;
    ASSERT_EQ(out[2 * i + 1], r) << "frame " << i;
  }
  // Everything after the last data frame is silence, and the one-shot buffer has stopped itself
  // (status 0).
  for (size_t i = 2 * frames; i < out.size(); ++i) ASSERT_EQ(out[i], 0.0f);
  EXPECT_EQ(Status(buffer), 0u);
}

// Each case's own name becomes the name of its test instance.
INSTANTIATE_TEST_SUITE_P(
    Formats, MixerPassthrough,
    ::testing::Values(PassCase{"u8_mono", WAVE_FORMAT_PCM, 0, 8, 1},
                      PassCase{"u8_stereo", WAVE_FORMAT_PCM, 0, 8, 2},
                      PassCase{"s16_mono", WAVE_FORMAT_PCM, 0, 16, 1},
                      PassCase{"s16_stereo", WAVE_FORMAT_PCM, 0, 16, 2},
                      PassCase{"s24_stereo", WAVE_FORMAT_PCM, 0, 24, 2},
                      PassCase{"s32_mono", WAVE_FORMAT_PCM, 0, 32, 1},
                      PassCase{"f32_stereo", WAVE_FORMAT_IEEE_FLOAT, 0, 32, 2},
                      PassCase{"ext_s24_mono", WAVE_FORMAT_EXTENSIBLE, WAVE_FORMAT_PCM, 24, 1},
                      PassCase{"ext_f32_stereo", WAVE_FORMAT_EXTENSIBLE, WAVE_FORMAT_IEEE_FLOAT,
                               32, 2}),
    [](const ::testing::TestParamInfo<PassCase>& info) { return std::string(info.param.name); });

using Mixer = SteppingDevice;

// Each of the six frames sounds one speaker at half scale (16384), so each output frame shows that
// speaker's weight alone: the front pair goes straight to its side, the centre goes to both sides
// at 0.7071, each back channel goes to its side at 0.7071, and LFE is dropped.
TEST_F(Mixer, SixChannelsFoldToStereoWithStandardWeights) {
  // Frames with one speaker sounding at a time: FL FR FC LFE BL BR.
  const WaveFormat f = Format(WAVE_FORMAT_PCM, 6, 48000, 16);
  std::vector<int16_t> s(6 * 6, 0);
  // Frame c holds channel c, at s[c * 6 + c].
  for (int c = 0; c < 6; ++c) s[c * 6 + c] = 16384;
  AudioBuffer* b = Buffer(&f, Pcm16(s));
  ASSERT_EQ(b->Play(0, 0, 0), AUDIO_OK);
  std::vector<float> out = Render(6);
  const float h = 0.5f * 0.70710678f;
  const float want[6][2] = {{0.5f, 0}, {0, 0.5f}, {h, h}, {0, 0}, {h, 0}, {0, h}};
  for (int c = 0; c < 6; ++c) {
    EXPECT_NEAR(out[2 * c], want[c][0], 1e-6) << "channel " << c;
    EXPECT_NEAR(out[2 * c + 1], want[c][1], 1e-6) << "channel " << c;
  }
}

// A 1000-frame loop is rendered in 333-frame blocks, 3330 frames in all, so output frame i must be
// sample i % 1000 with no gap or repeat at any wrap.
TEST_F(Mixer, LoopingWrapsToTheVeryNextSample) {
  const WaveFormat f = Format(WAVE_FORMAT_PCM, 1, 48000, 16);
  const std::vector<int16_t> s = Noise16(1000);
  AudioBuffer* b = Buffer(&f, Pcm16(s));
  ASSERT_EQ(b->Play(0, 0, AUDIO_PLAY_LOOPING), AUDIO_OK);
  EXPECT_EQ(Status(b), AUDIO_STATUS_PLAYING | AUDIO_STATUS_LOOPING);
  std::vector<float> out;
  for (int i = 0; i < 10; ++i) {
    std::vector<float> part = Render(333);
    out.insert(out.end(), part.begin(), part.end());
  }
  for (size_t i = 0; i < out.size() / 2; ++i) ASSERT_EQ(out[2 * i], s[i % 1000] / 32768.0f) << i;
  // The cursor is in bytes: 3330 % 1000 = 330 frames, times 2 bytes, is 660.
  EXPECT_EQ(PlayCursor(b), (3330u % 1000u) * 2);
}

// The tone fits exactly 3 and 7 periods into 441 frames, so the loop's data joins without a step.
TEST_F(Mixer, ConvertedLoopHasNoSeam) {
  // A looping 44.1 kHz buffer must sound exactly like the same data laid end to end.
  const uint32_t n = 441;
  // `three` is filled with four copies of the period.
  std::vector<int16_t> one(n), three;
  for (uint32_t i = 0; i < n; ++i)
    one[i] = static_cast<int16_t>(12000 * std::sin(2 * M_PI * 3 * i / n) + 3000 * std::sin(2 * M_PI * 7 * i / n));
  for (int k = 0; k < 4; ++k) three.insert(three.end(), one.begin(), one.end());
  const WaveFormat f = Format(WAVE_FORMAT_PCM, 1, 44100, 16);
  AudioBuffer* loop = Buffer(&f, Pcm16(one));
  AudioBuffer* flat = Buffer(&f, Pcm16(three));
  // Hard pans put each buffer on its own side, so the left and right of each output frame can be
  // compared.
  ASSERT_EQ(flat->SetPan(AUDIO_PAN_RIGHT), AUDIO_OK);   // flat plays on the right only
  ASSERT_EQ(loop->SetPan(AUDIO_PAN_LEFT), AUDIO_OK);    // the loop on the left only
  // n * 2 bytes is one period, so `flat` starts with a whole period of real data behind it, as the
  // loop has after its wrap.
  ASSERT_EQ(flat->SetCurrentPosition(n * 2), AUDIO_OK);  // flat starts one period in
  ASSERT_EQ(loop->Play(0, 0, AUDIO_PLAY_LOOPING), AUDIO_OK);
  ASSERT_EQ(flat->Play(0, 0, 0), AUDIO_OK);
  // 1400 output frames at 48 kHz take about 1286 source frames, so the loop wraps twice. The first
  // 100 frames are skipped, since there the two buffers' conversions start from different history.
  std::vector<float> out = Render(1400);  // about 2.9 loop periods
  for (size_t i = 100; i < 1400; ++i) ASSERT_NEAR(out[2 * i], out[2 * i + 1], 2e-6) << i;
}

// 1000 stereo 16-bit frames, 4 bytes each: after 600 frames the cursor is at 2400 bytes.
TEST_F(Mixer, OneShotStopsAtItsEndAndTheCursorReadsZero) {
  const WaveFormat f = Format(WAVE_FORMAT_PCM, 2, 48000, 16);
  const std::vector<int16_t> s = Noise16(2 * 1000);
  AudioBuffer* b = Buffer(&f, Pcm16(s));
  ASSERT_EQ(b->Play(0, 0, 0), AUDIO_OK);
  Render(600);
  EXPECT_EQ(Status(b), AUDIO_STATUS_PLAYING);
  EXPECT_EQ(PlayCursor(b), 600u * 4);
  // In this block only frames 0 to 399 still have data (source frames 600 to 999), and the rest is
  // silence.
  std::vector<float> out = Render(600);
  EXPECT_EQ(out[2 * 399], s[2 * 999] / 32768.0f);
  for (size_t i = 2 * 400; i < out.size(); ++i) ASSERT_EQ(out[i], 0.0f);
  // At the end a one-shot stops with its cursor back at 0, unlike Stop, which holds the position.
  EXPECT_EQ(Status(b), 0u);
  EXPECT_EQ(PlayCursor(b), 0u);
  // Playing again starts from the beginning.
  ASSERT_EQ(b->Play(0, 0, 0), AUDIO_OK);
  out = Render(1);
  EXPECT_EQ(out[0], s[0] / 32768.0f);
}

// The output's latency is estimated as its blocks come and can grow between two readings.
// The play cursor of a playing buffer never moves back for that (a player that waits for
// the cursor to drop would take it for the end), and goes on once the estimate settles.
TEST_F(Mixer, TheCursorNeverMovesBackWhenTheLatencyGrows) {
  const WaveFormat f = Format(WAVE_FORMAT_PCM, 1, 48000, 16);
  const std::vector<int16_t> s = Noise16(4000);
  for (const uint32_t flags : {0u, AUDIO_PLAY_LOOPING}) {
    SCOPED_TRACE(flags == 0 ? "once" : "looping");
    AudioBuffer* b = Buffer(&f, Pcm16(s));
    // LinuxAudioStepSetLatency changes the latency estimate the cursor is read through; it starts
    // from 0 so the first reading is exact, 1000 frames = 2000 bytes.
    LinuxAudioStepSetLatency(0);
    ASSERT_EQ(b->Play(0, 0, flags), AUDIO_OK);
    Render(1000);
    const uint32_t before = PlayCursor(b);
    EXPECT_EQ(before, 1000u * 2);
    // The estimate grows by 600 frames between two readings without any mixing in between; a
    // cursor taken naively would drop by that much.
    LinuxAudioStepSetLatency(600);
    EXPECT_GE(PlayCursor(b), before) << "the cursor moved back";
    Render(100);
    EXPECT_GE(PlayCursor(b), before) << "the cursor moved back";
    LinuxAudioStepSetLatency(0);
    // Once the latency is back to 0, the cursor shows the true 1100 frames played.
    EXPECT_EQ(PlayCursor(b), 1100u * 2);
    ASSERT_EQ(b->Stop(), AUDIO_OK);
    // The stopped buffer is faded out fully before the next pass makes a new one.
    Render(FadeFrames());
  }
  // The latency is left at 0 so later tests do not inherit it.
  LinuxAudioStepSetLatency(0);
}

// Stop keeps the position: 100 frames in, the cursor holds 200 bytes through the fade and
// afterwards.
TEST_F(Mixer, StopHoldsThePositionAndPlayResumes) {
  const WaveFormat f = Format(WAVE_FORMAT_PCM, 1, 48000, 16);
  const std::vector<int16_t> s = Noise16(1000);
  AudioBuffer* b = Buffer(&f, Pcm16(s));
  ASSERT_EQ(b->Play(0, 0, 0), AUDIO_OK);
  Render(100);
  ASSERT_EQ(b->Stop(), AUDIO_OK);
  EXPECT_EQ(PlayCursor(b), 200u);
  Render(FadeFrames());  // what was sounding fades out
  EXPECT_EQ(Render(50)[0], 0.0f);
  EXPECT_EQ(PlayCursor(b), 200u);
  ASSERT_EQ(b->Play(0, 0, 0), AUDIO_OK);
  // Play goes on from frame 100, and SetCurrentPosition(0) then moves it back to the first sample.
  EXPECT_EQ(Render(1)[0], s[100] / 32768.0f);
  ASSERT_EQ(b->SetCurrentPosition(0), AUDIO_OK);
  EXPECT_EQ(Render(1)[0], s[0] / 32768.0f);
}

// Two frames written through the original show up as the copy's first two frames, so the two share
// their data.
TEST_F(Mixer, DuplicatesShareDataKeepTheirOwnCursorsAndOutliveTheOriginal) {
  const WaveFormat f = Format(WAVE_FORMAT_PCM, 1, 48000, 16);
  const std::vector<int16_t> s = Noise16(1000);
  AudioBuffer* original = Buffer(&f, Pcm16(s));
  AudioBuffer* copy = nullptr;
  ASSERT_EQ(device_->DuplicateSoundBuffer(original, &copy), AUDIO_OK);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(Status(copy), 0u);
  EXPECT_EQ(PlayCursor(copy), 0u);
  // Data written through the original is what the copy plays.
  Write(original, 0, Pcm16({1000, 2000}));
  ASSERT_EQ(copy->SetPan(AUDIO_PAN_RIGHT), AUDIO_OK);
  ASSERT_EQ(original->SetPan(AUDIO_PAN_LEFT), AUDIO_OK);
  ASSERT_EQ(copy->SetCurrentPosition(0), AUDIO_OK);
  // The original starts 100 frames in and the copy at 0; after 10 frames their cursors read 220
  // and 20 bytes.
  ASSERT_EQ(original->SetCurrentPosition(200), AUDIO_OK);
  ASSERT_EQ(original->Play(0, 0, 0), AUDIO_OK);
  ASSERT_EQ(copy->Play(0, 0, 0), AUDIO_OK);
  std::vector<float> out = Render(10);
  EXPECT_EQ(out[0], s[100] / 32768.0f);  // original, left, from frame 100
  EXPECT_EQ(out[1], 1000 / 32768.0f);    // copy, right, from frame 0
  EXPECT_EQ(out[3], 2000 / 32768.0f);
  EXPECT_EQ(PlayCursor(original), 220u);
  EXPECT_EQ(PlayCursor(copy), 20u);
  // The original goes; the copy plays its data to the end.
  buffers_.erase(buffers_.begin());
  EXPECT_EQ(original->Release(), 0u);
  out = Render(1000);
  // The released original fades out on the left and is silent after FadeFrames.
  EXPECT_NE(out[0], 0.0f);  // the original fades out on the left
  EXPECT_EQ(out[2 * FadeFrames()], 0.0f);
  // The copy goes on from its frame 10: its frame 999 is output frame 989, and output frame 990 is
  // already silent.
  EXPECT_EQ(out[1], s[10] / 32768.0f);
  EXPECT_EQ(out[2 * 989 + 1], s[999] / 32768.0f);
  EXPECT_EQ(out[2 * 990 + 1], 0.0f);
  EXPECT_EQ(copy->Release(), 0u);
}

TEST_F(Mixer, VolumeAndPanAttenuateInHundredthsOfADecibel) {
  // Volume and pan are in hundredths of a decibel: -600 is -6 dB, a gain of 10^(-6/20) = 0.5012. A
  // pan toward one side lowers only the other side, so volume -600 with pan 600 gives -12 dB
  // (0.2512) on the left and -6 dB on the right.
  struct Case {
    int32_t volume, pan;
    double left, right;  // expected gains
  } cases[] = {
      {0, 0, 1.0, 1.0},         {-600, 0, 0.5012, 0.5012},   {-10000, 0, 0.0, 0.0},
      {0, -10000, 1.0, 0.0},    {0, 10000, 0.0, 1.0},        {0, -600, 1.0, 0.5012},
      {-600, 600, 0.2512, 0.5012},
  };
  const WaveFormat f = Format(WAVE_FORMAT_PCM, 2, 48000, 16);
  // Both channels hold 16384, half scale, so each expected output is 0.5 times the gain.
  AudioBuffer* b = Buffer(&f, Pcm16(std::vector<int16_t>(2 * 64, 16384)));
  for (const Case& c : cases) {
    ASSERT_EQ(b->SetVolume(c.volume), AUDIO_OK);
    ASSERT_EQ(b->SetPan(c.pan), AUDIO_OK);
    int32_t v = 1, p = 1;
    b->GetVolume(&v);
    b->GetPan(&p);
    EXPECT_EQ(v, c.volume);
    EXPECT_EQ(p, c.pan);
    ASSERT_EQ(b->SetCurrentPosition(0), AUDIO_OK);
    ASSERT_EQ(b->Play(0, 0, 0), AUDIO_OK);
    std::vector<float> out = Render(8);
    // Frame 7, the last of 8, is the one checked, with a 1% relative tolerance.
    EXPECT_NEAR(out[14], 0.5 * c.left, 0.005 * c.left + 1e-9) << c.volume << "/" << c.pan;
    EXPECT_NEAR(out[15], 0.5 * c.right, 0.005 * c.right + 1e-9) << c.volume << "/" << c.pan;
    ASSERT_EQ(b->Stop(), AUDIO_OK);
    Render(FadeFrames());
  }
  // A volume above 0 or below -10000, and a pan above 10000, are refused.
  EXPECT_NE(b->SetVolume(1), AUDIO_OK);
  EXPECT_NE(b->SetVolume(-10001), AUDIO_OK);
  EXPECT_NE(b->SetPan(10001), AUDIO_OK);
}

// The two samples add up to 60000/32768, past full scale; the sum must clip to +1 and -1 and not
// wrap around to the opposite sign.
TEST_F(Mixer, SumIsClippedNotWrapped) {
  const WaveFormat f = Format(WAVE_FORMAT_PCM, 1, 48000, 16);
  AudioBuffer* a = Buffer(&f, Pcm16({30000, -30000}));
  AudioBuffer* b = Buffer(&f, Pcm16({30000, -30000}));
  a->Play(0, 0, 0);
  b->Play(0, 0, 0);
  std::vector<float> out = Render(2);
  EXPECT_EQ(out[0], 1.0f);
  EXPECT_EQ(out[2], -1.0f);
}

TEST_F(Mixer, FrequencyChangeTakesEffectWhilePlaying) {
  const uint32_t frames = 48000;
  std::vector<int16_t> s(frames);
  // A 1 kHz sine at 48 kHz, one second long.
  for (uint32_t i = 0; i < frames; ++i) s[i] = static_cast<int16_t>(16000 * std::sin(2 * M_PI * 1000.0 * i / 48000));
  const WaveFormat f = Format(WAVE_FORMAT_PCM, 1, 48000, 16);
  AudioBuffer* b = Buffer(&f, Pcm16(s));
  uint32_t hz = 0;
  ASSERT_EQ(b->GetFrequency(&hz), AUDIO_OK);
  EXPECT_EQ(hz, 48000u);
  ASSERT_EQ(b->Play(0, 0, 0), AUDIO_OK);
  Render(4800);
  const uint32_t before = PlayCursor(b);
  ASSERT_EQ(b->SetFrequency(24000), AUDIO_OK);
  ASSERT_EQ(b->GetFrequency(&hz), AUDIO_OK);
  EXPECT_EQ(hz, 24000u);
  // At 24000 Hz, 9600 output frames take 4800 source frames, 9600 bytes; the 64-frame tolerance
  // allows for the change being ramped.
  std::vector<float> out = Render(9600);
  // Half speed: the cursor moves half as far, and the tone drops an octave.
  EXPECT_NEAR(static_cast<double>(PlayCursor(b) - before), 4800.0 * 2, 2.0 * 64);
  int crossings = 0;
  // From frame 1000 on, the tone is 500 Hz, and 8600 frames at 48 kHz give 2 * 500 * 8600 / 48000
  // ≈ 179 zero crossings.
  for (size_t i = 1000; i < 9600; ++i) crossings += (out[2 * (i - 1)] < 0) != (out[2 * i] < 0);
  EXPECT_NEAR(crossings, 2 * 500 * 8600 / 48000.0, 2);
  // 99 and 200001 Hz are refused, while 0 puts the format's own rate back.
  EXPECT_NE(b->SetFrequency(99), AUDIO_OK);
  EXPECT_NE(b->SetFrequency(200001), AUDIO_OK);
  ASSERT_EQ(b->SetFrequency(0), AUDIO_OK);  // back to the format's own rate
  ASSERT_EQ(b->GetFrequency(&hz), AUDIO_OK);
  EXPECT_EQ(hz, 48000u);
}

// At 44100 Hz each output frame moves the source by a fraction of a frame, yet the cursors must
// still be whole 6-byte frames and stay inside the 264600-byte buffer.
TEST_F(Mixer, CursorIsInBytesAndBlockAligned) {
  // 24-bit stereo: 6 bytes a frame, at a rate that is converted.
  const WaveFormat f = Format(WAVE_FORMAT_PCM, 2, 44100, 24);
  AudioBuffer* b = Buffer(&f, std::vector<uint8_t>(6 * 44100, 0));
  ASSERT_EQ(b->Play(0, 0, AUDIO_PLAY_LOOPING), AUDIO_OK);
  uint32_t last = 0;
  // The blocks add up to 53939 output frames, about 49556 source frames; less the 44100 of one
  // loop that leaves about 5456, below the quarter mark checked at the end.
  for (uint32_t block : {7u, 480u, 1023u, 4096u, 333u, 48000u}) {
    Render(block);
    uint32_t play = 0, write = 0;
    ASSERT_EQ(b->GetCurrentPosition(&play, &write), AUDIO_OK);
    EXPECT_EQ(play % 6, 0u);
    EXPECT_EQ(write % 6, 0u);
    EXPECT_LT(play, 6u * 44100);
    // Only the last block wraps the loop, so only there may the cursor read lower than before.
    if (block != 48000u) {
      EXPECT_GE(play, last);
    }
    last = play;
  }
  // 48000 output frames later the loop of 44100 frames has wrapped.
  EXPECT_LT(last, 6u * 44100 / 4);
}

TEST_F(Mixer, FormatAndPrimaryBuffer) {
  // A primary buffer is made with no format; Play on it is accepted but leaves its status at 0.
  AudioBufferDesc desc = Desc(nullptr, 0, AUDIO_BUFFER_PRIMARY);
  AudioBuffer* primary = nullptr;
  ASSERT_EQ(device_->CreateSoundBuffer(&desc, &primary, nullptr), AUDIO_OK);
  buffers_.push_back(primary);
  EXPECT_EQ(primary->Play(0, 0, AUDIO_PLAY_LOOPING), AUDIO_OK);
  EXPECT_EQ(Status(primary), 0u);
  EXPECT_EQ(device_->SetCooperativeLevel(nullptr, AUDIO_COOPERATIVE_PRIORITY), AUDIO_OK);

  // 0x3 is passed to Extensible as the record's last argument.
  const WaveFormatExtensible ext = Extensible(WAVE_FORMAT_PCM, 2, 22050, 16, 0x3);
  AudioBuffer* b = Buffer(&ext.Format, std::vector<uint8_t>(400, 0));
  WaveFormat got{};
  uint32_t written = 0;
  // With room for only a WaveFormat, 18 bytes are written and the tag still reads
  // WAVE_FORMAT_EXTENSIBLE.
  ASSERT_EQ(b->GetFormat(&got, sizeof(got), &written), AUDIO_OK);
  EXPECT_EQ(written, sizeof(WaveFormat));
  EXPECT_EQ(got.wFormatTag, WAVE_FORMAT_EXTENSIBLE);
  EXPECT_EQ(got.nChannels, 2);
  EXPECT_EQ(got.wBitsPerSample, 16);
  EXPECT_EQ(got.nSamplesPerSec, 22050u);
  // A new buffer is stopped at 0 and holds silence.
  EXPECT_EQ(Status(b), 0u);
  EXPECT_EQ(PlayCursor(b), 0u);
}

TEST_F(Mixer, NewBuffersHoldSilenceInTheirOwnEncoding) {
  // Unsigned 8-bit silence is 0x80, not 0: an unwritten buffer must not play a DC step.
  for (uint16_t bits : {8, 16, 24, 32}) {
    const WaveFormat f = Format(WAVE_FORMAT_PCM, 1, 48000, bits);
    // The buffer is never written, so what plays is whatever the device filled it with when it
    // made it.
    AudioBufferDesc desc = Desc(&f, 64u * f.nBlockAlign);
    AudioBuffer* b = nullptr;
    ASSERT_EQ(device_->CreateSoundBuffer(&desc, &b, nullptr), AUDIO_OK);
    buffers_.push_back(b);
    ASSERT_EQ(b->Play(0, 0, 0), AUDIO_OK);
    for (float v : Render(64)) ASSERT_EQ(v, 0.0f) << bits << "-bit";
  }
}

TEST_F(Mixer, ReleaseEndsPlaybackAfterAShortFade) {
  const WaveFormat f = Format(WAVE_FORMAT_PCM, 1, 48000, 16);
  // This buffer is not put in the fixture's list because the test releases it itself.
  AudioBufferDesc desc = Desc(&f, 2000);
  AudioBuffer* b = nullptr;
  ASSERT_EQ(device_->CreateSoundBuffer(&desc, &b, nullptr), AUDIO_OK);
  Write(b, 0, Pcm16(std::vector<int16_t>(1000, 8000)));
  ASSERT_EQ(b->Play(0, 0, AUDIO_PLAY_LOOPING), AUDIO_OK);
  EXPECT_EQ(Render(10)[0], 8000 / 32768.0f);
  EXPECT_EQ(b->Release(), 0u);
  const std::vector<float> fade = Render(FadeFrames());
  // Release while looping fades the sound out: each sample of the fade is strictly below the one
  // before it, and silence follows.
  for (uint32_t i = 1; i < FadeFrames(); ++i) ASSERT_LT(fade[2 * i], fade[2 * i - 2]) << i;
  for (float v : Render(100)) ASSERT_EQ(v, 0.0f);
}

// A change to an otherwise valid format or byte count that the device must refuse.
struct RefusedCase {
  const char* name;
  void (*edit)(WaveFormatExtensible* format, uint32_t* bytes);
};

class MixerRefuses : public SteppingDevice, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(MixerRefuses, CreationFails) {
  WaveFormatExtensible f = Extensible(WAVE_FORMAT_PCM, 2, 44100, 16);
  // The base is the plain 16-bit stereo PCM record with cbSize 0; the extensible fields behind it
  // stay filled for the cases that use them.
  f.Format = Format(WAVE_FORMAT_PCM, 2, 44100, 16);
  uint32_t bytes = 4000;
  GetParam().edit(&f, &bytes);
  AudioBufferDesc desc = Desc(&f.Format, bytes);
  // A non-null start value shows that a failed creation sets the out pointer to null.
  AudioBuffer* buffer = reinterpret_cast<AudioBuffer*>(1);
  EXPECT_NE(device_->CreateSoundBuffer(&desc, &buffer, nullptr), AUDIO_OK);
  EXPECT_EQ(buffer, nullptr);
}

using E = WaveFormatExtensible;
// The refused cases: block alignment must equal channels times bytes per sample (4 here), the rate
// may not be 99 or below, the byte count must be a whole number of frames (4002 is not), and an
// extensible record needs cbSize 22.
INSTANTIATE_TEST_SUITE_P(
    Formats, MixerRefuses,
    ::testing::Values(
        RefusedCase{"zero_channels", [](E* f, uint32_t*) { f->Format.nChannels = 0; f->Format.nBlockAlign = 0; }},
        RefusedCase{"nine_channels", [](E* f, uint32_t* b) { *f = Extensible(1, 9, 44100, 16); f->Format = Format(1, 9, 44100, 16); *b = 18 * 10; }},
        RefusedCase{"block_align_short", [](E* f, uint32_t*) { f->Format.nBlockAlign = 2; }},
        RefusedCase{"block_align_long", [](E* f, uint32_t*) { f->Format.nBlockAlign = 8; }},
        RefusedCase{"rate_zero", [](E* f, uint32_t*) { f->Format.nSamplesPerSec = 0; }},
        RefusedCase{"rate_too_low", [](E* f, uint32_t*) { f->Format.nSamplesPerSec = 99; }},
        RefusedCase{"rate_absurd", [](E* f, uint32_t*) { f->Format.nSamplesPerSec = 0xFFFFFFFF; }},
        RefusedCase{"bits_zero", [](E* f, uint32_t*) { f->Format.wBitsPerSample = 0; }},
        RefusedCase{"bits_seven", [](E* f, uint32_t*) { f->Format = Format(1, 1, 44100, 7); f->Format.nBlockAlign = 1; }},
        RefusedCase{"bits_twelve", [](E* f, uint32_t*) { f->Format.wBitsPerSample = 12; }},
        RefusedCase{"float_16", [](E* f, uint32_t*) { f->Format.wFormatTag = WAVE_FORMAT_IEEE_FLOAT; }},
        RefusedCase{"float_64", [](E* f, uint32_t* b) { f->Format = Format(3, 1, 44100, 64); *b = 800; }},
        RefusedCase{"adpcm_tag", [](E* f, uint32_t*) { f->Format.wFormatTag = 2; }},
        RefusedCase{"mp3_tag", [](E* f, uint32_t*) { f->Format.wFormatTag = 0x55; }},
        RefusedCase{"ext_short_cbsize", [](E* f, uint32_t*) { *f = Extensible(1, 2, 44100, 16); f->Format.cbSize = 21; }},
        RefusedCase{"ext_unknown_guid", [](E* f, uint32_t*) { *f = Extensible(1, 2, 44100, 16); f->SubFormat[15] ^= 1; }},
        RefusedCase{"ext_adpcm_sub", [](E* f, uint32_t*) { *f = Extensible(2, 2, 44100, 16); }},
        RefusedCase{"ext_valid_bits_over", [](E* f, uint32_t*) { *f = Extensible(1, 2, 44100, 16); f->wValidBitsPerSample = 17; }},
        RefusedCase{"zero_bytes", [](E*, uint32_t* b) { *b = 0; }},
        RefusedCase{"partial_frame", [](E*, uint32_t* b) { *b = 4002; }},
        RefusedCase{"too_large", [](E*, uint32_t* b) { *b = 0xFFFFFFFC; }}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

TEST_F(Mixer, RefusesMissingArgumentsAndBadRegions) {
  const WaveFormat f = Format(WAVE_FORMAT_PCM, 2, 44100, 16);
  AudioBufferDesc desc = Desc(&f, 400);
  AudioBuffer* buffer = nullptr;
  EXPECT_NE(device_->CreateSoundBuffer(nullptr, &buffer, nullptr), AUDIO_OK);
  // A non-null third argument to CreateSoundBuffer is refused.
  EXPECT_NE(device_->CreateSoundBuffer(&desc, &buffer, this), AUDIO_OK);
  desc.lpwfxFormat = nullptr;
  EXPECT_NE(device_->CreateSoundBuffer(&desc, &buffer, nullptr), AUDIO_OK);
  AudioBufferDesc primary = Desc(&f, 400, AUDIO_BUFFER_PRIMARY);
  EXPECT_NE(device_->CreateSoundBuffer(&primary, &buffer, nullptr), AUDIO_OK);

  AudioBuffer* b = Buffer(&f, std::vector<uint8_t>(400, 0));
  void *r1 = nullptr, *r2 = nullptr;
  uint32_t n1 = 0, n2 = 0;
  // A lock must start inside the buffer and may not be empty or run past its end. A range that
  // wraps, 396 + 8, is refused with one region and split into 4 + 4 bytes when a second region is
  // given.
  EXPECT_NE(b->Lock(400, 4, &r1, &n1, nullptr, nullptr, 0), AUDIO_OK);
  EXPECT_NE(b->Lock(0, 401, &r1, &n1, nullptr, nullptr, 0), AUDIO_OK);
  EXPECT_NE(b->Lock(0, 0, &r1, &n1, nullptr, nullptr, 0), AUDIO_OK);
  EXPECT_NE(b->Lock(396, 8, &r1, &n1, nullptr, nullptr, 0), AUDIO_OK);  // would need two regions
  ASSERT_EQ(b->Lock(396, 8, &r1, &n1, &r2, &n2, 0), AUDIO_OK);
  EXPECT_EQ(n1, 4u);
  EXPECT_EQ(n2, 4u);
  EXPECT_EQ(b->Unlock(r1, n1, r2, n2), AUDIO_OK);
  uint8_t outside[4];
  // Unlock takes only a region given by Lock, at its own length.
  EXPECT_NE(b->Unlock(outside, 4, nullptr, 0), AUDIO_OK);
  EXPECT_NE(b->Unlock(r1, n1 + 1, nullptr, 0), AUDIO_OK);
  // A position equal to the size is outside the 400-byte buffer.
  EXPECT_NE(b->SetCurrentPosition(400), AUDIO_OK);
}

TEST_F(Mixer, FeedingOneHalfWhileTheOtherPlaysFromOtherThreads) {
  // A 16-bit stereo ring of two halves, refilled the way a streaming feeder does it,
  // while another thread mixes and the main thread changes levels and polls.
  const WaveFormat f = Format(WAVE_FORMAT_PCM, 2, 44100, 16);
  // Halves of 4096 bytes; the feeder below fills half 1 while the cursor is in half 0 and the
  // other way round.
  const uint32_t ring = 8192, half = ring / 2;
  AudioBuffer* b = Buffer(&f, std::vector<uint8_t>(ring, 0));
  // Beside it a one-shot sound's copy, changed and finally released meanwhile.
  AudioBuffer* sound = Buffer(&f, Pcm16(Noise16(2 * 4000)));
  AudioBuffer* copy = nullptr;
  ASSERT_EQ(device_->DuplicateSoundBuffer(sound, &copy), AUDIO_OK);
  ASSERT_EQ(b->Play(0, 0, AUDIO_PLAY_LOOPING), AUDIO_OK);
  ASSERT_EQ(copy->Play(0, 0, AUDIO_PLAY_LOOPING), AUDIO_OK);
  std::atomic<bool> done{false};
  std::atomic<int> refills{0}, blocks{0};
  std::thread mixer([&] {
    // Stepping runs as fast as it can: like a real output it must not overtake the
    // feeder, so it mixes on only once the half after the one it plays in is written.
    std::vector<float> out(2 * 256);
    uint32_t last = 0;
    int wraps = 0;
    while (!done.load(std::memory_order_acquire)) {
      uint32_t cursor = 0;
      b->GetCurrentPosition(&cursor, nullptr);
      if (cursor < last) ++wraps;
      last = cursor;
      // Counts halves since the start from the number of wraps; for example, with 1 wrap and the
      // cursor in the second half the value is 3, and mixing waits for 4 refills.
      const int playing_half = wraps * 2 + (cursor > half ? 1 : 0);
      if (refills.load(std::memory_order_acquire) < playing_half + 1) {
        std::this_thread::yield();
        continue;
      }
      // LinuxAudioStep mixes 256 frames; every sample must stay inside [-1, 1] while the levels
      // change from the main thread.
      LinuxAudioStep(out.data(), 256);
      for (float v : out) ASSERT_TRUE(v >= -1.0f && v <= 1.0f);
      blocks.fetch_add(1, std::memory_order_relaxed);
    }
  });
  std::thread feeder([&] {
    uint32_t next = 1;  // the second half is filled first
    int16_t value = 1;
    while (!done.load(std::memory_order_acquire)) {
      uint32_t cursor = 0;
      ASSERT_EQ(b->GetCurrentPosition(&cursor, nullptr), AUDIO_OK);
      // The same test StreamFeeder uses to switch halves, with a distinct value in each fill.
      if ((next == 1 && cursor < half) || (next == 0 && cursor > half)) {
        void* region = nullptr;
        uint32_t got = 0;
        ASSERT_EQ(b->Lock(next * half, half, &region, &got, nullptr, nullptr, 0), AUDIO_OK);
        std::vector<int16_t> fill(got / 2, value++);
        std::memcpy(region, fill.data(), got);
        ASSERT_EQ(b->Unlock(region, got, nullptr, 0), AUDIO_OK);
        next = 1 - next;
        refills.fetch_add(1, std::memory_order_release);
      }
      std::this_thread::yield();
    }
  });
  // The loop runs until there are 40 refills and 200 mixed blocks, or at most 400 passes.
  // Meanwhile it sweeps the ring's volume from 0 to -900, moves the copy's pan between -5000, 0
  // and 5000, and restarts the copy twice in every 100 passes.
  for (int i = 0; i < 400 && (refills.load() < 40 || blocks.load() < 200); ++i) {
    b->SetVolume(-(i % 10) * 100);
    copy->SetPan((i % 3 - 1) * 5000);
    uint32_t status = 0;
    b->GetStatus(&status);
    EXPECT_TRUE(status & AUDIO_STATUS_PLAYING);
    if (i % 50 == 25) {
      copy->Stop();
      copy->Play(0, 0, AUDIO_PLAY_LOOPING);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The copy is released while the mixer thread may still be mixing it; the 5 ms sleep lets a few
  // more blocks go by before the threads are told to end.
  EXPECT_EQ(copy->Release(), 0u);  // released while the mixer runs
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  done.store(true, std::memory_order_release);
  mixer.join();
  feeder.join();
  EXPECT_GT(refills.load(), 10);
}

}  // namespace

namespace {

// Changes while a voice sounds make no click, in either conversion setting: around each
// kind of change the largest step between adjacent output samples stays within the
// signal's own largest step (a 300 Hz tone at half scale, or 600 Hz once its frequency is
// doubled), where without a ramp it would jump by up to half scale. Level changes leave the cursor where it would
// be anyway, and what stops or is released is silent once it has faded.
TEST_F(Mixer, ChangesWhileSoundingRampInsteadOfClicking) {
  // kLevel changes keep the cursor where it would be, kRate changes alter the rate or conversion,
  // and kEnd changes stop or release the buffer.
  enum Kind { kLevel, kRate, kEnd };
  struct Change {
    const char* what;
    Kind kind;
    void (*apply)(AudioBuffer* b);
    // The conversion set on the buffer before it plays.
    uint32_t conversion = AUDIO_CONVERSION_HIGH;  // the buffer's, from before it plays
  } const changes[] = {
      {"volume to silence", kLevel, [](AudioBuffer* b) { b->SetVolume(AUDIO_VOLUME_MIN); }},
      {"volume down 20 dB", kLevel, [](AudioBuffer* b) { b->SetVolume(-2000); }},
      {"pan hard left", kLevel, [](AudioBuffer* b) { b->SetPan(AUDIO_PAN_LEFT); }},
      {"frequency halved", kRate, [](AudioBuffer* b) { b->SetFrequency(24000); }},
      {"frequency doubled", kRate, [](AudioBuffer* b) { b->SetFrequency(96000); }},
      {"frequency halved, fast", kRate, [](AudioBuffer* b) { b->SetFrequency(24000); },
       AUDIO_CONVERSION_FAST},
      {"frequency doubled, fast", kRate, [](AudioBuffer* b) { b->SetFrequency(96000); },
       AUDIO_CONVERSION_FAST},
      {"to the fast conversion", kRate, [](AudioBuffer* b) {
         // 44100 Hz against the format's 48000 keeps a conversion running, so the switch to the
         // fast conversion is heard.
         b->SetFrequency(44100);
         b->SetConversion(AUDIO_CONVERSION_FAST);
       }},
      {"stop", kEnd, [](AudioBuffer* b) { b->Stop(); }},
      {"release", kEnd, [](AudioBuffer* b) { b->Release(); }},
  };
  const WaveFormat f = Format(WAVE_FORMAT_PCM, 2, 48000, 16);
  std::vector<int16_t> tone(2 * 48000);
  for (size_t i = 0; i < tone.size() / 2; ++i) {
    // Shifted so that the change lands near the tone's peak.
    const double v = 16384.0 * std::sin(2 * M_PI * 300.0 * (static_cast<double>(i) + 40) / 48000);
    tone[2 * i] = tone[2 * i + 1] = static_cast<int16_t>(std::lround(v));
  }
  // The largest change between adjacent frames on either channel, for frames `from` to `to`.
  auto largest_step = [](const std::vector<float>& out, size_t from, size_t to) {
    float step = 0.0f;
    for (size_t i = std::max<size_t>(from, 1); i < to; ++i) {
      step = std::max({step, std::fabs(out[2 * i] - out[2 * i - 2]),
                       std::fabs(out[2 * i + 1] - out[2 * i - 1])});
    }
    return step;
  };
  // A half-scale sine at 600 Hz changes by at most 0.5 * 2π * 600 / 48000 ≈ 0.039 per frame, the
  // bound for the doubled tone.
  const float own = 0.5f * 2.0f * static_cast<float>(M_PI) * 600.0f / 48000.0f;
  for (const Change& change : changes) {
    AudioBuffer* b = Buffer(&f, Pcm16(tone));
    // Taken out of the fixture's list because it is released in this loop.
    buffers_.pop_back();  // released here
    ASSERT_EQ(b->SetConversion(change.conversion), AUDIO_OK);
    ASSERT_EQ(b->Play(0, 0, AUDIO_PLAY_LOOPING), AUDIO_OK);
    std::vector<float> out = Render(4800);
    change.apply(b);
    const std::vector<float> after = Render(4800);
    out.insert(out.end(), after.begin(), after.end());
    // Frames 4700 to 5300 span the change, with 10% allowed over the signal's own largest step.
    EXPECT_LE(largest_step(out, 4700, 5300), own * 1.1f) << change.what;
    if (change.kind == kLevel) {
      // 9600 frames of 4 bytes: a level change neither pauses nor skips the cursor.
      EXPECT_EQ(PlayCursor(b), 9600u * 4) << change.what;
    }
    if (change.kind == kEnd) {
      for (float v : Render(480)) ASSERT_EQ(v, 0.0f) << change.what;
    }
    // The buffer of the "release" case is already released.
    if (std::string(change.what) != "release") b->Release();
    // Whatever is still fading is drained, so the next case starts from silence.
    Render(FadeFrames());
  }
}

}  // namespace
