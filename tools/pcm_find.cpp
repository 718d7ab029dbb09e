// Looks for the whole sample data of a sound in a raw capture of an audio output.
// The capture's sample format is not known in advance: 16-bit, 32-bit integer and
// 32-bit float little-endian are tried, each at the reference's channel count and,
// for a mono reference, also as stereo with the sound in both channels.
// The reference is a 16-bit PCM RIFF/WAVE file, or a file decoded here: a single Ogg
// Vorbis stream by libvorbisfile, any other file libsndfile reads by libsndfile (as the
// format tests take the library's decode for the truth: Opus, MP3, the WAVE encodings),
// and what neither reads (a chained Ogg file, FLAC in Ogg) by this build's own decoders.
// Usage: pcm_find CAPTURE.raw REFERENCE [tolerance=1]
// Prints what it found (and how many captured frames follow the sound, which tells how
// soon the output was closed after it); exit status 0 when every frame was found in order, else 1.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sndfile.h>

#include "decoders/decoder_registry.h"
#include "decoders/format_decoders.h"
#include "decoders/ogg_decoder.h"
#include "platform/heap.h"
#include "runtime/private_heap.h"
#include "tools/testdata/testdata.h"

namespace {

struct Reference {
  int channels = 0;
  std::vector<int16_t> pcm;
};

uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

bool ReadWave(const std::vector<uint8_t>& image, Reference* ref) {
  if (image.size() < 12 || std::memcmp(image.data(), "RIFF", 4) != 0 ||
      std::memcmp(image.data() + 8, "WAVE", 4) != 0) {
    return false;
  }
  size_t at = 12;
  int bits = 0;
  while (at + 8 <= image.size()) {
    const uint32_t size = Le32(image.data() + at + 4);
    const uint8_t* body = image.data() + at + 8;
    const size_t available = image.size() - at - 8;
    if (std::memcmp(image.data() + at, "fmt ", 4) == 0 && size >= 16 && available >= 16) {
      ref->channels = Le16(body + 2);
      bits = Le16(body + 14);
    } else if (std::memcmp(image.data() + at, "data", 4) == 0) {
      if (bits != 16 || ref->channels <= 0) return false;
      const size_t bytes = size < available ? size : available;
      ref->pcm.resize(bytes / 2);
      for (size_t i = 0; i < ref->pcm.size(); ++i) {
        ref->pcm[i] = static_cast<int16_t>(Le16(body + 2 * i));
      }
      return true;
    }
    at += 8 + static_cast<size_t>(size) + (size & 1);
  }
  return false;
}

// libsndfile's decode of the file at `path`, 16-bit with clipping.
bool ReadWithLibrary(const char* path, Reference* ref) {
  SF_INFO info = {};
  SNDFILE* file = sf_open(path, SFM_READ, &info);
  if (file == nullptr) return false;
  sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  ref->channels = info.channels;
  std::vector<int16_t> piece(4096 * static_cast<size_t>(info.channels));
  for (;;) {
    const sf_count_t got = sf_readf_short(file, piece.data(), 4096);
    if (got <= 0) break;
    ref->pcm.insert(ref->pcm.end(), piece.begin(), piece.begin() + got * info.channels);
  }
  sf_close(file);
  return ref->channels > 0;
}

// This build's decoders over the image, in memory mode.
bool ReadWithDecoders(const std::vector<uint8_t>& image, Reference* ref) {
  PrivateHeap = PlatformHeapCreate(0, 0);
  OggDecoderInstall();
  FormatDecodersInstall();
  DecoderHandle* decoder =
      DecoderOpen(nullptr, image.data(), static_cast<uint32_t>(image.size()), 0);
  if (decoder == nullptr) return false;
  ref->channels = DecoderChannels(decoder);
  std::vector<int16_t> piece(4096 * static_cast<size_t>(ref->channels > 0 ? ref->channels : 1));
  for (;;) {
    const int32_t got = DecoderRead(decoder, piece.data(),
                                    static_cast<int32_t>(piece.size() * sizeof(int16_t)), 0, 0);
    if (got <= 0) break;
    ref->pcm.insert(ref->pcm.end(), piece.begin(), piece.begin() + got / 2);
  }
  DecoderClose(decoder);
  return ref->channels > 0;
}

// The capture as 16-bit-scaled values, one format at a time.
std::vector<int32_t> Decode(const std::vector<uint8_t>& raw, const std::string& format) {
  std::vector<int32_t> out;
  if (format == "s16") {
    out.resize(raw.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<int16_t>(Le16(&raw[2 * i]));
  } else if (format == "s32") {
    out.resize(raw.size() / 4);
    for (size_t i = 0; i < out.size(); ++i) {
      out[i] = static_cast<int32_t>(Le32(&raw[4 * i])) / 65536;
    }
  } else {
    out.resize(raw.size() / 4);
    for (size_t i = 0; i < out.size(); ++i) {
      uint32_t bits = Le32(&raw[4 * i]);
      float value;
      std::memcpy(&value, &bits, 4);
      double scaled = std::isfinite(value) ? std::lround(double(value) * 32768.0) : 1 << 20;
      out[i] = static_cast<int32_t>(scaled);
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s CAPTURE REFERENCE [tolerance]\n", argv[0]);
    return 2;
  }
  const auto raw = testdata::ReadFile(argv[1]);
  const auto image = testdata::ReadFile(argv[2]);
  const int tolerance = argc > 3 ? std::atoi(argv[3]) : 1;
  Reference ref;
  if (!ReadWave(image, &ref)) {
    auto decoded = testdata::DecodeVorbis(image);
    bool read = false;
    if (decoded.ok && decoded.links.size() == 1) {
      ref.channels = decoded.links[0].channels;
      ref.pcm = decoded.links[0].pcm;
      read = true;
    }
    // A chained file is the decoders' (the later links take the first one's layout).
    if (!read && !decoded.ok) read = ReadWithLibrary(argv[2], &ref);
    if (!read) read = ReadWithDecoders(image, &ref);
    if (!read) {
      std::fprintf(stderr, "%s: %s cannot be decoded\n", argv[0], argv[2]);
      return 2;
    }
  }
  const size_t frames = ref.pcm.size() / ref.channels;
  // The anchor: the first frame clearly above silence.
  size_t anchor = 0;
  while (anchor < frames && std::abs(ref.pcm[anchor * ref.channels]) < 2000) ++anchor;
  if (frames == 0 || anchor == frames) {
    std::fprintf(stderr, "%s: the reference holds no audible frame\n", argv[0]);
    return 2;
  }
  std::printf("capture %zu bytes; reference %zu frames x %d channels\n", raw.size(), frames,
              ref.channels);
  size_t best_run = 0;
  for (const char* format : {"s16", "float", "s32"}) {
    const auto cap = Decode(raw, format);
    for (int cap_channels : {ref.channels, 2}) {
      if (cap_channels < ref.channels) continue;
      const size_t cap_frames = cap.size() / cap_channels;
      auto sample = [&](size_t frame, int channel) {
        return cap[frame * cap_channels + (channel < ref.channels ? channel : 0)];
      };
      auto close = [&](size_t cap_frame, size_t ref_frame) {
        for (int c = 0; c < cap_channels; ++c) {
          int expected = ref.pcm[ref_frame * ref.channels + (c < ref.channels ? c : 0)];
          if (std::abs(sample(cap_frame, c) - expected) > tolerance) return false;
        }
        return true;
      };
      for (size_t at = anchor; at < cap_frames; ++at) {
        if (!close(at, anchor)) continue;
        const size_t start = at - anchor;
        if (start + frames > cap_frames) continue;
        size_t run = 0;
        int worst = 0;
        while (run < frames && close(start + run, run)) {
          for (int c = 0; c < cap_channels; ++c) {
            int diff = std::abs(sample(start + run, c) -
                                ref.pcm[run * ref.channels + (c < ref.channels ? c : 0)]);
            if (diff > worst) worst = diff;
          }
          ++run;
        }
        if (run > best_run) best_run = run;
        if (run == frames) {
          std::printf("found: format %s, %d channels, at frame %zu, all %zu frames, "
                      "largest difference %d, %zu frames after it\n",
                      format, cap_channels, start, frames, worst, cap_frames - start - frames);
          return 0;
        }
      }
    }
  }
  std::printf("not found: longest run %zu of %zu frames\n", best_run, frames);
  return 1;
}
