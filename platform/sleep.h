#pragma once
// Sleeping and the system timer period.
#include <cstdint>

void PlatformTimerPeriodBegin(uint32_t milliseconds);  // no-op on Linux
void PlatformTimerPeriodEnd(uint32_t milliseconds);    // no-op on Linux
void PlatformSleep(uint32_t milliseconds);             // 0 yields the time slice
