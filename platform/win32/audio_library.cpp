// The audio device library loaded at run time ("DSOUND.DLL") and the adapter that
// presents its COM objects, IDirectSound and IDirectSoundBuffer, as the engine's
// AudioDevice and AudioBuffer.
//
// Every adapter owns exactly one reference to its COM object and keeps the library
// module pinned while it lives, so that unloading the library under a device or a
// buffer that still exists (the engine never releases its device) cannot pull the
// code out from under the library's own mixing thread.
#include "platform/audio_library.h"
#include "platform/win32/output_drain.h"
#include "platform/win32/output_latency.h"

#include <windows.h>
#include <mmsystem.h>
#include <dsound.h>

#include <cstring>
#include <new>
#include <vector>

namespace {

using DirectSoundCreateProc = HRESULT(WINAPI*)(LPCGUID, LPDIRECTSOUND*, LPUNKNOWN);

DirectSoundCreateProc direct_sound_create = nullptr;

int32_t Result(HRESULT hr) { return SUCCEEDED(hr) ? AUDIO_OK : static_cast<int32_t>(hr); }

// Takes one more load reference on the module that holds `address`.
HMODULE PinModule(const void* address) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                          static_cast<LPCSTR>(address), &module)) {
    return nullptr;
  }
  return module;
}

void UnpinModule(HMODULE module) {
  if (module != nullptr) FreeLibrary(module);
}

const void* CodeAddress(DirectSoundCreateProc proc) {
  return reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(proc));
}

class BufferAdapter final : public AudioBuffer {
 public:
  BufferAdapter(IDirectSoundBuffer* buffer, HMODULE pin, uint32_t bytes, uint32_t frame_bytes)
      : buffer_(buffer), pin_(pin), bytes_(bytes), frame_bytes_(frame_bytes) {}
  IDirectSoundBuffer* com() const { return buffer_; }
  uint32_t bytes() const { return bytes_; }
  uint32_t frame_bytes() const { return frame_bytes_; }

  int32_t Lock(uint32_t offset, uint32_t bytes, void** region1, uint32_t* bytes1,
               void** region2, uint32_t* bytes2, uint32_t flags) override {
    if (region1 == nullptr || bytes1 == nullptr) return AUDIO_ERR_INVALID;
    DWORD length1 = 0;
    DWORD length2 = 0;
    void* second = nullptr;
    HRESULT hr = buffer_->Lock(offset, bytes, region1, &length1, &second, &length2, flags);
    *bytes1 = length1;
    if (region2 != nullptr) *region2 = second;
    if (bytes2 != nullptr) *bytes2 = length2;
    return Result(hr);
  }
  int32_t Unlock(void* region1, uint32_t bytes1, void* region2, uint32_t bytes2) override {
    return Result(buffer_->Unlock(region1, bytes1, region2, bytes2));
  }
  int32_t Play(uint32_t reserved1, uint32_t priority, uint32_t flags) override {
    HRESULT hr = buffer_->Play(reserved1, priority, flags);
    if (SUCCEEDED(hr)) {
      sounding_ = true;
      Track();
    }
    return Result(hr);
  }
  int32_t Stop() override {
    // What was mixed before the stop still goes out.
    if (sounding_) Ended(OutputClockMilliseconds());
    return Result(buffer_->Stop());
  }
  int32_t SetCurrentPosition(uint32_t byte_offset) override {
    HRESULT hr = buffer_->SetCurrentPosition(byte_offset);
    if (sounding_) Track();
    return Result(hr);
  }
  int32_t GetCurrentPosition(uint32_t* play, uint32_t* write) override {
    DWORD play_cursor = 0;
    DWORD write_cursor = 0;
    HRESULT hr = buffer_->GetCurrentPosition(&play_cursor, &write_cursor);
    if (play != nullptr) *play = play_cursor;
    if (write != nullptr) *write = write_cursor;
    if (sounding_ && SUCCEEDED(hr)) Track(play_cursor);
    return Result(hr);
  }
  int32_t GetFormat(WaveFormat* format, uint32_t bytes, uint32_t* written) override {
    if (format == nullptr) return AUDIO_ERR_INVALID;
    // The library refuses a record smaller than the whole format (40 bytes for an
    // extensible one), while the engine asks for the 18-byte header only: the format is
    // read whole and its leading bytes are handed over.
    DWORD needed = 0;
    HRESULT hr = buffer_->GetFormat(nullptr, 0, &needed);
    if (written != nullptr) *written = 0;
    if (FAILED(hr)) return Result(hr);
    if (needed < sizeof(PCMWAVEFORMAT)) return AUDIO_ERR_GENERIC;
    std::vector<uint8_t> whole(needed < sizeof(WaveFormat) ? sizeof(WaveFormat) : needed, 0);
    DWORD done = 0;
    hr = buffer_->GetFormat(reinterpret_cast<WAVEFORMATEX*>(whole.data()), needed, &done);
    if (FAILED(hr)) return Result(hr);
    const uint32_t copied = bytes < done ? bytes : static_cast<uint32_t>(done);
    std::memcpy(format, whole.data(), copied);
    if (written != nullptr) *written = copied;
    return AUDIO_OK;
  }
  int32_t GetFrequency(uint32_t* hz) override {
    DWORD value = 0;
    HRESULT hr = buffer_->GetFrequency(&value);
    if (hz != nullptr) *hz = value;
    return Result(hr);
  }
  int32_t SetFrequency(uint32_t hz) override { return Result(buffer_->SetFrequency(hz)); }
  int32_t GetPan(int32_t* pan) override {
    LONG value = 0;
    HRESULT hr = buffer_->GetPan(&value);
    if (pan != nullptr) *pan = value;
    return Result(hr);
  }
  int32_t SetPan(int32_t pan) override { return Result(buffer_->SetPan(pan)); }
  int32_t GetVolume(int32_t* volume) override {
    LONG value = 0;
    HRESULT hr = buffer_->GetVolume(&value);
    if (volume != nullptr) *volume = value;
    return Result(hr);
  }
  int32_t SetVolume(int32_t volume) override { return Result(buffer_->SetVolume(volume)); }
  int32_t GetStatus(uint32_t* status) override {
    DWORD value = 0;
    HRESULT hr = buffer_->GetStatus(&value);
    if (sounding_ && SUCCEEDED(hr) && (value & DSBSTATUS_PLAYING) == 0) Ended(mix_end_ms_);
    // DSBSTATUS_PLAYING and DSBSTATUS_LOOPING are the same bits as ours.
    if (status != nullptr) *status = value & (AUDIO_STATUS_PLAYING | AUDIO_STATUS_LOOPING);
    return Result(hr);
  }
  // DirectSound has no way to hold playback where the data ends: a sound is filled
  // whole before it plays.
  int32_t SetReadyBytes(uint32_t) override { return AUDIO_ERR_GENERIC; }
  uint32_t Release() override {
    // Releasing a buffer that still plays cuts it: its last sample is the one mixed now.
    if (sounding_) {
      DWORD status = 0;
      const bool playing =
          SUCCEEDED(buffer_->GetStatus(&status)) && (status & DSBSTATUS_PLAYING) != 0;
      Ended(playing ? OutputClockMilliseconds() : mix_end_ms_);
    }
    ULONG remaining = buffer_->Release();
    delete this;
    return remaining;
  }

 private:
  ~BufferAdapter() override { UnpinModule(pin_); }

  // While the buffer plays, keeps the time its last sample will have been mixed: for a
  // buffer played once, the rest of it at its frequency from the cursor read now; for a
  // looping one, now (it sounds until it is stopped).
  void Track() {
    DWORD cursor = 0;
    if (SUCCEEDED(buffer_->GetCurrentPosition(&cursor, nullptr))) Track(cursor);
  }
  void Track(DWORD cursor) {
    const int64_t now = OutputClockMilliseconds();
    DWORD status = 0;
    if (FAILED(buffer_->GetStatus(&status))) return;
    if ((status & DSBSTATUS_PLAYING) == 0) {
      Ended(mix_end_ms_ != 0 ? mix_end_ms_ : now);
      return;
    }
    DWORD hz = 0;
    if ((status & DSBSTATUS_LOOPING) != 0 || frame_bytes_ == 0 ||
        FAILED(buffer_->GetFrequency(&hz)) || hz == 0 || cursor > bytes_) {
      mix_end_ms_ = now;
      return;
    }
    const uint64_t frames_left = (bytes_ - cursor) / frame_bytes_;
    mix_end_ms_ = now + static_cast<int64_t>((frames_left * 1000 + hz - 1) / hz);
  }
  void Ended(int64_t mixed_ms) {
    sounding_ = false;
    OutputDrainNoteEnd(mixed_ms != 0 ? mixed_ms : OutputClockMilliseconds());
    mix_end_ms_ = 0;
  }

  IDirectSoundBuffer* buffer_;
  HMODULE pin_;
  uint32_t bytes_;        // the buffer's size
  uint32_t frame_bytes_;  // bytes of one sample frame (the format's block alignment)
  bool sounding_ = false;
  int64_t mix_end_ms_ = 0;  // while sounding: when its last sample will have been mixed
};

AudioBuffer* WrapBuffer(IDirectSoundBuffer* buffer, uint32_t bytes, uint32_t frame_bytes) {
  HMODULE pin = PinModule(CodeAddress(direct_sound_create));
  auto* adapter = new (std::nothrow) BufferAdapter(buffer, pin, bytes, frame_bytes);
  if (adapter == nullptr) {
    buffer->Release();
    UnpinModule(pin);
  }
  return adapter;
}

class DeviceAdapter final : public AudioDevice {
 public:
  DeviceAdapter(IDirectSound* device, HMODULE pin) : device_(device), pin_(pin) {}

  int32_t SetCooperativeLevel(void* window, uint32_t level) override {
    return Result(device_->SetCooperativeLevel(static_cast<HWND>(window), level));
  }
  int32_t CreateSoundBuffer(const AudioBufferDesc* desc, AudioBuffer** buffer,
                            void* outer) override {
    if (buffer == nullptr) return AUDIO_ERR_INVALID;
    *buffer = nullptr;
    if (desc == nullptr || outer != nullptr) return AUDIO_ERR_INVALID;
    // The caller's record follows the 32-bit layout; the library checks dwSize
    // against its own, so the description is rebuilt field by field.
    DSBUFFERDESC native;
    std::memset(&native, 0, sizeof(native));
    native.dwSize = sizeof(native);
    native.dwFlags = desc->dwFlags;
    native.dwBufferBytes = desc->dwBufferBytes;
    native.dwReserved = desc->dwReserved;
    native.lpwfxFormat =
        reinterpret_cast<LPWAVEFORMATEX>(const_cast<WaveFormat*>(desc->lpwfxFormat));
    static_assert(sizeof(GUID) == sizeof(AudioGuid), "GUID layout");
    std::memcpy(&native.guid3DAlgorithm, &desc->guid3DAlgorithm, sizeof(GUID));
    IDirectSoundBuffer* created = nullptr;
    HRESULT hr = device_->CreateSoundBuffer(&native, &created, nullptr);
    if (FAILED(hr) || created == nullptr) return FAILED(hr) ? Result(hr) : AUDIO_ERR_GENERIC;
    const uint32_t frame_bytes =
        desc->lpwfxFormat != nullptr ? desc->lpwfxFormat->nBlockAlign : 0u;
    *buffer = WrapBuffer(created, desc->dwBufferBytes, frame_bytes);
    return *buffer != nullptr ? AUDIO_OK : AUDIO_ERR_NO_MEMORY;
  }
  int32_t DuplicateSoundBuffer(AudioBuffer* original, AudioBuffer** duplicate) override {
    if (duplicate == nullptr) return AUDIO_ERR_INVALID;
    *duplicate = nullptr;
    if (original == nullptr) return AUDIO_ERR_INVALID;
    // Every AudioBuffer of this device was made by CreateSoundBuffer above.
    auto* adapter = static_cast<BufferAdapter*>(original);
    IDirectSoundBuffer* source = adapter->com();
    IDirectSoundBuffer* copy = nullptr;
    HRESULT hr = device_->DuplicateSoundBuffer(source, &copy);
    if (FAILED(hr) || copy == nullptr) return FAILED(hr) ? Result(hr) : AUDIO_ERR_GENERIC;
    *duplicate = WrapBuffer(copy, adapter->bytes(), adapter->frame_bytes());
    return *duplicate != nullptr ? AUDIO_OK : AUDIO_ERR_NO_MEMORY;
  }
  uint32_t Release() override {
    ULONG remaining = device_->Release();
    delete this;
    return remaining;
  }

 private:
  ~DeviceAdapter() override { UnpinModule(pin_); }

  IDirectSound* device_;
  HMODULE pin_;
};

// The engine's creation entry: the library's DirectSoundCreate, its device wrapped.
int32_t AdaptedDirectSoundCreate(const AudioGuid* device_id, AudioDevice** device,
                                 void* outer) {
  if (device == nullptr) return AUDIO_ERR_INVALID;
  *device = nullptr;
  if (direct_sound_create == nullptr) return AUDIO_ERR_NO_DEVICE;
  // The output's latency is asked before the device opens its own stream: the question
  // opens one of its own on the same output, which must not cut into a running one.
  OutputLatencyMilliseconds();
  IDirectSound* created = nullptr;
  HRESULT hr = direct_sound_create(reinterpret_cast<LPCGUID>(device_id), &created,
                                   static_cast<LPUNKNOWN>(outer));
  if (FAILED(hr) || created == nullptr) return FAILED(hr) ? Result(hr) : AUDIO_ERR_NO_DEVICE;
  HMODULE pin = PinModule(CodeAddress(direct_sound_create));
  auto* adapter = new (std::nothrow) DeviceAdapter(created, pin);
  if (adapter == nullptr) {
    created->Release();
    UnpinModule(pin);
    return AUDIO_ERR_NO_MEMORY;
  }
  *device = adapter;
  return AUDIO_OK;
}

}  // namespace

AudioLibrary* AudioLibraryLoad(const char* name) {
  if (name == nullptr) return nullptr;
  return reinterpret_cast<AudioLibrary*>(LoadLibraryA(name));
}

AudioDeviceCreateFn AudioLibraryEntry(AudioLibrary* library, const char* entry) {
  if (library == nullptr || entry == nullptr) return nullptr;
  // Only the device creation entry has an adapter.
  if (std::strcmp(entry, "DirectSoundCreate") != 0) return nullptr;
  FARPROC proc = GetProcAddress(reinterpret_cast<HMODULE>(library), entry);
  if (proc == nullptr) return nullptr;
  direct_sound_create =
      reinterpret_cast<DirectSoundCreateProc>(reinterpret_cast<void (*)()>(proc));
  return AdaptedDirectSoundCreate;
}

void AudioLibraryFree(AudioLibrary* library) {
  if (library == nullptr) return;
  // The device stays with the process, but the process ends soon after the library is
  // let go: what the mixer has taken is played out first.
  OutputDrainWait();
  FreeLibrary(reinterpret_cast<HMODULE>(library));
}

// DirectSound is opened on the system's default output only: outputs are neither listed
// nor chosen here.
int32_t AudioLibraryListOutputs(AudioOutputList* list) {
  if (list != nullptr) *list = AudioOutputList{};
  return AUDIO_ERR_GENERIC;
}

int32_t AudioLibraryUseOutput(const char* name) {
  return name == nullptr ? AUDIO_OK : AUDIO_ERR_GENERIC;
}
