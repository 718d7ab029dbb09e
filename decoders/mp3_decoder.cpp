// MP3 through libmpg123 over a ByteSource. The library finds frames in almost any bytes,
// so the decoder only accepts data that begins (after an ID3v2 tag) with two MPEG audio
// frames in a row, or a WAVE file whose format is MPEG layer 3; there the library reads
// the data chunk alone.
#include "decoders/mp3_decoder.h"

#include <mpg123.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>

#include "decoders/byte_source.h"
#include "decoders/loop_passes.h"
#include "runtime/private_heap.h"

DecoderOps Mp3DecoderOps = {Mp3DecoderOpen,     Mp3DecoderRead,   Mp3DecoderRewind,
                            Mp3DecoderChannels, Mp3DecoderLength, Mp3DecoderRate,
                            Mp3DecoderClose};

namespace {

std::atomic<int> installed{0};

// Consecutive reads that give nothing after which the data counts as ended.
constexpr int kMaxFailures = 8;
constexpr uint16_t kWaveFormatMpegLayer3 = 0x55;
// Samples the layer 3 synthesis lags behind the encoder's input.
constexpr long kDecoderDelay = 529;

struct Mp3Handle {
  const DecoderOps* ops;  // DecoderHandle header, filled by DecoderOpen
  FILE* file;             // DecoderHandle header, filled by DecoderOpen
  mpg123_handle* mpg;
  ByteSource source;
  uint64_t start;  // the part of the source the library sees: [start, end)
  uint64_t end;
  int32_t channels;
  int32_t rate;
  int32_t length;
};

Mp3Handle* AsMp3(DecoderHandle* handle) { return reinterpret_cast<Mp3Handle*>(handle); }

ssize_t OnRead(void* user, void* destination, size_t bytes) {
  Mp3Handle* mp3 = static_cast<Mp3Handle*>(user);
  const uint64_t at = ByteSourceTell(&mp3->source);
  if (at >= mp3->end) return 0;
  if (bytes > mp3->end - at) bytes = static_cast<size_t>(mp3->end - at);
  return static_cast<ssize_t>(ByteSourceRead(&mp3->source, destination, bytes));
}

off_t OnSeek(void* user, off_t offset, int whence) {
  Mp3Handle* mp3 = static_cast<Mp3Handle*>(user);
  const int64_t length = static_cast<int64_t>(mp3->end - mp3->start);
  const int64_t here = static_cast<int64_t>(ByteSourceTell(&mp3->source) - mp3->start);
  int64_t target = offset;
  if (whence == SEEK_CUR) target = here + offset;
  else if (whence == SEEK_END) target = length + offset;
  else if (whence != SEEK_SET) return -1;
  if (target < 0 || target > length) return -1;
  // The library's offsets are off_t, 32 bits on Windows: a place beyond them is refused
  // rather than handed back cut short.
  if constexpr (sizeof(off_t) < sizeof(int64_t)) {
    if (target > static_cast<int64_t>(std::numeric_limits<off_t>::max())) return -1;
  }
  if (!ByteSourceSeek(&mp3->source, static_cast<int64_t>(mp3->start) + target, SEEK_SET)) return -1;
  return static_cast<off_t>(target);
}

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The traits every frame of one stream shares: sync, version, layer and sample rate.
constexpr uint32_t kStreamTraits = 0xFFFE0C00;
// How far past its tags a stream's first frame is looked for: some writers leave a
// damaged frame or other bytes before it.
constexpr uint64_t kFrameSearchBytes = 64 * 1024;
// Frames that must follow one another, each where the one before it ends and all alike in
// their stream traits, before a place counts as the stream's first frame: a lone header
// whose rate or version differs from the frames after it is not one.
constexpr int kFramesInARow = 4;

uint32_t Be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}

// Size in bytes of the MPEG audio frame whose header is `h`, or 0 when it is not one.
uint32_t FrameBytes(const uint8_t* h) {
  static const uint16_t kBitrates[2][3][16] = {
      {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
       {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
       {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
      {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}}};
  static const uint32_t kRates[3] = {44100, 48000, 32000};
  if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return 0;
  const int version = (h[1] >> 3) & 3;  // 3: MPEG 1, 2: MPEG 2, 0: MPEG 2.5
  const int layer = 4 - ((h[1] >> 1) & 3);
  const int bitrate_index = h[2] >> 4, rate_index = (h[2] >> 2) & 3, padding = (h[2] >> 1) & 1;
  if (version == 1 || layer == 4 || rate_index == 3 || bitrate_index == 0 || bitrate_index == 15) {
    return 0;
  }
  const bool mpeg1 = version == 3;
  const uint32_t bitrate = 1000u * kBitrates[mpeg1 ? 0 : 1][layer - 1][bitrate_index];
  const uint32_t rate = kRates[rate_index] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
  if (layer == 1) return (12 * bitrate / rate + padding) * 4;
  if (layer == 3 && !mpeg1) return 72 * bitrate / rate + padding;
  return 144 * bitrate / rate + padding;
}

// Whether a stream's first frame begins at `at`: kFramesInARow frames of the same stream
// traits one after another, or fewer that end exactly where the data ends.
bool FramesFollow(ByteSource* source, uint64_t at, uint64_t end) {
  uint8_t header[4];
  uint32_t traits = 0;
  for (int frame = 0; frame < kFramesInARow; ++frame) {
    if (frame > 0 && at == end) return true;
    if (at + 4 > end || ByteSourcePeek(source, at, header, 4) != 4) return false;
    const uint32_t bytes = FrameBytes(header);
    if (bytes == 0) return false;
    if (frame == 0) traits = Be32(header) & kStreamTraits;
    else if ((Be32(header) & kStreamTraits) != traits) return false;
    at += bytes;
  }
  return true;
}

// The offset just past the ID3v2 tags at `at` (several may follow one another), or `at`.
uint64_t SkipId3v2(ByteSource* source, uint64_t at) {
  uint8_t head[10];
  while (ByteSourcePeek(source, at, head, 10) == 10 && std::memcmp(head, "ID3", 3) == 0 &&
         head[3] != 0xFF && head[4] != 0xFF && ((head[6] | head[7] | head[8] | head[9]) & 0x80) == 0) {
    at += 10 + ((static_cast<uint64_t>(head[6]) << 21) | (head[7] << 14) | (head[8] << 7) | head[9]);
    if (head[5] & 0x10) at += 10;  // a footer follows the tag (ID3v2.4)
  }
  return at;
}

// The part of the source holding MPEG audio: from its first frame (past any ID3v2 tags
// and any stray bytes before it) to the end, or the data chunk of a WAVE file of MPEG
// layer 3. The library is shown only that part, so that it starts at a real frame and
// takes its layout from it.
bool FindAudio(Mp3Handle* mp3) {
  ByteSource* source = &mp3->source;
  uint8_t head[12];
  const uint64_t got = ByteSourcePeek(source, 0, head, sizeof(head));
  if (got == 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0) {
    bool mpeg = false;
    uint64_t offset = 12;
    for (int chunk = 0; chunk < 64 && offset + 8 <= source->size; ++chunk) {
      uint8_t header[10];
      if (ByteSourcePeek(source, offset, header, 10) < 8) return false;
      const uint64_t bytes = Le32(header + 4);
      if (std::memcmp(header, "fmt ", 4) == 0) {
        mpeg = bytes >= 2 && (header[8] | header[9] << 8) == kWaveFormatMpegLayer3;
        if (!mpeg) return false;
      } else if (std::memcmp(header, "data", 4) == 0) {
        if (!mpeg) return false;
        mp3->start = offset + 8;
        mp3->end = source->size - mp3->start < bytes ? source->size : mp3->start + bytes;
        return mp3->start < mp3->end;
      }
      offset += 8 + bytes + (bytes & 1);
    }
    return false;
  }
  // Other containers are their own decoders'.
  if (got >= 4 && (std::memcmp(head, "RIFF", 4) == 0 || std::memcmp(head, "RF64", 4) == 0 ||
                   std::memcmp(head, "OggS", 4) == 0 || std::memcmp(head, "fLaC", 4) == 0)) {
    return false;
  }
  const uint64_t begin = SkipId3v2(source, 0);
  const uint64_t end = source->size;
  uint8_t window[4096 + 3];
  for (uint64_t base = begin; base < end && base < begin + kFrameSearchBytes; base += 4096) {
    const uint64_t have = ByteSourcePeek(source, base, window, sizeof(window));
    for (uint64_t i = 0; i + 4 <= have && i < 4096; ++i) {
      if (window[i] != 0xFF || (window[i + 1] & 0xE0) != 0xE0) continue;
      if (FramesFollow(source, base + i, end)) {
        mp3->start = base + i;
        mp3->end = end;
        return true;
      }
    }
  }
  return false;
}

// A library handle over the stream from its first byte, its layout fixed to 16-bit in the
// first frame's rate and channels (later frames of another rate or channel count are
// converted to it by the library). Null when the library finds no audio in it.
mpg123_handle* OpenLibrary(Mp3Handle* mp3, long* rate, int* channels) {
  mpg123_handle* mpg = mpg123_new(nullptr, nullptr);
  if (mpg == nullptr) return nullptr;
  int encoding = 0;
  // Quiet: the library would otherwise print its warnings about damaged streams.
  const bool ok =
      mpg123_param(mpg, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS, 0) == MPG123_OK &&
      mpg123_replace_reader_handle(mpg, OnRead, OnSeek, nullptr) == MPG123_OK &&
      ByteSourceSeek(&mp3->source, static_cast<int64_t>(mp3->start), SEEK_SET) &&
      mpg123_open_handle(mpg, mp3) == MPG123_OK &&
      mpg123_getformat(mpg, rate, channels, &encoding) == MPG123_OK && *rate > 0 &&
      (*channels == 1 || *channels == 2) && mpg123_format_none(mpg) == MPG123_OK &&
      mpg123_format(mpg, *rate, *channels, MPG123_ENC_SIGNED_16) == MPG123_OK;
  if (!ok) {
    mpg123_close(mpg);
    mpg123_delete(mpg);
    return nullptr;
  }
  return mpg;
}

// The exact length in frames of what a straight decode delivers: every frame counted (on
// a handle of its own, since counting leaves the decoder elsewhere), the encoder's delay
// and padding taken off. -1 when the stream has no audio.
int64_t CountFrames(Mp3Handle* mp3) {
  long rate = 0;
  int channels = 0;
  mpg123_handle* mpg = OpenLibrary(mp3, &rate, &channels);
  if (mpg == nullptr) return -1;
  mpg123_scan(mpg);
  off_t frames = mpg123_length(mpg);
  if (frames < 0) frames = 0;
  // A stream cut short after its encoder's header (which promises more frames than there
  // are) makes the library drop the delay and padding once it has counted the frames; a
  // straight decode still leaves out the delay at the start (the end, with its padding,
  // is lost). Then the count is taken down by that delay.
  long delay = -1, padding = -1;
  const off_t all = static_cast<off_t>(mpg123_framelength(mpg)) * mpg123_spf(mpg);
  if (mpg123_getstate(mpg, MPG123_ENC_DELAY, &delay, nullptr) == MPG123_OK &&
      mpg123_getstate(mpg, MPG123_ENC_PADDING, &padding, nullptr) == MPG123_OK &&
      delay >= 0 && padding >= 0 && delay + padding > 0 && frames == all) {
    frames -= std::min<off_t>(delay + kDecoderDelay, frames);
  }
  mpg123_close(mpg);
  mpg123_delete(mpg);
  return frames;
}

// Opens the stream from its first byte on a new handle, which decodes straight from
// there without a seek or a count: the same steps at open and at every rewind, so that
// every pass decodes alike and as the library decodes the file on its own (a seek keeps
// the synthesis filter's position in its buffers, and the optimised filters round a few
// samples differently at another position). `count` also counts its length.
bool StartDecoding(Mp3Handle* mp3, bool count) {
  if (count) {
    const int64_t frames = CountFrames(mp3);
    if (frames < 0) return false;
    mp3->length = static_cast<int32_t>(std::min<int64_t>(frames, INT32_MAX));
  }
  long rate = 0;
  int channels = 0;
  mp3->mpg = OpenLibrary(mp3, &rate, &channels);
  if (mp3->mpg == nullptr) return false;
  mp3->channels = channels;
  mp3->rate = static_cast<int32_t>(rate);
  return true;
}

void Release(Mp3Handle* mp3) {
  if (mp3->mpg != nullptr) {
    mpg123_close(mp3->mpg);
    mpg123_delete(mp3->mpg);
  }
  PrivateHeapFree(mp3);
}

}  // namespace

void Mp3DecoderInstall() {
  if (installed.exchange(1, std::memory_order_acq_rel)) return;
#if MPG123_API_VERSION < 46
  mpg123_init();
#endif
  DecoderRegister(&Mp3DecoderOps);
}

DecoderHandle* Mp3DecoderOpen(FILE* file, const void* base, uint32_t size, uint32_t flags) {
  (void)flags;
  auto* mp3 = static_cast<Mp3Handle*>(PrivateHeapAlloc(sizeof(Mp3Handle), true));
  if (mp3 == nullptr) return nullptr;
  bool ok = true;
  if (file != nullptr) {
    ok = ByteSourceOpenFile(&mp3->source, file);
  } else {
    ByteSourceOpenMemory(&mp3->source, base, size);
  }
  ok = ok && FindAudio(mp3) && StartDecoding(mp3, true);
  if (!ok) {
    Release(mp3);  // the C stream stays open for DecoderOpen
    return nullptr;
  }
  return reinterpret_cast<DecoderHandle*>(mp3);
}

int32_t Mp3DecoderRead(DecoderHandle* handle, void* buffer, int32_t bytes, int32_t reserved,
                       uint32_t flags) {
  (void)reserved;
  Mp3Handle* mp3 = AsMp3(handle);
  if (mp3->mpg == nullptr) return 0;  // a rewind failed: nothing more to read
  const int32_t frame_bytes = 2 * mp3->channels;
  const bool loop = (flags & DECODER_READ_LOOP) != 0;
  auto* out = static_cast<unsigned char*>(buffer);
  const int32_t wanted = bytes > 0 ? bytes - bytes % frame_bytes : 0;
  int32_t done = 0;
  int failures = 0;
  bool progressed = true;  // audio came since the last wrap-around inside this read
  int32_t pass_begin = -1;  // where a pass that began at a wrap inside this read begins
  while (done < wanted) {
    size_t got = 0;
    const int result =
        mpg123_read(mp3->mpg, out + done, static_cast<size_t>(wanted - done), &got);
    if (got > 0) {
      done += static_cast<int32_t>(got);
      progressed = true;
      failures = 0;
      continue;
    }
    if (result == MPG123_DONE) {
      if (!loop || !progressed) break;
      if (pass_begin >= 0) {
        // A whole pass lies in this read already: a short sound (see loop_passes.h).
        done = RepeatWholePasses(out, pass_begin, done, wanted);
        if (done == wanted) break;  // at the end of a pass: the next read wraps
      }
      if (Mp3DecoderRewind(handle) != 0) break;
      pass_begin = done;
      progressed = false;
      continue;
    }
    // A new format is taken to the fixed layout by the library: not a failure.
    if (result == MPG123_NEW_FORMAT) continue;
    if (++failures >= kMaxFailures) break;
  }
  return done;
}

int32_t Mp3DecoderRewind(DecoderHandle* handle) {
  Mp3Handle* mp3 = AsMp3(handle);
  // A new handle, as at open (see StartDecoding); the stream must keep its layout.
  const int32_t channels = mp3->channels, rate = mp3->rate, length = mp3->length;
  mpg123_close(mp3->mpg);
  mpg123_delete(mp3->mpg);
  mp3->mpg = nullptr;
  const bool same = StartDecoding(mp3, false) && mp3->channels == channels && mp3->rate == rate;
  mp3->channels = channels;
  mp3->rate = rate;
  mp3->length = length;
  if (!same) {
    if (mp3->mpg != nullptr) {
      mpg123_close(mp3->mpg);
      mpg123_delete(mp3->mpg);
      mp3->mpg = nullptr;
    }
    return -1;
  }
  return 0;
}

int32_t Mp3DecoderChannels(DecoderHandle* handle) { return AsMp3(handle)->channels; }
int32_t Mp3DecoderLength(DecoderHandle* handle) { return AsMp3(handle)->length; }
int32_t Mp3DecoderRate(DecoderHandle* handle) { return AsMp3(handle)->rate; }

int32_t Mp3DecoderClose(DecoderHandle* handle) {
  Mp3Handle* mp3 = AsMp3(handle);
  FILE* file = mp3->file;
  Release(mp3);
  if (file != nullptr) std::fclose(file);
  return 1;
}
