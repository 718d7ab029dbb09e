#pragma once
// Detached worker threads.
#include <cstddef>
#include <cstdint>

using ThreadEntry = uint32_t (*)(void* argument);

// Starts entry(argument) on a new detached thread. stack_request is the size the
// caller asks for; the Linux layer never gives less than libvorbis needs.
// Returns false when no thread could be started.
bool PlatformThreadStart(ThreadEntry entry, void* argument, size_t stack_request);
