// The sound card, through SDL: an SDL audio device whose callback runs the mixer.
#include <SDL.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/audio/audio_output.h"
#include "platform/linux/monotonic_clock.h"
#include "platform/linux/sdl_quiet.h"

namespace {

constexpr int kWantedRate = 48000;
constexpr int kWantedFrames = 1024;
// SDL's PulseAudio driver asks the server for a buffer of one block, of which the server
// keeps a quarter in the sink: with 1024 frames a sink that rewinds (as those of sound
// cards do) ran dry several times in 30 s and lost frames each time. Two blocks' worth
// (43 ms) plays such a sink without a gap.
constexpr int kPulseFrames = 2048;
// Blocks SDL may hold between our callback and the sound card.
constexpr uint64_t kBlocksInFlight = 2;
constexpr auto kDrainLimit = std::chrono::milliseconds(1500);
constexpr auto kFadeLimit = std::chrono::milliseconds(100);
// How long opening the device may take. A local server answers in tens of milliseconds;
// some never answer (PipeWire without a session manager leaves a new stream unlinked,
// and SDL waits for the link without a limit).
constexpr auto kOpenLimit = std::chrono::milliseconds(2000);
// A running device that has not asked for a block for this long is taken as lost: some
// drivers just stop calling back when their server dies (see DriverReportsLoss).
constexpr auto kStallLimit = std::chrono::milliseconds(1000);
// The watcher sleeps until a callback reports its device stopped, until the stall limit
// would pass, or for this long at most: it then asks SDL itself, for drivers that stop
// calling back once they have lost the device without it being seen as a stall.
constexpr auto kWatchStep = std::chrono::milliseconds(100);
// The step of the wait for an open running on its thread.
constexpr auto kOpenStep = std::chrono::milliseconds(20);
// Once the device is lost, an output is opened again after the first wait, and after each
// failure the wait doubles up to the last: a restarted server is heard again within that
// last wait (and the open) of accepting clients.
constexpr auto kReopenFirstWait = std::chrono::milliseconds(50);
constexpr auto kReopenLastWait = std::chrono::milliseconds(400);

class SdlOutput;

// What SDL's callback reaches the output through. It outlives an output whose device
// was left open (lost, or still opening when given up), so a late callback finds no
// output rather than a freed one.
struct CallbackLink {
  std::mutex mutex;  // held while the callback mixes and counts
  SdlOutput* output = nullptr;
  SDL_AudioDeviceID device = 0;  // set with `output`
};

// A word one thread sleeps on and others change to wake it: a futex, so that SDL's
// callback wakes the watcher without taking a lock.
class WakeWord {
 public:
  uint32_t Load() const { return word_.load(std::memory_order_acquire); }
  // Sleeps until the word is no longer `seen` or `wait` has passed (or earlier, spuriously).
  void WaitFor(uint32_t seen, std::chrono::nanoseconds wait) {
    if (wait <= std::chrono::nanoseconds::zero()) return;
    timespec limit{};
    limit.tv_sec = static_cast<time_t>(wait.count() / 1000000000);
    limit.tv_nsec = static_cast<long>(wait.count() % 1000000000);
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word_), FUTEX_WAIT_PRIVATE, seen, &limit,
            nullptr, 0);
  }
  void Wake() {
    word_.fetch_add(1, std::memory_order_acq_rel);
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word_), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr,
            nullptr, 0);
  }

 private:
  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
                std::atomic<uint32_t>::is_always_lock_free);
  std::atomic<uint32_t> word_{0};
};

// Links of devices left open stay reachable to the end of the process.
void KeepLink(CallbackLink* link) {
  static std::mutex mutex;
  static auto* kept = new std::vector<CallbackLink*>();
  std::lock_guard<std::mutex> lock(mutex);
  kept->push_back(link);
}

// Set once an open was given up while still inside SDL: SDL's audio state is then not
// ours to touch again in this process.
std::atomic<bool> open_abandoned{false};
// Opens still running on their threads after their caller stopped waiting for them (an
// output closed while it was opening its device again): a new open waits for them.
std::atomic<int> opens_in_flight{0};

// Held while SDL's list of outputs is read (the names it hands out last only until the
// list is read again) and while the audio subsystem is started or ended on an open's
// thread or by a listing, so that a listing and an output opening again on its watcher's
// thread do not start or end it at once. Never held across an open of a device (which may
// not return); a listing waits for it for kOpenLimit at most.
std::mutex& SdlListMutex() {
  static auto* mutex = new std::mutex();  // lives to the process's end
  return *mutex;
}

// Takes `lock` within `limit`, or gives up (false). By trying again every millisecond: a
// timed wait on the mutex itself is a call ThreadSanitizer does not follow, which makes it
// report the unlock that comes after as one of a mutex never locked.
bool LockWithin(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!lock.try_lock()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

bool InitAudioListed() {
  std::lock_guard<std::mutex> lock(SdlListMutex());
  return SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
}

void QuitAudioListed() {
  std::lock_guard<std::mutex> lock(SdlListMutex());
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

// Whether SDL lists an output named `name`, with the audio subsystem started.
bool OutputListed(const std::string& name) {
  std::lock_guard<std::mutex> lock(SdlListMutex());
  const int count = SDL_GetNumAudioDevices(0);
  for (int i = 0; i < count; ++i) {
    const char* listed = SDL_GetAudioDeviceName(i, 0);
    if (listed != nullptr && name == listed) return true;
  }
  return false;
}

// One open of the device, run on a thread of its own so the caller can stop waiting.
struct OpenAttempt {
  SDL_AudioCallback callback = nullptr;
  CallbackLink* link = nullptr;
  // The output asked for by name (one SDL lists), or the default one.
  bool named = false;
  std::string name;
  // What is asked of the device. A device opened again keeps the first one's rate and
  // block, so the mixer, made at that rate, goes on as it was (SDL converts if the new
  // device plays otherwise).
  int rate = kWantedRate;
  int frames = 0;  // 0: the driver's own choice (kWantedFrames or kPulseFrames)
  int allowed_changes = SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_SAMPLES_CHANGE;
  // A lost device closed first, with its link, so that SDL's audio driver, once nothing
  // holds it, starts afresh and reaches a server that was started again.
  SDL_AudioDeviceID close_first = 0;
  CallbackLink* close_first_link = nullptr;
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  bool abandoned = false;
  SDL_AudioDeviceID device = 0;
  SDL_AudioSpec have{};
};

void QuitAudioAfterClose();

// Whether SDL's audio runs through the driver named `name` (false before it has started).
bool DriverIs(const char* name) {
  const char* driver = SDL_GetCurrentAudioDriver();
  return driver != nullptr && std::strcmp(driver, name) == 0;
}

void RunOpen(const std::shared_ptr<OpenAttempt>& attempt) {
  if (attempt->close_first != 0) {
    SDL_CloseAudioDevice(attempt->close_first);
    QuitAudioAfterClose();
    delete attempt->close_first_link;  // closed: its callback runs no more
  }
  SDL_AudioDeviceID device = 0;
  SDL_AudioSpec have{};
  const bool started = InitAudioListed();
  // A name SDL does not list opens nothing: some drivers would take an unknown name for
  // their default output.
  if (started && (!attempt->named || OutputListed(attempt->name))) {
    SDL_AudioSpec want{};
    want.freq = attempt->rate;
    want.format = AUDIO_F32SYS;
    want.channels = 2;
    int frames = attempt->frames;
    if (frames == 0) frames = DriverIs("pulseaudio") ? kPulseFrames : kWantedFrames;
    want.samples = static_cast<Uint16>(frames);
    want.callback = attempt->callback;
    want.userdata = attempt->link;
    device = SDL_OpenAudioDevice(attempt->named ? attempt->name.c_str() : nullptr, 0, &want,
                                 &have, attempt->allowed_changes);
  }
  std::lock_guard<std::mutex> lock(attempt->mutex);
  if (attempt->abandoned) {
    // The caller has given up; the device, still paused, is closed unused.
    if (device != 0) SDL_CloseAudioDevice(device);
    if (started) QuitAudioListed();
    KeepLink(attempt->link);
    opens_in_flight.fetch_sub(1, std::memory_order_acq_rel);
    return;
  }
  if (device == 0 && started) QuitAudioListed();
  attempt->device = device;
  attempt->have = have;
  attempt->done = true;
  attempt->finished.notify_all();
}

// Runs one open on a thread of its own. The thread ends with the open, so what SDL keeps
// for it (its per-thread records) is given back first.
void SubmitOpen(std::shared_ptr<OpenAttempt> attempt) {
  std::thread([attempt] {
    RunOpen(attempt);
    SDL_TLSCleanup();
  }).detach();
}

// True for the SDL drivers that call back from a thread of their own server library;
// SDL's own device thread (every other driver) plays out two blocks when closed.
bool DriverClosesAtOnce() {
  const char* driver = SDL_GetCurrentAudioDriver();
  if (driver == nullptr) return true;
  return std::strcmp(driver, "pipewire") == 0 || std::strcmp(driver, "jack") == 0;
}

// True for the SDL drivers that mark a device stopped themselves when its server goes
// away. Their callbacks may legitimately pause for longer than kStallLimit: a PulseAudio
// sink that rewinds renders up to two seconds ahead and asks for nothing meanwhile, so a
// stall there is no sign of loss (taking it as one reopened the output every two seconds,
// with a gap in the sound each time).
bool DriverReportsLoss() { return DriverIs("pulseaudio"); }

// False for SDL's disk driver when it is told to write faster than real time: it sleeps
// SDL_DISKAUDIODELAY milliseconds between blocks, by default a block's duration.
bool DriverKeepsRealTime(uint32_t block_frames, uint32_t rate) {
  const char* driver = SDL_GetCurrentAudioDriver();
  if (driver == nullptr || std::strcmp(driver, "disk") != 0) return true;
  const char* delay = std::getenv("SDL_DISKAUDIODELAY");
  if (delay == nullptr) return true;
  const long block_ms = static_cast<long>(uint64_t{block_frames} * 1000 / rate);
  return std::atol(delay) >= block_ms;
}

// Gives back the audio subsystem reference that an open took, once its device is closed.
// When the subsystem ends, SDL's ALSA driver joins its device-watch thread, which sleeps
// in 100 ms steps and lists the devices once more on its way out: that held up the end of
// a player whose last sample had already played by up to about 120 ms. So the first ALSA
// device to close keeps its reference, and the subsystem with that thread lasts to the
// end of the process. Later opens and closes count on top of it, and keep to the ALSA
// driver, which SDL chooses only when the subsystem starts.
// A listing stuck inside SDL holds SdlListMutex: the subsystem it started is then not
// ended (nor is anything else done with SDL's audio state in this process).
void QuitAudioAfterClose() {
  std::unique_lock<std::mutex> lock(SdlListMutex(), std::defer_lock);
  if (!LockWithin(lock, kOpenLimit)) return;
  static std::atomic<bool> alsa_kept{false};
  const char* driver = SDL_GetCurrentAudioDriver();
  if (driver != nullptr && std::strcmp(driver, "alsa") == 0 &&
      !alsa_kept.exchange(true, std::memory_order_acq_rel)) {
    return;
  }
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

class SdlOutput final : public AudioOutput {
 public:
  // Opens the output SDL lists as `name` (null: the default one): float32 stereo at
  // 48000 Hz is asked for; the rate and block size SDL prefers are accepted. The device
  // stays paused until Start. Null when the open fails (a name SDL does not list) or does
  // not finish within kOpenLimit (it is then left behind on its own thread, and no later
  // open is tried while it may still be inside SDL). A lost output is opened again on the
  // same name.
  static std::shared_ptr<SdlOutput> Open(const char* name);
  ~SdlOutput() override { Close(); }

  uint32_t rate() const override { return rate_; }
  void Start(std::shared_ptr<SoftwareMixer> mixer) override;
  uint32_t LatencyFrames() const override;
  bool RealTime() const override { return real_time_; }
  void Close() override;
  uint32_t Changes() const override { return changes_.load(std::memory_order_acquire); }

 private:
  static void Callback(void* user, uint8_t* stream, int length);
  // Mixes one block and counts it; called by SDL's callback with the link's mutex held.
  void MixBlock(float* out, uint32_t frames);
  // Watches the device until Close. When it is lost, the mixer is no longer run, so every
  // voice holds where it stands, and a device is opened again (Reopen); once one plays,
  // it is watched in turn.
  void Watch();
  // Waits until the device is lost (true) or the output closes (false).
  bool WatchDevice();
  // Opens a device again, after a wait that doubles with each failure, and starts it.
  // True once one plays; false when the output closes first, or an open got stuck
  // inside SDL (the output then stays lost).
  bool Reopen();
  // Sleeps for `wait`, or less when Close comes; false once the output is closing.
  bool Pause(std::chrono::nanoseconds wait);
  // Waits, for a few blocks at most, until a callback has mixed a block since this call
  // began, and returns as soon as it sees one.
  void AwaitCallbackReturn() const;
  // Steady-clock time (ns) of the latest callback.
  int64_t LastCallbackNs() const;

  std::mutex close_mutex_;
  bool named_ = false;
  std::string name_;
  // The watcher's: the device playing and its link (the lost device and its link until an
  // open takes them over to close). Close reads them once the watcher has ended.
  uint32_t device_ = 0;  // SDL_AudioDeviceID; 0 once closed
  CallbackLink* link_ = nullptr;
  uint32_t lost_device_ = 0;
  CallbackLink* lost_link_ = nullptr;
  uint32_t block_frames_ = 0;
  uint32_t rate_ = 0;
  bool real_time_ = true;
  std::shared_ptr<SoftwareMixer> mixer_;
  std::thread watcher_;
  std::mutex wake_mutex_;  // with wake_: Close wakes the watcher from its waits
  std::condition_variable wake_;
  // Changed when the output closes and when a callback finds its device stopped: the
  // watcher sleeps on it while the device plays.
  WakeWord watch_word_;
  std::atomic<bool> closed_{false};
  std::atomic<bool> lost_{false};
  std::atomic<uint32_t> changes_{0};
  // Frames mixed since the device playing now was opened: the listener can be behind the
  // mix by no more than that, so a position never goes back when a device is opened again.
  std::atomic<uint64_t> mixed_since_open_{0};
  std::atomic<uint64_t> callbacks_{0};
  std::atomic<uint64_t> last_audible_{0};
  // Steady-clock time (ns) at which each of the latest callbacks ran, by count modulo size.
  static constexpr uint64_t kCallbackTimes = 8;
  std::atomic<int64_t> callback_ns_[kCallbackTimes] = {};
  std::atomic<uint32_t> last_block_frames_{0};
  // The device's pace. A callback that comes late was held up by scheduling, not by the
  // device, which goes on playing at its steady rate; so the clock of what is heard is
  // taken from the least delayed of the recent callbacks: for each, its time less the
  // time the frames mixed before it take to play. Touched by the mixing thread only.
  static constexpr size_t kPaceWindow = 32;
  int64_t pace_origins_[kPaceWindow] = {};
  uint64_t frames_mixed_ = 0;
  // When the last block began to play on that clock (ns).
  std::atomic<int64_t> last_block_start_ns_{0};
};

std::shared_ptr<SdlOutput> SdlOutput::Open(const char* name) {
  SdlQuietLogs();
  if (open_abandoned.load(std::memory_order_acquire)) return nullptr;
  // An open that an output closing gave up on may still be running: it goes first.
  const auto waited = std::chrono::steady_clock::now();
  while (opens_in_flight.load(std::memory_order_acquire) != 0) {
    if (std::chrono::steady_clock::now() - waited > kOpenLimit) return nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  auto* link = new CallbackLink();
  auto attempt = std::make_shared<OpenAttempt>();
  attempt->callback = &SdlOutput::Callback;
  attempt->link = link;
  attempt->named = name != nullptr;
  if (name != nullptr) attempt->name = name;
  SubmitOpen(attempt);
  SDL_AudioDeviceID device = 0;
  SDL_AudioSpec have{};
  {
    std::unique_lock<std::mutex> lock(attempt->mutex);
    if (!attempt->finished.wait_for(lock, kOpenLimit, [&] { return attempt->done; })) {
      // The opening thread keeps the link and closes the device should SDL ever return.
      attempt->abandoned = true;
      opens_in_flight.fetch_add(1, std::memory_order_acq_rel);
      open_abandoned.store(true, std::memory_order_release);
      return nullptr;
    }
    device = attempt->device;
    have = attempt->have;
  }
  if (device == 0 || have.freq < 8000 || have.freq > 192000) {
    if (device != 0) {
      SDL_CloseAudioDevice(device);
      QuitAudioListed();
    }
    delete link;
    return nullptr;
  }
  std::shared_ptr<SdlOutput> output(new SdlOutput());
  output->named_ = attempt->named;
  output->name_ = attempt->name;
  output->device_ = device;
  output->link_ = link;
  output->rate_ = static_cast<uint32_t>(have.freq);
  output->block_frames_ = have.samples ? have.samples : kWantedFrames;
  output->real_time_ = DriverKeepsRealTime(output->block_frames_, output->rate_);
  return output;
}

void SdlOutput::Start(std::shared_ptr<SoftwareMixer> mixer) {
  mixer_ = std::move(mixer);
  {
    std::lock_guard<std::mutex> lock(link_->mutex);
    link_->output = this;
    link_->device = device_;
  }
  // The callback has had nothing to mix yet: the device was paused until now.
  SDL_PauseAudioDevice(device_, 0);
  watcher_ = std::thread(&SdlOutput::Watch, this);
}

void SdlOutput::Callback(void* user, uint8_t* stream, int length) {
  CallbackLink* link = static_cast<CallbackLink*>(user);
  std::lock_guard<std::mutex> lock(link->mutex);
  SdlOutput* self = link->output;
  if (self == nullptr || self->lost_.load(std::memory_order_acquire)) {
    std::memset(stream, 0, static_cast<size_t>(length));
    return;
  }
  // SDL goes on calling back a device it has lost on its own thread's drivers: that block
  // mixes nothing (the voices hold where they stand), and the watcher is told at once
  // (again with each block, until it has marked the output lost).
  if (SDL_GetAudioDeviceStatus(link->device) == SDL_AUDIO_STOPPED) {
    std::memset(stream, 0, static_cast<size_t>(length));
    self->watch_word_.Wake();
    return;
  }
  self->MixBlock(reinterpret_cast<float*>(stream),
                 static_cast<uint32_t>(length) / (2 * sizeof(float)));
}

void SdlOutput::MixBlock(float* out, uint32_t frames) {
  const int64_t now = MonotonicNs();
  const uint64_t count = callbacks_.load(std::memory_order_relaxed) + 1;
  callback_ns_[count % kCallbackTimes].store(now, std::memory_order_relaxed);
  const int64_t before_ns = static_cast<int64_t>(frames_mixed_ * 1000000000ull / rate_);
  pace_origins_[count % kPaceWindow] = now - before_ns;
  int64_t origin = now - before_ns;
  for (uint64_t i = 0; i < kPaceWindow && i < count; ++i) {
    origin = std::min(origin, pace_origins_[(count - i) % kPaceWindow]);
  }
  frames_mixed_ += frames;
  // The block's timing goes out before the voices move on through it (the mixer puts
  // their cursors back under their mutexes, after these stores). A play cursor read
  // meanwhile counts the block as still to be heard, and shows no more than it did; read
  // the other way round, the voices' new frames against the last block's timing would
  // put it a block ahead, and hold it there until the sound caught up.
  mixed_since_open_.store(mixed_since_open_.load(std::memory_order_relaxed) + frames,
                          std::memory_order_relaxed);
  last_block_start_ns_.store(origin + before_ns, std::memory_order_relaxed);
  last_block_frames_.store(frames, std::memory_order_relaxed);
  const bool audible = mixer_->Render(out, frames);
  if (audible) last_audible_.store(count, std::memory_order_release);
  callbacks_.store(count, std::memory_order_release);
}

bool SdlOutput::Pause(std::chrono::nanoseconds wait) {
  std::unique_lock<std::mutex> lock(wake_mutex_);
  return !wake_.wait_for(lock, wait, [this] { return closed_.load(std::memory_order_acquire); });
}

void SdlOutput::AwaitCallbackReturn() const {
  const uint64_t seen = callbacks_.load(std::memory_order_acquire);
  const auto limit = std::chrono::nanoseconds(4 * 1000000000ll * block_frames_ / rate_) +
                     std::chrono::milliseconds(20);
  const auto start = std::chrono::steady_clock::now();
  while (callbacks_.load(std::memory_order_acquire) == seen &&
         std::chrono::steady_clock::now() - start < limit) {
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

int64_t SdlOutput::LastCallbackNs() const {
  const uint64_t count = callbacks_.load(std::memory_order_acquire);
  return count == 0 ? 0 : callback_ns_[count % kCallbackTimes].load(std::memory_order_relaxed);
}

bool SdlOutput::WatchDevice() {
  const bool stall_is_loss = !DriverReportsLoss();
  const int64_t stall_ns = std::chrono::nanoseconds(kStallLimit).count();
  // A device just opened is given the stall limit from now for its first callback.
  const int64_t watched_from = MonotonicNs();
  for (;;) {
    const uint32_t seen = watch_word_.Load();
    if (closed_.load(std::memory_order_acquire)) return false;
    // What the callback has finished with (removed voices, silent fades) is freed here,
    // off the audio thread, when no buffer call came to do it.
    if (mixer_) mixer_->Collect();
    // SDL marks a device it has lost as stopped: its callback tells at once when SDL goes
    // on calling it, and otherwise the watcher finds it within kWatchStep.
    if (SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_STOPPED) return true;
    std::chrono::nanoseconds wait = kWatchStep;
    if (stall_is_loss) {
      const int64_t now = MonotonicNs();
      const int64_t moved = std::max(LastCallbackNs(), watched_from);
      if (now - moved > stall_ns) return true;
      // Woken just past the limit, should no callback come before it.
      wait = std::min<std::chrono::nanoseconds>(
          wait, std::chrono::nanoseconds(moved + stall_ns - now) + std::chrono::milliseconds(1));
    }
    watch_word_.WaitFor(seen, wait);
  }
}

void SdlOutput::Watch() {
  while (WatchDevice()) {
    // From here the lost device's callback, should it run, mixes nothing: every voice
    // holds the frame it stands at until a device plays again.
    {
      std::lock_guard<std::mutex> lock(link_->mutex);
      lost_.store(true, std::memory_order_release);
      link_->output = nullptr;
    }
    lost_device_ = device_;
    lost_link_ = link_;
    device_ = 0;
    link_ = nullptr;
    changes_.fetch_add(1, std::memory_order_acq_rel);
    if (!Reopen()) return;
    changes_.fetch_add(1, std::memory_order_acq_rel);
  }
}

bool SdlOutput::Reopen() {
  std::chrono::nanoseconds wait = kReopenFirstWait;
  for (;;) {
    if (!Pause(wait)) return false;
    wait = std::min<std::chrono::nanoseconds>(2 * wait, kReopenLastWait);
    if (open_abandoned.load(std::memory_order_acquire)) return false;
    auto attempt = std::make_shared<OpenAttempt>();
    attempt->callback = &SdlOutput::Callback;
    attempt->link = new CallbackLink();
    attempt->named = named_;
    attempt->name = name_;
    attempt->rate = static_cast<int>(rate_);
    attempt->frames = static_cast<int>(block_frames_);
    attempt->allowed_changes = 0;
    // The first open closes the lost device (on its thread: a dead server's connection
    // may take its time).
    attempt->close_first = lost_device_;
    attempt->close_first_link = lost_link_;
    lost_device_ = 0;
    lost_link_ = nullptr;
    SubmitOpen(attempt);
    SDL_AudioDeviceID device = 0;
    SDL_AudioSpec have{};
    {
      const auto start = std::chrono::steady_clock::now();
      std::unique_lock<std::mutex> lock(attempt->mutex);
      while (!attempt->done) {
        const bool closing = closed_.load(std::memory_order_acquire);
        if (closing || std::chrono::steady_clock::now() - start > kOpenLimit) {
          // The opening thread closes what it opens, and keeps the link.
          attempt->abandoned = true;
          opens_in_flight.fetch_add(1, std::memory_order_acq_rel);
          if (!closing) open_abandoned.store(true, std::memory_order_release);
          return false;
        }
        attempt->finished.wait_for(lock, kOpenStep);
      }
      device = attempt->device;
      have = attempt->have;
    }
    if (device != 0 && have.freq == static_cast<int>(rate_)) {
      // The new device is paused, so nothing calls back yet; its callback reads the pace
      // after taking the link's mutex.
      frames_mixed_ = 0;
      for (int64_t& origin : pace_origins_) origin = 0;
      mixed_since_open_.store(0, std::memory_order_relaxed);
      {
        std::lock_guard<std::mutex> lock(attempt->link->mutex);
        attempt->link->output = this;
        attempt->link->device = device;
        lost_.store(false, std::memory_order_release);
      }
      device_ = device;
      link_ = attempt->link;
      SDL_PauseAudioDevice(device_, 0);
      return true;
    }
    if (device != 0) {
      SDL_CloseAudioDevice(device);
      QuitAudioListed();
    }
    delete attempt->link;
  }
}

// Each block plays in real time once the device has played the buffer ahead of it: the
// listener is behind the mix by the device's buffer (one block, while the device is
// there) and by the part of the last block that has not played yet, counted on the
// device's pace. When the next callback is late, the device goes on into its buffer
// meanwhile, down to nothing left.
uint32_t SdlOutput::LatencyFrames() const {
  if (closed_.load(std::memory_order_acquire)) return 0;
  // Nothing mixed since the device opened (mixed_since_open_ is counted with the block's
  // timing, before the block is mixed): nothing to be behind.
  if (mixed_since_open_.load(std::memory_order_relaxed) == 0) return 0;
  const int64_t buffered = lost_.load(std::memory_order_acquire) ? 0 : block_frames_;
  const int64_t frames = last_block_frames_.load(std::memory_order_relaxed);
  const int64_t since = MonotonicNs() - last_block_start_ns_.load(std::memory_order_relaxed);
  const int64_t played = since <= 0 ? 0 : since * rate_ / 1000000000;
  const int64_t ahead = buffered + frames - played;
  if (ahead <= 0) return 0;
  const int64_t mixed = static_cast<int64_t>(
      std::min<uint64_t>(mixed_since_open_.load(std::memory_order_relaxed), INT64_MAX));
  return static_cast<uint32_t>(std::min({ahead, buffered + frames, mixed}));
}

void SdlOutput::Close() {
  std::lock_guard<std::mutex> lock(close_mutex_);
  if (closed_.load(std::memory_order_acquire)) return;
  // Voices stopped or freed just now fade out over a few milliseconds; that goes first
  // (a lost output mixes nothing, so they wait for no one there).
  const auto fading = std::chrono::steady_clock::now();
  while (mixer_ && !lost_.load(std::memory_order_acquire) && mixer_->FadesPending() &&
         std::chrono::steady_clock::now() - fading < kFadeLimit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  {
    std::lock_guard<std::mutex> waking(wake_mutex_);
    closed_.store(true, std::memory_order_release);
  }
  wake_.notify_all();
  watch_word_.Wake();
  if (watcher_.joinable()) watcher_.join();
  // From here the mixer gives silence; what it mixed before goes out first.
  if (mixer_) mixer_->Silence();
  if (lost_.load(std::memory_order_acquire)) {
    // A lost device not yet closed by an open may sit inside a dead server's connection:
    // it is left to the end of the process, and its callback, should it ever run, finds
    // no output.
    if (lost_link_ != nullptr) KeepLink(lost_link_);
    lost_link_ = nullptr;
    lost_device_ = 0;
    return;
  }
  if (device_ == 0) return;
  { std::lock_guard<std::mutex> settled(link_->mutex); }  // a running callback has counted
  const uint64_t audible = last_audible_.load(std::memory_order_acquire);
  if (audible != 0) {
    // Once SDL has asked for a further block, the last sounding one has left the
    // callback's hands for the device. Where SDL runs the device's thread itself, closing
    // the device then waits two blocks for it to play what it holds (SDL_CloseAudioDevice
    // takes that long on PulseAudio, ALSA and the disk driver), which covers the device's
    // one-block buffer: waiting here as well would only delay the end. Drivers with
    // their own thread (PipeWire) close at once, so for them the device's time to play
    // is waited here. Both waits count from the last sounding block, not from now: a
    // caller that noticed the end of its sound late has already spent part of them.
    const bool closes_at_once = DriverClosesAtOnce();
    const uint64_t handed_over = audible + (closes_at_once ? kBlocksInFlight : 1);
    const auto start = std::chrono::steady_clock::now();
    // A device SDL has stopped in the meantime takes no more blocks.
    while (callbacks_.load(std::memory_order_acquire) < handed_over &&
           std::chrono::steady_clock::now() - start < kDrainLimit &&
           SDL_GetAudioDeviceStatus(device_) != SDL_AUDIO_STOPPED) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const uint64_t now_count = callbacks_.load(std::memory_order_acquire);
    if (closes_at_once && now_count >= handed_over && now_count - handed_over < kCallbackTimes) {
      const int64_t block_ns = static_cast<int64_t>(1000000000ull * block_frames_ / rate_);
      const int64_t played_ns =
          callback_ns_[handed_over % kCallbackTimes].load(std::memory_order_relaxed) +
          block_ns * static_cast<int64_t>(kBlocksInFlight);
      const int64_t left_ns = played_ns - MonotonicNs();
      if (left_ns > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(left_ns));
    }
  }
  if (DriverClosesAtOnce()) {
    // These drivers call back from a thread of their own, and SDL's close frees the
    // device's lock without waiting for that thread: a callback that looked for the close
    // just before it was flagged goes on to take the lock (paused or not) after it is
    // gone. Callbacks come one server period apart, so the close is made right after one
    // of ours has returned: it is flagged long before the next one looks.
    AwaitCallbackReturn();
  }
  SDL_CloseAudioDevice(device_);
  QuitAudioAfterClose();
  {
    std::lock_guard<std::mutex> settled(link_->mutex);
    link_->output = nullptr;
  }
  delete link_;
  link_ = nullptr;
  device_ = 0;
}

}  // namespace

std::shared_ptr<AudioOutput> AudioOutputOpenSdl(const char* name) { return SdlOutput::Open(name); }

int32_t AudioOutputListSdl(AudioOutputList* list) {
  *list = AudioOutputList{};
  SdlQuietLogs();
  if (open_abandoned.load(std::memory_order_acquire)) return AUDIO_ERR_NO_DEVICE;
  // On a thread of its own, as an open: starting SDL's audio may wait for a sound server
  // that never answers.
  struct Listing {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    int32_t result = AUDIO_ERR_NO_DEVICE;
    AudioOutputList list;
  };
  auto listing = std::make_shared<Listing>();
  std::thread([listing] {
    AudioOutputList found;
    int32_t result = AUDIO_ERR_NO_DEVICE;
    std::unique_lock<std::mutex> lock(SdlListMutex(), std::defer_lock);
    if (LockWithin(lock, kOpenLimit) && SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {
      const int count = SDL_GetNumAudioDevices(0);
      for (int i = 0; i < count; ++i) {
        const char* name = SDL_GetAudioDeviceName(i, 0);
        if (name != nullptr) found.names.emplace_back(name);
      }
      // Drivers that cannot say which output is their default (ALSA, the disk driver)
      // answer that they do not support the question.
      char* default_name = nullptr;
      SDL_AudioSpec spec{};
      if (SDL_GetDefaultAudioInfo(&default_name, &spec, 0) == 0 && default_name != nullptr) {
        for (size_t i = 0; i < found.names.size(); ++i) {
          if (found.names[i] == default_name) {
            found.default_index = static_cast<int>(i);
            break;
          }
        }
      }
      SDL_free(default_name);
      if (found.default_index < 0 && found.names.size() == 1) found.default_index = 0;
      SDL_QuitSubSystem(SDL_INIT_AUDIO);
      result = AUDIO_OK;
    }
    if (lock.owns_lock()) lock.unlock();
    SDL_TLSCleanup();
    std::lock_guard<std::mutex> done(listing->mutex);
    listing->list = std::move(found);
    listing->result = result;
    listing->done = true;
    listing->finished.notify_all();
  }).detach();
  std::unique_lock<std::mutex> lock(listing->mutex);
  if (!listing->finished.wait_for(lock, 2 * kOpenLimit, [&] { return listing->done; })) {
    // Stuck inside SDL: its audio state is not ours to touch again.
    open_abandoned.store(true, std::memory_order_release);
    return AUDIO_ERR_NO_DEVICE;
  }
  *list = std::move(listing->list);
  return listing->result;
}
