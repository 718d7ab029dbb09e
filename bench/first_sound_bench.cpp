// The time from a player's start to its first audible sample, read off the SDL disk
// output's capture: the player on Ogg Vorbis files of 2 s to 5 minutes, and
// `ffplay -nodisp -autoexit` on the 5-minute file through the same output, in one run.
// Each figure is the median of the rounds (at least five, the files and ffplay in turns),
// less the time into the file of its own first audible sample, with the spread of the
// rounds. A round without a first sample fails its figure, and its rows MISS.
//
//   first_sound_bench [--dir DIR] [--player PATH] [--rounds N]
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_process.h"
#include "bench/bench_table.h"
#include "decoders/ogg_decoder.h"
#include "tools/testdata/testdata.h"

namespace {

constexpr int kRate = 44100;
constexpr int kChannels = 2;

std::string MakeInput(const std::string& dir, int seconds, uint32_t seed) {
  const std::string path = dir + "/lumrix_bench_" + std::to_string(seconds) + "s.ogg";
  if (bench::FileSize(path) > 0) return path;
  const auto pcm = testdata::MusicLike(kChannels, kRate, static_cast<size_t>(seconds) * kRate, seed);
  const auto ogg = testdata::EncodeVorbis(pcm, kChannels, kRate, 0.5f, 1);
  if (ogg.empty() || !testdata::WriteFile(path, ogg)) return "";
  return path;
}

// How a capture is laid out: bytes per frame, the rate, and whether samples are floats.
struct CaptureFormat {
  int frame_bytes;
  double rate;
  bool is_float;
};

// Index of the first frame from `from` on with an audible sample, or -1.
int64_t FirstAudible(const std::vector<uint8_t>& bytes, int64_t from, const CaptureFormat& f) {
  const int64_t frames = static_cast<int64_t>(bytes.size()) / f.frame_bytes;
  for (int64_t i = from; i < frames; ++i) {
    for (int c = 0; c < 2; ++c) {
      const uint8_t* p = &bytes[static_cast<size_t>(i * f.frame_bytes + c * f.frame_bytes / 2)];
      bool audible;
      if (f.is_float) {
        float v;
        std::memcpy(&v, p, 4);
        audible = std::fabs(v) > 1e-3f;
      } else {
        int16_t v;
        std::memcpy(&v, p, 2);
        audible = std::abs(v) > 32;
      }
      if (audible) return i;
    }
  }
  return -1;
}

// Seconds into the file of its first audible sample, by the same measure as the capture's
// (16-bit), so that what is timed is the start of the sound itself.
double SourceOffset(const std::string& path) {
  OggVorbis_File vf;
  if (ov_fopen(path.c_str(), &vf) < 0) return -1.0;
  const double rate = static_cast<double>(ov_info(&vf, -1)->rate);
  const int channels = ov_info(&vf, -1)->channels;
  std::vector<uint8_t> pcm(static_cast<size_t>(2 * channels) * 8192);
  size_t done = 0;
  int bitstream = 0;
  while (done < pcm.size()) {
    const long got = ov_read(&vf, reinterpret_cast<char*>(pcm.data() + done),
                             static_cast<int>(pcm.size() - done), 0, 2, 1, &bitstream);
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  ov_clear(&vf);
  pcm.resize(done);
  const int64_t first = FirstAudible(pcm, 0, {2 * channels, rate, false});
  return first < 0 ? -1.0 : static_cast<double>(first) / rate;
}

// Runs argv on the disk output and watches its capture; the seconds from the start of the
// process to its first audible sample, or -1. The disk output writes its first block as
// soon as it opens and each later one a block's time after the one before, so a sample
// sounds when the capture first grew, plus its place in the capture at the output's rate.
// The process is ended once the sample is found.
double FirstSample(const std::vector<std::string>& argv, const std::string& capture,
                   const CaptureFormat& format) {
  unlink(capture.c_str());
  bench::Child child =
      bench::Spawn(argv, {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + capture});
  if (child.pid < 0) return -1.0;
  double opened = -1.0, found = -1.0;
  int64_t seen = 0;  // frames of the capture already looked at
  while (bench::Since(child.start) < 5.0) {
    const int64_t size = bench::FileSize(capture);
    if (opened < 0 && size > 0) opened = bench::Since(child.start);
    if (size / format.frame_bytes > seen) {
      const std::vector<uint8_t> bytes = testdata::ReadFile(capture);
      const int64_t first = FirstAudible(bytes, seen, format);
      if (first >= 0) {
        found = opened + static_cast<double>(first) / format.rate;
        if (std::getenv("FIRST_SOUND_VERBOSE")) {
          std::printf("  [capture began %.1f ms, first audible frame %lld]\n", 1e3 * opened,
                      static_cast<long long>(first));
        }
        break;
      }
      seen = static_cast<int64_t>(bytes.size()) / format.frame_bytes;
    }
    int status = 0;
    if (waitpid(child.pid, &status, WNOHANG) == child.pid) {
      child.pid = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  if (child.pid > 0) {
    kill(child.pid, SIGKILL);
    bench::Wait(child);
  }
  unlink(capture.c_str());
  return found;
}


}  // namespace

int main(int argc, char** argv) {
  std::string self = argv[0];
  if (self.find('/') == std::string::npos) self = "./" + self;
  const std::string here = self.substr(0, self.rfind('/'));
  std::string dir = here, player = here + "/../lumrix-player";
  int rounds = 7;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--dir")) dir = argv[i + 1];
    if (!std::strcmp(argv[i], "--player")) player = argv[i + 1];
    if (!std::strcmp(argv[i], "--rounds")) rounds = std::max(bench::kMinRounds, std::atoi(argv[i + 1]));
  }
  const int lengths[] = {2, 12, 60, 300};
  std::vector<std::string> files;
  for (int seconds : lengths) {
    files.push_back(MakeInput(dir, seconds, seconds == 300 ? 2024 : static_cast<uint32_t>(seconds)));
    if (files.back().empty()) {
      std::fprintf(stderr, "first_sound_bench: cannot make the inputs in %s\n", dir.c_str());
      return 2;
    }
  }
  const std::string capture = dir + "/lumrix_first_sound_capture.raw";
  const std::string ffplay = bench::Which("ffplay");
  const CaptureFormat ours = {8, 48000.0, true};     // float stereo at the player's rate
  const CaptureFormat theirs = {4, 44100.0, false};  // ffplay keeps the file's rate, 16-bit

  std::vector<double> offsets;
  for (const std::string& file : files) offsets.push_back(SourceOffset(file));
  auto at_start = [](double t, double offset) { return t < 0 || offset < 0 ? -1.0 : t - offset; };
  std::vector<bench::Rounds> player_times(std::size(lengths));
  bench::Rounds ffplay_times;
  for (int round = 0; round < rounds; ++round) {  // interleaved, so drifts hit all alike
    for (size_t i = 0; i < files.size(); ++i) {
      player_times[i].Add(at_start(FirstSample({player, files[i]}, capture, ours), offsets[i]));
    }
    ffplay_times.Add(ffplay.empty() || bench::Broken("ffplay")
                         ? bench::kFailed
                         : at_start(FirstSample({ffplay, "-nodisp", "-autoexit", "-loglevel", "quiet",
                                                 files.back()},
                                                capture, theirs),
                                    offsets.back()));
  }
  if (std::getenv("FIRST_SOUND_VERBOSE")) {
    for (size_t i = 0; i < files.size(); ++i) {
      std::printf("%4d s:", lengths[i]);
      for (double t : player_times[i].values) std::printf(" %.1f", 1e3 * t);
      std::printf("\n");
    }
    std::printf("ffplay:");
    for (double t : ffplay_times.values) std::printf(" %.1f", 1e3 * t);
    std::printf("\n");
  }
  const bench::Rounds& two = player_times[0];
  const bench::Rounds& five_minutes = player_times.back();
  bench::Heading();
  bench::Row("first sample, 5 min file / 40 ms", bench::FmtRounds("%.1f ms", five_minutes, 1e3),
             "40.0 ms", bench::Ratio(five_minutes, 0.040), 1.0, true);
  bench::Row("first sample, 5 min file / ffplay", bench::FmtRounds("%.1f ms", five_minutes, 1e3),
             bench::FmtRounds("%.1f ms", ffplay_times, 1e3), bench::Ratio(five_minutes, ffplay_times),
             0.35, true);
  for (size_t i = 1; i < files.size(); ++i) {
    const std::string what = "first sample, " + std::to_string(lengths[i]) + " s file / 2 s file";
    bench::Row(what, bench::FmtRounds("%.1f ms", player_times[i], 1e3),
               bench::FmtRounds("%.1f ms", two, 1e3), bench::Ratio(player_times[i], two), 1.10, true);
  }
  std::printf("  (median of %d rounds in turns)\n", rounds);
  return bench::Finish("first_sound_bench");
}
