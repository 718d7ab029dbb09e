#pragma once
// The Ogg Vorbis decoder over libvorbisfile.
void OggDecoderInstall();
