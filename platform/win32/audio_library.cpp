// The audio device library loaded at run time ("DSOUND.DLL") and the adapter that
// presents its COM objects, IDirectSound and IDirectSoundBuffer, as the engine's
// AudioDevice and AudioBuffer.
//
// Every adapter owns exactly one reference to its COM object and keeps the library
// module pinned while it lives, so that unloading the library under a device or a
// buffer that still exists (the engine never releases its device) cannot pull the
// code out from under the library's own mixing thread.
//
// The system may take a buffer's memory away (another program took the output for itself):
// the buffer then answers DSERR_BUFFERLOST. Every buffer keeps a shadow of the bytes
// written into it (buffer_shadow.h); a call that finds it lost restores it, writes the
// shadow back, puts it back where it stood, plays it again if it was playing, and is then
// made again.
#include "platform/audio_library.h"
#include "platform/win32/buffer_adapter.h"
#include "platform/win32/buffer_shadow.h"
#include "platform/win32/output_drain.h"
#include "platform/win32/output_latency.h"

#include <windows.h>
#include <mmsystem.h>
#include <dsound.h>

#include <atomic>
#include <cstring>
#include <mutex>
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
  BufferAdapter(IDirectSoundBuffer* buffer, HMODULE pin, uint32_t bytes, uint32_t frame_bytes,
                BufferShadow* shadow)
      : buffer_(buffer), pin_(pin), bytes_(bytes), frame_bytes_(frame_bytes), shadow_(shadow) {}
  IDirectSoundBuffer* com() const { return buffer_; }
  uint32_t bytes() const { return bytes_; }
  uint32_t frame_bytes() const { return frame_bytes_; }
  BufferShadow* shadow() const { return shadow_; }

  int32_t Lock(uint32_t offset, uint32_t bytes, void** region1, uint32_t* bytes1,
               void** region2, uint32_t* bytes2, uint32_t flags) override {
    if (region1 == nullptr || bytes1 == nullptr) return AUDIO_ERR_INVALID;
    // The shadow needs to know where the regions lie: a lock from the write cursor is
    // taken at the cursor read here, and the whole buffer lies from its start.
    if ((flags & DSBLOCK_FROMWRITECURSOR) != 0) {
      DWORD write_cursor = 0;
      HRESULT hr = Call([&] { return buffer_->GetCurrentPosition(nullptr, &write_cursor); }, true);
      if (FAILED(hr)) return Result(hr);
      offset = write_cursor;
      flags &= ~static_cast<uint32_t>(DSBLOCK_FROMWRITECURSOR);
    }
    if ((flags & DSBLOCK_ENTIREBUFFER) != 0) offset = 0;
    DWORD length1 = 0;
    DWORD length2 = 0;
    void* second = nullptr;
    // A restore from here on may leave the regions out of what the buffer plays.
    uint32_t restores = 0;
    HRESULT hr = Call(
        [&] {
          restores = shadow_->restores();
          return buffer_->Lock(offset, bytes, region1, &length1, &second, &length2, flags);
        },
        true);
    *bytes1 = length1;
    if (region2 != nullptr) *region2 = second;
    if (bytes2 != nullptr) *bytes2 = length2;
    // A caller that takes one region only writes that one.
    if (SUCCEEDED(hr)) {
      NoteLock(OpenLock{*region1, offset, length1, region2 != nullptr ? second : nullptr,
                        region2 != nullptr ? static_cast<uint32_t>(length2) : 0u, restores});
    }
    return Result(hr);
  }
  int32_t Unlock(void* region1, uint32_t bytes1, void* region2, uint32_t bytes2) override {
    // What was written goes into the shadow before the buffer lets the regions go.
    bool restored_meanwhile = false;
    {
      std::lock_guard<std::mutex> hold(shadow_->mutex());
      for (OpenLock& open : open_) {
        if (open.first == nullptr || open.first != region1) continue;
        shadow_->Keep(open.offset, region1, bytes1 < open.first_bytes ? bytes1 : open.first_bytes);
        if (region2 != nullptr && region2 == open.second) {
          shadow_->Keep(0, region2, bytes2 < open.second_bytes ? bytes2 : open.second_bytes);
        }
        restored_meanwhile = open.restores != shadow_->restores();
        open = OpenLock{};
        break;
      }
    }
    HRESULT hr = buffer_->Unlock(region1, bytes1, region2, bytes2);
    // Bytes written into a buffer that was restored while they were locked may have gone
    // into memory it no longer plays: the shadow, which holds them, is written again.
    if (SUCCEEDED(hr) && restored_meanwhile) {
      std::lock_guard<std::mutex> hold(shadow_->mutex());
      hr = shadow_->WriteInto(buffer_);
    }
    // Lost meanwhile: the bytes just written go back with the rest.
    if (hr == DSERR_BUFFERLOST) hr = Recover(true);
    return Result(hr);
  }
  int32_t Play(uint32_t reserved1, uint32_t priority, uint32_t flags) override {
    HRESULT hr = Call([&] { return buffer_->Play(reserved1, priority, flags); }, false);
    if (SUCCEEDED(hr)) {
      play_flags_.store(flags, std::memory_order_relaxed);
      sounding_.store(true, std::memory_order_release);
      Track();
    }
    return Result(hr);
  }
  int32_t Stop() override {
    // What was mixed before the stop still goes out.
    if (sounding_) Ended(OutputClockMilliseconds());
    return Result(Call([&] { return buffer_->Stop(); }, false));
  }
  int32_t SetCurrentPosition(uint32_t byte_offset) override {
    HRESULT hr = Call([&] { return buffer_->SetCurrentPosition(byte_offset); }, true);
    if (SUCCEEDED(hr)) cursor_.store(byte_offset, std::memory_order_relaxed);
    if (sounding_) Track();
    return Result(hr);
  }
  int32_t GetCurrentPosition(uint32_t* play, uint32_t* write) override {
    DWORD play_cursor = 0;
    DWORD write_cursor = 0;
    HRESULT hr =
        Call([&] { return buffer_->GetCurrentPosition(&play_cursor, &write_cursor); }, true);
    if (play != nullptr) *play = play_cursor;
    if (write != nullptr) *write = write_cursor;
    if (SUCCEEDED(hr)) cursor_.store(play_cursor, std::memory_order_relaxed);
    if (sounding_ && SUCCEEDED(hr)) Track(play_cursor);
    return Result(hr);
  }
  int32_t GetFormat(WaveFormat* format, uint32_t bytes, uint32_t* written) override {
    if (format == nullptr) return AUDIO_ERR_INVALID;
    // The library refuses a record smaller than the whole format (40 bytes for an
    // extensible one), while the engine asks for the 18-byte header only: the format is
    // read whole and its leading bytes are handed over.
    DWORD needed = 0;
    HRESULT hr = Call([&] { return buffer_->GetFormat(nullptr, 0, &needed); }, true);
    if (written != nullptr) *written = 0;
    if (FAILED(hr)) return Result(hr);
    if (needed < sizeof(PCMWAVEFORMAT)) return AUDIO_ERR_GENERIC;
    std::vector<uint8_t> whole(needed < sizeof(WaveFormat) ? sizeof(WaveFormat) : needed, 0);
    DWORD done = 0;
    hr = Call(
        [&] {
          return buffer_->GetFormat(reinterpret_cast<WAVEFORMATEX*>(whole.data()), needed, &done);
        },
        true);
    if (FAILED(hr)) return Result(hr);
    const uint32_t copied = bytes < done ? bytes : static_cast<uint32_t>(done);
    std::memcpy(format, whole.data(), copied);
    if (written != nullptr) *written = copied;
    return AUDIO_OK;
  }
  int32_t GetFrequency(uint32_t* hz) override {
    DWORD value = 0;
    HRESULT hr = Call([&] { return buffer_->GetFrequency(&value); }, true);
    if (hz != nullptr) *hz = value;
    return Result(hr);
  }
  int32_t SetFrequency(uint32_t hz) override {
    return Result(Call([&] { return buffer_->SetFrequency(hz); }, true));
  }
  int32_t GetPan(int32_t* pan) override {
    LONG value = 0;
    HRESULT hr = Call([&] { return buffer_->GetPan(&value); }, true);
    if (pan != nullptr) *pan = value;
    return Result(hr);
  }
  int32_t SetPan(int32_t pan) override {
    return Result(Call([&] { return buffer_->SetPan(pan); }, true));
  }
  int32_t GetVolume(int32_t* volume) override {
    LONG value = 0;
    HRESULT hr = Call([&] { return buffer_->GetVolume(&value); }, true);
    if (volume != nullptr) *volume = value;
    return Result(hr);
  }
  int32_t SetVolume(int32_t volume) override {
    return Result(Call([&] { return buffer_->SetVolume(volume); }, true));
  }
  int32_t GetStatus(uint32_t* status) override {
    DWORD value = 0;
    HRESULT hr = buffer_->GetStatus(&value);
    if (SUCCEEDED(hr) && (value & DSBSTATUS_BUFFERLOST) != 0) {
      // Found lost: brought back and, if it was playing, playing again. One that cannot
      // be brought back yet answers the failure and plays nothing; it stays sounding, so
      // that a later call that brings it back plays it on.
      value = 0;
      hr = Recover(true);
      if (SUCCEEDED(hr)) hr = buffer_->GetStatus(&value);
    }
    if (sounding_ && SUCCEEDED(hr) && (value & (DSBSTATUS_PLAYING | DSBSTATUS_BUFFERLOST)) == 0) {
      Ended(mix_end_ms_);
    }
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
      Ended(playing ? OutputClockMilliseconds() : mix_end_ms_.load());
    }
    ULONG remaining = buffer_->Release();
    delete this;
    return remaining;
  }

 private:
  // Where a Lock handed out its regions, until their Unlock copies them into the shadow.
  struct OpenLock {
    void* first = nullptr;
    uint32_t offset = 0;
    uint32_t first_bytes = 0;
    void* second = nullptr;  // always at the buffer's start
    uint32_t second_bytes = 0;
    uint32_t restores = 0;  // the shadow's count of restores when the lock was taken
  };
  // Locks open at once that are noted; the engine holds one at a time. The bytes of a
  // lock past these are not kept, and a restore brings back what they overwrote.
  static constexpr int kOpenLocks = 4;

  ~BufferAdapter() override {
    shadow_->Drop();
    UnpinModule(pin_);
  }

  void NoteLock(const OpenLock& lock) {
    if (lock.first == nullptr) return;
    std::lock_guard<std::mutex> hold(shadow_->mutex());
    OpenLock* slot = nullptr;
    for (OpenLock& open : open_) {
      // A region locked again at the same place replaces a lock never unlocked.
      if (open.first == lock.first) {
        slot = &open;
        break;
      }
      if (open.first == nullptr && slot == nullptr) slot = &open;
    }
    if (slot != nullptr) *slot = lock;
  }

  // Makes `call` on the buffer; when the buffer turns out to be lost, brings it back
  // (Recover, which with `resume` plays it again if it was playing) and makes the call
  // once more. A buffer that cannot be brought back answers DSERR_BUFFERLOST.
  template <typename Operation>
  HRESULT Call(Operation call, bool resume) {
    HRESULT hr = call();
    if (hr != DSERR_BUFFERLOST) return hr;
    hr = Recover(resume);
    return SUCCEEDED(hr) ? call() : hr;
  }

  // Brings a lost buffer back: restored, its bytes written again from the shadow, its
  // cursor where it stood and, with `resume`, playing again as it played if it was
  // sounding when it was lost (a looping buffer goes on looping; one played once plays
  // the rest of it). A buffer another thread has brought back meanwhile is left alone.
  HRESULT Recover(bool resume) {
    std::lock_guard<std::mutex> hold(shadow_->mutex());
    DWORD status = 0;
    if (SUCCEEDED(buffer_->GetStatus(&status)) && (status & DSBSTATUS_BUFFERLOST) == 0) {
      return DS_OK;
    }
    if (lost_found_ms_ == 0) lost_found_ms_ = OutputClockMilliseconds();
    // A restored buffer may come back at its start: the place it stood is read first, or,
    // where that cannot be read, the one last known.
    DWORD cursor = 0;
    if (FAILED(buffer_->GetCurrentPosition(&cursor, nullptr))) cursor = cursor_;
    HRESULT hr = shadow_->RestoreInto(buffer_);
    if (FAILED(hr)) return hr;
    const int64_t found_ms = lost_found_ms_;
    lost_found_ms_ = 0;
    if (bytes_ != 0 && cursor < bytes_) buffer_->SetCurrentPosition(cursor);
    if (!resume || !sounding_) return DS_OK;
    const uint32_t flags = play_flags_.load(std::memory_order_relaxed);
    // A buffer played once whose last sample was due before the loss was first found had
    // played out unnoticed (nothing asked since): it is not played again.
    const int64_t end = mix_end_ms_;
    if ((flags & DSBPLAY_LOOPING) == 0 && end != 0 && found_ms >= end) {
      Ended(end);
      return DS_OK;
    }
    hr = buffer_->Play(0, 0, flags);
    if (SUCCEEDED(hr)) Track();
    return hr;
  }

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
    // A lost buffer has not ended: it plays on once it is brought back.
    if (FAILED(buffer_->GetStatus(&status)) || (status & DSBSTATUS_BUFFERLOST) != 0) return;
    if ((status & DSBSTATUS_PLAYING) == 0) {
      const int64_t end = mix_end_ms_;
      Ended(end != 0 ? end : now);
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
  BufferShadow* shadow_;  // what was written into it; shared with its duplicates
  OpenLock open_[kOpenLocks];  // under the shadow's mutex
  int64_t lost_found_ms_ = 0;  // under the shadow's mutex: when a loss not yet undone was found
  // The buffer is called from the engine's threads and its stream feeders alike.
  std::atomic<bool> sounding_{false};
  std::atomic<int64_t> mix_end_ms_{0};  // while sounding: when its last sample will have been mixed
  std::atomic<uint32_t> play_flags_{0};  // those of the last Play, for a play again after a restore
  std::atomic<uint32_t> cursor_{0};      // the play cursor last set or read
};

AudioBuffer* WrapBuffer(IDirectSoundBuffer* buffer, uint32_t bytes, uint32_t frame_bytes,
                        BufferShadow* shadow) {
  HMODULE pin = PinModule(CodeAddress(direct_sound_create));
  auto* adapter = new (std::nothrow) BufferAdapter(buffer, pin, bytes, frame_bytes, shadow);
  if (adapter == nullptr) {
    buffer->Release();
    shadow->Drop();
    UnpinModule(pin);
  }
  return adapter;
}

}  // namespace

AudioBuffer* AdaptSoundBuffer(IDirectSoundBuffer* buffer, uint32_t bytes, uint32_t frame_bytes) {
  BufferShadow* shadow = BufferShadow::Create(bytes);
  if (shadow == nullptr) {
    buffer->Release();
    return nullptr;
  }
  return WrapBuffer(buffer, bytes, frame_bytes, shadow);
}

namespace {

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
    *buffer = AdaptSoundBuffer(created, desc->dwBufferBytes, frame_bytes);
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
    // The copy shares the original's data, and so its shadow.
    adapter->shadow()->Share();
    *duplicate = WrapBuffer(copy, adapter->bytes(), adapter->frame_bytes(), adapter->shadow());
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
  // The process ends soon after the library is let go: what the mixer has taken is played
  // out first. A device still open holds the library loaded until it is released.
  OutputDrainWait();
  FreeLibrary(reinterpret_cast<HMODULE>(library));
}

bool AudioLibraryDeviceMayOutliveIt() { return false; }

// DirectSound is opened on the system's default output only: outputs are neither listed
// nor chosen here.
int32_t AudioLibraryListOutputs(AudioOutputList* list) {
  if (list != nullptr) *list = AudioOutputList{};
  return AUDIO_ERR_GENERIC;
}

int32_t AudioLibraryUseOutput(const char* name) {
  return name == nullptr ? AUDIO_OK : AUDIO_ERR_GENERIC;
}
