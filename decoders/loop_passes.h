#pragma once
// Looping reads of a sound shorter than the read: once a whole pass from the start lies in
// the read's output, the passes after it are copies of it (every pass from the start
// decodes alike), so a decoder whose rewind opens the stream again need not do so for
// every pass of a tiny sound.
#include <cstdint>
#include <cstring>

// `out` holds, from `pass_begin` up to `done`, one whole pass that began at a wrap to the
// start. Appends copies of it while whole ones fit below `wanted` and returns the new
// `done`; the stream then stands, as before, at the end of a pass.
inline int32_t RepeatWholePasses(uint8_t* out, int32_t pass_begin, int32_t done, int32_t wanted) {
  const int32_t pass = done - pass_begin;
  if (pass <= 0) return done;
  while (wanted - done >= pass) {
    std::memcpy(out + done, out + pass_begin, static_cast<size_t>(pass));
    done += pass;
  }
  return done;
}
