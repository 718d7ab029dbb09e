/*
 * Implements how the buffer loses its memory and gets it back, over a wrapped real buffer. Lose
 * zeroes the real bytes, stops playback, then raises lost_. Lock and Play check lost_ to answer
 * DSERR_BUFFERLOST, and GetStatus reports it as DSBSTATUS_BUFFERLOST. Restore counts each call,
 * first spends any refusals, and only then clears lost_ and rewinds the real buffer to 0.
 * RealPlayCursor and RealBytes go to the real buffer directly, so lost_ never blocks them.
 */
#include "tests/win32/losing_sound_buffer.h"

#include <cstring>

namespace win32test {

namespace {
// {00000000-0000-0000-C000-000000000046} and {279AFA85-4981-11CE-A521-0020AF0BE560}.
constexpr GUID kUnknownId = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr GUID kSoundBufferId = {0x279AFA85, 0x4981, 0x11CE,
                                 {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60}};
}  // namespace

void LosingSoundBuffer::Lose() {
  void* region = nullptr;
  DWORD bytes = 0;
  // DSBLOCK_ENTIREBUFFER makes the real Lock ignore the zero offset and size and map the whole
  // buffer into region.
  if (SUCCEEDED(real_->Lock(0, 0, &region, &bytes, nullptr, nullptr, DSBLOCK_ENTIREBUFFER))) {
    std::memset(region, 0, bytes);
    real_->Unlock(region, bytes, nullptr, 0);
  }
  real_->Stop();
  lost_ = true;
}

DWORD LosingSoundBuffer::RealPlayCursor() {
  DWORD play = 0;
  real_->GetCurrentPosition(&play, nullptr);
  return play;
}

std::vector<uint8_t> LosingSoundBuffer::RealBytes() {
  void* region = nullptr;
  DWORD bytes = 0;
  std::vector<uint8_t> out;
  if (SUCCEEDED(real_->Lock(0, 0, &region, &bytes, nullptr, nullptr, DSBLOCK_ENTIREBUFFER))) {
    out.assign(static_cast<uint8_t*>(region), static_cast<uint8_t*>(region) + bytes);
    real_->Unlock(region, bytes, nullptr, 0);
  }
  return out;
}

HRESULT LosingSoundBuffer::QueryInterface(REFIID id, void** object) {
  if (object == nullptr) return E_POINTER;
  if (std::memcmp(&id, &kUnknownId, sizeof(GUID)) == 0 ||
      std::memcmp(&id, &kSoundBufferId, sizeof(GUID)) == 0) {
    AddRef();
    *object = static_cast<IDirectSoundBuffer*>(this);
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG LosingSoundBuffer::AddRef() { return ++references_; }

ULONG LosingSoundBuffer::Release() {
  const ULONG left = --references_;
  // The last Release deletes the wrapper, whose destructor releases the real buffer.
  if (left == 0) delete this;
  return left;
}

HRESULT LosingSoundBuffer::GetStatus(LPDWORD status) {
  HRESULT hr = real_->GetStatus(status);
  if (SUCCEEDED(hr) && status != nullptr && lost_) *status |= DSBSTATUS_BUFFERLOST;
  return hr;
}

HRESULT LosingSoundBuffer::Lock(DWORD offset, DWORD bytes, LPVOID* region1, LPDWORD bytes1,
                                LPVOID* region2, LPDWORD bytes2, DWORD flags) {
  if (lost_) return DSERR_BUFFERLOST;
  return real_->Lock(offset, bytes, region1, bytes1, region2, bytes2, flags);
}

HRESULT LosingSoundBuffer::Play(DWORD reserved, DWORD priority, DWORD flags) {
  if (lost_) return DSERR_BUFFERLOST;
  return real_->Play(reserved, priority, flags);
}

HRESULT LosingSoundBuffer::Restore() {
  ++restore_calls_;
  const int refusals = refusals_;
  // A positive count is spent one per call: RefuseRestores(2) fails two calls (2 to 1, then 1 to
  // 0) and lets the third succeed. The value -1 is never decremented, so every call fails.
  if (refusals != 0) {
    if (refusals > 0) refusals_ = refusals - 1;
    return DSERR_BUFFERLOST;
  }
  if (lost_) {
    real_->SetCurrentPosition(0);
    lost_ = false;
  }
  return DS_OK;
}

}  // namespace win32test
