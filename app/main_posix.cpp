// The process entry on POSIX systems; a Windows build has its own entry beside this one.
#if !defined(_WIN32)

#include <cstdio>

#include "app/player_main.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  // The player writes nothing to the console, and neither may the libraries it loads:
  // SDL's ALSA driver, for one, reports a device that vanished during playback with a
  // line on stderr. The C library's stderr stream goes nowhere; writes straight to
  // descriptor 2 (a sanitizer's report) still arrive.
  if (std::FILE* nowhere = std::fopen("/dev/null", "w")) stderr = nowhere;
  PlatformProcessStart(argc, argv);
  PlayerMain();
}

#endif
