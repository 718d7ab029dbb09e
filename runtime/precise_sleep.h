#pragma once
#include <cstdint>
// Sleeps with the system timer period raised to 1 ms.
void SleepPrecise(uint32_t milliseconds);
