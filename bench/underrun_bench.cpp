// Underruns under load: 64 looping voices of mixed rates (8 to 96 kHz) played through the
// engine's C API into a PulseAudio server of this run's own, on a null sink, while four
// busy processes run at a higher priority than this one on the machine's cores and a
// thread of this process loads and frees a sound every 10 ms. The count is the server's:
// each underrun of the player's stream is a line of its debug log ("Implicit underrun
// of"), counted from when every voice plays to just before the engine shuts down.
// The target is none. A server that does not start, an engine that finds no output, or a
// busy process that cannot be given its priority fails the measurement.
//
//   underrun_bench [--seconds N]   (60 by default)
// LUMRIX_BENCH_KEEP_LOG=1 keeps the server's log (with times) for a look at each underrun;
// LUMRIX_BENCH_BREAK=underrun makes the measurement fail on purpose.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_process.h"
#include "bench/bench_table.h"
#include "lumrix/lumrix.h"
#include "tools/testdata/testdata.h"

namespace {

constexpr int kVoices = 64;
constexpr int kBusy = 4;
constexpr int kBusyNice = -5;  // higher priority than the player's 0
constexpr uint32_t kRates[] = {8000, 11025, 22050, 32000, 44100, 48000, 96000};
constexpr int kSounds = sizeof(kRates) / sizeof(kRates[0]);

void Stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 200; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// A busy process at kBusyNice; -1 when it could not be given that priority.
pid_t StartBusy() {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    const char ok = setpriority(PRIO_PROCESS, 0, kBusyNice) == 0 ? 1 : 0;
    if (write(ready[1], &ok, 1) != 1) _exit(1);
    close(ready[1]);
    volatile uint64_t spin = 0;
    for (;;) spin = spin + 1;
  }
  close(ready[1]);
  char ok = 0;
  if (pid < 0 || read(ready[0], &ok, 1) != 1 || ok != 1) {
    close(ready[0]);
    if (pid > 0) Stop(pid);
    return -1;
  }
  close(ready[0]);
  return pid;
}

// Lines of the log at `path`, from byte `from` on, that hold `text`.
int CountLines(const std::string& path, size_t from, size_t to, const char* text) {
  const std::vector<uint8_t> bytes = testdata::ReadFile(path);
  if (to > bytes.size()) to = bytes.size();
  int count = 0;
  const std::string log(bytes.begin() + static_cast<std::ptrdiff_t>(std::min(from, to)),
                        bytes.begin() + static_cast<std::ptrdiff_t>(to));
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
  return count;
}

// Plays the workload for `seconds`; the underruns the server logged, or -1.
double Measure(int seconds, const std::string& dir, std::string* why) {
  const std::string log = dir + "/server.log", config = dir + "/server.pa";
  const std::string runtime = dir + "/run";
  mkdir(runtime.c_str(), 0700);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  setenv("HOME", dir.c_str(), 1);
  unsetenv("PULSE_SERVER");
  const std::string pa =
      "load-module module-native-protocol-unix auth-anonymous=1\n"
      "load-module module-null-sink sink_name=bench format=float32le rate=48000 channels=2\n"
      "set-default-sink bench\n";
  if (!testdata::WriteFile(config, std::vector<uint8_t>(pa.begin(), pa.end()))) {
    *why = "cannot write the server's configuration";
    return -1;
  }
  const pid_t server = bench::Spawn({bench::Which("pulseaudio"), "-n", "-F", config,
                                     "--daemonize=no", "--exit-idle-time=-1",
                                     "--use-pid-file=no", "--log-target=file:" + log,
                                     "--log-time=yes", "-vvvv"})
                           .pid;
  bool up = false;
  for (int i = 0; i < 250 && !up; ++i) {
    up = std::system("pactl list short sinks 2>/dev/null | grep -q bench") == 0;
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!up || bench::Broken("underrun")) {
    Stop(server);
    *why = "the PulseAudio server did not start";
    return -1;
  }
  setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
  double result = -1;
  std::vector<pid_t> busy;
  if (lumrix_init() != 1) {
    *why = std::string("the engine found no output: ") + lumrix_error_string(lumrix_last_error());
  } else {
    std::vector<std::vector<uint8_t>> images;
    bool loaded = true;
    for (int i = 0; i < kSounds; ++i) {
      const uint32_t rate = kRates[i];
      images.push_back(testdata::MakeWave16(testdata::MusicLike(2, rate, rate, 11 + i), 2, rate));
      loaded = loaded && lumrix_load_memory(i, images[i].data(), images[i].size(), 0) == 1;
    }
    for (int v = 0; v < kVoices && loaded; ++v) {
      lumrix_set_volume(v % kSounds, 5);
      const uint32_t flags = LUMRIX_PLAY_LOOP | (v < kSounds ? 0u : LUMRIX_PLAY_INSTANCE);
      loaded = lumrix_play(v % kSounds, flags) == 1;
    }
    for (int b = 0; b < kBusy && loaded; ++b) {
      const pid_t pid = StartBusy();
      if (pid < 0) {
        *why = "a busy process could not be given a higher priority (run as root)";
        loaded = false;
      } else {
        busy.push_back(pid);
      }
    }
    if (!loaded && why->empty()) *why = "the voices did not load and play";
    if (loaded) {
      std::atomic<bool> stop{false};
      std::thread churn([&] {
        for (int turn = 0; !stop.load(); ++turn) {
          if (turn % 2 == 0) {
            lumrix_load_memory(100, images[turn / 2 % kSounds].data(),
                               images[turn / 2 % kSounds].size(), 0);
          } else {
            lumrix_free(100);
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the stream settles
      const size_t from = static_cast<size_t>(std::max<int64_t>(0, bench::FileSize(log)));
      std::this_thread::sleep_for(std::chrono::seconds(seconds));
      const size_t to = static_cast<size_t>(std::max<int64_t>(0, bench::FileSize(log)));
      stop.store(true);
      churn.join();
      result = CountLines(log, from, to, "Implicit underrun of");
    }
  }
  for (pid_t pid : busy) Stop(pid);
  lumrix_shutdown();
  Stop(server);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 60;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::max(1, std::atoi(argv[i + 1]));
  }
  char pattern[] = "/tmp/lumrix-underrun-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::string dir = pattern;
  std::string why;
  const double underruns = Measure(seconds, dir, &why);
  bench::Heading();
  bench::ZeroRow("underruns, " + std::to_string(kVoices) + " voices under load, " +
                     std::to_string(seconds) + " s",
                 underruns, "none");
  std::printf("  (%d looping voices at 8 to 96 kHz through PulseAudio's null sink, counted in "
              "its log; %d busy processes at nice %d on %u cores; a sound loaded or freed "
              "every 10 ms)\n",
              kVoices, kBusy, kBusyNice, std::thread::hardware_concurrency());
  if (underruns < 0) std::printf("  (failed: %s)\n", why.c_str());
  if (std::getenv("LUMRIX_BENCH_KEEP_LOG")) {
    std::printf("  (the server's log is kept: %s/server.log)\n", dir.c_str());
  } else {
    std::system(("rm -rf '" + dir + "'").c_str());
  }
  return bench::Finish("underrun_bench");
}
