// The process entry on POSIX systems; a Windows build has its own entry beside this one.
#if !defined(_WIN32)

#include "app/player_main.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  PlatformProcessStart(argc, argv);
  PlayerMain();
}

#endif
