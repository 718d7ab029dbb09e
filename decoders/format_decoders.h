#pragma once
// Registers the decoders of the formats beyond Ogg Vorbis, after it: FLAC, MP3, then the
// libsndfile decoder (Opus and the WAVE encodings). Later calls do nothing.
void FormatDecodersInstall();
