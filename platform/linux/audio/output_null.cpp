// The null output: a thread mixes a block every block's worth of real time and throws it
// away, so sounds play, end and report positions as on a sound card without one.
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/linux/audio/audio_output.h"
#include "platform/linux/monotonic_clock.h"

namespace {

// At 48000 Hz this is 10 ms of mix per render.
constexpr uint32_t kBlockFrames = 480;

class NullOutput final : public AudioOutput {
 public:
  explicit NullOutput(uint32_t rate) : rate_(rate) {}
  // Joins the render thread before the members it uses are destroyed.
  ~NullOutput() override { Close(); }
  uint32_t rate() const override { return rate_; }
  void Start(std::shared_ptr<SoftwareMixer> mixer) override;
  // Blocks are discarded as soon as they are mixed, so nothing waits to be heard.
  uint32_t LatencyFrames() const override { return 0; }
  bool RealTime() const override { return true; }
  void Close() override;

 private:
  void Run();

  const uint32_t rate_;
  std::shared_ptr<SoftwareMixer> mixer_;
  std::atomic<bool> running_{false};
  std::mutex close_mutex_;
  std::thread thread_;
};

void NullOutput::Start(std::shared_ptr<SoftwareMixer> mixer) {
  mixer_ = std::move(mixer);
  running_.store(true, std::memory_order_release);
  thread_ = std::thread(&NullOutput::Run, this);
}

void NullOutput::Run() {
  // Interleaved stereo, so two floats per frame.
  std::vector<float> block(2 * kBlockFrames);
  // For example, 480 frames at 48000 Hz gives 10000000 ns per block.
  const int64_t block_ns = int64_t{1000000000} * kBlockFrames / rate_;
  int64_t due = MonotonicNs();
  while (running_.load(std::memory_order_acquire)) {
    mixer_->Render(block.data(), kBlockFrames);
    // Deadlines step forward from the start time, not from each wake-up, so a late wake shortens
    // the next sleep and the pace does not drift. When it is behind, blocks render back to back.
    due += block_ns;
    const int64_t wait = due - MonotonicNs();
    if (wait > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(wait));
  }
}

void NullOutput::Close() {
  // Serialises Close so that only one caller joins the thread; later calls find it no longer
  // joinable.
  std::lock_guard<std::mutex> lock(close_mutex_);
  running_.store(false, std::memory_order_release);
  if (thread_.joinable()) thread_.join();
}

}  // namespace

std::shared_ptr<AudioOutput> AudioOutputOpenNull(uint32_t rate) {
  return std::make_shared<NullOutput>(rate);
}
