#pragma once
// The player's about box: its title and its text, one for every platform. The formats it
// names are those the decoders registered at start-up play.
inline constexpr char kAboutTitle[] = "Lumrix_180K Player";
inline constexpr char kAboutText[] =
    "Lumrix_180K Player\n"
    "\n"
    "Plays Ogg Vorbis, FLAC, Opus, MP3 and WAVE files\n"
    "(PCM, float, mu-law, A-law, ADPCM and MP3 inside).\n"
    "\n"
    "Usage: lumrix-player FILE\n"
    "\n"
    "Made by the Lumrix team.";
