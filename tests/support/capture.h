#pragma once
// The disk output's capture (float32 stereo) read back and searched for a sound.
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// The capture at `path` as stereo 16-bit values (float samples scaled back by 32768).
std::vector<int32_t> ReadCapture(const std::string& path);

// A sound as the output carries it: stereo, a mono sound on both sides.
std::vector<int32_t> AsStereo(const std::vector<int16_t>& pcm, int channels);

// The frame at which the whole of `sound` begins in `capture`, or -1.
int64_t FindWhole(const std::vector<int32_t>& capture, const std::vector<int32_t>& sound);

}  // namespace testsupport
