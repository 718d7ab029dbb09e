// The copy of a DirectSound buffer's bytes, and its writing back into the buffer once the
// system has given the buffer's memory back.
#include "platform/win32/buffer_shadow.h"

#include <cstring>
#include <new>

BufferShadow* BufferShadow::Create(uint32_t bytes) {
  uint8_t* data = nullptr;
  if (bytes != 0) {
    data = new (std::nothrow) uint8_t[bytes]();
    if (data == nullptr) return nullptr;
  }
  auto* shadow = new (std::nothrow) BufferShadow(data, bytes);
  if (shadow == nullptr) delete[] data;
  return shadow;
}

void BufferShadow::Drop() {
  if (owners_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

void BufferShadow::Keep(uint32_t offset, const void* from, uint32_t count) {
  if (from == nullptr || offset >= bytes_) return;
  if (count > bytes_ - offset) count = bytes_ - offset;
  std::memcpy(data_ + offset, from, count);
}

HRESULT BufferShadow::RestoreInto(IDirectSoundBuffer* buffer) {
  HRESULT hr = buffer->Restore();
  for (int tried = 1; hr == DSERR_BUFFERLOST && tried < kRestoreTries; ++tried) {
    Sleep(kRestoreWaitMs);
    hr = buffer->Restore();
  }
  if (FAILED(hr)) return hr;
  restores_.fetch_add(1, std::memory_order_release);
  return WriteInto(buffer);
}

HRESULT BufferShadow::WriteInto(IDirectSoundBuffer* buffer) {
  if (bytes_ == 0) return DS_OK;
  void* first = nullptr;
  void* second = nullptr;
  DWORD first_bytes = 0;
  DWORD second_bytes = 0;
  HRESULT hr = buffer->Lock(0, 0, &first, &first_bytes, &second, &second_bytes,
                            DSBLOCK_ENTIREBUFFER);
  if (FAILED(hr)) return hr;
  // The whole buffer locks as one region from its start.
  const uint32_t count = first_bytes < bytes_ ? static_cast<uint32_t>(first_bytes) : bytes_;
  if (first != nullptr) std::memcpy(first, data_, count);
  return buffer->Unlock(first, first_bytes, second, second_bytes);
}
