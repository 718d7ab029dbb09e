#pragma once
// Whole-stream decode of an Ogg Vorbis image in memory, split over several threads.
//
// A whole decode at load time reads the entire stream in one request. For an image in
// memory, the stream is cut into consecutive segments of sample frames; each extra segment
// gets its own library state over the same image, seeks to its first frame and decodes
// straight into its place in the caller's buffer while the handle's own state decodes the
// first segment. The bytes delivered are the same, byte for byte, as those of the
// sequential read, and afterwards the handle stands where the sequential read would have
// left it.
#include <cstdint>

struct OggDecoderHandle;

// Serves a read of `bytes` bytes from where the handle stands in parallel when that is
// possible and worth it. Returns the bytes delivered, or -1 when the read is left to the
// sequential way (the handle then stands where it stood, as a sequential decode leaves it).
int32_t OggParallelRead(OggDecoderHandle* ogg, void* buffer, int32_t bytes);

// The most threads a whole decode uses: 0 (the default) means one per core, up to a cap;
// 1 turns the parallel decode off. Meant for benchmarks and tests; set it while no decode
// runs.
void OggParallelSetThreads(unsigned threads);
// The number of threads a whole decode would use now (1 when it stays sequential).
unsigned OggParallelThreads();
// How many reads have been served in parallel since the process started.
uint64_t OggParallelReadsServed();

// Least number of sample frames in one segment: shorter streams are not split as finely,
// and a stream shorter than two segments is decoded sequentially.
constexpr int64_t OGG_PARALLEL_MIN_SEGMENT_FRAMES = 16384;
