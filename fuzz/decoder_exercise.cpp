#include "fuzz/decoder_exercise.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace fuzzing {

namespace {

// Most bytes one input may decode to: a long sound would only slow the fuzzer down.
constexpr int64_t kMaxDecodedBytes = 8 << 20;

void Drive(DecoderHandle* h) {
  const int32_t channels = DecoderChannels(h);
  DecoderRate(h);
  DecoderLength(h);
  if (channels <= 0) return;
  std::vector<uint8_t> buffer(65536);
  // To the end in ring-half pieces, an odd size among them.
  int64_t total = 0;
  for (int32_t piece : {32768, 4097, 32768, 1, 65536}) {
    for (;;) {
      const int32_t got = DecoderRead(h, buffer.data(), piece, 0, 0);
      if (got < 0 || got > piece) __builtin_trap();
      total += got;
      if (got == 0 || total > kMaxDecodedBytes) break;
    }
    if (total > kMaxDecodedBytes) break;
  }
  // Looping across the end, twice over a short sound; then a rewind mid-way.
  DecoderRewind(h);
  for (int i = 0; i < 3; ++i) {
    const int32_t got = DecoderRead(h, buffer.data(), 65536, 0, DECODER_READ_LOOP);
    if (got < 0 || got > 65536) __builtin_trap();
  }
  DecoderRewind(h);
  DecoderRead(h, buffer.data(), 1000, 0, 0);
}

}  // namespace

void ExerciseDecoder(const DecoderOps* ops, const uint8_t* data, size_t size) {
  // Memory mode over an image of exactly the input's size, so that reads past it are caught.
  std::vector<uint8_t> image(data, data + size);
  if (DecoderHandle* h = ops->open(nullptr, image.data(), static_cast<uint32_t>(image.size()), 0)) {
    h->ops = ops;
    h->file = nullptr;
    Drive(h);
    DecoderClose(h);
  }
  if (size == 0) return;
  // File mode: a C stream over the same bytes, owned by the decoder once it accepts.
  std::vector<uint8_t> copy(data, data + size);
  FILE* file = fmemopen(copy.data(), copy.size(), "rb");
  if (file == nullptr) return;
  DecoderHandle* h = ops->open(file, nullptr, 0, 0);
  if (h == nullptr) {
    std::fclose(file);
    return;
  }
  h->ops = ops;
  h->file = file;
  Drive(h);
  DecoderClose(h);
}

}  // namespace fuzzing
