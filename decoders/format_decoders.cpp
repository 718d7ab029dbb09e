/*
 * Registers FLAC, MP3, then libsndfile; DecoderOpen probes decoders in this registration order.
 */
#include "decoders/format_decoders.h"

#include "decoders/flac_decoder.h"
#include "decoders/mp3_decoder.h"
#include "decoders/sndfile_decoder.h"

void FormatDecodersInstall() {
  FlacDecoderInstall();
  Mp3DecoderInstall();
  SndfileDecoderInstall();
}
