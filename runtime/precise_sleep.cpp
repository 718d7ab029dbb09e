// A sleep with the system timer period raised to 1 ms around it.
#include "runtime/precise_sleep.h"

#include "platform/sleep.h"

void SleepPrecise(uint32_t milliseconds) {
  PlatformTimerPeriodBegin(1);
  PlatformSleep(milliseconds);
  PlatformTimerPeriodEnd(1);
}
