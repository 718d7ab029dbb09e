// The audio library on Linux: the software mixer over SDL, or over nothing at all
// when stepping.
#include <strings.h>

#include <memory>
#include <mutex>
#include <new>
#include <string_view>
#include <vector>
#include "platform/audio_library.h"
#include "platform/linux/audio_device_linux.h"
#include "platform/linux/stepping_audio.h"

// Its one field is never read; a load only needs a distinct non-null pointer that AudioLibraryFree
// can delete.
struct AudioLibrary {
  int unused;
};

namespace {

// Settings and registrations shared by every function below; each field is read and written only
// while mutex is held.
struct AudioLayerState {
  std::mutex mutex;
  uint32_t stepping_rate = 0;  // 0: devices open the real output
  // Weak, so the mixer ends with the last device that owns it, and LinuxAudioStep then renders
  // silence. Each stepping device created replaces it, so only the newest one is rendered.
  std::weak_ptr<SoftwareMixer> stepping_mixer;
  // Entries are added for every real output and only cleared by the last AudioLibraryFree; expired
  // ones are skipped there.
  std::vector<std::weak_ptr<SdlOutput>> outputs;
  // Loads not yet matched by a free; outputs are closed when it drops back to zero.
  int libraries = 0;
};

AudioLayerState& State() {
  // Created on first call and never deleted, so no destructor runs on the state at process end.
  static AudioLayerState* state = new AudioLayerState();  // lives to the process's end
  return *state;
}

bool IsNullGuid(const AudioGuid* id) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(id);
  for (size_t i = 0; i < sizeof(AudioGuid); ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

// Reached through AudioLibraryEntry. Any aggregation outer is refused, and an id with a nonzero
// byte gives AUDIO_ERR_NO_DEVICE. The rate is read under the lock, but the device is built
// unlocked, because SdlOutput::Open may wait up to its open limit.
int32_t LinuxAudioDeviceCreate(const AudioGuid* device_id, AudioDevice** device, void* outer) {
  if (!device || outer) return AUDIO_ERR_INVALID;
  *device = nullptr;
  if (device_id && !IsNullGuid(device_id)) return AUDIO_ERR_NO_DEVICE;
  AudioLayerState& state = State();
  uint32_t stepping_rate;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    stepping_rate = state.stepping_rate;
  }
  std::shared_ptr<SoftwareMixer> mixer;
  std::shared_ptr<SdlOutput> output;
  // In stepping mode there is no output at all: the mixer is rendered only by LinuxAudioStep.
  if (stepping_rate != 0) {
    mixer = std::make_shared<SoftwareMixer>(stepping_rate, false);
  } else {
    output = SdlOutput::Open();
    if (!output) return AUDIO_ERR_NO_DEVICE;
    mixer = output->mixer();
  }
  // On failure the local references are dropped on return; for a real output that is the last one,
  // and its destructor closes it.
  LinuxAudioDevice* created = new (std::nothrow) LinuxAudioDevice(mixer, output);
  if (!created) return AUDIO_ERR_NO_MEMORY;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    if (output) {
      state.outputs.push_back(output);
    } else {
      state.stepping_mixer = mixer;
    }
  }
  *device = created;
  return AUDIO_OK;
}

}  // namespace

// Only DSOUND.DLL is accepted, in any case. Each successful load must be matched by one
// AudioLibraryFree.
AudioLibrary* AudioLibraryLoad(const char* name) {
  if (!name || strcasecmp(name, "DSOUND.DLL") != 0) return nullptr;
  AudioLibrary* library = new (std::nothrow) AudioLibrary{0};
  if (!library) return nullptr;
  AudioLayerState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  ++state.libraries;
  return library;
}

// The name must match exactly, case included; the library is only checked for null.
AudioDeviceCreateFn AudioLibraryEntry(AudioLibrary* library, const char* entry) {
  if (!library || !entry || std::string_view(entry) != "DirectSoundCreate") return nullptr;
  return &LinuxAudioDeviceCreate;
}

// The handle is deleted before the count is checked, so every free releases its own handle. With
// two loads, only the second free reaches zero and closes outputs.
void AudioLibraryFree(AudioLibrary* library) {
  if (!library) return;
  delete library;
  AudioLayerState& state = State();
  std::vector<std::shared_ptr<SdlOutput>> closing;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    if (--state.libraries > 0) return;
    for (const std::weak_ptr<SdlOutput>& weak : state.outputs) {
      // Strong references are taken under the mutex, but outputs are closed outside it: Close
      // joins the watcher thread and may wait for the drain.
      if (auto output = weak.lock()) closing.push_back(std::move(output));
    }
    state.outputs.clear();
  }
  // Unloading ends the output: everything already mixed is played first.
  for (const auto& output : closing) output->Close();
}

// Out-of-range rates fall back to 48000 (4000 becomes 48000). Only devices created afterwards are
// affected.
void LinuxAudioUseStepping(uint32_t output_rate) {
  if (output_rate < 8000 || output_rate > 192000) output_rate = 48000;
  AudioLayerState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.stepping_rate = output_rate;
}

// An existing stepping mixer stays reachable by LinuxAudioStep for as long as its device lives.
void LinuxAudioUseOutput() {
  AudioLayerState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.stepping_rate = 0;
}

bool LinuxAudioStepping() {
  AudioLayerState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.stepping_rate != 0;
}

// out holds 2 * frames floats, left and right interleaved. The strong reference keeps the mixer
// alive while it renders outside the lock. With no live mixer, the buffer is zeroed and false is
// returned.
bool LinuxAudioStep(float* out, uint32_t frames) {
  std::shared_ptr<SoftwareMixer> mixer;
  {
    AudioLayerState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    mixer = state.stepping_mixer.lock();
  }
  if (!mixer) {
    for (size_t i = 0; i < 2 * static_cast<size_t>(frames); ++i) out[i] = 0.0f;
    return false;
  }
  mixer->Render(out, frames);
  return true;
}

// Reports the live mixer's own rate, not stepping_rate, which may have been changed since that
// mixer was made; 0 when none is alive.
uint32_t LinuxAudioStepRate() {
  AudioLayerState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  auto mixer = state.stepping_mixer.lock();
  return mixer ? mixer->rate() : 0;
}
