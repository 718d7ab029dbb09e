#include "platform/linux/sdl_output.h"

#include <SDL.h>
#include <alsa/asoundlib.h>

#include <chrono>
#include <mutex>
#include <thread>

namespace {

void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}
void QuietSdl(void*, int, SDL_LogPriority, const char*) {}

// Keeps the audio libraries from writing to the console: alsa-lib reports a missing
// sound card on stderr, and SDL logs through its own output function.
void SilenceAudioLibraries() {
  static std::once_flag once;
  std::call_once(once, [] {
    snd_lib_error_set_handler(&QuietAlsa);
    SDL_LogSetOutputFunction(&QuietSdl, nullptr);
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  });
}

constexpr int kWantedRate = 48000;
constexpr int kWantedFrames = 1024;
// Blocks SDL may hold between our callback and the sound card.
constexpr uint64_t kBlocksInFlight = 2;
constexpr auto kDrainLimit = std::chrono::milliseconds(1500);

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::shared_ptr<SdlOutput> SdlOutput::Open() {
  SilenceAudioLibraries();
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
  // The device stays paused, so the callback cannot run before the mixer exists.
  output->mixer_ = std::make_shared<SoftwareMixer>(output->rate_, true);
  SDL_PauseAudioDevice(device, 0);
  return output;
}

SdlOutput::~SdlOutput() { Close(); }

void SdlOutput::Callback(void* user, uint8_t* stream, int length) {
  SdlOutput* self = static_cast<SdlOutput*>(user);
  const uint32_t frames = static_cast<uint32_t>(length) / (2 * sizeof(float));
  std::lock_guard<std::mutex> lock(self->callback_mutex_);
  const bool audible = self->mixer_->Render(reinterpret_cast<float*>(stream), frames);
  const uint64_t count = self->callbacks_.load(std::memory_order_relaxed) + 1;
  self->callback_ns_[count % kCallbackTimes].store(NowNs(), std::memory_order_relaxed);
  if (audible) self->last_audible_.store(count, std::memory_order_release);
  self->callbacks_.store(count, std::memory_order_release);
}

void SdlOutput::Close() {
  std::lock_guard<std::mutex> lock(close_mutex_);
  if (device_ == 0) return;
  // From here the mixer gives silence; what it mixed before goes out first.
  mixer_->Silence();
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
      const int64_t left_ns = played_ns - NowNs();
      if (left_ns > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(left_ns));
    }
  }
  SDL_CloseAudioDevice(device_);
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  device_ = 0;
}
