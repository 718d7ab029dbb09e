// The sound card, through SDL: an SDL audio device whose callback runs the mixer.
#include <SDL.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "platform/linux/audio/audio_output.h"
#include "platform/linux/monotonic_clock.h"
#include "platform/linux/sdl_quiet.h"

namespace {

constexpr int kWantedRate = 48000;
constexpr int kWantedFrames = 1024;
// Blocks SDL may hold between our callback and the sound card.
constexpr uint64_t kBlocksInFlight = 2;
constexpr auto kDrainLimit = std::chrono::milliseconds(1500);
constexpr auto kFadeLimit = std::chrono::milliseconds(100);

class SdlOutput final : public AudioOutput {
 public:
  // Opens the default output: float32 stereo at 48000 Hz is asked for; the rate and
  // block size SDL prefers are accepted. The device stays paused until Start.
  static std::shared_ptr<SdlOutput> Open();
  ~SdlOutput() override { Close(); }

  uint32_t rate() const override { return rate_; }
  void Start(std::shared_ptr<SoftwareMixer> mixer) override;
  uint32_t LatencyFrames() const override;
  void Close() override;

 private:
  static void Callback(void* user, uint8_t* stream, int length);

  std::mutex close_mutex_;
  uint32_t device_ = 0;  // SDL_AudioDeviceID; 0 once closed
  uint32_t block_frames_ = 0;
  uint32_t rate_ = 0;
  std::shared_ptr<SoftwareMixer> mixer_;
  std::atomic<bool> closed_{false};
  // Held by the callback while it mixes and counts, so that closing sees a finished count.
  std::mutex callback_mutex_;
  std::atomic<uint64_t> callbacks_{0};
  std::atomic<uint64_t> last_audible_{0};
  // Steady-clock time (ns) at which each of the latest callbacks ran, by count modulo size.
  static constexpr uint64_t kCallbackTimes = 8;
  std::atomic<int64_t> callback_ns_[kCallbackTimes] = {};
  std::atomic<uint32_t> last_block_frames_{0};
};

std::shared_ptr<SdlOutput> SdlOutput::Open() {
  SdlQuietLogs();
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return nullptr;
  std::shared_ptr<SdlOutput> output(new SdlOutput());
  SDL_AudioSpec want{};
  want.freq = kWantedRate;
  want.format = AUDIO_F32SYS;
  want.channels = 2;
  want.samples = kWantedFrames;
  want.callback = &SdlOutput::Callback;
  want.userdata = output.get();
  SDL_AudioSpec have{};
  const SDL_AudioDeviceID device =
      SDL_OpenAudioDevice(nullptr, 0, &want, &have,
                          SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
  if (device == 0 || have.freq < 8000 || have.freq > 192000) {
    if (device != 0) SDL_CloseAudioDevice(device);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return nullptr;
  }
  output->device_ = device;
  output->rate_ = static_cast<uint32_t>(have.freq);
  output->block_frames_ = have.samples ? have.samples : kWantedFrames;
  return output;
}

void SdlOutput::Start(std::shared_ptr<SoftwareMixer> mixer) {
  mixer_ = std::move(mixer);
  // The callback cannot have run yet: the device was paused until now.
  SDL_PauseAudioDevice(device_, 0);
}

void SdlOutput::Callback(void* user, uint8_t* stream, int length) {
  SdlOutput* self = static_cast<SdlOutput*>(user);
  const uint32_t frames = static_cast<uint32_t>(length) / (2 * sizeof(float));
  std::lock_guard<std::mutex> lock(self->callback_mutex_);
  const bool audible = self->mixer_->Render(reinterpret_cast<float*>(stream), frames);
  const uint64_t count = self->callbacks_.load(std::memory_order_relaxed) + 1;
  self->callback_ns_[count % kCallbackTimes].store(MonotonicNs(), std::memory_order_relaxed);
  self->last_block_frames_.store(frames, std::memory_order_relaxed);
  if (audible) self->last_audible_.store(count, std::memory_order_release);
  self->callbacks_.store(count, std::memory_order_release);
}

// The device plays each block in real time after it is mixed: the part of the last block
// that has not played yet is still ahead of the listener.
uint32_t SdlOutput::LatencyFrames() const {
  if (closed_.load(std::memory_order_acquire)) return 0;
  const uint64_t count = callbacks_.load(std::memory_order_acquire);
  if (count == 0) return 0;
  const uint64_t frames = last_block_frames_.load(std::memory_order_relaxed);
  const int64_t span = static_cast<int64_t>(frames * 1000000000ull / rate_);
  const int64_t since =
      MonotonicNs() - callback_ns_[count % kCallbackTimes].load(std::memory_order_relaxed);
  if (span <= 0 || since >= span) return 0;
  const int64_t left = span - (since > 0 ? since : 0);
  return static_cast<uint32_t>(static_cast<int64_t>(frames) * left / span);
}

void SdlOutput::Close() {
  std::lock_guard<std::mutex> lock(close_mutex_);
  if (device_ == 0) return;
  // Voices stopped or freed just now fade out over a few milliseconds; that goes first.
  const auto fading = std::chrono::steady_clock::now();
  while (mixer_ && mixer_->FadesPending() &&
         std::chrono::steady_clock::now() - fading < kFadeLimit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  closed_.store(true, std::memory_order_release);
  // From here the mixer gives silence; what it mixed before goes out first.
  if (mixer_) mixer_->Silence();
  { std::lock_guard<std::mutex> settled(callback_mutex_); }  // a running callback has counted
  const uint64_t audible = last_audible_.load(std::memory_order_acquire);
  if (audible != 0) {
    // Once SDL has asked for further blocks, the last sounding one has left the callback's
    // hands; then the device needs time to play what it holds. Both are counted from the
    // last sounding block, not from now: a caller that noticed the end of its sound late
    // has already spent part of the wait.
    const uint64_t handed_over = audible + kBlocksInFlight;
    const auto start = std::chrono::steady_clock::now();
    while (callbacks_.load(std::memory_order_acquire) < handed_over &&
           std::chrono::steady_clock::now() - start < kDrainLimit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const uint64_t now_count = callbacks_.load(std::memory_order_acquire);
    if (now_count >= handed_over && now_count - handed_over < kCallbackTimes) {
      const int64_t block_ns = static_cast<int64_t>(1000000000ull * block_frames_ / rate_);
      const int64_t played_ns =
          callback_ns_[handed_over % kCallbackTimes].load(std::memory_order_relaxed) +
          block_ns * static_cast<int64_t>(kBlocksInFlight);
      const int64_t left_ns = played_ns - MonotonicNs();
      if (left_ns > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(left_ns));
    }
  }
  SDL_CloseAudioDevice(device_);
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  device_ = 0;
}

}  // namespace

std::shared_ptr<AudioOutput> AudioOutputOpenSdl() { return SdlOutput::Open(); }
