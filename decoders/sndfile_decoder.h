#pragma once
// The decoder of Ogg Opus and of the WAVE encodings the audio device does not take as
// they stand (mu-law, A-law, IMA and MS ADPCM, samples narrower than their containers,
// EXTENSIBLE records with an unusual PCM sub-format), over libsndfile. PCM WAVE the device
// takes is decoded here too when it is streamed.
#include <cstdint>
#include <cstdio>

#include "decoders/decoder_registry.h"

// Registers the decoder once; later calls do nothing.
void SndfileDecoderInstall();

DecoderHandle* SndfileDecoderOpen(FILE* file, const void* base, uint32_t size, uint32_t flags);
int32_t SndfileDecoderRead(DecoderHandle* handle, void* buffer, int32_t bytes, int32_t reserved,
                           uint32_t flags);
int32_t SndfileDecoderRewind(DecoderHandle* handle);
int32_t SndfileDecoderChannels(DecoderHandle* handle);
int32_t SndfileDecoderLength(DecoderHandle* handle);
int32_t SndfileDecoderRate(DecoderHandle* handle);
int32_t SndfileDecoderClose(DecoderHandle* handle);

extern DecoderOps SndfileDecoderOps;
