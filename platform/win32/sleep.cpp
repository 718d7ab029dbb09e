// Sleeping, with the multimedia timer period around it when the caller asks.
#include "platform/sleep.h"

#include <windows.h>
#include <mmsystem.h>

void PlatformTimerPeriodBegin(uint32_t milliseconds) { timeBeginPeriod(milliseconds); }

void PlatformTimerPeriodEnd(uint32_t milliseconds) { timeEndPeriod(milliseconds); }

void PlatformSleep(uint32_t milliseconds) { Sleep(milliseconds); }
