#pragma once
// The MP3 decoder (MPEG audio, also inside a WAVE container), over libmpg123: quiet, with
// the encoder's delay and padding left out where the stream's header gives them.
#include <cstdint>
#include <cstdio>

#include "decoders/decoder_registry.h"

// Registers the decoder once; later calls do nothing.
void Mp3DecoderInstall();

DecoderHandle* Mp3DecoderOpen(FILE* file, const void* base, uint32_t size, uint32_t flags);
int32_t Mp3DecoderRead(DecoderHandle* handle, void* buffer, int32_t bytes, int32_t reserved,
                       uint32_t flags);
int32_t Mp3DecoderRewind(DecoderHandle* handle);
int32_t Mp3DecoderChannels(DecoderHandle* handle);
int32_t Mp3DecoderLength(DecoderHandle* handle);
int32_t Mp3DecoderRate(DecoderHandle* handle);
int32_t Mp3DecoderClose(DecoderHandle* handle);

extern DecoderOps Mp3DecoderOps;
