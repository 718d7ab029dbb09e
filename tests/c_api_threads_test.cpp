// The C API called from several threads at once: four threads make 10,000 calls between
// them, of every kind (loads, plays, pauses, seeks, fades, levels, events), on the same few ids (whole and streamed sounds), while the mixer
// renders on a fifth. Built with ThreadSanitizer, this is the check that the calls take
// turns safely; in every build, nothing may crash or hang, and every answer must be one
// the header allows.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "lumrix/lumrix.h"
#include "platform/linux/audio/stepping_audio.h"
#include "tools/testdata/testdata.h"

namespace {

constexpr int kRate = 48000;
constexpr int kThreads = 4;
constexpr int kCallsPerThread = 2500;
constexpr int32_t kWholeIds = 4;  // ids 0..3 hold whole sounds, 4..5 streamed ones
constexpr int32_t kIds = 6;

TEST(CApiThreads, FourThreadsMakeMixedCallsOnSharedIds) {
  // Called before lumrix_init, so that output advances only through LinuxAudioStep: the renderer
  // thread below calls it, and so does the final check.
  LinuxAudioUseStepping(kRate);
  ASSERT_EQ(lumrix_init(), 1);
  // Whole sounds are 4800 stereo frames of a 440 Hz sine, a tenth of a second at 48 kHz.
  const std::vector<uint8_t> wave =
      testdata::MakeWave16(testdata::Sine(2, kRate, kRate / 10, 440.0), 2, kRate);
  // Streamed sounds are twice as long, 9600 frames, encoded as Vorbis.
  const std::vector<uint8_t> ogg =
      testdata::EncodeVorbis(testdata::MusicLike(2, kRate, kRate / 5, 7), 2, kRate);

  std::atomic<bool> stop_rendering{false};
  std::thread renderer([&] {
    // Steps of 480 stereo frames are 10 ms at kRate, interleaved, so the buffer holds 960 floats.
    std::vector<float> block(2 * 480);
    while (!stop_rendering.load()) {
      LinuxAudioStep(block.data(), 480);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });

  // Failures are tallied in atomics and reported once, after the callers are joined, rather than
  // asserted inside the threads.
  std::atomic<int> wrong{0};
  std::atomic<int> first_wrong_line{0};
  const auto expect_at = [&](bool good, int line) {
    if (good) return;
    wrong.fetch_add(1);
    int none = 0;
    // Only the caller that still finds zero stores its line, so the report names the first failure
    // seen.
    first_wrong_line.compare_exchange_strong(none, line);
  };
// Each check records the line it appears on, so the final message points at the failing
// expectation.
#define expect(good) expect_at((good), __LINE__)
  std::vector<std::thread> callers;
  for (int t = 0; t < kThreads; ++t) {
    callers.emplace_back([&, t] {
      // Each thread has its own fixed seed, so its sequence of calls repeats from run to run; only
      // the interleaving varies.
      std::mt19937 random(1000 + t);
      for (int call = 0; call < kCallsPerThread; ++call) {
        const int32_t id = static_cast<int32_t>(random() % kIds);
        const bool streamed = id >= kWholeIds;
        const int error_before = lumrix_last_error();
        // Whatever calls ran before, the last error must still be one of the header's codes.
        expect(error_before >= LUMRIX_OK && error_before <= LUMRIX_ERROR_NOT_PLAYING);
        // Sixteen draws: play, position and is_playing take two cases each, so they come twice as
        // often as the rest.
        switch (random() % 16) {
          case 0:
            if (streamed) {
              expect(lumrix_load_memory(id, ogg.data(), ogg.size(), LUMRIX_LOAD_STREAM) == 1);
            } else {
              expect(lumrix_load_memory(id, wave.data(), wave.size(), 0) == 1);
            }
            break;
          case 1:
          case 2: {
            const uint32_t flags = static_cast<uint32_t>(random() % 4);
            const int played = lumrix_play(id, flags);
            const int error = lumrix_last_error();
            // A failed play may only report a missing sound; a streamed id may also report that
            // the flags are not supported.
            expect(played == 1 ? error == LUMRIX_OK
                               : error == LUMRIX_ERROR_NO_SUCH_SOUND ||
                                     (streamed && error == LUMRIX_ERROR_NOT_SUPPORTED));
            break;
          }
          case 3:
            // One stop in 50 hits every sound at once.
            lumrix_stop(random() % 50 == 0 ? LUMRIX_ALL_SOUNDS : id);
            expect(lumrix_last_error() == LUMRIX_OK);
            break;
          case 4:
            // Volumes run from 0 to 119, so values above 100 are also sent; they must still report
            // no error.
            lumrix_set_volume(id, static_cast<int32_t>(random() % 120));
            expect(lumrix_last_error() == LUMRIX_OK);
            break;
          case 5:
          case 6: {
            const int32_t ms = lumrix_position_ms(id);
            // The sounds last 100 and 200 ms, so 1000 is a loose bound; -1 must come exactly when
            // the id holds no sound.
            expect(ms >= -1 && ms < 1000);
            expect((ms == -1) == (lumrix_last_error() == LUMRIX_ERROR_NO_SUCH_SOUND));
            break;
          }
          case 7:
          case 8: {
            const int playing = lumrix_is_playing(id);
            expect(playing == 0 || playing == 1);
            break;
          }
          case 9:
            // One free in 100 clears every id while other threads are using them.
            lumrix_free(random() % 100 == 0 ? LUMRIX_ALL_SOUNDS : id);
            expect(lumrix_last_error() == LUMRIX_OK);
            break;
          case 10:
            if (random() % 2 == 0) {
              lumrix_pause(id);
            } else {
              lumrix_resume(id);
            }
            break;
          case 11: {
            // Seeks of 0 to 99 ms fall inside both sounds' lengths.
            const int sought = lumrix_seek_ms(id, static_cast<int32_t>(random() % 100));
            const int error = lumrix_last_error();
            expect(sought == 1 ? error == LUMRIX_OK
                               : error == LUMRIX_ERROR_NO_SUCH_SOUND ||
                                     error == LUMRIX_ERROR_NOT_PLAYING);
            break;
          }
          case 12:
            lumrix_fade(id, static_cast<int32_t>(random() % 100), 30,
                        random() % 2 == 0 ? LUMRIX_FADE_STOP : 0);
            break;
          case 13:
            // Pan spans -100 to 100, and the rate spans 0.5 to 2.48.
            lumrix_set_pan(id, static_cast<int32_t>(random() % 201) - 100);
            lumrix_set_rate(id, 0.5 + (random() % 100) / 50.0);
            lumrix_set_conversion(id, static_cast<int>(random() % 2));
            break;
          case 14: {
            lumrix_event event{};
            // All queued events are drained; each must be an end event for an id in range.
            while (lumrix_next_event(&event) == 1) {
              expect(event.type == LUMRIX_EVENT_ENDED && event.id >= 0 && event.id < kIds);
            }
            break;
          }
          case 15:
            expect(lumrix_length_frames(id) >= -1);
            lumrix_set_master_volume(static_cast<int32_t>(50 + random() % 51));
            break;
        }
      }
    });
  }
  for (std::thread& caller : callers) caller.join();
#undef expect
  EXPECT_EQ(wrong.load(), 0) << "first at line " << first_wrong_line.load();

  // The engine is whole afterwards: everything frees, and a new sound plays. The master
  // volume is whatever the callers' last call left (50 to 100 %), so it is set first.
  lumrix_free(LUMRIX_ALL_SOUNDS);
  ASSERT_EQ(lumrix_set_master_volume(100), 1);
  ASSERT_EQ(lumrix_load_memory(1, wave.data(), wave.size(), 0), 1);
  ASSERT_EQ(lumrix_play(1, 0), 1);
  // The renderer is stopped first, so that the step below is the only one that mixes the new
  // sound.
  stop_rendering.store(true);
  renderer.join();
  // 4800 frames span the whole tenth of a second the sine lasts.
  std::vector<float> out(2 * 4800);
  LinuxAudioStep(out.data(), 4800);
  float peak = 0.0f;
  for (float v : out) peak = std::max(peak, v < 0 ? -v : v);
  EXPECT_GT(peak, 0.3f);
  lumrix_shutdown();
}

}  // namespace
