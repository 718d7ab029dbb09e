// Whole-file reading: open, size and read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/file.h"

namespace {

// The handle is the descriptor plus one, so that a valid descriptor 0 is not null.
int DescriptorOf(FileHandle file) { return static_cast<int>(reinterpret_cast<intptr_t>(file) - 1); }

}  // namespace

FileHandle PlatformFileOpenRead(const char* path) {
  if (path == nullptr) return nullptr;
  int descriptor;
  do {
    // Without O_NONBLOCK, opening a FIFO waits for a writer, possibly forever; a file that
    // is not a regular one is refused later by its size anyway.
    descriptor = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) return nullptr;
  // Reads block as usual once the file is open.
  const int flags = fcntl(descriptor, F_GETFL);
  if (flags >= 0) fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK);
  return reinterpret_cast<FileHandle>(static_cast<intptr_t>(descriptor) + 1);
}

int64_t PlatformFileSize(FileHandle file) {
  if (file == nullptr) return -1;
  struct stat status;
  if (fstat(DescriptorOf(file), &status) != 0) return -1;
  if (!S_ISREG(status.st_mode)) return -1;
  return static_cast<int64_t>(status.st_size);
}

bool PlatformFileRead(FileHandle file, void* destination, uint32_t bytes, uint32_t* read_count) {
  uint32_t done = 0;
  bool ok = file != nullptr && (destination != nullptr || bytes == 0);
  // read() may return less than asked for; keep asking until the count, the end or an error.
  while (ok && done < bytes) {
    const ssize_t got = read(DescriptorOf(file), static_cast<unsigned char*>(destination) + done,
                             bytes - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      ok = false;
    } else if (got == 0) {
      break;
    } else {
      done += static_cast<uint32_t>(got);
    }
  }
  if (read_count != nullptr) *read_count = done;
  return ok;
}

void PlatformFileClose(FileHandle file) {
  if (file != nullptr) close(DescriptorOf(file));
}
