#pragma once
// File descriptors of the test process, for checking that streams are closed again.

// Number of entries in /proc/self/fd right now; -1 when it cannot be read.
int OpenDescriptorCount();
