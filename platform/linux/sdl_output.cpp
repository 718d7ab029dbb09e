#include "platform/linux/sdl_output.h"

#include <SDL.h>
#include <alsa/asoundlib.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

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
// How long opening the output may take. A local server answers in tens of milliseconds;
// some never answer (PipeWire without a session manager leaves a new stream unlinked,
// and SDL waits for it without a limit).
constexpr auto kOpenLimit = std::chrono::milliseconds(2000);
// A running device that has not asked for a block for this long is taken as lost (a
// server that died under a driver which then stops calling back).
constexpr auto kStallLimit = std::chrono::milliseconds(1000);
constexpr auto kWatchStep = std::chrono::milliseconds(20);

// Set once an open was given up while still inside SDL: SDL's audio state is then not
// ours to touch again in this process.
std::atomic<bool> open_abandoned{false};

// Links of devices left open stay reachable to the end of the process.
void KeepLink(SdlOutput::CallbackLink* link) {
  static std::mutex mutex;
  static auto* kept = new std::vector<SdlOutput::CallbackLink*>();
  std::lock_guard<std::mutex> lock(mutex);
  kept->push_back(link);
}

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// One open of the device, done on a thread of its own so the caller can stop waiting.
struct OpenAttempt {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  bool abandoned = false;
  SDL_AudioDeviceID device = 0;
  SDL_AudioSpec have{};
};

void RunOpen(const std::shared_ptr<OpenAttempt>& attempt, SDL_AudioCallback callback,
             void* user) {
  SDL_AudioDeviceID device = 0;
  SDL_AudioSpec have{};
  const bool started = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
  if (started) {
    SDL_AudioSpec want{};
    want.freq = kWantedRate;
    want.format = AUDIO_F32SYS;
    want.channels = 2;
    want.samples = kWantedFrames;
    want.callback = callback;
    want.userdata = user;
    device = SDL_OpenAudioDevice(nullptr, 0, &want, &have,
                                 SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
  }
  std::lock_guard<std::mutex> lock(attempt->mutex);
  if (attempt->abandoned) {
    // The caller has given up; the device (still paused) is closed unused.
    if (device != 0) SDL_CloseAudioDevice(device);
    return;
  }
  if (device == 0 && started) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  attempt->device = device;
  attempt->have = have;
  attempt->done = true;
  attempt->finished.notify_all();
}

}  // namespace

std::shared_ptr<SdlOutput> SdlOutput::Open() {
  SilenceAudioLibraries();
  if (open_abandoned.load(std::memory_order_acquire)) return nullptr;
  std::shared_ptr<SdlOutput> output(new SdlOutput());
  // The link stays unset until the mixer exists; the device stays paused until then too.
  auto* link = new CallbackLink();
  auto attempt = std::make_shared<OpenAttempt>();
  std::thread(RunOpen, attempt, &SdlOutput::Callback, link).detach();
  SDL_AudioDeviceID device = 0;
  SDL_AudioSpec have{};
  {
    std::unique_lock<std::mutex> lock(attempt->mutex);
    if (!attempt->finished.wait_for(lock, kOpenLimit, [&] { return attempt->done; })) {
      // Left behind: the opening thread closes the device itself if SDL ever returns;
      // the link is kept for it.
      attempt->abandoned = true;
      open_abandoned.store(true, std::memory_order_release);
      return nullptr;
    }
    device = attempt->device;
    have = attempt->have;
  }
  if (device == 0 || have.freq < 8000 || have.freq > 192000) {
    if (device != 0) {
      SDL_CloseAudioDevice(device);
      SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    delete link;
    return nullptr;
  }
  output->device_ = device;
  output->link_ = link;
  output->rate_ = static_cast<uint32_t>(have.freq);
  output->block_frames_ = have.samples ? have.samples : kWantedFrames;
  output->mixer_ = std::make_shared<SoftwareMixer>(output->rate_, true);
  output->mixer_->SetOutputLatency(output->block_frames_);
  {
    std::lock_guard<std::mutex> lock(link->mutex);
    link->output = output.get();
  }
  SDL_PauseAudioDevice(device, 0);
  output->watcher_ = std::thread(&SdlOutput::Watch, output.get());
  return output;
}

SdlOutput::~SdlOutput() { Close(); }

void SdlOutput::Callback(void* user, uint8_t* stream, int length) {
  CallbackLink* link = static_cast<CallbackLink*>(user);
  const uint32_t frames = static_cast<uint32_t>(length) / (2 * sizeof(float));
  std::lock_guard<std::mutex> lock(link->mutex);
  SdlOutput* self = link->output;
  if (self == nullptr || self->lost_.load(std::memory_order_acquire)) {
    std::memset(stream, 0, static_cast<size_t>(length));
    return;
  }
  self->MixBlock(reinterpret_cast<float*>(stream), frames);
}

void SdlOutput::MixBlock(float* out, uint32_t frames) {
  const bool audible = mixer_->Render(out, frames);
  const uint64_t count = callbacks_.load(std::memory_order_relaxed) + 1;
  callback_ns_[count % kCallbackTimes].store(NowNs(), std::memory_order_relaxed);
  if (audible) last_audible_.store(count, std::memory_order_release);
  callbacks_.store(count, std::memory_order_release);
}

void SdlOutput::Watch() {
  uint64_t seen = callbacks_.load(std::memory_order_acquire);
  auto moved = std::chrono::steady_clock::now();
  while (!closing_.load(std::memory_order_acquire)) {
    std::this_thread::sleep_for(kWatchStep);
    const auto now = std::chrono::steady_clock::now();
    const uint64_t count = callbacks_.load(std::memory_order_acquire);
    if (count != seen) {
      seen = count;
      moved = now;
    }
    // SDL marks a device it lost as stopped (and stops calling back); some drivers
    // just stop calling back.
    if (SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_STOPPED || now - moved > kStallLimit) {
      break;
    }
  }
  if (closing_.load(std::memory_order_acquire)) return;
  {
    std::lock_guard<std::mutex> lock(link_->mutex);
    lost_.store(true, std::memory_order_release);
  }
  // What was playing ends here; whatever plays from now on is mixed in real time by this
  // thread, into nothing, so it still advances and ends.
  mixer_->StopVoices();
  std::vector<float> scratch(2 * static_cast<size_t>(block_frames_));
  const auto block = std::chrono::nanoseconds(1000000000ll * block_frames_ / rate_);
  auto next = std::chrono::steady_clock::now();
  while (!closing_.load(std::memory_order_acquire)) {
    next += block;
    std::this_thread::sleep_until(next);
    std::lock_guard<std::mutex> lock(link_->mutex);
    MixBlock(scratch.data(), block_frames_);
  }
}

void SdlOutput::Close() {
  std::lock_guard<std::mutex> lock(close_mutex_);
  if (device_ == 0) return;
  closing_.store(true, std::memory_order_release);
  if (watcher_.joinable()) watcher_.join();
  // From here the mixer gives silence; what it mixed before goes out first.
  mixer_->Silence();
  if (lost_.load(std::memory_order_acquire)) {
    // A lost device may sit inside a dead server's connection: it is not closed (the end
    // of the process takes it), and its callback, should it ever run, finds no output.
    {
      std::lock_guard<std::mutex> settled(link_->mutex);
      link_->output = nullptr;
    }
    KeepLink(link_);
    link_ = nullptr;
    device_ = 0;
    return;
  }
  { std::lock_guard<std::mutex> settled(link_->mutex); }  // a running callback has counted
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
  {
    std::lock_guard<std::mutex> settled(link_->mutex);
    link_->output = nullptr;
  }
  delete link_;
  link_ = nullptr;
  device_ = 0;
}
