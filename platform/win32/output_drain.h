#pragma once
// When the last sample that the sound buffers handed to the system's mixer is heard, and
// the wait for it before the audio library is let go.
#include <cstdint>

// Milliseconds on a steady clock (the performance counter).
int64_t OutputClockMilliseconds();
// A buffer has stopped sounding: its last sample was mixed at `mixed_ms` (the clock above).
void OutputDrainNoteEnd(int64_t mixed_ms);
// Waits until the latest sample noted has been played by the output: its mix time plus the
// output's latency. Returns at once when nothing has sounded or that time has passed.
void OutputDrainWait();

