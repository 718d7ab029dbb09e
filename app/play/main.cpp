// lumrix-play: a terminal player made on the engine's C API alone.
#include <lumrix/lumrix.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "options.h"
#include "playlist.h"
#include "session.h"
#include "status_line.h"
#include "terminal.h"

namespace {

// One line per sound output, its name after "* " for the default and "  " for the others.
int ListDevices() {
  // A negative count is the engine's failure and its last error says why; zero outputs prints
  // nothing and still exits 0.
  const int count = lumrix_output_count();
  if (count < 0) {
    std::fprintf(stderr, "lumrix-play: cannot list the sound outputs: %s\n",
                 lumrix_error_string(lumrix_last_error()));
    return 1;
  }
  for (int i = 0; i < count; ++i) {
    // The first call, with no buffer, gives the name's length; the buffer gets one byte more for
    // the terminating null, and a second call that reports another length counts as a failure.
    const int length = lumrix_output_name(i, nullptr, 0);
    if (length < 0) return 1;
    std::vector<char> name(static_cast<size_t>(length) + 1);
    if (lumrix_output_name(i, name.data(), name.size()) != length) return 1;
    std::printf("%s %s\n", lumrix_output_is_default(i) == 1 ? "*" : " ", name.data());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  play::Options options;
  const std::string problem = play::ParseOptions(argc, argv, options);
  if (!problem.empty()) {
    std::fprintf(stderr, "lumrix-play: %s\nTry 'lumrix-play --help'.\n", problem.c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(play::UsageText().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    const int engine = lumrix_version();
    // The engine's version is read as major * 10000 + minor * 100 + patch: 10203 prints as 1.2.3.
    std::printf("lumrix-play %d.%d.%d (engine %d.%d.%d)\n", LUMRIX_VERSION_MAJOR,
                LUMRIX_VERSION_MINOR, LUMRIX_VERSION_PATCH, engine / 10000, engine / 100 % 100,
                engine % 100);
    return 0;
  }
  if (options.list_devices) return ListDevices();

  // The status line and the hidden cursor are only for standard output on a terminal, and only
  // when --quiet is not given.
  const bool on_terminal = isatty(STDOUT_FILENO) == 1;
  play::Playlist playlist(options.files, options.loop);
  play::StatusLine status(on_terminal && !options.quiet);
  size_t started = 0;
  int signalled = 0;
  {
    play::Terminal terminal(on_terminal && !options.quiet);
    if (lumrix_init_output(options.has_device ? options.device.c_str() : nullptr) != 1) {
      // The error is taken first, and the terminal restored before printing, so the message names
      // the failed init and lands on a terminal in its usual mode.
      const int error = lumrix_last_error();
      lumrix_shutdown();
      terminal.Restore();
      if (options.has_device) {
        std::fprintf(stderr, "lumrix-play: sound output '%s': %s\n", options.device.c_str(),
                     lumrix_error_string(error));
      } else {
        std::fprintf(stderr, "lumrix-play: cannot play: %s\n", lumrix_error_string(error));
      }
      return 1;
    }
    play::Session session(options, playlist, status, terminal);
    started = session.Run();
    lumrix_shutdown();
    terminal.Restore();
    signalled = play::Terminal::Signalled();
  }
  if (signalled != 0) {
    // Ended from outside: end as the signal would have ended the player.
    signal(signalled, SIG_DFL);
    raise(signalled);
    return 128 + signalled;
  }
  // Without a terminal there was no status line, so a one-line summary takes its place.
  if (!on_terminal && !options.quiet) {
    std::printf("played %zu of %zu files\n", started, playlist.size());
  }
  return playlist.failed() == 0 ? 0 : 1;
}
