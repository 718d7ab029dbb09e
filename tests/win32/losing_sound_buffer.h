#pragma once
// A DirectSound buffer that loses its memory on command, as one does when another program
// takes the output for itself: its bytes turn to zero, it stops, and Lock and Play answer
// DSERR_BUFFERLOST (GetStatus shows DSBSTATUS_BUFFERLOST) until Restore, which brings it
// back at its start with its bytes still zero. It wraps a real buffer, which holds the
// bytes and does the playing; every other call goes through to it.
#include <windows.h>
#include <mmsystem.h>
#include <dsound.h>

#include <atomic>
#include <cstdint>
#include <vector>

namespace win32test {

class LosingSoundBuffer final : public IDirectSoundBuffer {
 public:
  // Takes over the caller's reference on `real`; the new object has one reference.
  explicit LosingSoundBuffer(IDirectSoundBuffer* real) : real_(real) {}
  LosingSoundBuffer(const LosingSoundBuffer&) = delete;
  LosingSoundBuffer& operator=(const LosingSoundBuffer&) = delete;

  // Takes the buffer's memory away.
  void Lose();
  // The next `count` calls of Restore answer DSERR_BUFFERLOST; -1: every one.
  void RefuseRestores(int count) { refusals_ = count; }
  bool lost() const { return lost_; }
  int restore_calls() const { return restore_calls_; }
  // The real buffer's play cursor and bytes, whatever the wrapper's state: read past the
  // adapter, whose own reads would go into its shadow.
  DWORD RealPlayCursor();
  std::vector<uint8_t> RealBytes();

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  // IDirectSoundBuffer
  HRESULT STDMETHODCALLTYPE GetCaps(LPDSBCAPS caps) override { return real_->GetCaps(caps); }
  HRESULT STDMETHODCALLTYPE GetCurrentPosition(LPDWORD play, LPDWORD write) override {
    return real_->GetCurrentPosition(play, write);
  }
  HRESULT STDMETHODCALLTYPE GetFormat(LPWAVEFORMATEX format, DWORD bytes,
                                      LPDWORD written) override {
    return real_->GetFormat(format, bytes, written);
  }
  HRESULT STDMETHODCALLTYPE GetVolume(LPLONG volume) override { return real_->GetVolume(volume); }
  HRESULT STDMETHODCALLTYPE GetPan(LPLONG pan) override { return real_->GetPan(pan); }
  HRESULT STDMETHODCALLTYPE GetFrequency(LPDWORD hz) override { return real_->GetFrequency(hz); }
  HRESULT STDMETHODCALLTYPE GetStatus(LPDWORD status) override;
  HRESULT STDMETHODCALLTYPE Initialize(LPDIRECTSOUND device, LPCDSBUFFERDESC desc) override {
    return real_->Initialize(device, desc);
  }
  HRESULT STDMETHODCALLTYPE Lock(DWORD offset, DWORD bytes, LPVOID* region1, LPDWORD bytes1,
                                 LPVOID* region2, LPDWORD bytes2, DWORD flags) override;
  HRESULT STDMETHODCALLTYPE Play(DWORD reserved, DWORD priority, DWORD flags) override;
  HRESULT STDMETHODCALLTYPE SetCurrentPosition(DWORD position) override {
    return real_->SetCurrentPosition(position);
  }
  HRESULT STDMETHODCALLTYPE SetFormat(LPCWAVEFORMATEX format) override {
    return real_->SetFormat(format);
  }
  HRESULT STDMETHODCALLTYPE SetVolume(LONG volume) override { return real_->SetVolume(volume); }
  HRESULT STDMETHODCALLTYPE SetPan(LONG pan) override { return real_->SetPan(pan); }
  HRESULT STDMETHODCALLTYPE SetFrequency(DWORD hz) override { return real_->SetFrequency(hz); }
  HRESULT STDMETHODCALLTYPE Stop() override { return real_->Stop(); }
  HRESULT STDMETHODCALLTYPE Unlock(LPVOID region1, DWORD bytes1, LPVOID region2,
                                   DWORD bytes2) override {
    return real_->Unlock(region1, bytes1, region2, bytes2);
  }
  HRESULT STDMETHODCALLTYPE Restore() override;

 private:
  ~LosingSoundBuffer() { real_->Release(); }

  IDirectSoundBuffer* real_;
  std::atomic<ULONG> references_{1};
  std::atomic<bool> lost_{false};
  std::atomic<int> refusals_{0};
  std::atomic<int> restore_calls_{0};
};

}  // namespace win32test
