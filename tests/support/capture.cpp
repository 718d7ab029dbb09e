/*
 * Reads the disk output's float capture back as integers and looks for a sound inside it.
 * ReadCapture scales each float by 32768 and rounds it. AsStereo brings a sound to the capture's
 * two-channel shape. FindWhole then compares the two frame by frame.
 */
#include "tests/support/capture.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tools/testdata/testdata.h"

namespace testsupport {

std::vector<int32_t> ReadCapture(const std::string& path) {
  const std::vector<uint8_t> raw = testdata::ReadFile(path);
  // Trailing bytes that do not fill a whole float are dropped.
  std::vector<int32_t> pcm(raw.size() / sizeof(float));
  for (size_t i = 0; i < pcm.size(); ++i) {
    float sample;
    std::memcpy(&sample, raw.data() + i * sizeof(float), sizeof sample);
    pcm[i] = static_cast<int32_t>(std::lround(sample * 32768.0f));
  }
  return pcm;
}

std::vector<int32_t> AsStereo(const std::vector<int16_t>& pcm, int channels) {
  // Any count other than 2 is taken as mono: each sample is pushed twice, once for each side.
  if (channels == 2) return std::vector<int32_t>(pcm.begin(), pcm.end());
  std::vector<int32_t> stereo;
  stereo.reserve(pcm.size() * 2);
  for (int16_t sample : pcm) {
    stereo.push_back(sample);
    stereo.push_back(sample);
  }
  return stereo;
}

int64_t FindWhole(const std::vector<int32_t>& capture, const std::vector<int32_t>& sound) {
  // The search steps two values at a time, so a match can only begin on a frame boundary. An empty
  // `sound` matches at frame 0.
  for (size_t start = 0; start + sound.size() <= capture.size(); start += 2) {
    if (std::equal(sound.begin(), sound.end(), capture.begin() + start)) {
      return static_cast<int64_t>(start / 2);
    }
  }
  return -1;
}

}  // namespace testsupport
