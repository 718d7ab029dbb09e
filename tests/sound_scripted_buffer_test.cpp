// The engine against a scripted buffer: cursors and failures that a real output reaches
// only by chance of timing. The feeder at a cursor of exactly one half, a Lock that
// fails, a cursor query that fails, and a position read at a byte inside a frame.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "sound/sound_internal.h"
#include "tests/support/sound_test_env.h"
#include "tools/testdata/testdata.h"

namespace {

// A buffer whose cursor and failures the test sets; it records the offsets it was locked at.
class ScriptedBuffer final : public AudioBuffer {
 public:
  ScriptedBuffer(uint16_t channels, uint32_t rate, uint32_t bytes)
      : bytes_(bytes), rate_(rate), format_(PcmFormat(channels, rate)), data_(bytes) {}

  std::atomic<uint32_t> cursor{0};
  std::atomic<bool> lock_fails{false};
  std::atomic<bool> cursor_fails{false};
  std::atomic<bool> stopped{false};
  std::atomic<int> lock_attempts{0};

  std::vector<uint32_t> Locks() {
    std::lock_guard<std::mutex> hold(mutex_);
    return locks_;
  }

  int32_t Lock(uint32_t offset, uint32_t bytes, void** region1, uint32_t* bytes1, void**,
               uint32_t*, uint32_t) override {
    std::lock_guard<std::mutex> hold(mutex_);
    ++lock_attempts;
    if (lock_fails || offset >= bytes_) return AUDIO_ERR_GENERIC;
    locks_.push_back(offset);
    *region1 = data_.data() + offset;
    *bytes1 = std::min(bytes, bytes_ - offset);
    return AUDIO_OK;
  }
  int32_t Unlock(void*, uint32_t, void*, uint32_t) override { return AUDIO_OK; }
  int32_t Play(uint32_t, uint32_t, uint32_t) override { return AUDIO_OK; }
  int32_t Stop() override {
    stopped = true;
    return AUDIO_OK;
  }
  int32_t SetCurrentPosition(uint32_t) override { return AUDIO_OK; }
  int32_t GetCurrentPosition(uint32_t* play, uint32_t* write) override {
    if (cursor_fails) return AUDIO_ERR_GENERIC;
    if (play) *play = cursor;
    if (write) *write = cursor;
    return AUDIO_OK;
  }
  int32_t GetFormat(WaveFormat* format, uint32_t bytes, uint32_t* written) override {
    const uint32_t n = std::min<uint32_t>(bytes, sizeof(format_));
    std::memcpy(format, &format_, n);
    if (written) *written = n;
    return AUDIO_OK;
  }
  int32_t GetFrequency(uint32_t* hz) override {
    *hz = rate_;
    return AUDIO_OK;
  }
  int32_t SetFrequency(uint32_t) override { return AUDIO_OK; }
  int32_t GetPan(int32_t* pan) override {
    *pan = 0;
    return AUDIO_OK;
  }
  int32_t SetPan(int32_t) override { return AUDIO_OK; }
  int32_t GetVolume(int32_t* volume) override {
    *volume = 0;
    return AUDIO_OK;
  }
  int32_t SetVolume(int32_t) override { return AUDIO_OK; }
  int32_t GetStatus(uint32_t* status) override {
    *status = stopped ? 0 : AUDIO_STATUS_PLAYING;
    return AUDIO_OK;
  }
  uint32_t Release() override { return 0; }  // owned by the test

 private:
  const uint32_t bytes_;
  const uint32_t rate_;
  const WaveFormat format_;
  std::mutex mutex_;
  std::vector<uint8_t> data_;
  std::vector<uint32_t> locks_;
};

class ScriptedBufferTest : public soundtest::SoundTest {
 protected:
  // A streamed sound whose ring is `ring`, its feeder running on a thread of the test.
  void StartFeeder(ScriptedBuffer* ring) {
    image_ = testdata::EncodeVorbis(testdata::MusicLike(2, 44100, 44100 * 3, 3), 2, 44100);
    slot_ = SoundSlotAcquire(7);
    ASSERT_NE(slot_, nullptr);
    slot_->stream = DecoderOpen(nullptr, image_.data(), static_cast<uint32_t>(image_.size()), 0);
    ASSERT_NE(slot_->stream, nullptr);
    slot_->buffer = ring;
    slot_->live = 1;
    slot_->stream_buffer_bytes = STREAM_BUFFER_BYTES;
    slot_->stream_frame_bytes = 4;  // 16-bit stereo, as the loader sets it
    StreamResetPlace(slot_);        // nothing delivered, no end seen yet
    ASSERT_EQ(StreamRefill(slot_, 0), 1);
    slot_->playing.store(1);
    slot_->feeder_running.store(1);
    feeder_ = std::thread([this] { StreamFeeder(slot_); });
  }
  void StopFeeder() {
    slot_->playing.store(0);
    feeder_.join();
    DecoderClose(slot_->stream);
    slot_->stream = nullptr;
    slot_->buffer = nullptr;
    ObjectTableRelease(SoundTable, 7);
  }
  // Lets the feeder poll a few times (every 10 ms), for what must not happen.
  static void Polls(int n) { std::this_thread::sleep_for(std::chrono::milliseconds(12 * n)); }
  // Waits for what must happen, however slowly the machine runs the feeder.
  template <class Done>
  static bool WaitFor(Done done) {
    for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
  }

  std::vector<uint8_t> image_;
  SoundSlot* slot_ = nullptr;
  std::thread feeder_;
};

TEST_F(ScriptedBufferTest, TheFeederFillsTheFirstHalfOnlyOnceTheCursorIsPastTheMiddle) {
  ScriptedBuffer ring(2, 44100, STREAM_BUFFER_BYTES);
  StartFeeder(&ring);
  ring.cursor = 100;  // in the first half: the second half is refilled
  ASSERT_TRUE(WaitFor([&] { return ring.Locks().size() == 2; }));
  EXPECT_EQ(ring.Locks(), (std::vector<uint32_t>{0, 32768}));
  ring.cursor = 32768;  // exactly at the middle: the first half may still be read
  Polls(3);
  EXPECT_EQ(ring.Locks().size(), 2u);
  ring.cursor = 32772;  // one frame on: the first half is free
  ASSERT_TRUE(WaitFor([&] { return ring.Locks().size() == 3; }));
  EXPECT_EQ(ring.Locks(), (std::vector<uint32_t>{0, 32768, 0}));
  StopFeeder();
}

TEST_F(ScriptedBufferTest, AFailedCursorQueryWaitsAndAFailedLockEndsTheStream) {
  ScriptedBuffer ring(2, 44100, STREAM_BUFFER_BYTES);
  StartFeeder(&ring);
  ring.cursor_fails = true;
  ring.cursor = 100;
  Polls(3);
  EXPECT_EQ(ring.Locks().size(), 1u);  // nothing happens without a cursor
  EXPECT_EQ(slot_->playing.load(), 1);
  // The lock fails from before the cursor answers again: a poll in between would fill the
  // second half and leave the failure to the first.
  ring.lock_fails = true;
  ring.cursor_fails = false;
  // The refill of the second half fails: that half is the end.
  ASSERT_TRUE(WaitFor([&] { return ring.lock_attempts.load() == 2; }));
  Polls(3);
  EXPECT_EQ(slot_->playing.load(), 1);
  ring.cursor = 32772;  // once the cursor passes it, the stream has ended
  ASSERT_TRUE(WaitFor([&] { return ring.stopped.load(); }));
  EXPECT_EQ(slot_->playing.load(), 0);
  StopFeeder();
}

TEST_F(ScriptedBufferTest, APositionInsideAFrameIsTruncated) {
  ScriptedBuffer buffer(2, 44100, 44100 * 4);
  SoundSlot* slot = SoundSlotAcquire(8);
  ASSERT_NE(slot, nullptr);
  slot->buffer = &buffer;
  slot->live = 1;
  buffer.cursor = 882;
  EXPECT_EQ(SoundGetPosition(8, SOUND_POSITION_FRAMES), 220);
  EXPECT_EQ(SoundGetPosition(8, SOUND_POSITION_MS), 5);
  buffer.cursor_fails = true;
  EXPECT_EQ(SoundGetPosition(8, SOUND_POSITION_FRAMES), -1);
  slot->buffer = nullptr;
  ObjectTableRelease(SoundTable, 8);
}

}  // namespace
