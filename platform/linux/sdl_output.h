#pragma once
// The real audio output: an SDL audio device whose callback runs the software mixer.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include "platform/linux/software_mixer.h"

class SdlOutput {
 public:
  // Opens the default output (float32 stereo at 48000 Hz asked; the rate and block
  // size SDL prefers are accepted) and starts it with a new mixer at the rate obtained.
  // Null when there is no usable output. Prints nothing.
  static std::shared_ptr<SdlOutput> Open();
  ~SdlOutput();

  const std::shared_ptr<SoftwareMixer>& mixer() const { return mixer_; }
  // Lets every block already mixed reach SDL and be played, then closes the device.
  // Later calls do nothing.
  void Close();

 private:
  SdlOutput() = default;
  static void Callback(void* user, uint8_t* stream, int length);

  std::mutex close_mutex_;
  uint32_t device_ = 0;  // SDL_AudioDeviceID; 0 once closed
  uint32_t block_frames_ = 0;
  uint32_t rate_ = 0;
  std::shared_ptr<SoftwareMixer> mixer_;
  // Held by the callback while it mixes and counts, so that closing sees a finished count.
  std::mutex callback_mutex_;
  std::atomic<uint64_t> callbacks_{0};
  std::atomic<uint64_t> last_audible_{0};
  // Steady-clock time (ns) at which each of the latest callbacks ran, by count modulo size.
  static constexpr uint64_t kCallbackTimes = 8;
  std::atomic<int64_t> callback_ns_[kCallbackTimes] = {};
};
