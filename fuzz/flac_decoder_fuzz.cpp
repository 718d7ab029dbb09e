// The FLAC decoder over arbitrary bytes, in memory and file mode, read whole, in pieces,
// looping and after rewinds. Ogg pages get their checksums made right first, so that
// mutated pages reach the decoder.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "decoders/flac_decoder.h"
#include "fuzz/decoder_exercise.h"
#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::StartEngine();
  if (size > 1 << 20) return 0;
  std::vector<uint8_t> bytes(data, data + size);
  if (size >= 4 && std::memcmp(data, "OggS", 4) == 0) fuzzing::RepairOggChecksums(bytes);
  fuzzing::ExerciseDecoder(&FlacDecoderOps, bytes.data(), bytes.size());
  return 0;
}
