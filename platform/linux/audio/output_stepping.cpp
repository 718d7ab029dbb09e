// The stepping output: nothing plays by itself; LinuxAudioStep renders the next block of
// the stepping output opened most recently. Nothing is pending between steps, so its
// latency is 0 and positions stand exactly at what has been rendered.
#include <mutex>

#include "platform/linux/audio/audio_output.h"
#include "platform/linux/audio/stepping_audio.h"

namespace {

class SteppingOutput final : public AudioOutput {
 public:
  explicit SteppingOutput(uint32_t rate) : rate_(rate) {}
  uint32_t rate() const override { return rate_; }
  void Start(std::shared_ptr<SoftwareMixer> mixer) override;
  uint32_t LatencyFrames() const override { return 0; }
  bool RealTime() const override { return false; }
  void Close() override {}

 private:
  const uint32_t rate_;
};

std::mutex latest_mutex;
std::weak_ptr<SoftwareMixer> latest;  // the mixer of the stepping output started last

void SteppingOutput::Start(std::shared_ptr<SoftwareMixer> mixer) {
  std::lock_guard<std::mutex> lock(latest_mutex);
  latest = std::move(mixer);
}

std::shared_ptr<SoftwareMixer> LatestMixer() {
  std::lock_guard<std::mutex> lock(latest_mutex);
  return latest.lock();
}

}  // namespace

std::shared_ptr<AudioOutput> AudioOutputOpenStepping(uint32_t rate) {
  return std::make_shared<SteppingOutput>(rate);
}

bool LinuxAudioStep(float* out, uint32_t frames) {
  const std::shared_ptr<SoftwareMixer> mixer = LatestMixer();
  if (!mixer) {
    for (size_t i = 0; i < 2 * static_cast<size_t>(frames); ++i) out[i] = 0.0f;
    return false;
  }
  mixer->Render(out, frames);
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
