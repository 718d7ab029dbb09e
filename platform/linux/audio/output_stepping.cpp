// The stepping output: nothing plays by itself; LinuxAudioStep renders the next block of
// the stepping output opened most recently. Nothing is pending between steps, so its
// latency is 0 and positions stand exactly at what has been rendered (unless a test sets
// one, LinuxAudioStepSetLatency). A test may take the
// output away and give it back (LinuxAudioStepLoseOutput, LinuxAudioStepRecoverOutput):
// while it is lost the steps render nothing, as a lost sound card takes no blocks.
#include <atomic>
#include <mutex>

#include "platform/linux/audio/audio_output.h"
#include "platform/linux/audio/stepping_audio.h"

namespace {

class SteppingOutput final : public AudioOutput {
 public:
  explicit SteppingOutput(uint32_t rate) : rate_(rate) {}
  uint32_t rate() const override { return rate_; }
  void Start(std::shared_ptr<SoftwareMixer> mixer) override;
  uint32_t LatencyFrames() const override { return latency_.load(std::memory_order_relaxed); }
  void SetLatency(uint32_t frames) { latency_.store(frames, std::memory_order_relaxed); }
  bool RealTime() const override { return false; }
  void Close() override {}
  uint32_t Changes() const override { return changes_.load(std::memory_order_acquire); }

  std::shared_ptr<SoftwareMixer> mixer() const;
  bool Lost() const { return (Changes() & 1u) != 0; }
  // Goes from playing to lost (`lose`) or back; false when it already stands there.
  bool Change(bool lose);

 private:
  const uint32_t rate_;
  mutable std::mutex mutex_;
  std::weak_ptr<SoftwareMixer> mixer_;
  std::atomic<uint32_t> changes_{0};
  std::atomic<uint32_t> latency_{0};
};

void SteppingOutput::Start(std::shared_ptr<SoftwareMixer> mixer) {
  std::lock_guard<std::mutex> lock(mutex_);
  mixer_ = std::move(mixer);
}

std::shared_ptr<SoftwareMixer> SteppingOutput::mixer() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return mixer_.lock();
}

bool SteppingOutput::Change(bool lose) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (Lost() == lose) return false;
  changes_.fetch_add(1, std::memory_order_acq_rel);
  return true;
}

std::mutex latest_mutex;
std::weak_ptr<SteppingOutput> latest;  // the stepping output opened last

std::shared_ptr<SteppingOutput> LatestOutput() {
  std::lock_guard<std::mutex> lock(latest_mutex);
  return latest.lock();
}

// The mixer of the latest stepping output, once it has started.
std::shared_ptr<SoftwareMixer> LatestMixer() {
  const std::shared_ptr<SteppingOutput> output = LatestOutput();
  return output ? output->mixer() : nullptr;
}

}  // namespace

std::shared_ptr<AudioOutput> AudioOutputOpenStepping(uint32_t rate) {
  auto output = std::make_shared<SteppingOutput>(rate);
  std::lock_guard<std::mutex> lock(latest_mutex);
  latest = output;
  return output;
}

bool LinuxAudioStep(float* out, uint32_t frames) {
  const std::shared_ptr<SteppingOutput> output = LatestOutput();
  const std::shared_ptr<SoftwareMixer> mixer = output ? output->mixer() : nullptr;
  if (!mixer || output->Lost()) {
    for (size_t i = 0; i < 2 * static_cast<size_t>(frames); ++i) out[i] = 0.0f;
    return mixer != nullptr;
  }
  mixer->Render(out, frames);
  return true;
}

bool LinuxAudioStepLoseOutput() {
  const std::shared_ptr<SteppingOutput> output = LatestOutput();
  return output && output->mixer() && output->Change(true);
}

bool LinuxAudioStepRecoverOutput() {
  const std::shared_ptr<SteppingOutput> output = LatestOutput();
  return output && output->mixer() && output->Change(false);
}

bool LinuxAudioStepSetLatency(uint32_t frames) {
  const std::shared_ptr<SteppingOutput> output = LatestOutput();
  if (!output) return false;
  output->SetLatency(frames);
  return true;
}

void LinuxAudioStepLikeAClock(bool clock) {
  if (const std::shared_ptr<SoftwareMixer> mixer = LatestMixer()) mixer->WaitForData(!clock);
}

uint32_t LinuxAudioStepRate() {
  const std::shared_ptr<SoftwareMixer> mixer = LatestMixer();
  return mixer ? mixer->rate() : 0;
}

bool LinuxAudioStepFadesPending() {
  const std::shared_ptr<SoftwareMixer> mixer = LatestMixer();
  return mixer && mixer->FadesPending();
}
