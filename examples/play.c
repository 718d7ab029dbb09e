/* Plays one sound file to its end through the Lumrix engine's C API.
 * Usage: play FILE */
#include <lumrix/lumrix.h>
#include <stdio.h>
#include <time.h>

int main(int argc, char **argv) {
  if (argc < 2) return fprintf(stderr, "usage: %s FILE\n", argv[0]), 2;
  if (!lumrix_init()) return fprintf(stderr, "%s\n", lumrix_error_string(lumrix_last_error())), 1;
  if (!lumrix_load_file(0, argv[1], 0) || !lumrix_play(0, 0)) {
    fprintf(stderr, "cannot play %s: %s\n", argv[1], lumrix_error_string(lumrix_last_error()));
    lumrix_shutdown();
    return 1;
  }
  struct timespec poll = {0, 10 * 1000 * 1000};
  while (lumrix_is_playing(0)) nanosleep(&poll, NULL);
  lumrix_shutdown();
  return 0;
}
