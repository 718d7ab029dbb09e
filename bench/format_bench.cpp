// Decode speed of each format the player reads beyond Ogg Vorbis and PCM WAVE, against
// ffmpeg decoding the same file on one thread, and the peak memory of a 20-minute file's
// playback against that of a one-second file's.
//
// Inputs are made here from music-like PCM with Debian's encoders (flac, opusenc, lame,
// sox, ffmpeg). Our decode is the engine's decoder in file mode, read to the end in the
// 32 KiB pieces a streamed sound's refills ask for; ffmpeg's is
//   ffmpeg -threads 1 -nostdin -loglevel error [-stream_loop K] -i FILE -f s16le -y /dev/null
// as a whole process. Its start-up (about 0.18 s here) outweighs a whole decode of the
// cheap formats and varies by more than one, so it is not subtracted: each round runs the
// command once and with the file K more times, and ffmpeg's figure is the difference over
// K, K chosen for at least a quarter of a second of decoding. Times are CPU times (ours:
// the decoding thread's; ffmpeg's: the child's user and system time), so that a busy
// machine disturbs them little. The median of --rounds rounds (at least five) each, taken
// in turns, with their spread. A decode that fails, on either side, fails its row.
// Usage: format_bench --player PATH [--seconds N] [--rounds N]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_table.h"
#include "decoders/decoder_registry.h"
#include "decoders/format_decoders.h"
#include "decoders/ogg_decoder.h"
#include "runtime/private_heap.h"
#include "tools/testdata/testdata.h"

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + 1e-6 * t.tv_usec; }

bool Run(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Decodes the whole file through the registry; seconds, or -1 when nothing decodes.
double TimeOurs(const std::string& path, int64_t* frames) {
  const double start = bench::ThreadCpu();
  DecoderHandle* h = DecoderOpen(path.c_str(), nullptr, 0, 0);
  if (h == nullptr) return -1;
  std::vector<char> half(32768);
  int64_t bytes = 0;
  for (;;) {
    const int32_t got = DecoderRead(h, half.data(), static_cast<int32_t>(half.size()), 0, 0);
    if (got <= 0) break;
    bytes += got;
  }
  const int32_t channels = DecoderChannels(h);
  DecoderClose(h);
  *frames = bytes / (2 * channels);
  return bytes > 0 ? bench::ThreadCpu() - start : -1;
}

// CPU time of one ffmpeg process decoding the file 1 + `again` times, start-up included.
double TimeFfmpeg(const std::string& path, int again) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, 1);
      dup2(null, 2);
    }
    const std::string loops = std::to_string(again);
    execlp("ffmpeg", "ffmpeg", "-threads", "1", "-nostdin", "-loglevel", "error",
           "-stream_loop", loops.c_str(), "-i", path.c_str(), "-f", "s16le", "-y", "/dev/null",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  struct rusage usage = {};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return -1;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

// Peak resident memory (bytes) of the player playing `path` to its end through the disk
// output into /dev/null, unpaced beyond `delay_ms` per output block.
int64_t PlayerPeak(const std::string& player, const std::string& path, int delay_ms,
                   double* seconds) {
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
    setenv("SDL_DISKAUDIODELAY", std::to_string(delay_ms).c_str(), 1);
    execl(player.c_str(), player.c_str(), path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  struct rusage usage = {};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return -1;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  *seconds = Since(start);
  return static_cast<int64_t>(usage.ru_maxrss) * 1024;
}


}  // namespace

int main(int argc, char** argv) {
  std::string player;
  int seconds = 120, rounds = bench::kMinRounds;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--player") == 0) player = argv[i + 1];
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(bench::kMinRounds, std::atoi(argv[i + 1]));
  }
  PrivateHeap = PlatformHeapCreate(4096, 0);
  OggDecoderInstall();
  FormatDecodersInstall();

  char pattern[] = "/tmp/lumrix-format-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::string dir = pattern;
  const std::string wav = dir + "/music.wav";
  const int rate = 44100;
  testdata::WriteFile(wav, testdata::MakeWave16(
                               testdata::MusicLike(2, rate, static_cast<size_t>(rate) * seconds, 3),
                               2, rate));
  struct Input {
    const char* name;
    std::string file;
    std::string make;
  };
  const std::vector<Input> inputs = {
      {"FLAC", "music.flac", "flac -s -f -o {out} {in}"},
      {"FLAC in Ogg", "music.oga", "flac -s -f --ogg -o {out} {in}"},
      {"Opus", "music.opus", "opusenc --quiet {in} {out}"},
      {"MP3", "music.mp3", "lame --quiet -b 192 {in} {out}"},
      {"WAVE mu-law", "mulaw.wav", "sox {in} -e u-law {out}"},
      {"WAVE IMA ADPCM", "ima.wav", "sox {in} -e ima-adpcm {out}"},
      {"WAVE MS ADPCM", "ms.wav", "sox {in} -e ms-adpcm {out}"},
      {"WAVE with MP3", "mp3.wav", "ffmpeg -nostdin -y -i {in} -c:a libmp3lame -f wav {out}"},
  };
  const std::vector<uint8_t> load = testdata::ReadFile("/proc/loadavg");
  std::printf("input: %d s of %d Hz stereo music-like PCM; median of %d rounds; load average %.14s\n",
              seconds, rate, rounds, load.empty() ? "?" : reinterpret_cast<const char*>(load.data()));
  std::printf("CPU seconds; ffmpeg's: (one run decoding the file 1 + K times - one run "
              "decoding it once) / K\n");
  bench::Heading();
  for (const Input& input : inputs) {
    const std::string path = dir + "/" + input.file;
    std::string make = input.make;
    make.replace(make.find("{in}"), 4, "'" + wav + "'");
    make.replace(make.find("{out}"), 5, "'" + path + "'");
    bench::Rounds ours, theirs;
    int again = 0;
    if (Run(make)) {
      int64_t frames = 0;
      const double warm = TimeOurs(path, &frames);
      again = warm > 0 ? std::clamp(static_cast<int>(0.25 / warm) + 1, 1, 40) : 1;
      for (int r = 0; r < rounds; ++r) {
        ours.Add(TimeOurs(path, &frames));
        const double once = TimeFfmpeg(path, 0), more = TimeFfmpeg(path, again);
        theirs.Add(once >= 0 && more >= 0 ? (more - once) / again : -1);
      }
    } else {
      std::printf("  (%s: the encoder failed)\n", input.name);
      ours.Add(bench::kFailed);
    }
    // Shown side by side, with no target: the libraries are Debian's, not ours to speed up.
    bench::Row(std::string("decode ") + input.name + " / ffmpeg -threads 1, K=" + std::to_string(again),
               bench::FmtRounds("%.3f s", ours),
               bench::FmtRounds("%.3f s", theirs), bench::Ratio(ours, theirs), 0, true);
  }

  if (!player.empty()) {
    // 20 minutes of FLAC, played through the streamed path, against one second of it.
    const std::string long_wav = dir + "/long.wav", long_flac = dir + "/long.flac";
    const std::string short_flac = dir + "/short.flac";
    testdata::WriteFile(long_wav, testdata::MakeWave16(
                                      testdata::MusicLike(2, rate, static_cast<size_t>(rate) * 1200, 9),
                                      2, rate));
    Run("flac -s -f -o '" + long_flac + "' '" + long_wav + "'");
    Run("flac -s -f --until=1.0 -o '" + short_flac + "' '" + long_wav + "'");
    unlink(long_wav.c_str());
    double long_seconds = 0, short_seconds = 0;
    const int64_t short_peak = PlayerPeak(player, short_flac, 21, &short_seconds);
    const int64_t long_peak = PlayerPeak(player, long_flac, 0, &long_seconds);
    const double long_mb = long_peak > 0 ? long_peak / 1e6 : bench::kFailed;
    const double short_mb = short_peak > 0 ? short_peak / 1e6 : bench::kFailed;
    bench::Row("peak memory, 20-min FLAC / 1-s FLAC", bench::Fmt("%.1f MB", long_mb),
               bench::Fmt("%.1f MB", short_mb), bench::Ratio(long_mb, short_mb), 1.5, true);
    std::printf("  (the 20-minute playback ran %.1f s with unpaced output)\n", long_seconds);
  }
  Run("rm -rf '" + dir + "'");
  return bench::Finish("format_bench");
}
