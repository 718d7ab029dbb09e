/*
 * Preloaded into 32-bit Wine when it runs under qemu-i386 user emulation (tools/wine32.sh
 * builds it for i386 and sets LD_PRELOAD). It mends two places where Debian 12's
 * qemu-i386 (7.2) differs from the kernel, each enough to stop Wine:
 *
 * 1. MAP_FIXED_NOREPLACE is taken as a plain hint: when the range is in use, qemu maps
 *    elsewhere instead of failing with EEXIST. Wine reserves its address space with such
 *    calls and keeps what lands above its limit, so the space fills with stray
 *    reservations and every start of a 32-bit process spends minutes (over 4 minutes
 *    measured) in tens of thousands of failing mmap calls, or ends with "failed to map
 *    the shared user data". Here a mapping that did not land where it was asked is
 *    undone and the call fails with EEXIST, as the kernel does.
 * 2. The signal context of a guest page fault carries the trap number -1 where the
 *    kernel gives 14. Wine decides from the trap number what a SIGSEGV was, so each page
 *    fault it should resolve itself (stack growth, write watches, guard pages) became an
 *    "illegal instruction". The SIGSEGV handler Wine installs is called with the trap
 *    number mended: 14 (page fault) for faults on memory, 13 (protection fault) else.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <signal.h>
#include <stddef.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <ucontext.h>

#ifndef MAP_FIXED_NOREPLACE
#define MAP_FIXED_NOREPLACE 0x100000
#endif

typedef void *(*mmap64_fn)(void *, size_t, int, int, int, off64_t);
typedef int (*sigaction_fn)(int, const struct sigaction *, struct sigaction *);
typedef void (*handler_fn)(int, siginfo_t *, void *);

static void *map(void *addr, size_t length, int prot, int flags, int fd, off64_t offset) {
  static mmap64_fn next;
  if (!next) next = (mmap64_fn)dlsym(RTLD_NEXT, "mmap64");
  if (!(flags & MAP_FIXED_NOREPLACE)) return next(addr, length, prot, flags, fd, offset);
  void *got = next(addr, length, prot, flags & ~MAP_FIXED_NOREPLACE, fd, offset);
  if (got == MAP_FAILED || got == addr) return got;
  munmap(got, length);
  errno = EEXIST;
  return MAP_FAILED;
}

void *mmap(void *addr, size_t length, int prot, int flags, int fd, off_t offset) {
  return map(addr, length, prot, flags, fd, offset);
}

void *mmap64(void *addr, size_t length, int prot, int flags, int fd, off64_t offset) {
  return map(addr, length, prot, flags, fd, offset);
}

static handler_fn wine_segv_handler;

static void segv_handler(int sig, siginfo_t *info, void *context) {
  ucontext_t *uc = context;
  if ((int)uc->uc_mcontext.gregs[REG_TRAPNO] == -1) {
    uc->uc_mcontext.gregs[REG_TRAPNO] =
        (info->si_code == SEGV_MAPERR || info->si_code == SEGV_ACCERR) ? 14 : 13;
  }
  wine_segv_handler(sig, info, context);
}

int sigaction(int sig, const struct sigaction *act, struct sigaction *old) {
  static sigaction_fn next;
  if (!next) next = (sigaction_fn)dlsym(RTLD_NEXT, "sigaction");
  handler_fn previous = wine_segv_handler;
  int rc;
  if (sig == SIGSEGV && act && (act->sa_flags & SA_SIGINFO)) {
    struct sigaction ours = *act;
    ours.sa_sigaction = segv_handler;
    wine_segv_handler = act->sa_sigaction;
    rc = next(sig, &ours, old);
    if (rc != 0) wine_segv_handler = previous;
  } else {
    rc = next(sig, act, old);
  }
  if (rc == 0 && old && sig == SIGSEGV && (old->sa_flags & SA_SIGINFO) &&
      old->sa_sigaction == segv_handler) {
    old->sa_sigaction = previous;
  }
  return rc;
}
