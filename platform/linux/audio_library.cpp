// The audio library on Linux: its one entry creates a device over the output chosen for
// new devices (the sound card through SDL unless a test chose stepping or null).
#include <strings.h>

#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include "platform/audio_library.h"
#include "platform/linux/audio/audio_device.h"
#include "platform/linux/audio/stepping_audio.h"

struct AudioLibrary {
  int unused;
};

namespace {

enum class OutputKind { kSdl, kStepping, kNull };

struct AudioLayerState {
  std::mutex mutex;
  OutputKind kind = OutputKind::kSdl;
  uint32_t rate = 0;  // of the stepping and null outputs
  // The SDL output new devices open by name (AudioLibraryUseOutput); none: the default.
  // The stepping and null outputs are no system outputs and have no names.
  std::optional<std::string> output_name;
  // The outputs of the devices made while a library was loaded, closed when the last
  // library is freed.
  std::vector<std::weak_ptr<AudioOutput>> outputs;
  int libraries = 0;
};

AudioLayerState& State() {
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

std::shared_ptr<AudioOutput> OpenOutput(OutputKind kind, uint32_t rate,
                                        const std::optional<std::string>& name) {
  switch (kind) {
    case OutputKind::kStepping: return AudioOutputOpenStepping(rate);
    case OutputKind::kNull: return AudioOutputOpenNull(rate);
    case OutputKind::kSdl: break;
  }
  return AudioOutputOpenSdl(name ? name->c_str() : nullptr);
}

int32_t LinuxAudioDeviceCreate(const AudioGuid* device_id, AudioDevice** device, void* outer) {
  if (!device || outer) return AUDIO_ERR_INVALID;
  *device = nullptr;
  if (device_id && !IsNullGuid(device_id)) return AUDIO_ERR_NO_DEVICE;
  AudioLayerState& state = State();
  OutputKind kind;
  uint32_t rate;
  std::optional<std::string> name;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    kind = state.kind;
    rate = state.rate;
    name = state.output_name;
  }
  std::shared_ptr<AudioOutput> output = OpenOutput(kind, rate, name);
  if (!output) return AUDIO_ERR_NO_DEVICE;
  LinuxAudioDevice* created = LinuxAudioDevice::Create(output);
  if (!created) return AUDIO_ERR_NO_MEMORY;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    state.outputs.push_back(output);
  }
  *device = created;
  return AUDIO_OK;
}

void Choose(OutputKind kind, uint32_t rate) {
  if (rate < 8000 || rate > 192000) rate = 48000;
  AudioLayerState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.kind = kind;
  state.rate = rate;
}

}  // namespace

AudioLibrary* AudioLibraryLoad(const char* name) {
  if (!name || strcasecmp(name, "DSOUND.DLL") != 0) return nullptr;
  AudioLibrary* library = new (std::nothrow) AudioLibrary{0};
  if (!library) return nullptr;
  AudioLayerState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  ++state.libraries;
  return library;
}

AudioDeviceCreateFn AudioLibraryEntry(AudioLibrary* library, const char* entry) {
  if (!library || !entry || std::string_view(entry) != "DirectSoundCreate") return nullptr;
  return &LinuxAudioDeviceCreate;
}

void AudioLibraryFree(AudioLibrary* library) {
  if (!library) return;
  delete library;
  AudioLayerState& state = State();
  std::vector<std::shared_ptr<AudioOutput>> closing;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    if (--state.libraries > 0) return;
    for (const std::weak_ptr<AudioOutput>& weak : state.outputs) {
      if (auto output = weak.lock()) closing.push_back(std::move(output));
    }
    state.outputs.clear();
  }
  // Unloading ends the outputs: everything already mixed is played first.
  for (const auto& output : closing) output->Close();
}

bool AudioLibraryDeviceMayOutliveIt() { return true; }

int32_t AudioLibraryListOutputs(AudioOutputList* list) {
  if (list == nullptr) return AUDIO_ERR_INVALID;
  return AudioOutputListSdl(list);
}

int32_t AudioLibraryUseOutput(const char* name) {
  AudioLayerState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (name == nullptr) {
    state.output_name.reset();
  } else {
    state.output_name = std::string(name);
  }
  return AUDIO_OK;
}

void LinuxAudioUseStepping(uint32_t output_rate) { Choose(OutputKind::kStepping, output_rate); }

void LinuxAudioUseNull(uint32_t output_rate) { Choose(OutputKind::kNull, output_rate); }

void LinuxAudioUseOutput() { Choose(OutputKind::kSdl, 0); }
