/*
 * Counts entries under /proc/self/fd, with '.' and '..' included.
 */
#include "tests/support/descriptors.h"

#include <dirent.h>

int OpenDescriptorCount() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int count = 0;
  while (readdir(dir) != nullptr) ++count;
  closedir(dir);
  return count;
}
