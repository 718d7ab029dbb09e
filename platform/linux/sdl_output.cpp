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
  const bool audible = self->mixer_->Render(reinterpret_cast<float*>(stream), frames);
  const uint64_t count = self->callbacks_.fetch_add(1, std::memory_order_acq_rel) + 1;
  if (audible) self->last_audible_.store(count, std::memory_order_release);
}

void SdlOutput::Close() {
  std::lock_guard<std::mutex> lock(close_mutex_);
  if (device_ == 0) return;
  // From here the mixer gives silence; what it mixed before goes out first.
  mixer_->Silence();
  const auto start = std::chrono::steady_clock::now();
  const uint64_t closing_at = callbacks_.load(std::memory_order_acquire);
  const uint64_t audible = last_audible_.load(std::memory_order_acquire);
  if (audible != 0 && audible + kBlocksInFlight + 2 > closing_at) {
    // Once SDL has asked for further blocks, the last sounding one has left the
    // callback's hands; then give the device time to play what it holds.
    while (callbacks_.load(std::memory_order_acquire) < closing_at + kBlocksInFlight &&
           std::chrono::steady_clock::now() - start < kDrainLimit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const auto block = std::chrono::microseconds(1000000ull * block_frames_ / rate_);
    std::this_thread::sleep_for(block * kBlocksInFlight);
  }
  SDL_CloseAudioDevice(device_);
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  device_ = 0;
}
