#pragma once
// A copy, kept beside a DirectSound buffer, of every byte written into it, so that the
// buffer can be filled again after the system took its memory away (DSERR_BUFFERLOST: a
// restored buffer comes back with its bytes gone).
//
// A buffer and its duplicates share one shadow, as they share their data. The shadow has
// the buffer's size and is allocated with it; it never grows. Its mutex orders the copies
// into it (at a buffer's Unlock) with a restore that writes it back; neither DirectSound's
// mixer nor the engine's mixing ever takes it, only threads that write a buffer or find it
// lost.
#include <windows.h>
#include <mmsystem.h>
#include <dsound.h>

#include <atomic>
#include <cstdint>
#include <mutex>

class BufferShadow {
 public:
  // Tries of Restore while the system still holds the buffer's memory, and the wait
  // between two of them: a buffer not back after these stays lost until the next call
  // that finds it so.
  static constexpr int kRestoreTries = 3;
  static constexpr DWORD kRestoreWaitMs = 2;

  // A shadow of `bytes` bytes, all zero, with one owner; null when the memory cannot be had.
  static BufferShadow* Create(uint32_t bytes);
  BufferShadow(const BufferShadow&) = delete;
  BufferShadow& operator=(const BufferShadow&) = delete;

  // One more owner (a duplicate of the buffer).
  void Share() { owners_.fetch_add(1, std::memory_order_relaxed); }
  // One owner less; the last one frees the shadow.
  void Drop();

  std::mutex& mutex() { return mutex_; }
  uint32_t bytes() const { return bytes_; }
  // How many times the shadow was written back into a restored buffer. Any thread.
  uint32_t restores() const { return restores_.load(std::memory_order_acquire); }

  // Copies `count` bytes from `from` to `offset`, as far as the shadow reaches.
  // Under the mutex.
  void Keep(uint32_t offset, const void* from, uint32_t count);
  // Restores `buffer`, trying again a few times while it is still lost, and writes the
  // whole shadow back into it. DS_OK, or why not: DSERR_BUFFERLOST when the buffer could
  // not be restored or was lost again at once. Under the mutex.
  HRESULT RestoreInto(IDirectSoundBuffer* buffer);
  // Writes the whole shadow into `buffer` again. Under the mutex.
  HRESULT WriteInto(IDirectSoundBuffer* buffer);

 private:
  BufferShadow(uint8_t* data, uint32_t bytes) : data_(data), bytes_(bytes) {}
  ~BufferShadow() { delete[] data_; }

  uint8_t* data_;
  uint32_t bytes_;
  std::atomic<uint32_t> restores_{0};
  std::atomic<uint32_t> owners_{1};
  std::mutex mutex_;
};
