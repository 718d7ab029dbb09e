#pragma once
// Sounds at rates above what the device's buffers take (352.8 and 384 kHz files and
// beyond): their decoder is wrapped in one that converts its output with libsoxr to a
// rate the device takes, halving the rate until it is no more than 192 kHz.
#include "decoders/decoder_registry.h"

// The highest rate a decoder hands on as it stands.
constexpr int32_t DECODER_MAX_PLAYABLE_RATE = 192000;

// `inner` as it is when its rate is playable; otherwise a converting handle that owns it
// (closing it closes `inner`), or null when none can be made (then `inner` is closed).
DecoderHandle* RateConvertWrap(DecoderHandle* inner);
