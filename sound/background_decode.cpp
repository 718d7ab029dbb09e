// The rest of a long static sound, decoded in order on a thread of its own.
#include "sound/background_decode.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <thread>

#include "runtime/private_heap.h"

struct SoundBackgroundDecode {
  BackgroundDecodeRequest job;
  uint32_t frame_bytes;
  std::atomic<bool> stop{false};
  std::thread thread;
};

namespace {

// The first piece after the loader's part is this long; each later one is four times as
// long as the one before, up to the cap. The first pieces are short so that the data
// stays well ahead of a voice that started at once; later ones are long enough to be
// shared among the cores (an Ogg Vorbis read is split over threads) and few enough that
// each split costs little; the cap bounds how long a stop waits (a piece of 2^20 frames
// is decoded in well under a tenth of a second on two cores).
constexpr uint32_t kFirstPieceFrames = 16384;
constexpr uint32_t kMostPieceFrames = 1u << 20;

void Run(SoundBackgroundDecode* decode) {
  BackgroundDecodeRequest& job = decode->job;
  uint32_t piece_frames = kFirstPieceFrames;
  while (job.done < job.bytes && !decode->stop.load(std::memory_order_acquire)) {
    const uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(
        static_cast<uint64_t>(piece_frames) * decode->frame_bytes, job.bytes - job.done));
    const int32_t got =
        DecoderRead(job.decoder, job.region + job.done, static_cast<int32_t>(piece), 0, 0);
    const uint32_t filled = got > 0 ? std::min(static_cast<uint32_t>(got), piece) : 0;
    job.done += filled;
    if (filled < piece) break;  // the data ended early: the rest is silence
    job.buffer->SetReadyBytes(job.done);
    piece_frames = std::min(piece_frames * 4, kMostPieceFrames);
  }
  // What the decoder did not deliver is silence, as in a whole decode that came out
  // short. A stopped decode leaves it: the sound is being freed.
  if (!decode->stop.load(std::memory_order_acquire)) {
    std::memset(job.region + job.done, 0, job.bytes - job.done);
  }
  job.buffer->SetReadyBytes(job.region_bytes);
  DecoderClose(job.decoder);
  job.decoder = nullptr;
  if (job.image != nullptr) PrivateHeapFree(job.image);
  job.image = nullptr;
  job.buffer->Unlock(job.region, job.region_bytes, nullptr, 0);
}

}  // namespace

SoundBackgroundDecode* SoundBackgroundDecodeStart(const BackgroundDecodeRequest& request) {
  const int32_t channels = DecoderChannels(request.decoder);
  if (channels <= 0) return nullptr;
  auto* decode = new (std::nothrow) SoundBackgroundDecode;
  if (decode == nullptr) return nullptr;
  decode->job = request;
  decode->frame_bytes = 2 * static_cast<uint32_t>(channels);
  try {
    decode->thread = std::thread(Run, decode);
  } catch (...) {  // no thread to be had
    delete decode;
    return nullptr;
  }
  return decode;
}

void SoundBackgroundDecodeEnd(SoundBackgroundDecode* decode) {
  if (decode == nullptr) return;
  decode->stop.store(true, std::memory_order_release);
  if (decode->thread.joinable()) decode->thread.join();
  delete decode;
}
