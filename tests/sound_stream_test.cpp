// Streamed sounds: the ring's halves, the feeder thread from start to natural end, loops,
// replays and frees while a feeder runs. The stepping mixer is rendered by a thread of the
// test at twice real time; the feeder is the engine's own thread.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "sound/sound_internal.h"
#include "tests/support/sound_test_env.h"
#include "tools/testdata/testdata.h"

namespace {

using soundtest::IsPlaying;
using soundtest::PlayCursor;
using soundtest::Slot;
using soundtest::ThreadCount;
using soundtest::ToPcm;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kRate = 44100;
constexpr uint32_t kBlockFrames = 441;

// Renders the stepping device on its own thread, 10 ms of sound every 5 ms.
class Renderer {
 public:
  Renderer() : thread_([this] { Run(); }) {}
  ~Renderer() { Stop(); }
  void Stop() {
    stop_.store(true, std::memory_order_release);
    if (thread_.joinable()) thread_.join();
  }
  // Output so far as 16-bit stereo.
  std::vector<int32_t> Output() {
    std::lock_guard<std::mutex> hold(mutex_);
    std::vector<int32_t> pcm;
    pcm.reserve(output_.size());
    for (float sample : output_) pcm.push_back(ToPcm(sample));
    return pcm;
  }
  size_t Frames() {
    std::lock_guard<std::mutex> hold(mutex_);
    return output_.size() / 2;
  }

 private:
  void Run() {
    std::vector<float> block(2 * kBlockFrames);
    while (!stop_.load(std::memory_order_acquire)) {
      LinuxAudioStep(block.data(), kBlockFrames);
      {
        std::lock_guard<std::mutex> hold(mutex_);
        output_.insert(output_.end(), block.begin(), block.end());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<float> output_;
  std::thread thread_;
};

bool WaitFor(const std::function<bool()>& done, double seconds = 20.0) {
  auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

struct Stream {
  Bytes ogg;
  std::vector<int16_t> pcm;  // what the decoder delivers, interleaved
};

Stream MakeStream(int channels, size_t frames, uint32_t seed = 1, uint32_t rate = kRate) {
  Stream stream;
  stream.ogg = testdata::EncodeVorbis(testdata::MusicLike(channels, rate, frames, seed), channels,
                                      rate);
  testdata::VorbisDecoded decoded = testdata::DecodeVorbis(stream.ogg);
  EXPECT_TRUE(decoded.ok);
  EXPECT_EQ(decoded.total_frames, static_cast<int64_t>(frames));
  if (decoded.ok) stream.pcm = decoded.links[0].pcm;
  return stream;
}

intptr_t LoadStream(ObjectId id, const Stream& stream) {
  return SoundLoadMemory(id, stream.ogg.data(), static_cast<uint32_t>(stream.ogg.size()),
                         LOAD_STREAM);
}

// Index of the first output sample that differs from `expected` taken from `offset`, or -1.
int64_t FirstMismatch(const std::vector<int32_t>& output, size_t offset,
                      const std::vector<int16_t>& expected) {
  if (output.size() < offset + expected.size()) return static_cast<int64_t>(output.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    if (output[offset + i] != expected[i]) return static_cast<int64_t>(offset + i);
  }
  return -1;
}

// Offset of the stream's first sample in the output (searched at frame boundaries), or -1.
int64_t FindStream(const std::vector<int32_t>& output, const std::vector<int16_t>& pcm) {
  const size_t probe = std::min<size_t>(pcm.size(), 512);
  for (size_t start = 0; start + pcm.size() <= output.size(); start += 2) {
    if (std::equal(pcm.begin(), pcm.begin() + probe, output.begin() + start)) {
      return static_cast<int64_t>(start);
    }
  }
  return -1;
}

class SoundStreamTest : public soundtest::SoundTest {};

// Both halves are filled with the stream's next whole frames, so that what the ring holds,
// half after half, is the stream itself, for every channel count; the end leaves silence.
TEST_F(SoundStreamTest, RefillsKeepFramesWholeAcrossHalves) {
  for (int channels : {1, 2, 3, 5, 6, 7}) {
    SCOPED_TRACE(channels);
    const size_t frames = 40000;
    Stream stream = MakeStream(channels, frames, static_cast<uint32_t>(channels));
    ASSERT_NE(LoadStream(1, stream), 0);
    SoundSlot* slot = Slot(1);
    const uint32_t ring = slot->stream_buffer_bytes;
    ASSERT_EQ(ring, StreamRingBytes(static_cast<uint32_t>(channels)));
    ASSERT_TRUE(soundtest::BufferSizeIs(slot->buffer, ring));
    const uint32_t half = ring / 2;

    Bytes expected = testdata::PcmBytes(stream.pcm);
    Bytes heard;
    int32_t results = 0;
    for (uint32_t pass = 0; pass * half < expected.size() + ring; ++pass) {
      results = results * 2 + StreamRefill(slot, (pass % 2) * half);
      Bytes ring_bytes = soundtest::BufferBytes(slot->buffer, ring);
      heard.insert(heard.end(), ring_bytes.begin() + (pass % 2) * half,
                   ring_bytes.begin() + (pass % 2 + 1) * half);
    }
    EXPECT_EQ(results & 1, 0);  // the last refills found no data
    ASSERT_GE(heard.size(), expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), heard.begin()));
    EXPECT_TRUE(std::all_of(heard.begin() + expected.size(), heard.end(),
                            [](uint8_t b) { return b == 0; }));
    SoundFree(1);
  }
}

// A stream plays whole and then stops by itself where its data ends: shorter than one
// half, ending exactly at a half, and over several wraps.
TEST_F(SoundStreamTest, StreamPlaysToItsEndAndStops) {
  for (size_t frames : {5000u, 24576u, 60000u}) {
    SCOPED_TRACE(frames);
    Stream stream = MakeStream(2, frames);
    ASSERT_NE(LoadStream(2, stream), 0);
    SoundSlot* slot = Slot(2);
    AudioBuffer* ring = slot->buffer;
    const uint32_t half = slot->stream_buffer_bytes / 2;

    EXPECT_EQ(SoundPlay(2, 0), 0);  // streamed plays report nothing
    EXPECT_EQ(SoundGetPosition(2), -1);
    Renderer renderer;
    EXPECT_EQ(SoundIsPlaying(2), 1);
    ASSERT_TRUE(WaitFor([&] { return SoundIsPlaying(2) == 0; }));
    ASSERT_TRUE(WaitFor([&] { return slot->feeder_running.load() == 0; }));
    EXPECT_FALSE(IsPlaying(ring));
    // Stopped on the ring's byte after the last data: playback never goes on past it into
    // the half the feeder no longer refills, however late the feeder sees it.
    const uint64_t data_bytes = 4 * frames;
    EXPECT_EQ(PlayCursor(ring), data_bytes % (2 * half));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    renderer.Stop();

    std::vector<int32_t> output = renderer.Output();
    EXPECT_EQ(FirstMismatch(output, 0, stream.pcm), -1);
    EXPECT_TRUE(std::all_of(output.begin() + stream.pcm.size(), output.end(),
                            [](int32_t s) { return s == 0; }));
    SoundFree(2);
  }
}

// A looped stream goes on from its start without a gap and never ends by itself; a stop
// ends its feeder and leaves the ring stopped at 0. (How soon is a speed figure, not this
// test's: here the feeder must end on the stop, with the renderer still running.)
TEST_F(SoundStreamTest, LoopedStreamRunsUntilStopped) {
  Stream stream = MakeStream(2, 12000);
  ASSERT_NE(LoadStream(3, stream), 0);
  SoundSlot* slot = Slot(3);
  EXPECT_EQ(SoundPlay(3, SOUND_PLAY_LOOP), 0);
  EXPECT_EQ(slot->stream_flags, SOUND_PLAY_LOOP);
  Renderer renderer;
  ASSERT_TRUE(WaitFor([&] { return renderer.Frames() > 3 * 12000 + 10000; }));
  EXPECT_EQ(SoundIsPlaying(3), 1);
  EXPECT_EQ(slot->feeder_running.load(), 1);

  SoundStop(3);
  ASSERT_TRUE(WaitFor([&] { return slot->feeder_running.load() == 0; }));
  EXPECT_FALSE(IsPlaying(slot->buffer));
  EXPECT_EQ(PlayCursor(slot->buffer), 0u);
  EXPECT_EQ(SoundIsPlaying(3), 0);
  renderer.Stop();

  std::vector<int32_t> output = renderer.Output();
  for (size_t pass = 0; pass < 3; ++pass) {
    EXPECT_EQ(FirstMismatch(output, pass * stream.pcm.size(), stream.pcm), -1) << pass;
  }
}

// After its natural end a stream plays again from its start at once; a play while it is
// still fed ends the old feeder first and leaves exactly one.
TEST_F(SoundStreamTest, ReplaysLeaveExactlyOneFeeder) {
  Stream stream = MakeStream(2, 5000);
  ASSERT_NE(LoadStream(4, stream), 0);
  SoundSlot* slot = Slot(4);
  {
    Renderer renderer;
    SoundPlay(4, 0);
    ASSERT_TRUE(WaitFor([&] { return SoundIsPlaying(4) == 0 && slot->feeder_running == 0; }));
    // Threads once the feeder thread has gone (sanitizers may have added their own).
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const int idle = ThreadCount();

    // Replays, some before the feeder of the one before has even run.
    for (int i = 0; i < 20; ++i) SoundPlay(4, SOUND_PLAY_LOOP);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(ThreadCount(), idle + 1);
    EXPECT_EQ(slot->feeder_running.load(), 1);
    SoundStop(4);
    ASSERT_TRUE(WaitFor([&] { return slot->feeder_running.load() == 0; }));
    ASSERT_TRUE(WaitFor([&] { return ThreadCount() == idle; }));
    // What the stop faded out is heard before this renderer goes.
    ASSERT_TRUE(WaitFor([&] { return !LinuxAudioStepFadesPending(); }));
  }
  // A replay after the end plays the stream from its start.
  Renderer renderer;
  SoundPlay(4, 0);
  ASSERT_TRUE(WaitFor([&] { return SoundIsPlaying(4) == 0; }));
  renderer.Stop();
  std::vector<int32_t> output = renderer.Output();
  // The renderer ran before the play: find the stream's first frame.
  int64_t start = FindStream(output, stream.pcm);
  ASSERT_GE(start, 0);
  EXPECT_EQ(FirstMismatch(output, static_cast<size_t>(start), stream.pcm), -1);
}

// Freeing a streamed sound, or loading over it, returns only once its feeder has let go;
// also right after the play, before the feeder thread has first run.
TEST_F(SoundStreamTest, FreeWaitsForTheFeeder) {
  Stream stream = MakeStream(2, 20000);
  Renderer renderer;
  for (int i = 0; i < 30; ++i) {
    ASSERT_NE(LoadStream(5, stream), 0);  // frees the sound of the pass before, still fed
    SoundPlay(5, SOUND_PLAY_LOOP);
    if (i % 3 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(15));
    if (i % 2 == 0) SoundFree(5);
  }
  intptr_t dynamic = LoadStream(OBJECT_ANY, stream);
  ASSERT_NE(dynamic, 0);
  SoundPlay(dynamic, SOUND_PLAY_LOOP);
  SoundFree(OBJECT_ANY);
  EXPECT_EQ(Slot(5), nullptr);
}

// Holds the feeder inside its next refill, with the half it refills locked, once armed,
// until it is opened again.
struct FeederGate {
  std::mutex mutex;
  std::condition_variable changed;
  bool armed = false;
  bool held = false;
  bool open = true;
};
FeederGate gate;

void HoldRefill() {
  std::unique_lock<std::mutex> lock(gate.mutex);
  if (!gate.armed) return;
  gate.armed = false;
  gate.open = false;
  gate.held = true;
  gate.changed.notify_all();
  gate.changed.wait(lock, [] { return gate.open; });
  gate.held = false;
}

void OpenGate() {
  std::lock_guard<std::mutex> lock(gate.mutex);
  gate.armed = false;
  gate.open = true;
  gate.changed.notify_all();
}

bool GateHeld() {
  std::lock_guard<std::mutex> lock(gate.mutex);
  return gate.held;
}

// Renders the stepping device from the test's own thread, block by block, until the sound
// `id` has ended (bounded, so that a hang ends); `before_block` runs before each block
// with the frames rendered so far. Returns the output as 16-bit stereo.
std::vector<int32_t> RenderUntilEnded(ObjectId id, const std::function<void(size_t)>& before_block,
                                      int pause_us) {
  std::vector<float> block(2 * kBlockFrames);
  std::vector<int32_t> out;
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while ((SoundIsPlaying(id) != 0 || Slot(id)->feeder_running.load() != 0) &&
         Clock::now() < deadline) {
    before_block(out.size() / 2);
    LinuxAudioStep(block.data(), kBlockFrames);
    for (float sample : block) out.push_back(ToPcm(sample));
    if (pause_us > 0) std::this_thread::sleep_for(std::chrono::microseconds(pause_us));
  }
  EXPECT_EQ(SoundIsPlaying(id), 0) << "the stream did not end";
  return out;
}

// The stream `id` as the mixer renders it with nothing in its way: played from its start
// once what earlier sounds faded out is rendered away, its trailing silence cut.
std::vector<int32_t> RenderReference(ObjectId id) {
  std::vector<float> scrap(2 * kBlockFrames);
  while (LinuxAudioStepFadesPending()) LinuxAudioStep(scrap.data(), kBlockFrames);
  SoundPlay(id, 0);
  std::vector<int32_t> reference = RenderUntilEnded(id, [](size_t) {}, 0);
  while (!reference.empty() && reference[reference.size() - 1] == 0 &&
         reference[reference.size() - 2] == 0) {
    reference.resize(reference.size() - 2);
  }
  return reference;
}

// Follows `reference` (the stream as the mixer renders it) through `output`, frame by
// frame: each of its frames must come in order; silence may stand between them (a gap,
// where playback held still), anything else is a frame out of place, and after the last
// frame only silence may follow.
struct FrameWalk {
  size_t matched = 0, gap = 0, wrong = 0, after = 0;
};
FrameWalk Walk(const std::vector<int32_t>& output, const std::vector<int32_t>& reference) {
  FrameWalk walk;
  const size_t frames = reference.size() / 2;
  for (size_t f = 0; f < output.size() / 2; ++f) {
    const int32_t left = output[2 * f], right = output[2 * f + 1];
    const bool silent = left == 0 && right == 0;
    if (walk.matched < frames) {
      if (left == reference[2 * walk.matched] && right == reference[2 * walk.matched + 1]) {
        ++walk.matched;
      } else if (silent) {
        ++walk.gap;
      } else if (walk.wrong++ < 3) {
        ADD_FAILURE() << "output frame " << f << " is not frame " << walk.matched;
      }
    } else {
      walk.after += !silent;
    }
  }
  return walk;
}

// A feeder held back in the middle of a refill, its half locked, for longer than a half
// takes to play (here three halves of output): the output never plays that half before
// it is written, nor a half once more. With a clock, playback holds still, silent, and
// then goes on with the next frame: every frame comes in order, a gap of silence where
// the feeder was late, nothing out of place or after the end. Without a clock the blocks
// wait for the feeder and the output is the stream itself. Compared with the same stream
// rendered with no feeder held back.
TEST_F(SoundStreamTest, AFeederHeldBackLongerThanAHalfLeavesAGapNotATornHalf) {
  struct Case {
    int channels;
    uint32_t rate;  // 22050: converted to the output's 44100
    bool clock;
  };
  for (const Case c : {Case{2, kRate, true}, Case{8, kRate, true}, Case{2, 22050, true},
                       Case{2, kRate, false}}) {
    SCOPED_TRACE(testing::Message() << c.channels << " ch, " << c.rate << " Hz, "
                                    << (c.clock ? "clock" : "no clock"));
    const uint32_t half_frames = StreamRingBytes(static_cast<uint32_t>(c.channels)) / 2 /
                                 (2 * static_cast<uint32_t>(c.channels));
    const size_t half_out = static_cast<size_t>(half_frames) * kRate / c.rate;
    Stream stream = MakeStream(c.channels, 7 * half_frames + 1000, 3, c.rate);
    ASSERT_NE(LoadStream(6, stream), 0);

    LinuxAudioStepLikeAClock(false);
    const std::vector<int32_t> reference = RenderReference(6);
    ASSERT_GE(reference.size() / 2, 6 * half_out);

    LinuxAudioStepLikeAClock(c.clock);
    stream_refill_hook.store(HoldRefill);
    SoundPlay(6, 0);
    {
      // The feeder's next refill: as a rule its first, of the second half.
      std::lock_guard<std::mutex> lock(gate.mutex);
      gate.armed = true;
    }
    std::atomic<size_t> rendered{0};
    size_t held_until = SIZE_MAX;  // with a clock: render this far, then open the gate
    std::thread opener;
    if (!c.clock) {
      // The test's own blocks wait for the feeder: the gate is opened from here, once the
      // blocks have gone past the first half and one of them has been waiting a while.
      opener = std::thread([&] {
        WaitFor([&] { return GateHeld() && rendered.load() + kBlockFrames > half_out; });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        OpenGate();
      });
    }
    std::vector<int32_t> output = RenderUntilEnded(
        6,
        [&](size_t frames) {
          rendered.store(frames);
          if (!c.clock) return;
          if (held_until == SIZE_MAX) {
            if (GateHeld()) held_until = frames + 3 * half_out;
          } else if (frames >= held_until && GateHeld()) {
            OpenGate();
          }
        },
        1000);
    if (opener.joinable()) opener.join();
    if (c.clock) {
      EXPECT_NE(held_until, SIZE_MAX) << "the feeder was never held";
    }
    OpenGate();
    stream_refill_hook.store(nullptr);
    LinuxAudioStepLikeAClock(false);

    const FrameWalk walk = Walk(output, reference);
    EXPECT_EQ(walk.matched, reference.size() / 2) << "frames heard in order";
    EXPECT_EQ(walk.wrong, 0u) << "frames out of place";
    EXPECT_EQ(walk.after, 0u) << "sound after the end";
    if (c.clock) {
      EXPECT_GE(walk.gap, 2 * half_out) << "the output did not wait for the held feeder";
    } else {
      EXPECT_EQ(walk.gap, 0u);
    }
    SoundFree(6);
  }
}

// The output's latency, as a real output estimates it, moves between readings (a late
// block, the end of a hold): the position heard then steps back. The feeder, which refills
// the half the heard position has left, must still never write over the half the mixer
// reads: the stream is heard whole and in order, as with no latency at all.
TEST_F(SoundStreamTest, ALatencyThatMovesBackAndForthLeavesTheRingWhole) {
  const uint32_t half_frames = StreamRingBytes(2) / 2 / 4;
  Stream stream = MakeStream(2, 7 * half_frames + 1000, 5);
  ASSERT_NE(LoadStream(7, stream), 0);
  const std::vector<int32_t> reference = RenderReference(7);
  ASSERT_GE(reference.size() / 2, 6 * static_cast<size_t>(half_frames));

  SoundPlay(7, 0);
  int block = 0;
  // Half a half of latency every other block; a pause after each block lets the feeder look
  // at the position several times in each state.
  std::vector<int32_t> output = RenderUntilEnded(
      7, [&](size_t) { LinuxAudioStepSetLatency(++block % 2 == 0 ? half_frames / 2 : 0); },
      3000);
  LinuxAudioStepSetLatency(0);
  const FrameWalk walk = Walk(output, reference);
  EXPECT_EQ(walk.matched, reference.size() / 2) << "frames heard in order";
  EXPECT_EQ(walk.wrong, 0u) << "frames out of place";
  EXPECT_EQ(walk.after, 0u) << "sound after the end";
  SoundFree(7);
}

}  // namespace
