#pragma once
// Drives one decoder over arbitrary bytes the way the engine does, in memory mode and in
// file mode (a C stream over a copy of the bytes): a whole read, reads in ring-half
// pieces, looping reads across the end, rewinds and the three queries.
#include <cstddef>
#include <cstdint>

#include "decoders/decoder_registry.h"

namespace fuzzing {

void ExerciseDecoder(const DecoderOps* ops, const uint8_t* data, size_t size);

}  // namespace fuzzing
