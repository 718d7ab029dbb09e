// Copies a capture arriving on stdin (from parec, pw-record or an ALSA "file" pipe) into a
// file and logs when each piece arrived, so a step can tell when a given sample reached
// the capturing end. Each line of the log is "<bytes so far> <wall clock in ns>"
// (CLOCK_REALTIME, the clock `date +%s%N` reads). Ends at the end of its input.
// With BYTES_PER_SECOND it also stands in for a sound card: it takes the input no faster
// than that rate, through a pipe shrunk to one page, so a writer into the pipe (ALSA's
// "file" plugin) is held to real time the way a device would hold it.
// Usage: capture_clock OUT.raw TIMES.log [BYTES_PER_SECOND]
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

int64_t WallNs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: %s OUT.raw TIMES.log [BYTES_PER_SECOND]\n", argv[0]);
    return 2;
  }
  std::FILE* out = std::fopen(argv[1], "wb");
  std::FILE* log = std::fopen(argv[2], "w");
  if (!out || !log) {
    std::fprintf(stderr, "%s: cannot write %s or %s\n", argv[0], argv[1], argv[2]);
    return 1;
  }
  const long long rate = argc == 4 ? std::atoll(argv[3]) : 0;
  constexpr size_t kPacedPiece = 4096;
  if (rate > 0) fcntl(0, F_SETPIPE_SZ, static_cast<int>(kPacedPiece));
  static unsigned char block[1 << 16];
  uint64_t total = 0;
  int64_t first_ns = 0;
  for (;;) {
    size_t want = sizeof block;
    if (rate > 0) {
      // Once data flows, no more than the rate allows since the first piece.
      want = kPacedPiece;
      if (first_ns != 0) {
        const int64_t due_ns =
            first_ns + static_cast<int64_t>((total + kPacedPiece) * 1000000000ull /
                                            static_cast<uint64_t>(rate));
        const int64_t wait_ns = due_ns - WallNs();
        if (wait_ns > 0) {
          const timespec pause{static_cast<time_t>(wait_ns / 1000000000),
                               static_cast<long>(wait_ns % 1000000000)};
          nanosleep(&pause, nullptr);
        }
      }
    }
    const ssize_t got = read(0, block, want);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    const int64_t now = WallNs();
    if (first_ns == 0) first_ns = now;
    if (std::fwrite(block, 1, static_cast<size_t>(got), out) != static_cast<size_t>(got)) return 1;
    total += static_cast<uint64_t>(got);
    std::fprintf(log, "%llu %lld\n", static_cast<unsigned long long>(total),
                 static_cast<long long>(now));
  }
  std::fflush(log);
  return std::fclose(out) == 0 && std::fclose(log) == 0 ? 0 : 1;
}
