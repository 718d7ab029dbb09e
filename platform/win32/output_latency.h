#pragma once
// How long a sample takes from the system's audio mixer to the default output.
#include <cstdint>

// The shared-mode stream latency of the default render endpoint plus the mixer's own
// queue ahead of it, in milliseconds; measured once and kept. The first call opens and
// closes a stream of its own on the output.
// 0 when the endpoint cannot be asked (no audio device, or no endpoint interface).
uint32_t OutputLatencyMilliseconds();
