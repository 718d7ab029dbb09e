#include "decoders/format_decoders.h"

#if LUMRIX_FORMAT_DECODERS
#include "decoders/flac_decoder.h"
#include "decoders/mp3_decoder.h"
#include "decoders/sndfile_decoder.h"
#endif

void FormatDecodersInstall() {
#if LUMRIX_FORMAT_DECODERS
  FlacDecoderInstall();
  Mp3DecoderInstall();
  SndfileDecoderInstall();
#endif
}
