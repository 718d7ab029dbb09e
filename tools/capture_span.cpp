// Where a sound lies in a raw capture of an output: which of its frames arrived, in how
// many unbroken pieces, and how much of the capture follows its last frame.
// The capture is 32-bit float stereo (a server monitor); the reference a 16-bit WAVE,
// mono (looked for in the left channel) or stereo (both channels must match).
// Usage: capture_span CAPTURE.raw REFERENCE.wav
// Prints: first=F last=L frames=N pieces=P stray=S after=A capture=C reference=R at=T
// runs=J+N@C,... (all in frames; first and last are reference frames, last one past the
// end; T is the capture frame that holds reference frame F; none found: first=-1, at=-1;
// runs lists the first eight pieces: reference frame J, N frames, at capture frame C, so a
// break shows whether reference frames went missing or the capture has something between
// them). A piece is an unbroken run of at least 64 reference frames in order; frames
// counts the frames of all pieces, so a sound in one piece, in order, without a gap or a
// repeat, has pieces=1 and frames=last-first. stray counts the frames of shorter runs
// that match the reference somewhere (fragments, repeats too short to be a piece).
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tools/testdata/testdata.h"

namespace {

uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

struct Wave {
  int channels = 0;
  std::vector<int32_t> left, right;  // right: stereo only
};

// The samples of a 16-bit mono or stereo WAVE; no channels when it is not one.
Wave ReadWave(const std::vector<uint8_t>& image) {
  Wave wave;
  size_t at = 12;
  int channels = 0;
  int bits = 0;
  while (image.size() >= 12 && at + 8 <= image.size()) {
    const uint32_t size = Le32(&image[at + 4]);
    const size_t available = image.size() - at - 8;
    if (std::memcmp(&image[at], "fmt ", 4) == 0 && available >= 16) {
      channels = Le16(&image[at + 10]);
      bits = Le16(&image[at + 22]);
    } else if (std::memcmp(&image[at], "data", 4) == 0 && bits == 16 &&
               (channels == 1 || channels == 2)) {
      const size_t frames = (size < available ? size : available) / (2u * channels);
      const uint8_t* data = &image[at + 8];
      for (size_t i = 0; i < frames; ++i) {
        wave.left.push_back(static_cast<int16_t>(Le16(data + 2 * channels * i)));
        if (channels == 2) {
          wave.right.push_back(static_cast<int16_t>(Le16(data + 4 * i + 2)));
        }
      }
      wave.channels = channels;
      return wave;
    }
    at += 8 + static_cast<size_t>(size) + (size & 1);
  }
  return wave;
}

int32_t Sample(const std::vector<uint8_t>& raw, size_t index) {
  float value;
  std::memcpy(&value, &raw[4 * index], 4);
  return std::isfinite(value) ? static_cast<int32_t>(std::lround(value * 32768.0)) : 1 << 20;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s CAPTURE REFERENCE\n", argv[0]);
    return 2;
  }
  const auto raw = testdata::ReadFile(argv[1]);
  const Wave wave = ReadWave(testdata::ReadFile(argv[2]));
  const std::vector<int32_t>& ref = wave.left;
  if (wave.channels == 0 || ref.size() < 16) {
    std::fprintf(stderr, "%s: %s is not a 16-bit mono or stereo WAVE\n", argv[0], argv[2]);
    return 2;
  }
  std::vector<int32_t> cap(raw.size() / 8), cap_right(raw.size() / 8);
  for (size_t i = 0; i < cap.size(); ++i) {
    cap[i] = Sample(raw, 2 * i);
    cap_right[i] = Sample(raw, 2 * i + 1);
  }
  // Capture frame c holds reference frame j (both channels of a stereo reference).
  auto same = [&](size_t c, size_t j) {
    return cap[c] == ref[j] && (wave.channels == 1 || cap_right[c] == wave.right[j]);
  };
  // Every 8-frame key of the reference, for finding where a captured piece begins.
  constexpr size_t kKey = 8;
  constexpr size_t kPiece = 64;
  auto key = [](const std::vector<int32_t>& v, size_t at) {
    uint64_t h = 1469598103934665603ull;
    for (size_t k = 0; k < kKey; ++k) h = (h ^ static_cast<uint32_t>(v[at + k])) * 1099511628211ull;
    return h;
  };
  std::map<uint64_t, size_t> starts;
  for (size_t j = 0; j + kKey <= ref.size(); ++j) starts.emplace(key(ref, j), j);

  long first = -1;
  long first_at = -1;
  long last = -1;
  size_t found = 0;
  size_t stray = 0;
  int pieces = 0;
  std::string runs;
  size_t end_in_capture = 0;
  size_t c = 0;
  while (c + kKey <= cap.size()) {
    auto hit = cap[c] != 0 ? starts.find(key(cap, c)) : starts.end();
    if (hit == starts.end()) {
      ++c;
      continue;
    }
    size_t j = hit->second;
    size_t run = 0;
    while (j + run < ref.size() && c + run < cap.size() && same(c + run, j + run)) ++run;
    if (run >= kPiece) {
      if (first < 0) {
        first = static_cast<long>(j);
        first_at = static_cast<long>(c);
      }
      last = static_cast<long>(j + run);
      found += run;
      if (pieces < 8) {
        char piece[80];
        std::snprintf(piece, sizeof piece, "%s%zu+%zu@%zu", pieces > 0 ? "," : "", j, run, c);
        runs += piece;
      }
      ++pieces;
      end_in_capture = c + run;
    } else if (run >= kKey) {
      stray += run;
    }
    c += run > 0 ? run : 1;
  }
  std::printf(
      "first=%ld last=%ld frames=%zu pieces=%d stray=%zu after=%zu capture=%zu reference=%zu "
      "at=%ld runs=%s\n",
      first, last, found, pieces, stray, first < 0 ? 0 : cap.size() - end_in_capture,
      cap.size(), ref.size(), first_at, runs.empty() ? "none" : runs.c_str());
  return 0;
}
