#pragma once
// The FLAC decoder, native FLAC files and FLAC in Ogg, over libFLAC.
#include <cstdint>
#include <cstdio>

#include "decoders/decoder_registry.h"

// Registers the decoder once; later calls do nothing.
void FlacDecoderInstall();

DecoderHandle* FlacDecoderOpen(FILE* file, const void* base, uint32_t size, uint32_t flags);
int32_t FlacDecoderRead(DecoderHandle* handle, void* buffer, int32_t bytes, int32_t reserved,
                        uint32_t flags);
int32_t FlacDecoderRewind(DecoderHandle* handle);
int32_t FlacDecoderChannels(DecoderHandle* handle);
int32_t FlacDecoderLength(DecoderHandle* handle);
int32_t FlacDecoderRate(DecoderHandle* handle);
int32_t FlacDecoderClose(DecoderHandle* handle);

extern DecoderOps FlacDecoderOps;
