// A sound buffer whose memory the system takes away (DSERR_BUFFERLOST), through the
// DirectSound adapter (platform/win32/audio_library.cpp): the adapter restores it, writes
// back what was written into it, and puts it back where and as it played. The losses come
// from a buffer of our own over a real one (losing_sound_buffer.h).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

// First: it brings the system's audio headers in after the engine's records.
#include "platform/win32/buffer_adapter.h"
#include "platform/win32/buffer_shadow.h"
#include "tests/win32/audio_device_env.h"
#include "tests/win32/losing_sound_buffer.h"
#include "ui/multimedia_window.h"

namespace {

using namespace std::chrono_literals;
using win32test::FillRamp;
using win32test::LosingSoundBuffer;
using win32test::PlayCursor;
using win32test::Status;
using win32test::WaitFor;

constexpr int32_t kLost = static_cast<int32_t>(DSERR_BUFFERLOST);
constexpr uint32_t kFrameBytes = 4;        // 16-bit stereo
constexpr uint32_t kSecondBytes = 4 * 48000;

// A DirectSound object of the tests' own, beside the engine's, for the real buffers the
// losing ones wrap.
IDirectSound* OwnDirectSound() {
  static IDirectSound* device = []() -> IDirectSound* {
    if (win32test::Device() == nullptr) return nullptr;  // makes the multimedia window
    HMODULE library = LoadLibraryA("DSOUND.DLL");
    if (library == nullptr) return nullptr;
    using Create = HRESULT(WINAPI*)(LPCGUID, LPDIRECTSOUND*, LPUNKNOWN);
    auto create = reinterpret_cast<Create>(
        reinterpret_cast<void (*)()>(GetProcAddress(library, "DirectSoundCreate")));
    IDirectSound* made = nullptr;
    if (create == nullptr || FAILED(create(nullptr, &made, nullptr))) return nullptr;
    made->SetCooperativeLevel(static_cast<HWND>(multimedia_window), DSSCL_PRIORITY);
    return made;
  }();
  return device;
}

class BufferLostTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(OwnDirectSound(), nullptr) << "no DirectSound device"; }
  void TearDown() override { Drop(); }
  void Drop() {
    if (buffer_ != nullptr) buffer_->Release();
    if (losing_ != nullptr) losing_->Release();
    buffer_ = nullptr;
    losing_ = nullptr;
  }

  // A buffer of `bytes` bytes of 48 kHz 16-bit stereo, through the adapter, over a losing
  // buffer (losing_) over a real one; one made before goes first.
  void Make(uint32_t bytes) {
    Drop();
    WAVEFORMATEX format = {};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 2;
    format.nSamplesPerSec = 48000;
    format.wBitsPerSample = 16;
    format.nBlockAlign = kFrameBytes;
    format.nAvgBytesPerSec = 48000 * kFrameBytes;
    DSBUFFERDESC desc = {};
    desc.dwSize = sizeof(desc);
    desc.dwFlags = 0x180E2;  // the engine's
    desc.dwBufferBytes = bytes;
    desc.lpwfxFormat = &format;
    IDirectSoundBuffer* real = nullptr;
    ASSERT_TRUE(SUCCEEDED(OwnDirectSound()->CreateSoundBuffer(&desc, &real, nullptr)));
    losing_ = new LosingSoundBuffer(real);
    losing_->AddRef();  // the adapter takes one reference, the test keeps the other
    buffer_ = AdaptSoundBuffer(losing_, bytes, kFrameBytes);
    ASSERT_NE(buffer_, nullptr);
  }

  LosingSoundBuffer* losing_ = nullptr;
  AudioBuffer* buffer_ = nullptr;
};

// The bytes come back whichever call finds the loss, including those written under a lock
// that wrapped around the buffer's end, and a Restore refused once is tried again.
TEST_F(BufferLostTest, WhatWasWrittenComesBackWhicheverCallFindsTheLoss) {
  enum class Finder { kLock, kPlay, kStatus, kUnlock };
  struct Case {
    const char* name;
    Finder finder;
    int refusals;
  };
  const Case cases[] = {
      {"Lock", Finder::kLock, 0},
      {"Play", Finder::kPlay, 0},
      {"GetStatus", Finder::kStatus, 0},
      {"Unlock of a lock taken before the loss", Finder::kUnlock, 0},
      {"Lock, Restore refused once", Finder::kLock, 1},
  };
  const uint32_t bytes = kFrameBytes * 4800;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Make(bytes);
    FillRamp(buffer_, bytes, 17);
    // A lock across the end: 600 bytes at the end, 400 at the start.
    void* tail = nullptr;
    void* head = nullptr;
    uint32_t tail_bytes = 0;
    uint32_t head_bytes = 0;
    ASSERT_EQ(buffer_->Lock(bytes - 600, 1000, &tail, &tail_bytes, &head, &head_bytes, 0),
              AUDIO_OK);
    ASSERT_EQ(tail_bytes, 600u);
    ASSERT_EQ(head_bytes, 400u);
    std::memset(tail, 0x5A, tail_bytes);
    std::memset(head, 0xC3, head_bytes);
    ASSERT_EQ(buffer_->Unlock(tail, tail_bytes, head, head_bytes), AUDIO_OK);
    const std::vector<uint8_t> written = losing_->RealBytes();
    ASSERT_EQ(written.size(), bytes);

    // The last 16 bytes are written under a lock that the loss comes in the middle of.
    void* open = nullptr;
    uint32_t open_bytes = 0;
    std::vector<uint8_t> expected = written;
    if (c.finder == Finder::kUnlock) {
      ASSERT_EQ(buffer_->Lock(bytes - 16, 16, &open, &open_bytes, nullptr, nullptr, 0), AUDIO_OK);
      ASSERT_EQ(open_bytes, 16u);
    }
    losing_->Lose();
    losing_->RefuseRestores(c.refusals);
    ASSERT_TRUE(losing_->lost());

    switch (c.finder) {
      case Finder::kLock: {
        void* region = nullptr;
        uint32_t got = 0;
        ASSERT_EQ(buffer_->Lock(0, 8, &region, &got, nullptr, nullptr, 0), AUDIO_OK);
        EXPECT_EQ(got, 8u);
        EXPECT_EQ(buffer_->Unlock(region, got, nullptr, 0), AUDIO_OK);
        break;
      }
      case Finder::kPlay:
        EXPECT_EQ(buffer_->Play(0, 0, 0), AUDIO_OK);
        EXPECT_EQ(Status(buffer_), AUDIO_STATUS_PLAYING);
        EXPECT_EQ(buffer_->Stop(), AUDIO_OK);
        break;
      case Finder::kStatus:
        EXPECT_EQ(Status(buffer_), 0u) << "a stopped buffer stays stopped";
        break;
      case Finder::kUnlock:
        std::memset(open, 0x77, open_bytes);
        std::memset(&expected[bytes - 16], 0x77, 16);
        EXPECT_EQ(buffer_->Unlock(open, open_bytes, nullptr, 0), AUDIO_OK);
        // Nothing has found the loss yet; the next call does.
        EXPECT_EQ(Status(buffer_), 0u);
        break;
    }
    EXPECT_FALSE(losing_->lost());
    EXPECT_EQ(losing_->restore_calls(), 1 + c.refusals);
    const std::vector<uint8_t> after = losing_->RealBytes();
    ASSERT_EQ(after.size(), bytes);
    size_t differ = 0;
    for (size_t i = 0; i < bytes; ++i) differ += after[i] != expected[i] ? 1 : 0;
    EXPECT_EQ(differ, 0u) << "bytes that did not come back";
  }
}

// The shadow keeps a lock's bytes at the place the buffer gave them, however the lock was
// asked for: the whole buffer (whatever offset comes with it) or from the write cursor.
TEST_F(BufferLostTest, EveryKindOfLockIsKeptAtItsPlace) {
  struct Case {
    const char* name;
    uint32_t offset;
    uint32_t bytes;
    uint32_t flags;
  };
  const Case cases[] = {
      {"the whole buffer, with an offset", kFrameBytes * 123, 0, DSBLOCK_ENTIREBUFFER},
      {"from the write cursor", 0, kFrameBytes * 300, DSBLOCK_FROMWRITECURSOR},
  };
  const uint32_t bytes = kFrameBytes * 4800;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Make(bytes);
    FillRamp(buffer_, bytes, 17);  // its first byte is 0x11
    ASSERT_EQ(buffer_->SetCurrentPosition(kFrameBytes * 1000), AUDIO_OK);
    void* first = nullptr;
    void* second = nullptr;
    uint32_t first_bytes = 0;
    uint32_t second_bytes = 0;
    ASSERT_EQ(buffer_->Lock(c.offset, c.bytes, &first, &first_bytes, &second, &second_bytes,
                            c.flags),
              AUDIO_OK);
    ASSERT_GT(first_bytes, 0u);
    std::memset(first, 0x6B, first_bytes);
    if (second != nullptr) std::memset(second, 0x6B, second_bytes);
    ASSERT_EQ(buffer_->Unlock(first, first_bytes, second, second_bytes), AUDIO_OK);
    const std::vector<uint8_t> written = losing_->RealBytes();
    ASSERT_EQ(written.size(), bytes);
    if (c.flags == DSBLOCK_FROMWRITECURSOR) {
      ASSERT_NE(written[0], 0x6B) << "the write cursor stood at the start: nothing to tell";
    }

    losing_->Lose();
    EXPECT_EQ(Status(buffer_), 0u);  // finds the loss
    EXPECT_EQ(losing_->restore_calls(), 1);
    EXPECT_EQ(losing_->RealBytes(), written);
  }
}

// A buffer found lost is put back at the place it stood: playing on as it played (once or
// looping), or stopped where it was stopped.
TEST_F(BufferLostTest, APlayingBufferPlaysOnFromWhereItStood) {
  struct Case {
    const char* name;
    uint32_t play_flags;
    bool stopped_before;  // a pause: stopped where it was
    uint32_t status_after;
  };
  const Case cases[] = {
      {"played once", 0, false, AUDIO_STATUS_PLAYING},
      {"looping", AUDIO_PLAY_LOOPING, false, AUDIO_STATUS_PLAYING | AUDIO_STATUS_LOOPING},
      {"paused", AUDIO_PLAY_LOOPING, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Make(kSecondBytes / 2);  // half a second
    FillRamp(buffer_, kSecondBytes / 2, 3);
    ASSERT_EQ(buffer_->Play(0, 0, c.play_flags), AUDIO_OK);
    ASSERT_TRUE(WaitFor([&] { return PlayCursor(buffer_) >= kSecondBytes / 10; }, 3000ms));
    if (c.stopped_before) {
      ASSERT_EQ(buffer_->Stop(), AUDIO_OK);
    }
    losing_->Lose();
    const DWORD stood = losing_->RealPlayCursor();
    ASSERT_GE(stood, kSecondBytes / 10);

    EXPECT_EQ(Status(buffer_), c.status_after);  // finds the loss
    EXPECT_EQ(losing_->restore_calls(), 1);
    const uint32_t cursor = PlayCursor(buffer_);
    if (c.stopped_before) {
      EXPECT_EQ(cursor, stood);
      continue;
    }
    // On from where it stood, not from the start (within what played since).
    EXPECT_GE(cursor, stood);
    EXPECT_LT(cursor, stood + kSecondBytes / 5);
    if (c.play_flags == AUDIO_PLAY_LOOPING) {
      EXPECT_TRUE(WaitFor([&] { return PlayCursor(buffer_) < stood; }, 3000ms))
          << "the looping buffer did not come round again";
      EXPECT_EQ(Status(buffer_), AUDIO_STATUS_PLAYING | AUDIO_STATUS_LOOPING);
      EXPECT_EQ(buffer_->Stop(), AUDIO_OK);
    } else {
      EXPECT_TRUE(WaitFor([&] { return Status(buffer_) == 0; }, 3000ms))
          << "the buffer played once did not end by itself";
    }
  }
}

// A buffer played once that reached its end before its loss, with nothing asking after
// it meanwhile, is not started again by the restore.
TEST_F(BufferLostTest, ABufferPlayedOutBeforeItsLossIsNotPlayedAgain) {
  const uint32_t bytes = kSecondBytes / 20;  // 50 ms
  Make(bytes);
  FillRamp(buffer_, bytes, 5);
  ASSERT_EQ(buffer_->Play(0, 0, 0), AUDIO_OK);
  Sleep(300);
  losing_->Lose();
  EXPECT_EQ(Status(buffer_), 0u);  // finds the loss
  EXPECT_EQ(losing_->restore_calls(), 1);
  Sleep(30);
  EXPECT_EQ(Status(buffer_), 0u) << "the sound was played again";
}

// While the system keeps the memory, every call that needs it fails with DSERR_BUFFERLOST
// after a few tries of Restore, and nothing plays; once the memory is back, the buffer
// comes back whole and plays on.
TEST_F(BufferLostTest, ABufferThatCannotBeRestoredFailsCleanlyUntilItCan) {
  const uint32_t bytes = kSecondBytes / 4;
  Make(bytes);
  FillRamp(buffer_, bytes, 29);
  const std::vector<uint8_t> written = losing_->RealBytes();
  ASSERT_EQ(written.size(), bytes);
  ASSERT_EQ(buffer_->Play(0, 0, AUDIO_PLAY_LOOPING), AUDIO_OK);
  losing_->Lose();
  losing_->RefuseRestores(-1);

  const auto start = std::chrono::steady_clock::now();
  void* region = reinterpret_cast<void*>(1);
  uint32_t got = 1;
  EXPECT_EQ(buffer_->Lock(0, 8, &region, &got, nullptr, nullptr, 0), kLost);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(buffer_->Play(0, 0, AUDIO_PLAY_LOOPING), kLost);
  uint32_t status = 0xFFFFFFFFu;
  EXPECT_EQ(buffer_->GetStatus(&status), kLost);
  EXPECT_EQ(status, 0u) << "a lost buffer plays nothing";
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GT(losing_->restore_calls(), 0);
  EXPECT_LE(losing_->restore_calls(), 3 * BufferShadow::kRestoreTries);
  EXPECT_LT(took, 1s) << "the tries of Restore are not brief";

  losing_->RefuseRestores(0);
  EXPECT_EQ(Status(buffer_), AUDIO_STATUS_PLAYING | AUDIO_STATUS_LOOPING)
      << "a buffer that played when it was lost plays on once it is back";
  EXPECT_EQ(losing_->RealBytes(), written);
  EXPECT_EQ(buffer_->Stop(), AUDIO_OK);
}

}  // namespace
