#pragma once
// The decoder tests' set-up: the private heap the decoders allocate from, and every decoder
// of the registry installed (each install is done once however often it is called).
#include "decoders/flac_decoder.h"
#include "decoders/mp3_decoder.h"
#include "decoders/ogg_decoder.h"
#include "decoders/sndfile_decoder.h"
#include "platform/heap.h"
#include "runtime/private_heap.h"

namespace testsupport {

inline void InstallEveryDecoder() {
  if (PrivateHeap == nullptr) PrivateHeap = PlatformHeapCreate(0, 0);
  OggDecoderInstall();
  FlacDecoderInstall();
  Mp3DecoderInstall();
  SndfileDecoderInstall();
}

}  // namespace testsupport
