// Sleeping on the monotonic clock. The timer period needs no raising here.
#include <sched.h>
#include <time.h>

#include <cerrno>
#include <cstdint>

#include "platform/sleep.h"

void PlatformTimerPeriodBegin(uint32_t milliseconds) { (void)milliseconds; }

void PlatformTimerPeriodEnd(uint32_t milliseconds) { (void)milliseconds; }

void PlatformSleep(uint32_t milliseconds) {
  if (milliseconds == 0) {
    sched_yield();
    return;
  }
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += static_cast<time_t>(milliseconds / 1000);
  deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  // An absolute deadline: a signal that interrupts the sleep does not lengthen it.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}
