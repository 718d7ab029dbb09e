#pragma once
// The real audio output: an SDL audio device whose callback runs the software mixer.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include "platform/linux/software_mixer.h"

class SdlOutput {
 public:
  // Opens the default output (float32 stereo at 48000 Hz asked; the rate and block
  // size SDL prefers are accepted) and starts it with a new mixer at the rate obtained.
  // Null when there is no usable output, or when the open does not finish within a
  // deadline (a sound server that never answers, or PipeWire with no session manager to
  // link the stream): the open is then left behind on its own thread, and no later open
  // is tried while it may still be inside the audio library. Prints nothing.
  static std::shared_ptr<SdlOutput> Open();
  ~SdlOutput();

  const std::shared_ptr<SoftwareMixer>& mixer() const { return mixer_; }
  // Frames between the block being mixed and what is heard: the device's own buffer.
  uint32_t latency() const { return block_frames_; }
  // True once the device was lost (its server died, it disappeared, or it stopped
  // asking for samples): what was playing then has been stopped, and the output keeps
  // time by itself from there on, so later sounds still run to their end in silence.
  bool lost() const { return lost_.load(std::memory_order_acquire); }
  // Lets every block already mixed reach SDL and be played, then closes the device.
  // Later calls do nothing.
  void Close();

  // What SDL's callback reaches the output through. It outlives an output whose device
  // could not be closed safely, so a late callback finds no output rather than a freed one.
  struct CallbackLink {
    std::mutex mutex;  // held while the callback mixes and counts
    SdlOutput* output = nullptr;
  };

 private:
  SdlOutput() = default;
  static void Callback(void* user, uint8_t* stream, int length);
  // Mixes one block under the link's mutex and counts it (SDL's callback, or the
  // stand-in clock once the device is lost).
  void MixBlock(float* out, uint32_t frames);
  // Watches the device and stands in for it once it is lost; runs until Close.
  void Watch();

  std::mutex close_mutex_;
  uint32_t device_ = 0;  // SDL_AudioDeviceID; 0 once closed
  uint32_t block_frames_ = 0;
  uint32_t rate_ = 0;
  std::shared_ptr<SoftwareMixer> mixer_;
  CallbackLink* link_ = nullptr;
  std::thread watcher_;
  std::atomic<bool> closing_{false};
  std::atomic<bool> lost_{false};
  std::atomic<uint64_t> callbacks_{0};
  std::atomic<uint64_t> last_audible_{0};
  // Steady-clock time (ns) at which each of the latest callbacks ran, by count modulo size.
  static constexpr uint64_t kCallbackTimes = 8;
  std::atomic<int64_t> callback_ns_[kCallbackTimes] = {};
};
