// The figures a listener feels, side by side in one run, each as a ratio next to its target:
// how long a long Ogg Vorbis file takes to become a playable sound (against a plain
// libvorbisfile loop and against the common command-line decoders, timed as processes),
// the peak memory of that load, the mixer's cost (from mixer_bench), one refill of a
// streamed sound against its play time, and the player's CPU share and exit delay on a
// real-time-paced capture.
//
// Every timed figure is the median of its rounds (at least five, taken in turns with its
// peer), printed with its spread. The split load and the process rows are wall times
// (what a listener waits); the single-threaded load is the load process's CPU time against
// the plain loop's thread CPU time. A failed round fails its figure, and a row with a
// target whose figure failed is a MISS; the exit status is non-zero when any row missed.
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


double ProcessCpuNow() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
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
double TimeLoad(const std::string& path, unsigned threads, double* cpu = nullptr) {
  OggParallelSetThreads(threads);
  const double cpu_start = ProcessCpuNow();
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
  if (cpu) *cpu = ProcessCpuNow() - cpu_start;
  SoundFree(0);
  OggParallelSetThreads(0);
  return loaded != 0 ? t : -1.0;
}

// A plain ov_read loop over the file, 4096-byte pieces, into the same 4 KiB over and over
// or into one fresh buffer of the whole size.
double TimePlain(const std::string& path, bool fresh, double* cpu = nullptr) {
  const double cpu_start = ThreadCpu();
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
  if (cpu) *cpu = ThreadCpu() - cpu_start;
  std::free(whole);
  return done > 0 ? t : -1.0;
}

int ChildLoad(const char* path, unsigned threads) {
  StartEngine();
  const int64_t before = PeakResident();
  double cpu = 0;
  const double t = TimeLoad(path, threads, &cpu);
  const int64_t after = PeakResident();
  std::printf("%.6f %.6f %lld\n", t, cpu, static_cast<long long>(after - before));
  return t < 0 ? 1 : 0;
}

struct ChildFigures {
  double seconds = -1.0;       // the load itself, inside the child
  double cpu_seconds = -1.0;   // the processor time of the child's threads over the load
  double wall_seconds = -1.0;  // the whole child process, start to exit
  int64_t peak_bytes = -1;
};

ChildFigures RunChildLoad(const std::string& self, const std::string& path, unsigned threads,
                          const std::string& out) {
  ChildFigures f;
  const double wall = Wait(Spawn({self, "--child-load", path, std::to_string(threads)}, {}, out.c_str()));
  FILE* in = std::fopen(out.c_str(), "r");
  if (!in) return f;
  double inner = 0, cpu = 0;
  long long peak = 0;
  if (wall > 0 && std::fscanf(in, "%lf %lf %lld", &inner, &cpu, &peak) == 3) {
    f.seconds = inner;
    f.cpu_seconds = cpu;
    f.wall_seconds = wall;
    f.peak_bytes = peak;
  }
  std::fclose(in);
  return f;
}

// ---- the mixer, from mixer_bench ---------------------------------------------------------

struct MixerFigures {
  double ns = kFailed, voices = kFailed, share = kFailed;
};

MixerFigures RunMixerBench(const std::string& program, const std::string& out) {
  MixerFigures m;
  if (Wait(Spawn({program, "--converted-stereo-only"}, {}, out.c_str())) < 0) return m;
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
  Rounds seconds;  // one refill each, the working thread's CPU time
  double play_seconds = -1;
};

RefillFigures TimeRefill(const std::string& path) {
  RefillFigures r;
  const intptr_t loaded = SoundLoadFile(1, path.c_str(), LOAD_STREAM);
  if (loaded == 0) return r;
  SoundSlot* slot = reinterpret_cast<SoundSlot*>(loaded);
  const uint32_t half = slot->stream_buffer_bytes / 2;
  for (int i = 0; i < 400; ++i) {  // 74 s of the file
    const double start = ThreadCpu();
    if (StreamRefill(slot, (i & 1) ? half : 0) == 0) break;
    r.seconds.Add(ThreadCpu() - start);
  }
  SoundFree(1);
  if (r.seconds.values.size() < static_cast<size_t>(kMinRounds)) r.seconds.Add(kFailed);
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
  if (Wait(child) < 0 || cpu0 < 0 || cpu1 < 0 || cpu1 <= cpu0) return -1.0;
  return (cpu1 - cpu0) / (t1 - t0);
}

// The rate the player's output asks for; the disk output takes it as it is.
constexpr double kCaptureRate = 48000.0;
// Frames by which the capture's audible span may differ from the file's: the conversion
// to the capture's rate moves where a sample crosses the audibility threshold by a frame
// or two.
constexpr int64_t kSpanSlack = 3;

struct ExitFigures {
  double after_last_sample = kFailed;  // exit time minus the time the sound's last frame was heard
  double overall_extra = kFailed;      // wall time minus the sound's duration
  std::string fault;                   // why the round failed, when it did
};

// The file's own audible span: its first and last frames with an audible sample (16-bit
// magnitude above 32, as the capture's 1e-3), at the file's rate, and the level of its
// last 10 ms.
struct SourceSpan {
  int64_t first = -1, last = -1;
  double rate = 0;
  double tail_rms = 0;
};

SourceSpan FileSpan(const std::string& path) {
  SourceSpan span;
  OggVorbis_File vf;
  if (ov_fopen(path.c_str(), &vf) < 0) return span;
  const int channels = ov_info(&vf, -1)->channels;
  span.rate = static_cast<double>(ov_info(&vf, -1)->rate);
  std::vector<int16_t> pcm;
  std::vector<char> piece(4096);
  int bitstream = 0;
  for (;;) {
    const long got = ov_read(&vf, piece.data(), static_cast<int>(piece.size()), 0, 2, 1, &bitstream);
    if (got <= 0) break;
    const size_t at = pcm.size();
    pcm.resize(at + static_cast<size_t>(got) / 2);
    std::memcpy(&pcm[at], piece.data(), static_cast<size_t>(got));
  }
  ov_clear(&vf);
  const int64_t frames = static_cast<int64_t>(pcm.size()) / channels;
  for (int64_t i = 0; i < frames; ++i) {
    for (int c = 0; c < channels; ++c) {
      if (std::abs(pcm[static_cast<size_t>(i * channels + c)]) > 32) {
        if (span.first < 0) span.first = i;
        span.last = i;
      }
    }
  }
  const int64_t tail = static_cast<int64_t>(0.010 * span.rate);
  double sum = 0;
  for (int64_t i = std::max<int64_t>(0, span.last + 1 - tail); i <= span.last; ++i) {
    const double v = pcm[static_cast<size_t>(i * channels)] / 32768.0;
    sum += v * v;
  }
  span.tail_rms = span.last >= 0 ? std::sqrt(sum / static_cast<double>(tail)) : 0;
  return span;
}

// Runs the player on a short file, watching the capture grow. Where the sound's last frame
// lies in the capture comes from the file's own data: the capture's first audible frame
// plus the file's audible span at the capture's rate. The round fails when the capture
// lacks a frame of the sound (its audible span is shorter or longer than the file's, it
// ends before the last frame, or its last 10 ms are not the file's level) or when the
// player left before that frame was heard. The disk output writes each block as its
// real-time slot begins, so the frame is heard when the capture first held it, plus its
// place in that block.
ExitFigures PlayerExitDelay(const std::string& player, const std::string& file, double duration,
                            const SourceSpan& source, const std::string& capture) {
  ExitFigures e;
  unlink(capture.c_str());
  Child child = Spawn({player, file}, {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + capture});
  if (child.pid < 0) {
    e.fault = "the player did not start";
    return e;
  }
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
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    e.fault = "the player failed";
    return e;
  }
  std::vector<uint8_t> bytes = testdata::ReadFile(capture);
  if (Broken("exit")) {
    // A player that cut off its ending: the capture loses the sound's last 10 ms.
    size_t end = bytes.size() / 8;
    float v = 0;
    while (end > 0 && (std::memcpy(&v, &bytes[8 * (end - 1)], 4), std::fabs(v) <= 1e-3f)) --end;
    bytes.resize(8 * (end > 480 ? end - 480 : 0));
  }
  const int64_t frames = static_cast<int64_t>(bytes.size() / 8);  // float stereo
  auto sample = [&](int64_t i) {
    float l;
    std::memcpy(&l, &bytes[static_cast<size_t>(8 * i)], 4);
    return l;
  };
  int64_t first = -1, last = -1;
  for (int64_t i = 0; i < frames; ++i) {
    float l, r;
    std::memcpy(&l, &bytes[static_cast<size_t>(8 * i)], 4);
    std::memcpy(&r, &bytes[static_cast<size_t>(8 * i + 4)], 4);
    if (std::fabs(l) > 1e-3f || std::fabs(r) > 1e-3f) {
      if (first < 0) first = i;
      last = i;
    }
  }
  if (first < 0 || source.last < 0) {
    e.fault = "no sound in the capture";
    return e;
  }
  const double scale = kCaptureRate / source.rate;
  const int64_t expected_last =
      first + static_cast<int64_t>(std::llround(static_cast<double>(source.last - source.first) * scale));
  const int64_t tail = static_cast<int64_t>(0.010 * kCaptureRate);
  double sum = 0;
  for (int64_t i = std::max<int64_t>(0, expected_last + 1 - tail); i <= expected_last && i < frames; ++i) {
    sum += static_cast<double>(sample(i)) * sample(i);
  }
  const double tail_rms = std::sqrt(sum / static_cast<double>(tail));
  if (std::getenv("LOAD_BENCH_VERBOSE")) {
    std::printf("  [capture: %lld frames, audible %lld..%lld, the file's last frame expected at %lld; "
                "tail %.4f, the file's %.4f]\n",
                static_cast<long long>(frames), static_cast<long long>(first), static_cast<long long>(last),
                static_cast<long long>(expected_last), tail_rms, source.tail_rms);
  }
  if (expected_last >= frames) {
    e.fault = "the capture ends " + std::to_string(expected_last + 1 - frames) + " frames before the sound's end";
    return e;
  }
  if (std::llabs(last - expected_last) > kSpanSlack) {
    e.fault = "the capture's audible span differs from the file's by " +
              std::to_string(last - expected_last) + " frames";
    return e;
  }
  if (!(tail_rms > 0.5 * source.tail_rms && tail_rms < 2.0 * source.tail_rms)) {
    e.fault = "the capture's last 10 ms are not the file's";
    return e;
  }
  // The block holding the last frame was written when the capture first held it; the
  // output plays a block from the moment it writes it, so the frame sounded that long
  // after the block's start as its place in the block says.
  const int64_t needed = (expected_last + 1) * 8;
  int64_t before = 0;
  for (const auto& [t, size] : growth) {
    if (size >= needed) {
      const double into_block = static_cast<double>(expected_last * 8 - before) / (8.0 * kCaptureRate);
      e.after_last_sample = exit_time - (t + std::max(0.0, into_block));
      break;
    }
    before = std::max<int64_t>(before, size);
  }
  if (!(e.after_last_sample >= 0)) {
    e.fault = "the player left before the sound's last frame was heard";
    e.after_last_sample = kFailed;
    return e;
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
    if (!std::strcmp(argv[i], "--rounds")) rounds = std::max(kMinRounds, std::atoi(argv[i + 1]));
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
  std::printf("cores: %u (whole decode uses %u threads); load average %.2f %.2f %.2f; %d rounds, median of each\n\n",
              std::thread::hardware_concurrency(), threads, load_avg[0], load_avg[1], load_avg[2], rounds);

  // Peer decoders, timed as whole processes writing to /dev/null.
  struct Peer {
    const char* name;
    std::vector<std::string> argv;
    Rounds times;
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

  Rounds load, load_single_cpu, plain, plain_cpu, plain_fresh, process;
  int64_t peak = -1;
  bool peak_failed = false;
  for (int round = 0; round < rounds; ++round) {  // interleaved, so drifts hit all alike
    // Loads run in fresh processes, as the player's one load does: memory that an earlier
    // load in the same process gave back would otherwise come already paged in.
    double cpu = 0;
    plain.Add(TimePlain(long_file, false, &cpu));
    plain_cpu.Add(cpu);
    const ChildFigures child = RunChildLoad(self, long_file, 0, scratch);
    load.Add(child.seconds);
    process.Add(child.wall_seconds);
    if (child.peak_bytes < 0) peak_failed = true;
    peak = std::max(peak, child.peak_bytes);
    plain_fresh.Add(TimePlain(long_file, true));
    const ChildFigures single = RunChildLoad(self, long_file, 1, scratch);
    load_single_cpu.Add(single.cpu_seconds);
    for (Peer& peer : peers) peer.times.Add(TimeProcess(peer.argv));
  }

  Rounds mixer_voices, mixer_share;
  double mixer_ns = kFailed;
  for (int round = 0; round < kMinRounds; ++round) {
    const MixerFigures mixer = RunMixerBench(here + "/mixer_bench", scratch);
    mixer_voices.Add(mixer.voices);
    mixer_share.Add(mixer.share);
    if (round == 0 || !(mixer.ns >= mixer_ns)) mixer_ns = mixer.ns;
  }
  const RefillFigures refill = TimeRefill(long_file);
  Rounds shares, after, extra;
  for (int i = 0; i < kMinRounds; ++i) shares.Add(PlayerCpuShare(player, cpu_file, 3.0, 10.0, capture));
  const SourceSpan exit_span = FileSpan(exit_file);
  for (int i = 0; i < kMinRounds; ++i) {
    const ExitFigures e = PlayerExitDelay(player, exit_file, 2.0, exit_span, capture);
    if (!e.fault.empty()) std::printf("player exit, round %d: %s\n", i + 1, e.fault.c_str());
    after.Add(e.after_last_sample);
    extra.Add(e.overall_extra);
  }
  unlink(capture.c_str());
  unlink(scratch.c_str());

  Heading();
  std::string load_name = "load, " + std::to_string(threads) + " threads / plain ov_read loop";
  Row(load_name, FmtRounds("%.3f s", load), FmtRounds("%.3f s", plain), Ratio(load, plain), 0.65, true);
  Row("load, 1 thread / plain ov_read loop (CPU)", FmtRounds("%.3f s", load_single_cpu),
      FmtRounds("%.3f s", plain_cpu), Ratio(load_single_cpu, plain_cpu), 1.05, true);
  Row("plain ov_read, fresh buffer / reused 4 KiB", FmtRounds("%.3f s", plain_fresh),
      FmtRounds("%.3f s", plain), Ratio(plain_fresh, plain), 0, true);
  for (const Peer& peer : peers) {
    const std::string name = std::string("load process / ") + peer.name;
    const bool is_ffmpeg = std::strncmp(peer.name, "ffmpeg", 6) == 0;
    Row(name, FmtRounds("%.3f s", process), FmtRounds("%.3f s", peer.times),
        Ratio(process, peer.times), is_ffmpeg ? 0.999 : 0, true);
  }
  if (peers.empty()) std::printf("(no ffmpeg, oggdec or sox installed: run bench/run.sh)\n");
  const double allowed = static_cast<double>(file_bytes + 2 * pcm_bytes + (16 << 20));
  const double peak_figure = peak_failed ? kFailed : static_cast<double>(peak);
  Row("peak memory of the load / file+2xPCM+16MiB", Fmt("%.1f MB", peak_figure / 1e6),
      Fmt("%.1f MB", allowed / 1e6), Ratio(peak_figure, allowed), 1.0, true);
  Row("mixer, 44.1k voices sharing a conversion / 256", FmtRounds("%.0f", mixer_voices), "256",
      Ratio(mixer_voices, 256.0), 1.0, false);
  Row("mixer, CPU of those 256 voices / 25 % of a core", FmtRounds("%.1f %%", mixer_share, 100), "25.0 %",
      Ratio(mixer_share, 0.25), 1.0, true);
  std::printf("%-50s %17s\n", "  (mixer cost per voice-frame, best round)", Fmt("%.2f ns", mixer_ns).c_str());
  Row("refill of one 32 KiB half / its play time", FmtRounds("%.2f ms", refill.seconds, 1e3),
      Fmt("%.1f ms", 1e3 * refill.play_seconds), Ratio(refill.seconds, refill.play_seconds), 1.0,
      true);
  Row("player CPU while playing / 0.5 % of a core", FmtRounds("%.3f %%", shares, 100), "0.500 %",
      Ratio(shares, 0.005), 1.0, true);
  Row("player exit after the last sample / 150 ms", FmtRounds("%.0f ms", after, 1e3), "150 ms",
      Ratio(after, 0.150), 1.0, true);
  std::printf("%-50s %17s\n", "  (wall time beyond the 2 s sound)", FmtRounds("%.0f ms", extra, 1e3).c_str());
  return Finish("load_bench");
}
