// Whole decode of a long Ogg Vorbis image through the decoder (memory mode), next to plain
// libvorbisfile loops over the same image. Prints times and ratios; sets no target.
//
//   decode_bench [seconds]     (default 300: five minutes of 44.1 kHz stereo, quality 5)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "decoders/decoder_registry.h"
#include "decoders/ogg_decoder.h"
#include "runtime/private_heap.h"
#include "tools/testdata/testdata.h"

namespace {

using Clock = std::chrono::steady_clock;

// A whole Ogg image read in place from memory: `position` is the next byte ImageRead hands out,
// and ImageSeek keeps it between 0 and the image's size.
struct Image {
  const std::vector<uint8_t>* bytes;
  size_t position;
};

// Copies at most size*count bytes and returns the number of bytes copied, which is 0 once
// `position` reaches the end, and ov_read takes that as the end of the data.
size_t ImageRead(void* destination, size_t size, size_t count, void* source) {
  auto* image = static_cast<Image*>(source);
  size_t left = image->bytes->size() - image->position;
  size_t n = std::min(size * count, left);
  std::memcpy(destination, image->bytes->data() + image->position, n);
  image->position += n;
  return n;
}

int ImageSeek(void* source, ogg_int64_t offset, int whence) {
  auto* image = static_cast<Image*>(source);
  // SEEK_CUR counts from `position`, SEEK_END from the size, and any other `whence` from 0. With
  // 1000 bytes, SEEK_END with offset -200 gives 800. A target outside 0..size returns -1 and
  // leaves `position` as it was.
  int64_t base = whence == SEEK_CUR ? static_cast<int64_t>(image->position)
                 : whence == SEEK_END ? static_cast<int64_t>(image->bytes->size())
                                      : 0;
  int64_t target = base + offset;
  if (target < 0 || target > static_cast<int64_t>(image->bytes->size())) return -1;
  image->position = static_cast<size_t>(target);
  return 0;
}

long ImageTell(void* source) { return static_cast<long>(static_cast<Image*>(source)->position); }

double Seconds(Clock::time_point from) {
  return std::chrono::duration<double>(Clock::now() - from).count();
}

// The decoder as the loader drives it: open, length, one read of everything, close.
double DecoderWhole(const std::vector<uint8_t>& ogg, std::vector<uint8_t>* out) {
  auto start = Clock::now();
  DecoderHandle* h = DecoderOpen(nullptr, ogg.data(), static_cast<uint32_t>(ogg.size()), 0);
  if (!h) return -1.0;
  // The output is 2 bytes per sample per channel. For example, 300 s of 44,100 Hz stereo gives 2 *
  // 2 * 13,230,000 = 52,920,000 bytes.
  int32_t bytes = 2 * DecoderChannels(h) * DecoderLength(h);
  auto* buffer = static_cast<uint8_t*>(PrivateHeapAlloc(static_cast<size_t>(bytes), false));
  // Only `got` bytes, which may be fewer than asked, are copied to `out`.
  int32_t got = DecoderRead(h, buffer, bytes, 0, 0);
  DecoderClose(h);
  // The clock stops before the copy to `out`, so the comparison copy is not timed.
  double t = Seconds(start);
  if (out) out->assign(buffer, buffer + got);
  PrivateHeapFree(buffer);
  return t;
}

// A plain ov_read loop, 4096-byte pieces, either into one fresh buffer of the whole size or
// over and over into the same 4 KiB.
double PlainLoop(const std::vector<uint8_t>& ogg, bool reuse, std::vector<uint8_t>* out) {
  auto start = Clock::now();
  Image image{&ogg, 0};
  OggVorbis_File vf;
  // There is no close callback: the vector belongs to the caller and must outlive `vf`.
  ov_callbacks callbacks{ImageRead, ImageSeek, nullptr, ImageTell};
  if (ov_open_callbacks(&image, &vf, nullptr, 0, callbacks) < 0) return -1.0;
  // The total is sized the same way as in DecoderWhole, so the two outputs can be compared byte
  // for byte.
  size_t total = static_cast<size_t>(ov_pcm_total(&vf, -1)) * 2 * ov_info(&vf, -1)->channels;
  std::vector<uint8_t> small(4096);
  uint8_t* whole = reuse ? nullptr : static_cast<uint8_t*>(std::malloc(total));
  size_t done = 0;
  int bitstream = 0;
  for (;;) {
    // With a fresh buffer the piece shrinks to what is left and reaches 0 once the buffer is full.
    // With reuse the piece is always 4096 bytes, and the loop ends only when ov_read returns 0.
    size_t piece = reuse ? 4096 : std::min<size_t>(4096, total - done);
    if (piece == 0) break;
    // The arguments ask for little-endian, 16-bit, signed samples.
    long got = ov_read(&vf, reinterpret_cast<char*>(reuse ? small.data() : whole + done),
                       static_cast<int>(piece), 0, 2, 1, &bitstream);
    if (got == 0) break;
    // A negative return (a hole in the stream) adds nothing, and the loop reads on.
    if (got > 0) done += static_cast<size_t>(got);
  }
  ov_clear(&vf);
  double t = Seconds(start);
  if (out && whole) out->assign(whole, whole + done);
  std::free(whole);
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  // A count of 0, or a non-number (atoi gives 0), becomes 1 second.
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
  const int rate = 44100, channels = 2;
  PrivateHeap = PlatformHeapCreate(0, 0);
  OggDecoderInstall();

  auto t0 = Clock::now();
  std::vector<int16_t> pcm =
      testdata::MusicLike(channels, rate, static_cast<size_t>(seconds) * rate, 2024);
  std::vector<uint8_t> ogg = testdata::EncodeVorbis(pcm, channels, rate, 0.5f, 1);
  std::printf("stream: %d s, %d Hz, %d ch, quality 5: %zu bytes (made in %.1f s)\n", seconds,
              rate, channels, ogg.size(), Seconds(t0));

  std::vector<uint8_t> a, b;
  // These untimed first passes give the two outputs for comparison and warm the code and data
  // before timing.
  DecoderWhole(ogg, &a);
  PlainLoop(ogg, false, &b);
  std::printf("decoder output %s the plain loop's (%zu bytes)\n",
              a == b ? "equals" : "DIFFERS FROM", a.size());

  constexpr int kRuns = 3;
  // Each figure starts at 1e30, so the first run's time always replaces it.
  double best_decoder = 1e30, best_fresh = 1e30, best_reused = 1e30;
  for (int run = 0; run < kRuns; ++run) {  // interleaved, so drifts hit all three alike
    best_decoder = std::min(best_decoder, DecoderWhole(ogg, nullptr));
    best_fresh = std::min(best_fresh, PlainLoop(ogg, false, nullptr));
    best_reused = std::min(best_reused, PlainLoop(ogg, true, nullptr));
  }
  std::printf("best of %d runs:\n", kRuns);
  // Real-time factor: 300 s decoded in 1.5 s prints 200.0x.
  std::printf("  DecoderRead, whole (memory mode)   %8.3f s  %6.1fx real time\n", best_decoder,
              seconds / best_decoder);
  std::printf("  ov_read loop, one fresh buffer     %8.3f s  %6.1fx real time\n", best_fresh,
              seconds / best_fresh);
  std::printf("  ov_read loop, reused 4 KiB buffer  %8.3f s  %6.1fx real time\n", best_reused,
              seconds / best_reused);
  std::printf("ratio decoder / fresh buffer:  %.3f\n", best_decoder / best_fresh);
  std::printf("ratio decoder / reused buffer: %.3f\n", best_decoder / best_reused);
  // Only the byte comparison sets the exit status, never the times.
  return a == b ? 0 : 1;
}
