// The figures a listener feels, side by side in one run, each as a ratio next to its target:
// how long a long Ogg Vorbis file takes to become a playable sound (against a plain
// libvorbisfile loop and against the common command-line decoders, timed as processes),
// the peak memory of that load, the mixer's cost (from mixer_bench), one refill of a
// streamed sound against its play time, and the player's CPU share and exit delay on a
// real-time-paced capture.
//
//   load_bench [--dir DIR] [--seconds N] [--rounds N] [--player PATH]
//   load_bench --child-load FILE THREADS   (one load in a fresh process; prints its time
//                                          and its peak resident memory above the baseline)
//
// Inputs are made here with libvorbisenc (music-like material: tones over noise) and kept
// in DIR for the next run.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <thread>
#include <vector>

#include "decoders/ogg_decoder.h"
#include "decoders/ogg_parallel_decode.h"
#include "platform/linux/audio/sound_buffer.h"
#include "platform/linux/audio/stepping_audio.h"
#include "runtime/private_heap.h"
#include "sound/sound_system.h"
#include "bench/bench_process.h"
#include "bench/bench_table.h"
#include "tools/testdata/testdata.h"

extern char** environ;

namespace {

using namespace bench;


double Best(const std::vector<double>& v) {
  return v.empty() ? -1.0 : *std::min_element(v.begin(), v.end());
}

double Median(std::vector<double> v) {
  if (v.empty()) return -1.0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Peak resident set of this process in bytes (VmHWM).
int64_t PeakResident() {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  int64_t kib = -1;
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, "VmHWM:", 6) == 0) kib = std::atoll(line + 6);
  }
  std::fclose(f);
  return kib < 0 ? -1 : kib * 1024;
}

// ---- processes ---------------------------------------------------------------------------

double TimeProcess(const std::vector<std::string>& argv) { return Wait(Spawn(argv)); }

// CPU time in seconds of every thread the process has now.
double ProcessCpu(pid_t pid) {
  std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = opendir(dir.c_str());
  if (!d) return -1.0;
  double total = 0.0;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    FILE* f = std::fopen((dir + "/" + e->d_name + "/schedstat").c_str(), "r");
    if (!f) continue;
    unsigned long long ns = 0;
    if (std::fscanf(f, "%llu", &ns) == 1) total += static_cast<double>(ns) * 1e-9;
    std::fclose(f);
  }
  closedir(d);
  return total;
}

// ---- inputs ------------------------------------------------------------------------------

constexpr int kRate = 44100;
constexpr int kChannels = 2;

std::string MakeInput(const std::string& dir, int seconds, uint32_t seed) {
  const std::string path = dir + "/lumrix_bench_" + std::to_string(seconds) + "s.ogg";
  if (FileSize(path) > 0) return path;
  const auto pcm = testdata::MusicLike(kChannels, kRate, static_cast<size_t>(seconds) * kRate, seed);
  const auto ogg = testdata::EncodeVorbis(pcm, kChannels, kRate, 0.5f, 1);
  if (ogg.empty() || !testdata::WriteFile(path, ogg)) return "";
  return path;
}

// ---- the engine's load against plain libvorbisfile ---------------------------------------

void StartEngine() {
  PrivateHeap = PlatformHeapCreate(4096, 0);
  LinuxAudioUseStepping(48000);
  SoundSystemInit();
  OggDecoderInstall();
}

// One static load of the file into sound 0; the time until the whole file is decoded (a
// long sound plays before that, while the rest is decoded behind it: a lock of the whole
// buffer waits for the end of that decode).
double TimeLoad(const std::string& path, unsigned threads) {
  OggParallelSetThreads(threads);
  const auto start = Clock::now();
  const intptr_t loaded = SoundLoadFile(0, path.c_str());
  if (loaded != 0) {
    auto* buffer = reinterpret_cast<AudioBuffer*>(loaded);
    void* region = nullptr;
    uint32_t bytes = 0;
    if (buffer->Lock(0, 0, &region, &bytes, nullptr, nullptr, AUDIO_LOCK_ENTIRE_BUFFER) == AUDIO_OK) {
      buffer->Unlock(region, bytes, nullptr, 0);
    }
  }
  const double t = Since(start);
  SoundFree(0);
  OggParallelSetThreads(0);
  return loaded != 0 ? t : -1.0;
}

// A plain ov_read loop over the file, 4096-byte pieces, into the same 4 KiB over and over
// or into one fresh buffer of the whole size.
double TimePlain(const std::string& path, bool fresh) {
  const auto start = Clock::now();
  OggVorbis_File vf;
  if (ov_fopen(path.c_str(), &vf) < 0) return -1.0;
  const size_t total = static_cast<size_t>(ov_pcm_total(&vf, -1)) * 2 * ov_info(&vf, -1)->channels;
  std::vector<char> small(4096);
  char* whole = fresh ? static_cast<char*>(std::malloc(total)) : nullptr;
  size_t done = 0;
  int bitstream = 0;
  for (;;) {
    const size_t piece = fresh ? std::min<size_t>(4096, total - done) : 4096;
    if (piece == 0) break;
    const long got = ov_read(&vf, fresh ? whole + done : small.data(), static_cast<int>(piece), 0, 2,
                             1, &bitstream);
    if (got == 0) break;
    if (got > 0) done += static_cast<size_t>(got);
  }
  ov_clear(&vf);
  const double t = Since(start);
  std::free(whole);
  return t;
}

int ChildLoad(const char* path, unsigned threads) {
  StartEngine();
  const int64_t before = PeakResident();
  const double t = TimeLoad(path, threads);
  const int64_t after = PeakResident();
  std::printf("%.6f %lld\n", t, static_cast<long long>(after - before));
  return t < 0 ? 1 : 0;
}

struct ChildFigures {
  double seconds = -1.0;       // the load itself, inside the child
  double wall_seconds = -1.0;  // the whole child process, start to exit
  int64_t peak_bytes = -1;
};

ChildFigures RunChildLoad(const std::string& self, const std::string& path, unsigned threads,
                          const std::string& out) {
  ChildFigures f;
  const double wall = Wait(Spawn({self, "--child-load", path, std::to_string(threads)}, {}, out.c_str()));
  FILE* in = std::fopen(out.c_str(), "r");
  if (!in) return f;
  double inner = 0;
  long long peak = 0;
  if (wall > 0 && std::fscanf(in, "%lf %lld", &inner, &peak) == 2) {
    f.seconds = inner;
    f.wall_seconds = wall;
    f.peak_bytes = peak;
  }
  std::fclose(in);
  return f;
}

// ---- the mixer, from mixer_bench ---------------------------------------------------------

struct MixerFigures {
  double ns = -1, voices = -1, share = -1;
};

MixerFigures RunMixerBench(const std::string& program, const std::string& out) {
  MixerFigures m;
  if (Wait(Spawn({program}, {}, out.c_str())) < 0) return m;
  FILE* in = std::fopen(out.c_str(), "r");
  if (!in) return m;
  char line[512];
  int row = -1;  // lines since the 44.1 kHz stereo heading
  while (std::fgets(line, sizeof line, in)) {
    if (std::strstr(line, "44.1 kHz stereo")) row = 0;
    if (row < 0) continue;
    if (const char* p = std::strstr(line, "ns/voice-frame")) {
      const char* q = p;
      while (q > line && q[-1] == ' ') --q;
      while (q > line && (std::isdigit(static_cast<unsigned char>(q[-1])) || q[-1] == '.')) --q;
      m.ns = std::atof(q);
    } else if (std::strstr(line, "voices in real time")) {
      m.voices = std::atof(line);
    } else if (std::strstr(line, "% of one core")) {
      m.share = std::atof(line) / 100.0;
      break;
    }
    ++row;
  }
  std::fclose(in);
  return m;
}

// ---- streaming refill --------------------------------------------------------------------

struct RefillFigures {
  double seconds = -1, play_seconds = -1;
};

RefillFigures TimeRefill(const std::string& path) {
  RefillFigures r;
  const intptr_t loaded = SoundLoadFile(1, path.c_str(), LOAD_STREAM);
  if (loaded == 0) return r;
  SoundSlot* slot = reinterpret_cast<SoundSlot*>(loaded);
  const uint32_t half = slot->stream_buffer_bytes / 2;
  std::vector<double> times;
  for (int i = 0; i < 400; ++i) {  // 74 s of the file
    const auto start = Clock::now();
    if (StreamRefill(slot, (i & 1) ? half : 0) == 0) break;
    times.push_back(Since(start));
  }
  SoundFree(1);
  r.seconds = Median(times);
  r.play_seconds = static_cast<double>(half) / (2.0 * kChannels * kRate);
  return r;
}

// ---- the player on a real-time-paced capture ---------------------------------------------

// CPU share of the player between `from` and `to` seconds after its start.
double PlayerCpuShare(const std::string& player, const std::string& file, double from, double to,
                      const std::string& capture) {
  Child child = Spawn({player, file}, {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + capture});
  if (child.pid < 0) return -1.0;
  auto sleep_until = [&](double t) {
    const double left = t - Since(child.start);
    if (left > 0) std::this_thread::sleep_for(std::chrono::duration<double>(left));
  };
  sleep_until(from);
  const double cpu0 = ProcessCpu(child.pid);
  const double t0 = Since(child.start);
  sleep_until(to);
  const double cpu1 = ProcessCpu(child.pid);
  const double t1 = Since(child.start);
  if (Wait(child) < 0 || cpu0 < 0 || cpu1 < 0) return -1.0;
  return (cpu1 - cpu0) / (t1 - t0);
}

// The rate the player's output asks for; the disk output takes it as it is.
constexpr double kCaptureRate = 48000.0;

struct ExitFigures {
  double after_last_sample = -1;  // exit time minus the time the capture held the last sample
  double overall_extra = -1;      // wall time minus the sound's duration
};

// Runs the player on a short file, watching the capture grow; finds when the last audible
// sample reached the capture (the disk output writes each block as its real-time slot
// begins) and how long after that the player was gone.
ExitFigures PlayerExitDelay(const std::string& player, const std::string& file, double duration,
                            const std::string& capture) {
  ExitFigures e;
  unlink(capture.c_str());
  Child child = Spawn({player, file}, {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + capture});
  if (child.pid < 0) return e;
  std::vector<std::pair<double, int64_t>> growth;
  int status = 0;
  double exit_time = -1;
  for (;;) {
    const pid_t done = waitpid(child.pid, &status, WNOHANG);
    const double now = Since(child.start);
    if (done == child.pid) {
      exit_time = now;
      break;
    }
    growth.emplace_back(now, FileSize(capture));
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  const std::vector<uint8_t> bytes = testdata::ReadFile(capture);
  const size_t frames = bytes.size() / 8;  // float stereo
  int64_t last = -1;
  for (size_t i = 0; i < frames; ++i) {
    float l, r;
    std::memcpy(&l, &bytes[8 * i], 4);
    std::memcpy(&r, &bytes[8 * i + 4], 4);
    if (std::fabs(l) > 1e-4f || std::fabs(r) > 1e-4f) last = static_cast<int64_t>(i);
  }
  if (last < 0) return e;
  // The block holding the last sample was written when the capture first held it; the
  // output plays a block from the moment it writes it, so the sample sounded that long
  // after the block's start as its place in the block says.
  const int64_t needed = (last + 1) * 8;
  int64_t before = 0;
  for (const auto& [t, size] : growth) {
    if (size >= needed) {
      const double into_block = static_cast<double>(last * 8 - before) / (8.0 * kCaptureRate);
      e.after_last_sample = exit_time - (t + std::max(0.0, into_block));
      break;
    }
    before = std::max<int64_t>(before, size);
  }
  e.overall_extra = exit_time - duration;
  return e;
}

// ---- the table ---------------------------------------------------------------------------


}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--child-load") == 0) {
    return ChildLoad(argv[2], static_cast<unsigned>(std::atoi(argv[3])));
  }
  std::string self = argv[0];
  if (self.find('/') == std::string::npos) self = "./" + self;
  const std::string here = self.substr(0, self.rfind('/'));
  std::string dir = here, player = here + "/../lumrix-player";
  int seconds = 300, rounds = 7;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--dir")) dir = argv[i + 1];
    if (!std::strcmp(argv[i], "--seconds")) seconds = std::max(10, std::atoi(argv[i + 1]));
    if (!std::strcmp(argv[i], "--rounds")) rounds = std::max(1, std::atoi(argv[i + 1]));
    if (!std::strcmp(argv[i], "--player")) player = argv[i + 1];
  }

  const auto made = Clock::now();
  const std::string long_file = MakeInput(dir, seconds, 2024);
  const std::string cpu_file = MakeInput(dir, 12, 7);
  const std::string exit_file = MakeInput(dir, 2, 9);
  if (long_file.empty() || cpu_file.empty() || exit_file.empty()) {
    std::fprintf(stderr, "load_bench: cannot make the inputs in %s\n", dir.c_str());
    return 2;
  }
  const std::string scratch = dir + "/lumrix_bench_scratch.txt";
  const std::string capture = dir + "/lumrix_bench_capture.raw";

  StartEngine();
  const unsigned threads = OggParallelThreads();
  const int64_t file_bytes = FileSize(long_file);
  const int64_t pcm_bytes = static_cast<int64_t>(seconds) * kRate * 2 * kChannels;
  double load_avg[3] = {0, 0, 0};
  getloadavg(load_avg, 3);
  std::printf("input: %d s of %d Hz stereo Ogg Vorbis, quality 5, %.1f MB (PCM %.1f MB); inputs ready in %.1f s\n",
              seconds, kRate, file_bytes / 1e6, pcm_bytes / 1e6, Since(made));
  std::printf("cores: %u (whole decode uses %u threads); load average %.2f %.2f %.2f; %d rounds, best of each\n\n",
              std::thread::hardware_concurrency(), threads, load_avg[0], load_avg[1], load_avg[2], rounds);

  // Peer decoders, timed as whole processes writing to /dev/null.
  struct Peer {
    const char* name;
    std::vector<std::string> argv;
    std::vector<double> times;
  };
  std::vector<Peer> peers;
  if (std::string p = Which("ffmpeg"); !p.empty()) {
    peers.push_back({"ffmpeg -threads 1", {p, "-nostdin", "-v", "quiet", "-threads", "1", "-i", long_file,
                                           "-f", "s16le", "-y", "/dev/null"}, {}});
  }
  if (std::string p = Which("oggdec"); !p.empty()) {
    peers.push_back({"oggdec", {p, "-Q", "-o", "/dev/null", long_file}, {}});
  }
  if (std::string p = Which("sox"); !p.empty()) {
    peers.push_back({"sox", {p, long_file, "-t", "raw", "/dev/null"}, {}});
  }

  std::vector<double> load, load_single, plain, plain_fresh, process;
  int64_t peak = -1;
  for (int round = 0; round < rounds; ++round) {  // interleaved, so drifts hit all alike
    // Loads run in fresh processes, as the player's one load does: memory that an earlier
    // load in the same process gave back would otherwise come already paged in.
    plain.push_back(TimePlain(long_file, false));
    const ChildFigures child = RunChildLoad(self, long_file, 0, scratch);
    if (child.seconds > 0) load.push_back(child.seconds);
    if (child.wall_seconds > 0) process.push_back(child.wall_seconds);
    peak = std::max(peak, child.peak_bytes);
    plain_fresh.push_back(TimePlain(long_file, true));
    const ChildFigures single = RunChildLoad(self, long_file, 1, scratch);
    if (single.seconds > 0) load_single.push_back(single.seconds);
    for (Peer& peer : peers) {
      const double t = TimeProcess(peer.argv);
      if (t > 0) peer.times.push_back(t);
    }
  }

  const MixerFigures mixer = RunMixerBench(here + "/mixer_bench", scratch);
  const RefillFigures refill = TimeRefill(long_file);
  std::vector<double> shares;
  std::vector<ExitFigures> exits;
  for (int i = 0; i < 2; ++i) shares.push_back(PlayerCpuShare(player, cpu_file, 3.0, 10.0, capture));
  for (int i = 0; i < 3; ++i) exits.push_back(PlayerExitDelay(player, exit_file, 2.0, capture));
  unlink(capture.c_str());
  unlink(scratch.c_str());

  std::printf("%-46s %13s %15s %8s %9s  %s\n", "figure", "measured", "reference", "ratio", "target",
              "result");
  const double best_plain = Best(plain);
  std::string load_name = "load, " + std::to_string(threads) + " threads / plain ov_read loop";
  Row(load_name.c_str(), Fmt("%.3f s", Best(load)), Fmt("%.3f s", best_plain),
      Ratio(Best(load), best_plain), 0.65, true);
  Row("load, 1 thread / plain ov_read loop", Fmt("%.3f s", Best(load_single)),
      Fmt("%.3f s", best_plain), Ratio(Best(load_single), best_plain), 1.05, true);
  Row("plain ov_read, fresh buffer / reused 4 KiB", Fmt("%.3f s", Best(plain_fresh)),
      Fmt("%.3f s", best_plain), Ratio(Best(plain_fresh), best_plain), 0, true);
  for (const Peer& peer : peers) {
    const std::string name = std::string("load process / ") + peer.name;
    const bool is_ffmpeg = std::strncmp(peer.name, "ffmpeg", 6) == 0;
    Row(name.c_str(), Fmt("%.3f s", Best(process)), Fmt("%.3f s", Best(peer.times)),
        Ratio(Best(process), Best(peer.times)), is_ffmpeg ? 0.999 : 0, true);
  }
  if (peers.empty()) std::printf("(no ffmpeg, oggdec or sox installed: run bench/run.sh)\n");
  const double allowed = static_cast<double>(file_bytes + 2 * pcm_bytes + (16 << 20));
  Row("peak memory of the load / file+2xPCM+16MiB", Fmt("%.1f MB", peak / 1e6),
      Fmt("%.1f MB", allowed / 1e6), Ratio(static_cast<double>(peak), allowed), 1.0, true);
  Row("mixer, 44.1 kHz stereo voices, one core / 256", Fmt("%.0f", mixer.voices), "256",
      Ratio(mixer.voices, 256.0), 1.0, false);
  Row("mixer, CPU of 256 voices / 25 % of a core", Fmt("%.1f %%", 100 * mixer.share), "25.0 %",
      Ratio(mixer.share, 0.25), 1.0, true);
  std::printf("%-46s %13s\n", "  (mixer cost per voice-frame)", Fmt("%.2f ns", mixer.ns).c_str());
  Row("refill of one 32 KiB half / its play time", Fmt("%.2f ms", 1e3 * refill.seconds),
      Fmt("%.1f ms", 1e3 * refill.play_seconds), Ratio(refill.seconds, refill.play_seconds), 1.0,
      true);
  const double share = Median(shares);
  Row("player CPU while playing / 1 % of a core", Fmt("%.3f %%", 100 * share), "1.000 %",
      Ratio(share, 0.01), 1.0, true);
  std::vector<double> after, extra;
  for (const ExitFigures& e : exits) {
    if (e.after_last_sample >= 0) after.push_back(e.after_last_sample);
    if (e.overall_extra >= 0) extra.push_back(e.overall_extra);
  }
  Row("player exit after the last sample / 150 ms", Fmt("%.0f ms", 1e3 * Median(after)), "150 ms",
      Ratio(Median(after), 0.150), 1.0, true);
  std::printf("%-46s %13s\n", "  (wall time beyond the 2 s sound, median)",
              Fmt("%.0f ms", 1e3 * Median(extra)).c_str());
  std::printf("\n%d of the rows with a target missed it\n", bench::misses);
  return 0;
}
